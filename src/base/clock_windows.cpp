// The local zone's offset through the system's zone rules for the given instant (daylight
// saving time of that date included).
#ifdef _WIN32
#include <windows.h>

#include "base/clock.h"

namespace zarvek::base {

namespace {

// 100-nanosecond ticks between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000;
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

long LocalOffset(int64_t unixSeconds) {
  // FILETIME begins in 1601 and SYSTEMTIME ends in 30827.
  if (unixSeconds < -11644473600 || unixSeconds > 910692730085) return 0;
  ULARGE_INTEGER u;
  u.QuadPart = uint64_t(unixSeconds * kTicksPerSecond + kEpochTicks);
  FILETIME utc{u.LowPart, u.HighPart};
  SYSTEMTIME utcTime, localTime;
  FILETIME local;
  if (!FileTimeToSystemTime(&utc, &utcTime) || !SystemTimeToTzSpecificLocalTime(nullptr, &utcTime, &localTime) ||
      !SystemTimeToFileTime(&localTime, &local))
    return 0;
  ULARGE_INTEGER l;
  l.LowPart = local.dwLowDateTime;
  l.HighPart = local.dwHighDateTime;
  return long((int64_t(l.QuadPart) - int64_t(u.QuadPart)) / kTicksPerSecond);
}

}  // namespace zarvek::base
#endif
