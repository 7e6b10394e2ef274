#include "base/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace zarvek::base {
namespace {

// POSIX zone rules need no zone database: "XYZ-1" is one hour east of UTC.
struct ZoneGuard {
  std::string old;
  bool had;
  explicit ZoneGuard(const char* tz) {
    const char* o = std::getenv("TZ");
    had = o != nullptr;
    if (had) old = o;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneGuard() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
    SetClock(nullptr);
  }
};

TimePoint at(int64_t secs, int64_t millis = 0) {
  return TimePoint(std::chrono::seconds(secs)) + std::chrono::milliseconds(millis);
}

TEST(Clock, Rfc3339WithOffsetOrZ) {
  // 2025-03-01T13:05:09Z
  const int64_t t = 1740834309;
  {
    ZoneGuard z("UTC0");
    EXPECT_EQ(FormatRFC3339(at(t, 999)), "2025-03-01T13:05:09Z");
  }
  {
    ZoneGuard z("XYZ-1");
    EXPECT_EQ(FormatRFC3339(at(t)), "2025-03-01T14:05:09+01:00");
    EXPECT_EQ(FormatRFC3339(at(t), true), "2025-03-01T13:05:09Z");
    EXPECT_EQ(FormatLogTime(at(t)), "2025/03/01 14:05:09");
  }
  {
    ZoneGuard z("ABC+3:30");
    EXPECT_EQ(FormatRFC3339(at(t)), "2025-03-01T09:35:09-03:30");
  }
}

TEST(Clock, NowAndTodayFollowTheSetClock) {
  ZoneGuard z("XYZ-1");
  SetClock([] { return at(1740870000); });  // 2025-03-01T23:00:00Z = 2025-03-02 00:00 local
  EXPECT_EQ(Now(), "2025-03-02T00:00:00+01:00");
  EXPECT_EQ(Today(), "2025-03-02");
  SetClock(nullptr);
  auto d = std::chrono::system_clock::now() - Clock();
  EXPECT_LT(std::chrono::abs(d), std::chrono::seconds(5));
}

}  // namespace
}  // namespace zarvek::base
