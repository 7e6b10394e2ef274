#include "geo/stl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>

namespace zarvek::geo {
namespace {

struct Facet {
  float n[3];
  float v[3][3];
};

// The triangles of a binary STL file; fails the test when the layout is wrong.
std::vector<Facet> facets(const std::string& stl) {
  std::vector<Facet> out;
  EXPECT_GE(stl.size(), 84u);
  if (stl.size() < 84) return out;
  uint32_t n;
  std::memcpy(&n, stl.data() + 80, 4);
  EXPECT_EQ(stl.size(), 84 + 50 * size_t(n));
  if (stl.size() != 84 + 50 * size_t(n)) return out;
  for (uint32_t i = 0; i < n; i++) {
    const char* p = stl.data() + 84 + 50 * size_t(i);
    Facet f;
    std::memcpy(f.n, p, 12);
    std::memcpy(f.v, p + 12, 36);
    EXPECT_EQ(p[48], 0);
    EXPECT_EQ(p[49], 0);
    out.push_back(f);
  }
  return out;
}

Format tag(double w, double h) {
  Format f;
  f.Shape = "rect";
  f.W = w;
  f.H = h;
  f.Thick = 0.8;
  return f;
}

std::set<float> heights(const std::vector<Facet>& fs) {
  std::set<float> z;
  for (const Facet& f : fs)
    for (const auto& v : f.v) z.insert(v[2]);
  return z;
}

TEST(STL, PlainBoxWhenNothingFits) {
  std::string stl = FixtureSTL(DefaultFixture(), tag(400, 20));
  ASSERT_EQ(stl.size(), 684u);
  EXPECT_EQ(stl.substr(0, 29), "Zarvek Halte-Vorrichtung (mm)");
  EXPECT_EQ(stl.substr(29, 51), std::string(51, '\0'));
  EXPECT_EQ(stl.substr(80, 4), std::string("\x0c\0\0\0", 4));
  auto fs = facets(stl);
  ASSERT_EQ(fs.size(), 12u);
  // Top faces up, bottom down, walls outward.
  EXPECT_EQ(fs[0].n[2], 1.0f);
  EXPECT_EQ(fs[2].n[2], -1.0f);
  EXPECT_EQ(fs[4].n[1], -1.0f);  // the wall along y = 0
  EXPECT_EQ(heights(fs), (std::set<float>{0, 4}));
}

TEST(STL, TriangleCountsAndHeights) {
  // 15 pockets of 4 points without holes: 15 * 8 + (16 + 4) + 2 + 8 + 3 * 15 * 4.
  Format f = tag(40, 20);
  EXPECT_EQ(facets(FixtureSTL(DefaultFixture(), f)).size(), 330u);
  // A hole adds a pin of 128 triangles per slot; floor at 4 - 0.48, pins 0.2 below it and
  // 0.7 above it.
  f.Holes = {Hole{3, "left", 4, 0, 0}};
  auto fs = facets(FixtureSTL(DefaultFixture(), f));
  EXPECT_EQ(fs.size(), 330u + 15 * 128);
  EXPECT_EQ(heights(fs), (std::set<float>{0, float(4 - 0.48 - 0.2), float(4 - 0.48), 4, float(4 - 0.48 + 0.7)}));

  // No plate thickness: 4 mm; a pocket deeper than the plate leaves 1 mm under it.
  Fixture fx = DefaultFixture();
  fx.PlateThick = 0;
  fx.PocketDepth = 10;
  EXPECT_EQ(heights(facets(FixtureSTL(fx, tag(40, 20)))), (std::set<float>{0, 1, 4}));
  fx.PlateThick = 6;
  fx.PocketDepth = 2;
  EXPECT_EQ(heights(facets(FixtureSTL(fx, tag(40, 20)))), (std::set<float>{0, 4, 6}));
}

TEST(STL, Normals) {
  auto fs = facets(FixtureSTL(DefaultFixture(), tag(40, 20)));
  for (const Facet& f : fs) {
    double u[3], v[3];
    for (int k = 0; k < 3; k++) {
      u[k] = double(f.v[1][k]) - f.v[0][k];
      v[k] = double(f.v[2][k]) - f.v[0][k];
    }
    double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    ASSERT_GT(len, 0);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(f.n[k], n[k] / len, 1e-5);
  }
  // A tag of no size has a pocket of one point: its triangles are degenerate, their normal 0.
  Fixture one = DefaultFixture();
  one.Cols = one.Rows = 1;
  one.Clearance = 0;
  bool zero = false;
  for (const Facet& f : facets(FixtureSTL(one, tag(0, 0))))
    zero = zero || (f.n[0] == 0 && f.n[1] == 0 && f.n[2] == 0 && std::signbit(f.n[2]) == false);
  EXPECT_TRUE(zero);
}

TEST(STL, RingOrientationAndCells) {
  // The same free outline given in either direction yields the same mesh.
  Format cw = tag(30, 20), ccw = tag(30, 20);
  cw.Shape = ccw.Shape = "free";
  cw.Free = {{-15, -10}, {15, -10}, {15, 10}, {-15, 10}};
  ccw.Free = {{-15, 10}, {15, 10}, {15, -10}, {-15, -10}};
  EXPECT_EQ(FixtureSTL(DefaultFixture(), cw), FixtureSTL(DefaultFixture(), ccw));

  // A gap smaller than 2 * clearance + 0.2 widens the cells beyond the slot pitch.
  Fixture fx = DefaultFixture();
  fx.Gap = 0.1;
  std::vector<Pt> slots = Slots(fx, tag(40, 20));
  auto fs = facets(FixtureSTL(fx, tag(40, 20)));
  float maxX = -1;
  for (size_t i = 0; i < 8; i++)  // the top face around the first pocket
    for (const auto& v : fs[i].v) maxX = std::max(maxX, v[0]);
  EXPECT_EQ(maxX, float(slots[0].X + (40 + 2 * 0.15 + 0.2) / 2));
}

TEST(STL, Zip) {
  std::vector<Pt> inner = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};  // order does not matter
  std::vector<Pt> outer = {{-3, -2}, {3, -2}, {3, 2}, {-3, 2}, {0, 3}};
  auto tris = zip(inner, outer, {0, 0});
  ASSERT_EQ(tris.size(), 9u);
  double area = 0;
  for (const auto& t : tris) {
    double cross = (t[1].X - t[0].X) * (t[2].Y - t[0].Y) - (t[1].Y - t[0].Y) * (t[2].X - t[0].X);
    EXPECT_GE(cross, 0);  // counter-clockwise seen from above
    area += cross / 2;
  }
  EXPECT_NEAR(area, 6 * 4 + 3 - 4, 1e-12);  // the band between the rings, exactly covered
  EXPECT_TRUE(zip({}, outer, {0, 0}).empty());
}

TEST(STL, Dedupe) {
  struct Case {
    std::vector<Pt> in, want;
  } cases[] = {
      {{}, {}},
      {{{0, 0}}, {{0, 0}}},
      {{{0, 0}, {0, 5e-7}, {1, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}},
      {{{0, 0}, {1, 0}, {0, 1}, {0, 0}}, {{0, 0}, {1, 0}, {0, 1}}},
      {{{0, 0}, {0, 0}}, {{0, 0}}},
      {{{0, 0}, {2e-6, 0}}, {{0, 0}, {2e-6, 0}}},
  };
  for (const auto& c : cases) EXPECT_EQ(dedupe(c.in), c.want);
}

}  // namespace
}  // namespace zarvek::geo
