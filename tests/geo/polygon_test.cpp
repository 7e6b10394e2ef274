#include "geo/polygon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace zarvek::geo {
namespace {

// Twice the area the triangles cover, each counted with its turn (negative when clockwise).
double coveredArea2(const std::vector<Pt>& pts, const std::vector<TriIdx>& tris) {
  double sum = 0;
  for (const TriIdx& t : tris) sum += area2({pts[t[0]], pts[t[1]], pts[t[2]]});
  return sum;
}

TEST(Polygon, SimplePolygon) {
  struct Case {
    const char* what;
    std::vector<Pt> poly;
    bool simple;
  } cases[] = {
      {"square", {{0, 0}, {4, 0}, {4, 4}, {0, 4}}, true},
      {"square clockwise", {{0, 0}, {0, 4}, {4, 4}, {4, 0}}, true},
      {"L", {{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 5}, {0, 5}}, true},
      {"point on an edge", {{0, 0}, {4, 0}, {4, 2}, {4, 4}, {0, 4}}, true},
      {"bow tie", {{0, 0}, {4, 4}, {4, 0}, {0, 4}}, false},
      {"a corner touching an edge", {{0, 0}, {6, 0}, {6, 4}, {3, 0}, {0, 4}}, false},
      {"two corners meeting", {{0, 0}, {4, 0}, {2, 2}, {4, 4}, {0, 4}, {2, 2}}, false},
      {"spike back along an edge", {{0, 0}, {4, 0}, {4, 4}, {4, 2}, {0, 4}}, false},
      {"repeated point", {{0, 0}, {4, 0}, {4, 0}, {4, 4}}, false},
      {"on one line", {{0, 0}, {1, 1}, {2, 2}}, false},
      {"two points", {{0, 0}, {1, 1}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(simplePolygon(c.poly), c.simple) << c.what;
}

TEST(Polygon, FreeOutlineError) {
  Format f;
  f.Shape = "free";
  f.Free = {{0, 0}, {4, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};  // repeated points are drawn through
  EXPECT_EQ(FreeOutlineError(f), "");
  f.Free = {{0, 0}, {4, 4}, {4, 0}, {0, 4}};
  EXPECT_EQ(FreeOutlineError(f),
            "Die freie Kontur darf sich nicht selbst überschneiden und muss eine Fläche umschließen.");
  f.Shape = "rect";  // the outline of another shape is not drawn
  EXPECT_EQ(FreeOutlineError(f), "");
}

TEST(Polygon, EarClipCoversConcavePolygons) {
  // An L, a comb with deep teeth, and a ring of 240 points with five notches.
  std::vector<std::vector<Pt>> polys = {{{0, 0}, {6, 0}, {6, 2}, {2, 2}, {2, 5}, {0, 5}}};
  std::vector<Pt> comb = {{0, 0}, {10, 0}, {10, 6}};
  for (int k = 4; k >= 0; k--) {
    comb.push_back({2.0 * k + 1.5, 6});
    comb.push_back({2.0 * k + 1.5, 1});
    comb.push_back({2.0 * k + 0.5, 1});
    comb.push_back({2.0 * k + 0.5, 6});
  }
  comb.push_back({0, 6});
  polys.push_back(comb);
  std::vector<Pt> notched;
  for (int k = 0; k < 240; k++) {
    double a = k * 2 * 3.14159265358979323846 / 240, r = 12 + 3 * std::cos(5 * a);
    notched.push_back({r * std::cos(a), r * std::sin(a)});
  }
  polys.push_back(notched);
  for (const auto& p : polys) {
    ASSERT_TRUE(simplePolygon(p));
    std::vector<uint32_t> order(p.size());
    for (uint32_t i = 0; i < p.size(); i++) order[i] = i;
    std::vector<TriIdx> tris = earClip(p, order);
    EXPECT_EQ(tris.size(), p.size() - 2);
    EXPECT_TRUE(allCounterClockwise(p, tris));
    EXPECT_NEAR(coveredArea2(p, tris), area2(p), 1e-9 * std::fabs(area2(p)));
  }
  // A polygon that crosses itself cannot be covered: fewer triangles.
  std::vector<Pt> bow = {{0, 0}, {4, 4}, {4, 0}, {0, 4}};
  EXPECT_LT(earClip(bow, {0, 1, 2, 3}).size(), 2u);
}

TEST(Polygon, BandAroundAHole) {
  // A cell with an L-shaped hole whose rightmost points lie one above the other, and with a hole
  // touching nothing: every triangle turns counter-clockwise and together they cover the cell
  // less the hole exactly once.
  Rect cell{0, 0, 10, 8};
  std::vector<std::vector<Pt>> holes = {
      {{2, 2}, {8, 2}, {8, 4}, {4, 4}, {4, 6}, {2, 6}},
      {{5, 1}, {9, 4}, {5, 7}, {1, 4}},
  };
  for (const auto& hole : holes) {
    std::vector<TriIdx> tris = bandTriangles(cell, hole);
    std::vector<Pt> pts = {{0, 0}, {10, 0}, {10, 8}, {0, 8}};
    pts.insert(pts.end(), hole.begin(), hole.end());
    EXPECT_EQ(tris.size(), hole.size() + 4);
    EXPECT_TRUE(allCounterClockwise(pts, tris));
    EXPECT_NEAR(coveredArea2(pts, tris), 2 * 80 - area2(hole), 1e-9);
    // Every edge of the cell once, every edge of the hole once backwards, every inner edge
    // once each way.
    std::map<std::pair<uint32_t, uint32_t>, int> edges;
    for (const TriIdx& t : tris)
      for (int k = 0; k < 3; k++) edges[{t[k], t[(k + 1) % 3]}]++;
    uint32_t n = uint32_t(hole.size());
    for (uint32_t k = 0; k < 4; k++) EXPECT_EQ((edges[{k, (k + 1) % 4}]), 1);
    for (uint32_t k = 0; k < n; k++) EXPECT_EQ((edges[{4 + (k + 1) % n, 4 + k}]), 1);
    for (const auto& [e, count] : edges) EXPECT_EQ(count, 1);
  }
}

}  // namespace
}  // namespace zarvek::geo
