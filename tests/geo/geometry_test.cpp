/*
 * Tests the tag geometry. They check where holes sit on a format, the outlines produced for each
 * shape and offset, and how the polygon and rectangle helpers behave on empty or extreme input.
 * They also cover the ±10 m range check, the two length-to-text formatters and the JSON form of
 * Format and Fixture. Outline, Bounds, centroid and HoleCenter are checked against each other: a
 * computed outline is measured back with Bounds or against a corner or centroid distance, rather
 * than compared point by point.
 */
#include "geo/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarvek::geo {
namespace {

// Used only for the full-circle sweep of 2π in the arc point test.
constexpr double kPi = 3.14159265358979323846;

// Builds a rectangle format; every field not set here keeps its default, so Thick is 0, as the
// JSON test shows.
Format rect(double w, double h, double r) {
  Format f;
  f.Shape = "rect";
  f.W = w;
  f.H = h;
  f.Radius = r;
  return f;
}

TEST(Geometry, HoleCenters) {
  Format f = rect(30, 15, 0);
  struct Case {
    const char* ref;
    Pt want;
  } cases[] = {
      {"top", {0, -3.5}},   {"bottom", {0, 3.5}}, {"left", {-11, 2}}, {"right", {11, 2}},
      {"center", {0, 0}},   {"xy", {0, 2}},       {"TOP", {0, 2}},    {"", {0, 2}},
  };
  // The fourth argument is measured from the named edge to the hole centre, so "left" gives -15 +
  // 4 = -11 and "top" gives -7.5 + 4 = -3.5. Edge refs are matched exactly, so "TOP" and "" behave
  // like "xy" and use the last two values (0, 2) as the centre. "left" and "right" keep the last
  // value as y.
  for (const auto& c : cases) EXPECT_EQ(HoleCenter(f, Hole{3, c.ref, 4, 0, 2}), c.want) << c.ref;
}

TEST(Geometry, RectOutlines) {
  EXPECT_EQ(Outline(rect(30, 15, 0), 0), (std::vector<Pt>{{-15, -7.5}, {15, -7.5}, {15, 7.5}, {-15, 7.5}}));
  EXPECT_EQ(Outline(rect(30, 15, 0), 0.5).size(), 4u);  // a sharp rectangle stays sharp
  EXPECT_EQ(Outline(rect(30, 15, 0), 0.5)[2], (Pt{15.5, 8}));

  auto pts = Outline(rect(30, 15, 1), 0);
  ASSERT_EQ(pts.size(), 16u);
  // Every arc point lies on its corner circle of radius 1.
  for (size_t i = 0; i < 16; i++) {
    // Each corner circle is centred at the half sizes minus the radius, (15 - 1, 7.5 - 1), with
    // signs taken from the point's quadrant.
    double cx = pts[i].X > 0 ? 14 : -14, cy = pts[i].Y > 0 ? 6.5 : -6.5;
    EXPECT_NEAR(std::hypot(pts[i].X - cx, pts[i].Y - cy), 1, 1e-12) << i;
  }
  EXPECT_EQ(pts[0], (Pt{14, -7.5}));

  // Offset 0.5 grows the radius to 1.5 and the half sizes to 15.5 and 8.
  auto grown = Outline(rect(30, 15, 1), 0.5);
  Rect b = Bounds(grown);
  EXPECT_NEAR(b.X1, 15.5, 1e-12);
  EXPECT_NEAR(b.Y1, 8, 1e-12);
  EXPECT_NEAR(std::hypot(grown[0].X - 14, grown[0].Y + 6.5), 1.5, 1e-12);

  // A radius above H/2 becomes a stadium: the arcs meet at x = +-(15 - 7.5).
  auto stadium = Outline(rect(30, 15, 20), 0);
  // The radius is clamped to H/2 = 7.5, so the first arc starts where the straight top edge ends.
  EXPECT_NEAR(stadium[0].X, 7.5, 1e-12);
  EXPECT_NEAR(stadium[0].Y, -7.5, 1e-12);
}

TEST(Geometry, CircleOvalAndFree) {
  Format c;
  c.Shape = "circle";
  c.W = 20;
  c.H = 99;  // ignored
  // The circle takes its diameter from W alone; its 33 points close the ring by repeating the
  // first point.
  auto pts = Outline(c, 0);
  ASSERT_EQ(pts.size(), 33u);
  EXPECT_NEAR(pts.front().X, pts.back().X, 1e-12);
  EXPECT_NEAR(pts.front().Y, pts.back().Y, 1e-12);
  EXPECT_NEAR(Bounds(pts).Y1, 10, 1e-9);

  Format o;
  o.Shape = "oval";
  o.W = 40;
  o.H = 20;
  auto ov = Outline(o, 0);
  ASSERT_EQ(ov.size(), 180u);
  EXPECT_EQ(ov[0], (Pt{20, 0}));
  // The oval has no repeated closing point: 180 points starting at (W/2, 0).
  EXPECT_GT(ov[1].Y, 0);  // runs towards the bottom (y down)

  Format f;
  f.Shape = "free";
  f.W = 30;
  f.H = 15;
  f.Free = {{0, 0}, {10, 0}, {0, 10}};
  EXPECT_EQ(Outline(f, 0), f.Free);
  auto g = Outline(f, 1);
  Pt ctr = centroid(f.Free);
  // An offset on a free outline pushes each vertex 1 further out along its ray from the centroid.
  for (size_t i = 0; i < 3; i++)
    EXPECT_NEAR(std::hypot(g[i].X - ctr.X, g[i].Y - ctr.Y),
                std::hypot(f.Free[i].X - ctr.X, f.Free[i].Y - ctr.Y) + 1, 1e-12);
  f.Free.pop_back();
  EXPECT_EQ(Outline(f, 0).size(), 4u);  // two points: drawn as the rectangle
  EXPECT_EQ(Outline(f, 0)[0], (Pt{-15, -7.5}));
  // Three collinear points enclose no area, and centroid then returns the origin.
  EXPECT_EQ(centroid({{0, 0}, {1, 1}, {2, 2}}), (Pt{0, 0}));
}

TEST(Geometry, Dogtag) {
  Format d;
  d.Shape = "dogtag";
  d.W = 40;
  d.H = 20;
  auto pts = Outline(d, 0);  // sagitta 0 -> 0.15 * 20 = 3 on the left and right ends
  Rect b = Bounds(pts);
  EXPECT_NEAR(b.X0, -20, 1e-12);
  EXPECT_NEAR(b.X1, 20, 1e-12);
  EXPECT_NEAR(b.Y0, -10, 1e-12);
  EXPECT_NEAR(b.Y1, 10, 1e-12);
  bool apexRight = false, apexLeft = false;
  for (const Pt& p : pts) {
    // The arches bulge on the short ends, so their apexes lie at (±20, 0) on the x axis.
    apexRight |= std::fabs(p.X - 20) < 1e-12 && std::fabs(p.Y) < 1e-12;
    apexLeft |= std::fabs(p.X + 20) < 1e-12 && std::fabs(p.Y) < 1e-12;
  }
  EXPECT_TRUE(apexRight && apexLeft);
  // The arches start 3 mm inside the ends: the corner points are at x = +-17.
  double cornerX = 0;
  for (const Pt& p : pts)
    if (std::fabs(std::fabs(p.Y) - 10) < 1e-9) cornerX = std::max(cornerX, std::fabs(p.X));
  EXPECT_NEAR(cornerX, 17, 1e-9);

  d.W = 20;
  d.H = 40;
  // With H > W the arches move to the top and bottom ends.
  Rect t = Bounds(Outline(d, 0));
  EXPECT_NEAR(t.Y0, -20, 1e-12);
  EXPECT_NEAR(t.X1, 10, 1e-12);

  // A sagitta of 0 gives the rectangle; one above the half chord is limited to a half circle.
  EXPECT_EQ(dogtagPts(false, 5, 10, 0).size(), 4u);
  // A negative or NaN sagitta is treated like 0: no arch, just the 4 rectangle corners.
  EXPECT_EQ(dogtagPts(false, 5, 10, -1).size(), 4u);
  EXPECT_EQ(dogtagPts(false, 5, 10, std::nan("")).size(), 4u);
  // A zero half chord leaves no arch: the clamped sagitta 0 must not divide by zero either.
  EXPECT_EQ(dogtagPts(true, 0, 10, 3), (std::vector<Pt>{{10, 0}, {10, 0}, {-10, 0}, {-10, 0}}));
  Format line = d;
  line.W = 0;
  line.Sagitta = 2;
  // A dogtag of width 0 with sagitta 2 still gives only the 4 corners.
  EXPECT_EQ(Outline(line, 0).size(), 4u);
  // A sagitta of 50 is clamped to the half chord 5, so no point goes beyond |x| = 5 and the apex
  // reaches y = -10.
  for (const Pt& p : dogtagPts(false, 5, 10, 50)) EXPECT_LE(std::fabs(p.X), 5 + 1e-12);
  Rect half = Bounds(dogtagPts(false, 5, 10, 50));
  EXPECT_NEAR(half.Y0, -10, 1e-12);
}

TEST(Geometry, ArcPointsAreBounded) {
  double inf = std::numeric_limits<double>::infinity();
  // A non-finite third or fifth argument yields no points instead of an endless loop.
  EXPECT_TRUE(arcPts(0, 0, inf, 0, 1).empty());
  EXPECT_TRUE(arcPts(0, 0, 1, 0, std::nan("")).empty());
  // Even a full circle of radius 1e12 is capped at 4097 points.
  EXPECT_EQ(arcPts(0, 0, 1e12, 0, 2 * kPi).size(), 4097u);
  // A sweep from 0 to 0 still returns 3 points.
  EXPECT_EQ(arcPts(0, 0, 1, 0, 0).size(), 3u);
  Format huge = rect(1e300, 1e300, 1e300);
  // At most 4 corner arcs of 4097 points each, however large the numbers.
  EXPECT_LE(Outline(huge, 0).size(), 4u * 4097);
}

TEST(Geometry, Mirrored) {
  Format f = rect(30, 15, 1);
  f.Holes = {Hole{3, "left", 5, 0, 2}};
  f.Free = {{1, 2}, {3, 4}, {5, 6}};
  Format m = Mirrored(f);
  ASSERT_EQ(m.Holes.size(), 1u);
  EXPECT_EQ(m.Holes[0], (Hole{3, "xy", 0, 10, 2}));
  // x is negated and the order reversed: {1,2},{3,4},{5,6} becomes {-5,6},{-3,4},{-1,2}, so the
  // winding direction is kept.
  EXPECT_EQ(m.Free, (std::vector<Pt>{{-5, 6}, {-3, 4}, {-1, 2}}));
  // Mirroring twice restores the hole centre, although the mirrored hole is stored as an "xy"
  // point at x = 10.
  EXPECT_EQ(HoleCenter(Mirrored(m), Mirrored(m).Holes[0]), HoleCenter(f, f.Holes[0]));
  m.Holes = f.Holes;
  m.Free = f.Free;
  EXPECT_EQ(m, f);  // nothing else changed
}

TEST(Geometry, PolygonHelpers) {
  std::vector<Pt> sq{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
  EXPECT_TRUE(inPoly(sq, 5, 5));
  EXPECT_FALSE(inPoly(sq, 15, 5));
  EXPECT_FALSE(inPoly({}, 0, 0));
  EXPECT_EQ(centroid(sq), (Pt{5, 5}));
  EXPECT_DOUBLE_EQ(EdgeDist(sq, 5, 3), 3);
  // The point (13, 14) is nearest the corner (10, 10): distance √(3² + 4²) = 5.
  EXPECT_DOUBLE_EQ(EdgeDist(sq, 13, 14), 5);
  EXPECT_TRUE(std::isinf(EdgeDist({}, 0, 0)));
  // A segment of zero length reduces to the point distance.
  EXPECT_DOUBLE_EQ(segDist({3, 4}, {0, 0}, {0, 0}), 5);
  Rect none = Bounds(std::vector<Pt>{});
  // An empty point list yields an inverted box, +∞ to -∞, so any point widens it correctly.
  EXPECT_TRUE(std::isinf(none.X0) && none.X0 > 0 && std::isinf(none.X1) && none.X1 < 0);
  // A width of 0.01 still counts as empty; 0.011 does not.
  EXPECT_TRUE((Rect{0, 0, 0.01, 5}).Empty());
  EXPECT_FALSE((Rect{0, 0, 0.011, 5}).Empty());
  EXPECT_EQ((Rect{0, 0, -2, 5}).Area(), 0);
}

TEST(Geometry, CentreOfAHugeRectangleIsFinite) {
  // The centre of these bounds is finite: adding the bounds 1.7e308 + 1.7e308 first would overflow
  // to infinity.
  EXPECT_EQ((Rect{-1.7e308, -1.5e308, 1.7e308, 1.5e308}).Center(), (Pt{0, 0}));
  EXPECT_EQ((Rect{1.7e308, 1.7e308, 1.7e308, 1.7e308}).Center(), (Pt{1.7e308, 1.7e308}));
  EXPECT_EQ((Rect{-3, 1, 5, 2}).Center(), (Pt{1, 1.5}));
}

TEST(Geometry, FormatRangeError) {
  auto base = [] {
    Format f;
    f.Shape = "free";
    f.W = 30;
    f.H = 20;
    f.Free = {{-15, -10}, {15, -10}, {0, 10}};
    f.Holes = {Hole{3, "left", 4, 0, 0}};
    f.LogoZone = Rect{-5, -5, 5, 5};
    return f;
  };
  EXPECT_EQ(FormatRangeError(base()), "");
  Format edge = base();
  // Values of exactly ±kMaxCoord are accepted; only values beyond them fail.
  edge.Free[0] = {-kMaxCoord, kMaxCoord};
  edge.OffsetX = kMaxCoord;
  EXPECT_EQ(FormatRangeError(edge), "");

  struct Case {
    void (*change)(Format&);
    const char* want;
  } cases[] = {
      {[](Format& f) { f.W = 1e300; }, "Breite: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.H = -10001; }, "Höhe: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Radius = std::nan(""); }, "Eckradius: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Sagitta = HUGE_VAL; }, "Wölbung: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Thick = 1e5; }, "Dicke: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Holes[0].D = 2e4; }, "Bohrung: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Holes[0].Dist = -2e4; }, "Bohrung: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Holes.push_back(Hole{1, "xy", 0, 0, 1.7e308}); }, "Bohrung: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Free[1].X = 1e308; }, "Freie Kontur: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Free[2].Y = -1e308; }, "Freie Kontur: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.LogoZone->X1 = 1e9; }, "Logo-Bereich: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Label.Size = 1e9; }, "Feinkorrektur: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.Code.DX = -1e9; }, "Feinkorrektur: Wert außerhalb von ±10 m."},
      {[](Format& f) { f.OffsetY = 1e9; }, "Laser-Versatz: Wert außerhalb von ±10 m."},
  };
  for (const Case& c : cases) {
    Format f = base();
    c.change(f);
    EXPECT_EQ(FormatRangeError(f), c.want);
  }
}

TEST(Geometry, LengthsAsText) {
  struct Case {
    double v;
    const char* mm;
    const char* de;
  } cases[] = {
      {0.65, "0.65", "0,65"}, {2.5, "2.5", "2,5"}, {2, "2", "2"},       {1.234, "1.23", "1,23"},
      {0.125, "0.12", "0,12"}, {-0.001, "-0", "-0"}, {10, "10", "10"}, {0, "0", "0"},
      {100.004, "100", "100"}, {-3.5, "-3.5", "-3,5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fmtMM(c.v), c.mm) << c.v;
    EXPECT_EQ(dec(c.v), c.de) << c.v;
  }
}

TEST(Geometry, JsonForm) {
  Format f = rect(30, 15, 1);
  f.Orientation = "auto";
  std::string j = base::json::Marshal(f);
  // An empty Holes list is written as [], while the unset Free and LogoZone are left out entirely.
  EXPECT_EQ(j,
            R"({"shape":"rect","w":30,"h":15,"radius":1,"sagitta":0,"thick":0,"holes":[],)"
            R"("orientation":"auto","back_logo":false,"adj_code":{"dx":0,"dy":0,"size":0},)"
            R"("adj_id":{"dx":0,"dy":0,"size":0},"adj_label":{"dx":0,"dy":0,"size":0},)"
            R"("offset_x":0,"offset_y":0})");
  f.Free = {{1, 2}};
  f.LogoZone = Rect{-5, -3, 5, 3};
  f.Holes = {Hole{3, "top", 4, 0, 0}};
  Format back;
  ASSERT_EQ(base::json::Unmarshal(base::json::Marshal(f), back), "");
  EXPECT_EQ(back, f);
  // Once set, "free" appears directly after "orientation", and "logo_zone" after "back_logo".
  EXPECT_NE(base::json::Marshal(f).find(R"("free":[{"x":1,"y":2}],"back_logo":false,"logo_zone":{"x0":-5,)"),
            std::string::npos);
  EXPECT_EQ(base::json::Marshal(DefaultFixture()),
            R"({"work_w":150,"work_h":150,"gap":6,"margin":8,"cols":0,"rows":0,)"
            R"("plate_thick":4,"pocket_depth":0,"clearance":0.15})");
}

}  // namespace
}  // namespace zarvek::geo
