// The current time as the records stamp it, with a clock that tests can set.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The date YYYY-MM-DD (four-digit year, two-digit month and day) as days since 1970-01-01
// when it exists in the calendar; nullopt for any other text ("2024-02-30", "2024-2-1").
std::optional<int64_t> CalendarDay(std::string_view s);

// YYYY-MM-DD as DD.MM.YYYY, as reports and tables show dates; any other text (time stamps
// included) as it is.
std::string dateDE(std::string_view s);

// Local time as "YYYY/MM/DD HH:MM:SS", the prefix of log lines.
std::string FormatLogTime(TimePoint t);

// The calendar fields of t's whole second (truncated towards the past), in local time or in
// UTC; offset is the local zone's offset east of UTC in seconds (0 for UTC).
struct CivilTime {
  int64_t year = 0;
  int month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 for Sunday
  long offset = 0;
};
CivilTime BreakDown(TimePoint t, bool utc = false);

// The local zone's offset east of UTC, in seconds, at the instant unixSeconds (0 when the
// system cannot tell). One Linux and one Windows form.
long LocalOffset(int64_t unixSeconds);

// An instant as Unix seconds and nanoseconds (0 to 999999999); unlike TimePoint it holds every
// time of the years 0000 to 9999.
struct Instant {
  int64_t sec = 0;
  int64_t nsec = 0;
};

// The instant of t.
Instant ToInstant(TimePoint t);

// Parses s as Go's time.Parse(time.RFC3339, s) does: "YYYY-MM-DDTHH:MM:SS", optional
// fractional seconds after '.' or ',', then "Z" or "+hh:mm"/"-hh:mm"; fields are range-checked
// (the day against its month). Returns false for anything else.
bool ParseRFC3339(std::string_view s, Instant& out);

// a - b in nanoseconds, saturated to the int64 range as Go's Time.Sub does.
int64_t SubNanos(Instant a, Instant b);

}  // namespace zarvek::base
