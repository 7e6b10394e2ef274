#include "base/clock.h"

#include <fmt/format.h>

#include <ctime>
#include <mutex>

namespace zarvek::base {

namespace {
std::mutex clockMu;
std::function<TimePoint()> testClock;

struct Broken {
  std::tm tm;
  long offset;  // seconds east of UTC
};

Broken breakDown(TimePoint t, bool utc) {
  // Whole seconds, truncated towards the past as Go's formatting does.
  auto whole = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
  std::time_t secs = std::time_t(whole.count());
  Broken b{};
  if (utc) {
    gmtime_r(&secs, &b.tm);
    b.offset = 0;
  } else {
    localtime_r(&secs, &b.tm);
    b.offset = b.tm.tm_gmtoff;
  }
  return b;
}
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
  Broken b = breakDown(t, utc);
  std::string s = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", b.tm.tm_year + 1900,
                              b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
  if (b.offset == 0) return s + "Z";
  long off = b.offset < 0 ? -b.offset : b.offset;
  s += b.offset < 0 ? '-' : '+';
  s += fmt::format("{:02d}:{:02d}", off / 3600, (off / 60) % 60);
  return s;
}

std::string Now() { return FormatRFC3339(Clock()); }

std::string Today() {
  Broken b = breakDown(Clock(), false);
  return fmt::format("{:04d}-{:02d}-{:02d}", b.tm.tm_year + 1900, b.tm.tm_mon + 1, b.tm.tm_mday);
}

std::string FormatLogTime(TimePoint t) {
  Broken b = breakDown(t, false);
  return fmt::format("{:04d}/{:02d}/{:02d} {:02d}:{:02d}:{:02d}", b.tm.tm_year + 1900,
                     b.tm.tm_mon + 1, b.tm.tm_mday, b.tm.tm_hour, b.tm.tm_min, b.tm.tm_sec);
}

}  // namespace zarvek::base
