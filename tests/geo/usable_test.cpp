#include "geo/usable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zarvek::geo {
namespace {

constexpr double kR2 = 1.4142135623730951;

Format shape(std::string s, double w, double h, double radius = 0) {
  Format f;
  f.Shape = std::move(s);
  f.W = w;
  f.H = h;
  f.Radius = radius;
  f.Thick = 1;
  return f;
}

Hole xy(double d, double x, double y) { return Hole{d, "xy", 0, x, y}; }

void expectRect(const Rect& got, const Rect& want, const char* what) {
  EXPECT_NEAR(got.X0, want.X0, 1e-9) << what;
  EXPECT_NEAR(got.Y0, want.Y0, 1e-9) << what;
  EXPECT_NEAR(got.X1, want.X1, 1e-9) << what;
  EXPECT_NEAR(got.Y1, want.Y1, 1e-9) << what;
}

TEST(Usable, FlatRectangleOfEveryShape) {
  double i = 2 - 1 / kR2;
  struct Case {
    const char* what;
    Format f;
    double m;
    Rect want;
  } cases[] = {
      {"rect", shape("rect", 30, 15), 1, {-14, -6.5, 14, 6.5}},
      {"unknown shape as rect", shape("hexagon", 30, 15), 1, {-14, -6.5, 14, 6.5}},
      {"rounded", shape("rect", 30, 15, 2), 1, {-15 + i, -7.5 + i, 15 - i, 7.5 - i}},
      {"margin not below radius", shape("rect", 30, 15, 2), 3, {-12, -4.5, 12, 4.5}},
      {"radius not limited", shape("rect", 30, 15, 20), 1, {-15 + (20 - 19 / kR2), -7.5 + (20 - 19 / kR2),
                                                            15 - (20 - 19 / kR2), 7.5 - (20 - 19 / kR2)}},
      {"circle", shape("circle", 20, 99), 1, {-9 / kR2, -9 / kR2, 9 / kR2, 9 / kR2}},
      {"oval", shape("oval", 30, 20), 1, {-14 / kR2, -9 / kR2, 14 / kR2, 9 / kR2}},
      {"dogtag wide", shape("dogtag", 40, 20), 1, {-16, -9, 16, 9}},
      {"dogtag tall", shape("dogtag", 20, 40), 1, {-9, -16, 9, 16}},
  };
  for (const Case& c : cases) expectRect(flatRect(c.f, c.m), c.want, c.what);
  Format ds = shape("dogtag", 40, 20);
  ds.Sagitta = 5;
  expectRect(flatRect(ds, 1), {-14, -9, 14, 9}, "dogtag with sagitta");
}

TEST(Usable, FreeOutlineBisection) {
  Format f = shape("free", 0, 0);
  f.Free = {{-10, -10}, {10, -10}, {10, 10}, {-10, 10}};
  Rect r = flatRect(f, 1);
  // The scale factor approaches 0.9 from below.
  EXPECT_LT(r.X1, 9);
  EXPECT_GT(r.X1, 9 - 20 * std::ldexp(1.0, -30));
  EXPECT_DOUBLE_EQ(r.X0, -r.X1);
  EXPECT_DOUBLE_EQ(r.Y0, -r.Y1);
  // Never beyond the bounding rectangle, whatever the margin; off-centre polygons keep their
  // centre.
  Format t = shape("free", 0, 0);
  t.Free = {{0, 0}, {30, 0}, {0, 10}};
  for (double m : {0.0, 0.5, -5.0}) {
    Rect q = flatRect(t, m);
    EXPECT_GE(q.X0, 0) << m;
    EXPECT_LE(q.X1, 30) << m;
    EXPECT_GE(q.Y0, 0) << m;
    EXPECT_LE(q.Y1, 10) << m;
    EXPECT_NEAR((q.X0 + q.X1) / 2, 15, 1e-9);
  }
  // Two points are drawn as a rectangle of W x H.
  Format two = shape("free", 30, 15);
  two.Free = {{0, 0}, {1, 1}};
  expectRect(flatRect(two, 1), {-14, -6.5, 14, 6.5}, "free with two points");
}

TEST(Usable, HoleZonesCutTheFlatRectangle) {
  Format f = shape("rect", 30, 15);
  f.Holes = {Hole{3, "top", 4, 0, 0}};
  auto zones = HoleZones(f, 1);
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0], (Zone{{0, -3.5}, 2.5}));
  expectRect(Usable(f, 1), {-14, -1, 14, 6.5}, "top hole keeps the part below");

  // Larger zones first: the 5 mm hole, listed second, is applied first.
  Format two = shape("rect", 30, 15);
  two.Holes = {xy(3, -13, -6), xy(5, -8, -6)};
  expectRect(Usable(two, 1), {-14, -2.5, 14, 6.5}, "largest first");

  // Equal radii keep the order of the holes.
  Format eq = shape("rect", 30, 15);
  eq.Holes = {xy(3, -13, -6), xy(3, -10, -6)};
  expectRect(Usable(eq, 1), {-7.5, -6.5, 14, 6.5}, "equal radii, list order");
  std::swap(eq.Holes[0], eq.Holes[1]);
  expectRect(Usable(eq, 1), {-14, -3.5, 14, 6.5}, "equal radii, swapped");

  // Four equal candidates: the part below wins.
  Format sq = shape("rect", 20, 20);
  sq.Holes = {Hole{4, "center", 0, 0, 0}};
  expectRect(Usable(sq, 1), {-9, 3, 9, 9}, "centre hole");

  // A zone that does not reach the rectangle changes nothing.
  Format away = shape("rect", 30, 15);
  away.Holes = {xy(2, 0, -20)};
  expectRect(Usable(away, 1), {-14, -6.5, 14, 6.5}, "far hole");

  // A hole larger than the tag leaves nothing.
  Format big = shape("rect", 30, 15);
  big.Holes = {Hole{40, "center", 0, 0, 0}};
  EXPECT_EQ(Usable(big, 1), (Rect{0, 0, 0, 0}));
  EXPECT_TRUE(Usable(big, 1).Empty());

  // An already inverted rectangle (margin larger than the tag) is handled without a clamp.
  Format tiny = shape("rect", 2, 2);
  tiny.Holes = {xy(1, 0, 0)};
  Rect u = Usable(tiny, 5);
  EXPECT_TRUE(u.Empty());
}

TEST(Usable, HoleChecks) {
  Format f = shape("rect", 30, 15);
  f.Thick = 2;  // recommended web 3 mm
  f.Holes = {
      xy(2, 0, 0),              // 1: fine
      xy(2, 40, 0),             // 2: outside
      Hole{2, "left", 4, 0, 0}, // 3: web exactly 3: fine
      Hole{4, "left", 1, 0, 0}, // 4: cuts the edge
      Hole{2, "top", 3, 5, 0},  // 5: web 2
  };
  auto w = checkHoles(f, Outline(f, 0));
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0], "Bohrung 2 liegt außerhalb der Marke.");
  EXPECT_EQ(w[1], "Bohrung 4 sitzt zu nah am Rand: Steg -1 mm, empfohlen mindestens 3 mm.");
  EXPECT_EQ(w[2], "Bohrung 5 sitzt zu nah am Rand: Steg 2 mm, empfohlen mindestens 3 mm.");

  f.Thick = 1;  // recommended 2 mm: hole 5 now passes
  f.Holes = {Hole{2, "top", 3, 5, 0}, Hole{2, "left", 2.9, 0, 0}};
  w = checkHoles(f, Outline(f, 0));
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0], "Bohrung 2 sitzt zu nah am Rand: Steg 1,9 mm, empfohlen mindestens 2 mm.");
  f.Thick = 2.1;
  EXPECT_EQ(checkHoles(f, Outline(f, 0))[0],
            "Bohrung 1 sitzt zu nah am Rand: Steg 2 mm, empfohlen mindestens 3,15 mm.");
}

// The holes a format may be saved with: each inside the outline, and together leaving room for
// the engraving; the refusal names the hole.
TEST(Usable, HoleRefusals) {
  const std::string beyond = " reicht über den Rand der Marke hinaus – bitte Ø und Lage prüfen.";
  const std::string noRoom = " lässt keine nutzbare Fläche für die Gravur – bitte einen kleineren Ø angeben.";
  struct Case {
    const char* what;
    Format f;
    std::vector<Hole> holes;
    std::string want;
  } cases[] = {
      {"no holes", shape("rect", 26, 13, 1), {}, ""},
      {"5 mm hole on the plaque", shape("rect", 26, 13, 1), {Hole{5, "left", 4, 0, 0}}, ""},
      {"500 mm instead of 5.00", shape("rect", 26, 13, 1), {Hole{500, "left", 4, 0, 0}}, "Bohrung 1" + beyond},
      {"second hole outside", shape("rect", 30, 15), {xy(2, 0, 0), xy(2, 40, 0)}, "Bohrung 2" + beyond},
      {"cutting the edge", shape("rect", 30, 15), {Hole{4, "left", 1, 0, 0}}, "Bohrung 1" + beyond},
      {"touching the edge from inside", shape("rect", 30, 15), {Hole{4, "left", 2, 0, 0}}, ""},
      {"beyond the arch of a circle", shape("circle", 20, 20), {xy(2, 7, 7)}, "Bohrung 1" + beyond},
      // Zone radius 3.5 + 1.5 around the centre of the 10 mm square: nothing of the flat
      // rectangle (±3.5) is left.
      {"one hole eats the area", shape("rect", 10, 10), {xy(7, 0, 0)}, "Bohrung 1" + noRoom},
      // Each alone leaves a strip of 2.5 mm beside it; both together nothing.
      {"two holes eat the area", shape("rect", 10, 10), {xy(4, -2.5, 0), xy(4, 2.5, 0)},
       "Die Bohrungen lassen zusammen keine nutzbare Fläche für die Gravur – bitte kleinere Ø oder eine andere Lage "
       "angeben."},
      {"tag too small for the margin anyway", shape("rect", 2.5, 2.5), {xy(0.5, 0, 0)}, ""},
  };
  for (Case& c : cases) {
    c.f.Holes = c.holes;
    EXPECT_EQ(HoleError(c.f, 1.5), c.want) << c.what;
  }
}

TEST(Usable, AbsurdDimensionsStayBounded) {
  double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (const char* s : {"rect", "circle", "oval", "dogtag", "free"}) {
    for (double v : {nan, inf, -inf, 1e308, -30.0, 0.0}) {
      Format f = shape(s, v, 15, v);
      f.Sagitta = v;
      f.Free = {{v, 0}, {10, v}, {-10, 10}};
      f.Holes = {Hole{v, "top", v, v, v}, xy(3, 0, 0)};
      (void)flatRect(f, 1);
      (void)Usable(f, v);
      (void)checkHoles(f, Outline(f, 0));
      EXPECT_EQ(HoleZones(f, v).size(), 2u);
    }
  }
}

}  // namespace
}  // namespace zarvek::geo
