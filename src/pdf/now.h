// The local time of the settable clock, broken down, for the footer and the creation date.
#pragma once
#include <chrono>
#include <ctime>

#include "base/clock.h"

namespace zarvek::pdf {

inline std::tm localNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(base::Clock());
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

}  // namespace zarvek::pdf
