// Floating-point helpers with Go's math semantics, and checked float-to-integer conversion.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>

namespace zarvek::base {

// Go's math.Max: NaN when either is NaN, +Inf when either is +Inf, +0 over -0.
inline double gmax(double a, double b) {
  if (std::isinf(a) && a > 0) return a;
  if (std::isinf(b) && b > 0) return b;
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == 0 && a == b) return std::signbit(a) ? b : a;
  return a > b ? a : b;
}

// Go's math.Min: NaN when either is NaN, -Inf when either is -Inf, -0 over +0.
inline double gmin(double a, double b) {
  if (std::isinf(a) && a < 0) return a;
  if (std::isinf(b) && b < 0) return b;
  if (std::isnan(a) || std::isnan(b)) return NAN;
  if (a == 0 && a == b) return std::signbit(a) ? a : b;
  return a < b ? a : b;
}

// v truncated towards zero when it is finite and within [lo, hi]; else nothing. Never
// converts a value outside int64 (double(INT64_MAX) rounds up to 2^63, which does not fit).
inline std::optional<int64_t> toInt(double v, int64_t lo, int64_t hi) {
  if (!std::isfinite(v) || v < double(lo) || v > double(hi) || v >= 0x1p63) return std::nullopt;
  int64_t n = int64_t(v);
  if (n < lo || n > hi) return std::nullopt;  // a bound that rounded outwards as a double
  return n;
}

// v truncated towards zero when it is finite and within [lo, hi]; else fallback.
inline int64_t toIntOr(double v, int64_t lo, int64_t hi, int64_t fallback) {
  return toInt(v, lo, hi).value_or(fallback);
}

}  // namespace zarvek::base
