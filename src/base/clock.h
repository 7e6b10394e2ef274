// The current time as the records stamp it, with a clock that tests can set.
#pragma once
#include <chrono>
#include <functional>
#include <string>

namespace zarvek::base {

using TimePoint = std::chrono::system_clock::time_point;

// The current wall-clock time (the test clock when one is set).
TimePoint Clock();

// Makes Clock return what fn returns; an empty fn restores the system clock. For tests.
void SetClock(std::function<TimePoint()> fn);

// RFC 3339 with whole seconds: local time with "+01:00"-style offset ("Z" for offset 0),
// or UTC with "Z" when utc is set.
std::string FormatRFC3339(TimePoint t, bool utc = false);

// The current local time as RFC 3339 (FormatRFC3339 of Clock()).
std::string Now();

// The current local date as YYYY-MM-DD.
std::string Today();

// Local time as "YYYY/MM/DD HH:MM:SS", the prefix of log lines.
std::string FormatLogTime(TimePoint t);

}  // namespace zarvek::base
