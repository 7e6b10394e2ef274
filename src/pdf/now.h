// The local time of the settable clock, broken down, for the footer and the creation date.
#pragma once
#include <ctime>

#include "base/clock.h"

namespace zarvek::pdf {

inline std::tm localNow() {
  base::CivilTime c = base::BreakDown(base::Clock());
  std::tm tm{};
  tm.tm_year = int(c.year - 1900);
  tm.tm_mon = c.month - 1;
  tm.tm_mday = c.day;
  tm.tm_hour = c.hour;
  tm.tm_min = c.minute;
  tm.tm_sec = c.second;
  return tm;
}

}  // namespace zarvek::pdf
