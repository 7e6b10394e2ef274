#include "geo/svgpath.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarvek::geo {
namespace {

using Polys = std::vector<std::vector<Pt>>;

void expectNear(Pt got, Pt want, const std::string& what) {
  EXPECT_NEAR(got.X, want.X, 1e-9) << what;
  EXPECT_NEAR(got.Y, want.Y, 1e-9) << what;
}

TEST(SVGPath, Numbers) {
  struct Case {
    const char* in;
    std::vector<double> want;
  } cases[] = {
      {"1,2 3", {1, 2, 3}},
      {"-.5.5", {-0.5, 0.5}},
      {"1.2.3", {1.2, 0.3}},
      {"5-3", {5, -3}},
      {"1e3 2E-1", {1000, 0.2}},
      {"1e", {1}},
      {"+5", {5}},
      {"1e400 -1e400 1e-400", {0, 0, 0}},  // out of range reads as 0
      {"abc - + .", {}},
      {"", {}},
      {"x12y", {12}},
  };
  for (const auto& c : cases) EXPECT_EQ(nums(c.in), c.want) << c.in;
  EXPECT_EQ(nums("1 2 3 4", 2), (std::vector<double>{1, 2}));
}

TEST(SVGPath, ParseFloat) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"10", 10},    {"-2.5", -2.5}, {"+.5e1", 5}, {"5.", 5},       {"0x1p4", 16},
      {"-0x1.8p1", -3}, {"0x10", 0},  {"10mm", 0}, {"50%", 0},      {"inf", 0},
      {"NaN", 0},    {"1e999", 0},   {"", 0},      {"1 2", 0},      {"1e5", 100000},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFloat(c.in), c.want) << c.in;
}

TEST(SVGPath, Transforms) {
  EXPECT_EQ(parseTransform(""), mat{});
  EXPECT_EQ(parseTransform("translate(10,20) scale(2)"), (mat{2, 0, 0, 2, 10, 20}));
  EXPECT_EQ(parseTransform("translate (5)"), (mat{1, 0, 0, 1, 5, 0}));
  EXPECT_EQ(parseTransform("scale(2 3)"), (mat{2, 0, 0, 3, 0, 0}));
  EXPECT_EQ(parseTransform("matrix(1 2 3 4 5 6 7)"), (mat{1, 2, 3, 4, 5, 6}));
  // Too few numbers, unknown or unclosed functions, wrong case: skipped.
  for (const char* s : {"matrix(1 2 3 4 5)", "translate()", "Translate(5)", "translate(5",
                        "foo(1) rotate()", "skewX()"})
    EXPECT_EQ(parseTransform(s), mat{}) << s;
  // rotate about a point keeps that point; with two numbers the second is ignored.
  mat r = parseTransform("rotate(90 10 10)");
  expectNear(apply(r, {10, 10}), {10, 10}, "centre");
  expectNear(apply(r, {20, 10}), {10, 20}, "turned");
  mat r2 = parseTransform("rotate(90, 10)");
  expectNear(apply(r2, {1, 0}), {0, 1}, "about origin");
  mat sk = parseTransform("skewX(45)");
  EXPECT_NEAR(sk.c, 1, 1e-12);
  mat sy = parseTransform("skewY(45)");
  EXPECT_NEAR(sy.b, 1, 1e-12);
  // The argument of mul is applied first.
  mat t{1, 0, 0, 1, 10, 0}, s{2, 0, 0, 2, 0, 0};
  EXPECT_EQ(apply(mul(t, s), {1, 1}), (Pt{12, 2}));
  EXPECT_EQ(apply(mul(s, t), {1, 1}), (Pt{22, 2}));
}

TEST(SVGPath, Subpaths) {
  struct Case {
    const char* d;
    Polys want;
  } cases[] = {
      {"M0 0 L10 0 L10 10 Z", {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}}},
      {"M0 0 10 0 10 10", {{{0, 0}, {10, 0}, {10, 10}}}},
      {"M5 5", {}},
      {"M5 5 M6 6", {}},
      {"", {}},
      {"m10 10 l5 0 h5 v5 z", {{{10, 10}, {15, 10}, {20, 10}, {20, 15}, {10, 10}}}},
      {"m1 1 2 2", {{{1, 1}, {3, 3}}}},
      {"M10-5 L0,0", {{{10, -5}, {0, 0}}}},
      {"M0 0 H5 V5 h-5 v-5", {{{0, 0}, {5, 0}, {5, 5}, {0, 5}, {0, 0}}}},
      // A stray number after Z is skipped; the lineto continues from the subpath start.
      {"M0 0 L10 0 L10 10 Z 5 L0 10",
       {{{0, 0}, {10, 0}, {10, 10}, {0, 0}}, {{0, 0}, {0, 10}}}},
      // A command letter where an argument belongs reads as 0 and is consumed.
      {"M10 L5 5", {{{10, 0}, {5, 5}}}},
      {"M1 2 L", {{{1, 2}, {0, 0}}}},
      {"5 M0 0 L1 1", {{{0, 0}, {1, 1}}}},
      {"M0 0 L1 1 M5 5 L6 6", {{{0, 0}, {1, 1}}, {{5, 5}, {6, 6}}}},
      // Z on a lone moveto closes a two-point subpath; Z without any point does nothing.
      {"Z M1 1 Z", {{{1, 1}, {1, 1}}}},
      // A zero radius is a straight line; an arc back to its start adds nothing.
      {"M0 0 A0 10 0 0 1 20 0", {{{0, 0}, {20, 0}}}},
      {"M0 0 L10 0 A5 5 0 0 1 10 0", {{{0, 0}, {10, 0}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsePath(c.d), c.want) << c.d;
}

TEST(SVGPath, Curves) {
  auto p = parsePath("M0 0 C0 10 10 10 10 0");
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].size(), 11u);
  expectNear(p[0][5], {5, 7.5}, "cubic at t = 0.5");
  EXPECT_EQ(p[0][10], (Pt{10, 0}));

  // S mirrors the last control point (10, 10) through (10, 0): first control (10, -10).
  p = parsePath("M0 0 C0 10 10 10 10 0 S20 -10 20 0");
  ASSERT_EQ(p[0].size(), 21u);
  expectNear(p[0][15], {15, -7.5}, "smooth cubic at t = 0.5");
  // Without a preceding cubic, S starts with the current point as first control.
  p = parsePath("M0 0 S10 10 10 0");
  expectNear(p[0][5], {0.125 * 0 + 0.375 * 0 + 0.375 * 10 + 0.125 * 10, 0.375 * 10}, "plain S");

  p = parsePath("M0 0 Q10 10 20 0 T40 0");
  ASSERT_EQ(p[0].size(), 17u);
  expectNear(p[0][4], {10, 5}, "quadratic at t = 0.5");
  expectNear(p[0][12], {30, -5}, "smooth quadratic mirrors (10, 10) to (30, -10)");
  // Relative curves add the current point to every control point.
  EXPECT_EQ(parsePath("M10 10 c0 10 10 10 10 0"), parsePath("M10 10 C10 20 20 20 20 10"));
  EXPECT_EQ(parsePath("M10 10 q5 5 10 0 t10 0"), parsePath("M10 10 Q15 15 20 10 T30 10"));
}

TEST(SVGPath, Arcs) {
  // A half circle from (0, 0) to (20, 0): 24 steps, through (10, -10) with the sweep flag.
  auto p = parsePath("M0 0 A10 10 0 0 1 20 0");
  ASSERT_EQ(p.size(), 1u);
  ASSERT_EQ(p[0].size(), 25u);
  expectNear(p[0][12], {10, -10}, "sweep 1 runs through the top");
  expectNear(p[0][24], {20, 0}, "end");
  p = parsePath("M0 0 A10 10 0 0 0 20 0");
  expectNear(p[0][12], {10, 10}, "sweep 0 runs through the bottom");

  // Large arc flag: the long way round a circle of radius 10 between two points 10 apart.
  auto small = arcSVG(false, true, 0, 0, 10, 0, 10, 10, 0);
  auto large = arcSVG(true, true, 0, 0, 10, 0, 10, 10, 0);
  EXPECT_LT(small.size(), large.size());
  EXPECT_LE(large.size(), 48u);
  expectNear(large.back(), {10, 0}, "large arc end");
  // Radii too small for the chord grow until the arc fits (a half circle).
  auto grown = arcSVG(false, true, 0, 0, 20, 0, 1, 1, 0);
  ASSERT_EQ(grown.size(), 24u);
  expectNear(grown[11], {10, -10}, "scaled radii");
  // Rotation of the ellipse axes.
  auto rot = arcSVG(false, true, 0, 0, 0, 20, 20, 10, 90);
  expectNear(rot.back(), {0, 20}, "rotated end");
  for (Pt q : rot) EXPECT_LE(std::fabs(q.X), 10 + 1e-9);
  // Negative radii are taken as absolute values.
  EXPECT_EQ(arcSVG(false, true, 0, 0, 20, 0, -10, -10, 0), arcSVG(false, true, 0, 0, 20, 0, 10, 10, 0));

  // Flags written without separators, as minifiers write them.
  EXPECT_EQ(parsePath("M0 0 a5 5 0 0110 10"), parsePath("M0 0 a5 5 0 0 1 10 10"));
  EXPECT_EQ(parsePath("M0 0 A5,5,0,1,0,10,10"), parsePath("M0 0 A5 5 0 1 0 10 10"));
  EXPECT_EQ(parsePath("M0 0 a5 5 0 1110 10"), parsePath("M0 0 a5 5 0 1 1 10 10"));
  // Arcs repeat like every other command.
  EXPECT_EQ(parsePath("M0 0 a5 5 0 0110 10 5 5 0 0 1 10 10").at(0).back(), (Pt{20, 20}));
}

TEST(SVGPath, Budget) {
  PointBudget b{10};
  auto p = parsePath("M0 0 L1 1 L2 2", b);
  EXPECT_FALSE(b.spent);
  EXPECT_EQ(b.left, 7u);
  PointBudget small{5};
  parsePath("M0 0 C1 1 2 2 3 3", small);
  EXPECT_TRUE(small.spent);
  // Huge path data costs only the budget.
  std::string big = "M0 0";
  for (int i = 0; i < 20000; i++) big += " L1 1";
  PointBudget cap{1000};
  parsePath(big, cap);
  EXPECT_TRUE(cap.spent);
  EXPECT_EQ(cap.left, 0u);
}

}  // namespace
}  // namespace zarvek::geo
