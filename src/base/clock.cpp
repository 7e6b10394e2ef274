/*
 * Keeps the wall clock behind a lock so that tests can replace it, and converts between time
 * points, calendar fields and RFC 3339 text with its own day-count arithmetic. BreakDown is the
 * hub: it asks LocalOffset for the zone offset, shifts the Unix seconds by it and splits them into
 * date and time, and each formatter prints its fields. Parsing goes the other way, through
 * daysFromCivil into an Instant that SubNanos compares.
 */
#include "base/clock.h"

#include <fmt/format.h>

#include <limits>
#include <mutex>

namespace zarvek::base {

namespace {
// Guards testClock. Clock holds it while the test clock runs, so that function must not call Clock
// or SetClock itself.
std::mutex clockMu;
std::function<TimePoint()> testClock;
}  // namespace

TimePoint Clock() {
  std::lock_guard<std::mutex> lock(clockMu);
  if (testClock) return testClock();
  return std::chrono::system_clock::now();
}

void SetClock(std::function<TimePoint()> fn) {
  std::lock_guard<std::mutex> lock(clockMu);
  testClock = std::move(fn);
}

std::string FormatRFC3339(TimePoint t, bool utc) {
  CivilTime b = BreakDown(t, utc);
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", b.year, b.month, b.day, b.hour,
                              b.minute, b.second);
  if (b.offset == 0) return s + "Z";
  // The sign is written separately and any seconds of the offset are dropped: -12600 gives
  // "-03:30".
  long off = b.offset < 0 ? -b.offset : b.offset;
  s += b.offset < 0 ? '-' : '+';
  s += fmt::format("{:02d}:{:02d}", off / 3600, (off / 60) % 60);
  return s;
}

std::string Now() { return FormatRFC3339(Clock()); }

std::string Today() {
  CivilTime b = BreakDown(Clock(), false);
  return fmt::format("{:04d}-{:02d}-{:02d}", b.year, b.month, b.day);
}

Instant ToInstant(TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // Division truncates towards zero, so one nanosecond before the epoch first gives sec 0 and nsec
  // -1; the correction below turns this into sec -1 and nsec 999999999.
  Instant i{ns / 1000000000, ns % 1000000000};
  if (i.nsec < 0) {
    i.nsec += 1000000000;
    i.sec--;
  }
  return i;
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian calendar).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so a leap day falls at the end of its year. Tracing 1970-01-01:
  // y is 1969, era 4, yoe 369, doy 306 and doe 135080, and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The civil date of a day count from 1970-01-01 (proleptic Gregorian calendar).
void civilFromDays(int64_t z, int64_t& y, int& m, int& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

int daysIn(int month, int year) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The table is indexed by month - 1, so month must be 1 to 12. number returns its lower bound 1
  // for a bad month, which keeps the index in range.
  bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : days[month - 1];
}

// The decimal number of s when every byte is a digit and it lies in [lo, hi]; else ok = false.
int number(std::string_view s, int lo, int hi, bool& ok) {
  int x = 0;
  for (char c : s) {
    if (c < '0' || c > '9') {
      ok = false;
      return lo;
    }
    x = x * 10 + (c - '0');
  }
  if (x < lo || x > hi) {
    ok = false;
    return lo;
  }
  return x;
}

}  // namespace

std::optional<int64_t> CalendarDay(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  bool ok = true;
  int year = number(s.substr(0, 4), 0, 9999, ok);
  int month = number(s.substr(5, 2), 1, 12, ok);
  // The day's upper bound is its month's length only when year and month were valid. "2024-02-30"
  // fails here because February 2024 has 29 days.
  int day = number(s.substr(8, 2), 1, ok ? daysIn(month, year) : 31, ok);
  if (!ok) return std::nullopt;
  return daysFromCivil(year, month, day);
}

CivilTime BreakDown(TimePoint t, bool utc) {
  auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  int64_t secs = int64_t(whole.count());
  CivilTime c;
  c.offset = utc ? 0 : LocalOffset(secs);
  int64_t local = secs + c.offset;
  // Floor division here. A local value of -1 gives day -1 and rest 86399, which is 1969-12-31
  // 23:59:59. Its weekday is ((-1+4)%7+7)%7 = 3, a Wednesday.
  int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  int64_t rest = local - days * 86400;
  civilFromDays(days, c.year, c.month, c.day);
  c.weekday = int(((days + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  c.hour = int(rest / 3600);
  c.minute = int(rest / 60 % 60);
  c.second = int(rest % 60);
  return c;
}

bool ParseRFC3339(std::string_view s, Instant& out) {
  // 19 characters cover "YYYY-MM-DDTHH:MM:SS", so every substr below stays in range; the
  // separators are checked only after the digits.
  if (s.size() < 19) return false;
  bool ok = true;
  int year = number(s.substr(0, 4), 0, 9999, ok);
  int month = number(s.substr(5, 2), 1, 12, ok);
  int day = number(s.substr(8, 2), 1, ok ? daysIn(month, year) : 31, ok);
  int hour = number(s.substr(11, 2), 0, 23, ok);
  int minute = number(s.substr(14, 2), 0, 59, ok);
  int second = number(s.substr(17, 2), 0, 59, ok);
  if (!ok || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
  s.remove_prefix(19);
  int64_t nsec = 0;
  // A fraction needs at least one digit after its mark. Each digit has a tenth of the previous
  // weight, so ".25" gives 250000000, and scale reaches 0 after nine digits.
  if (s.size() >= 2 && (s[0] == '.' || s[0] == ',') && s[1] >= '0' && s[1] <= '9') {
    size_t n = 1;
    int64_t scale = 100000000;
    for (; n < s.size() && s[n] >= '0' && s[n] <= '9'; n++) {
      nsec += (s[n] - '0') * scale;  // digits beyond nanoseconds are dropped
      scale /= 10;
    }
    s.remove_prefix(n);
  }
  int64_t offset = 0;
  // Whatever is left that is not "Z" must be exactly "+hh:mm" or "-hh:mm". The offset is
  // subtracted, so 12:00:00+01:00 is stored as 11:00:00 UTC.
  if (s != "Z") {
    if (s.size() != 6) return false;
    int oh = number(s.substr(1, 2), 0, 23, ok);
    int om = number(s.substr(4, 2), 0, 59, ok);
    if (!ok || (s[0] != '+' && s[0] != '-') || s[3] != ':') return false;
    offset = (oh * 60 + om) * 60;
    if (s[0] == '-') offset = -offset;
  }
  out.sec = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
  out.nsec = nsec;
  return true;
}

int64_t SubNanos(Instant a, Instant b) {
  // Year 9999 lies about 2.5e11 seconds out, and its nanoseconds exceed int64. So the difference
  // is taken in 128 bits and then clamped.
  __int128 d = (__int128(a.sec) - b.sec) * 1000000000 + (a.nsec - b.nsec);
  if (d > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (d < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return int64_t(d);
}

std::string FormatLogTime(TimePoint t) {
  CivilTime b = BreakDown(t, false);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", b.year, b.month, b.day, b.hour, b.minute,
                     b.second);
}

std::string dateDE(std::string_view s) {
  // Only the length and the first dash are checked: "2024-03-05" becomes "05.03.2024".
  if (s.size() != 10 || s[4] != '-') return std::string(s);
  return std::string(s.substr(8, 2)) + "." + std::string(s.substr(5, 2)) + "." + std::string(s.substr(0, 4));
}

}  // namespace zarvek::base
