/*
 * Checks that toInt turns a double into an integer only inside the given bounds, truncating toward
 * zero (30.9 gives 30, -2.5 gives -2). It returns nullopt for NaN, infinities and out-of-range
 * values, and toIntOr gives its fallback in those cases.
 */
#include "base/gomath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarvek::base {
namespace {

TEST(GoMath, ToIntChecksRangeBeforeConverting) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(toInt(30.9, 0, 100), 30);
  EXPECT_EQ(toInt(-2.5, kMin, kMax), -2);
  EXPECT_EQ(toInt(-0x1p63, kMin, kMax), kMin);
  EXPECT_EQ(toInt(0x1p62, kMin, kMax), int64_t(1) << 62);
  // 2^63 is what INT64_MAX becomes as a double; converting it would be undefined.
  EXPECT_EQ(toInt(0x1p63, kMin, kMax), std::nullopt);
  EXPECT_EQ(toInt(1e300, kMin, kMax), std::nullopt);
  EXPECT_EQ(toInt(-1e300, kMin, kMax), std::nullopt);
  EXPECT_EQ(toInt(NAN, kMin, kMax), std::nullopt);
  EXPECT_EQ(toInt(INFINITY, kMin, kMax), std::nullopt);
  // Truncated, -0.5 would become 0, which is inside [0,10], yet it is refused: the bounds are
  // tested on the double itself.
  EXPECT_EQ(toInt(-0.5, 0, 10), std::nullopt);
  EXPECT_EQ(toInt(10.5, 0, 10), std::nullopt);
  EXPECT_EQ(toIntOr(0x1p63, 0, kMax, 7), 7);
  EXPECT_EQ(toIntOr(5, 0, kMax, 7), 5);
}

}  // namespace
}  // namespace zarvek::base
