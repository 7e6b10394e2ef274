/*
 * Tests the clock helpers: RFC 3339 and log-time formatting in the zone named by TZ, breaking
 * instants into civil fields, local offsets, the replaceable clock behind Now and Today, RFC 3339
 * parsing, instant conversion, nanosecond differences and German date text. ZoneGuard sets TZ for
 * one scope, and on leaving it restores TZ and resets the clock, so a test's zone and clock do not
 * carry into later tests. Calls that depend on the zone or the set clock must run while the guard
 * is alive.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <vector>

namespace zarvek::base {
namespace {

// POSIX zone rules need no zone database: "XYZ-1" is one hour east of UTC.
struct ZoneGuard {
  std::string old;
  // had tells an unset TZ from one set to an empty value, so the destructor can unset it rather
  // than leave it empty.
  bool had;
  explicit ZoneGuard(const char* tz) {
    const char* o = std::getenv("TZ");
    had = o != nullptr;
    if (had) old = o;
    setenv("TZ", tz, 1);
    // tzset makes the C library reread TZ; without it, later local-time conversions could still
    // use the old zone.
    tzset();
  }
  ~ZoneGuard() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    // Returning to the system clock here also covers a test that stops early on a failed
    // assertion.
    SetClock(nullptr);
  }
};

// Builds an instant from whole seconds plus milliseconds: at(-1, 250) is 1969-12-31T23:59:59.250Z.
TimePoint at(int64_t secs, int64_t millis = 0) {
  return TimePoint(std::chrono::seconds(secs)) + std::chrono::milliseconds(millis);
}

TEST(Clock, Rfc3339WithOffsetOrZ) {
  // 2025-03-01T13:05:09Z
  const int64_t t = 1740834309;
  {
    ZoneGuard z("UTC0");
    // The 999 ms do not appear, because the text carries whole seconds only.
    EXPECT_EQ(FormatRFC3339(at(t, 999)), "2025-03-01T13:05:09Z");
  }
  {
    ZoneGuard z("XYZ-1");
    EXPECT_EQ(FormatRFC3339(at(t)), "2025-03-01T14:05:09+01:00");
    EXPECT_EQ(FormatRFC3339(at(t), true), "2025-03-01T13:05:09Z");
    EXPECT_EQ(FormatLogTime(at(t)), "2025/03/01 14:05:09");
  }
  {
    // In POSIX rules "+3:30" lies west of UTC: 13:05:09 minus 3:30 gives 09:35:09 at -03:30.
    ZoneGuard z("ABC+3:30");
    EXPECT_EQ(FormatRFC3339(at(t)), "2025-03-01T09:35:09-03:30");
  }
}

TEST(Clock, BreakDownInUTCAndWithTheZonesOffset) {
  struct {
    int64_t secs;
    int64_t year;
    int month, day, hour, minute, second, weekday;
  } cases[] = {
      {0, 1970, 1, 1, 0, 0, 0, 4},
      {-1, 1969, 12, 31, 23, 59, 59, 3},
      {951782400, 2000, 2, 29, 0, 0, 0, 2},
      {1740834309, 2025, 3, 1, 13, 5, 9, 6},
      {-2208988800, 1900, 1, 1, 0, 0, 0, 1},
      {4102444799, 2099, 12, 31, 23, 59, 59, 4},
  };
  for (const auto& c : cases) {
    // With true the breakdown is in UTC, so offset is 0. Weekday counts from Sunday as 0, and
    // 1970-01-01 was a Thursday (4).
    CivilTime t = BreakDown(at(c.secs), true);
    EXPECT_EQ(std::vector<int64_t>({t.year, t.month, t.day, t.hour, t.minute, t.second, t.weekday, t.offset}),
              std::vector<int64_t>({c.year, c.month, c.day, c.hour, c.minute, c.second, c.weekday, 0}))
        << c.secs;
  }
  // The local offset follows the zone's rules for that instant (summer time included).
  ZoneGuard z("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(LocalOffset(1740834309), 3600);   // March 1st
  EXPECT_EQ(LocalOffset(1751371200), 7200);   // July 1st
  // 1751371200 - 1 is 11:59:59Z; at +2 hours of summer time the local hour is 13.
  CivilTime local = BreakDown(at(1751371200 - 1));
  EXPECT_EQ(std::vector<int64_t>({local.year, local.month, local.day, local.hour, local.offset}),
            std::vector<int64_t>({2025, 7, 1, 13, 7200}));
}

TEST(Clock, NowAndTodayFollowTheSetClock) {
  ZoneGuard z("XYZ-1");
  SetClock([] { return at(1740870000); });  // 2025-03-01T23:00:00Z = 2025-03-02 00:00 local
  EXPECT_EQ(Now(), "2025-03-02T00:00:00+01:00");
  EXPECT_EQ(Today(), "2025-03-02");
  SetClock(nullptr);
  // Five seconds of slack allow for the time between the two readings.
  auto d = std::chrono::system_clock::now() - Clock();
  EXPECT_LT(std::chrono::abs(d), std::chrono::seconds(5));
}

TEST(Clock, ParseRfc3339AsGoDoes) {
  struct {
    const char* text;
    bool ok;
    int64_t sec, nsec;
  } cases[] = {
      {"2025-03-01T13:05:09Z", true, 1740834309, 0},
      {"2025-03-01T14:05:09+01:00", true, 1740834309, 0},
      {"2025-03-01T09:35:09-03:30", true, 1740834309, 0},
      {"2025-03-01T13:05:09.5Z", true, 1740834309, 500000000},
      {"2025-03-01T13:05:09,123456789123Z", true, 1740834309, 123456789},
      {"2024-02-29T00:00:00Z", true, 1709164800, 0},
      {"1969-12-31T23:59:59Z", true, -1, 0},
      {"0000-01-01T00:00:00Z", true, -62167219200, 0},
      {"9999-12-31T23:59:59Z", true, 253402300799, 0},
      {"2025-02-29T00:00:00Z", false, 0, 0},  // no leap year
      {"2025-13-01T00:00:00Z", false, 0, 0},
      {"2025-03-01T24:00:00Z", false, 0, 0},
      {"2025-03-01T13:05:60Z", false, 0, 0},
      {"2025-03-01 13:05:09Z", false, 0, 0},
      {"2025-03-01t13:05:09Z", false, 0, 0},
      {"2025-03-01T13:05:09", false, 0, 0},
      {"2025-03-01T13:05:09z", false, 0, 0},
      {"2025-03-01T13:05:09+0100", false, 0, 0},
      {"2025-03-01T13:05:09+24:00", false, 0, 0},
      {"2025-03-01T13:05:09.Z", false, 0, 0},
      {"2025-3-01T13:05:09Z", false, 0, 0},
      {"+025-03-01T13:05:09Z", false, 0, 0},
      {"", false, 0, 0},
  };
  // A comma also starts the fraction, and digits past the ninth are cut, not rounded. Lowercase t
  // or z, a missing offset, an offset without a colon or of 24 hours, an empty fraction and a year
  // not of four digits are refused.
  for (const auto& c : cases) {
    Instant i;
    ASSERT_EQ(ParseRFC3339(c.text, i), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(i.sec, c.sec) << c.text;
      EXPECT_EQ(i.nsec, c.nsec) << c.text;
    }
  }
  Instant t = ToInstant(at(1740834309, 250));
  EXPECT_EQ(t.sec, 1740834309);
  EXPECT_EQ(t.nsec, 250000000);
  Instant before = ToInstant(at(-1, 250));  // 1969-12-31T23:59:59.250Z
  EXPECT_EQ(before.sec, -1);
  EXPECT_EQ(before.nsec, 250000000);
  // 1740834309.25 - 1740834308.75 = 0.5 s = 500000000 ns.
  EXPECT_EQ(SubNanos(t, {1740834308, 750000000}), 500000000);
  // Year 0 to year 9999 is about 3.2e20 ns, beyond int64, so the result saturates at max, and at
  // min the other way round.
  EXPECT_EQ(SubNanos({253402300799, 0}, {-62167219200, 0}), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(SubNanos({-62167219200, 0}, {253402300799, 0}), std::numeric_limits<int64_t>::min());
}

TEST(Clock, GermanDates) {
  const std::pair<std::string, std::string> dates[] = {
      {"2024-03-09", "09.03.2024"}, {"9.3.2024", "9.3.2024"}, {"2024-03-09T10:00:00+01:00", "2024-03-09T10:00:00+01:00"},
      {"", ""}, {"abcd-efghi", "hi.ef.abcd"},
  };
  // A ten-character text is cut by position with no check for digits, so "abcd-efghi" gives
  // "hi.ef.abcd". The other lengths shown come back unchanged.
  for (const auto& [v, want] : dates) EXPECT_EQ(dateDE(v), want) << v;
}

}  // namespace
}  // namespace zarvek::base
