// The local zone's offset through the C library's zone rules.
#if !defined(_WIN32)
#include <ctime>

#include "base/clock.h"

namespace zarvek::base {

long LocalOffset(int64_t unixSeconds) {
  std::time_t t = std::time_t(unixSeconds);
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace zarvek::base
#endif
