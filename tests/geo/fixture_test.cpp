#include "geo/fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarvek::geo {
namespace {

Format tag(double w, double h, double radius = 0) {
  Format f;
  f.Shape = "rect";
  f.W = w;
  f.H = h;
  f.Radius = radius;
  f.Thick = 0.8;
  return f;
}

TEST(Fixture, DefaultGrid) {
  std::vector<Pt> s = Slots(DefaultFixture(), tag(40, 20));
  ASSERT_EQ(s.size(), 15u);  // 3 columns, 5 rows
  EXPECT_EQ(s[0], (Pt{29, 23}));
  EXPECT_EQ(s[1], (Pt{75, 23}));
  EXPECT_EQ(s[2], (Pt{121, 23}));
  EXPECT_EQ(s[3], (Pt{29, 49}));
  EXPECT_EQ(s[14], (Pt{121, 127}));
}

TEST(Fixture, GridCounts) {
  Fixture four = DefaultFixture();
  four.Cols = 4;  // 178 mm wide: overhangs by 14 mm on each side
  std::vector<Pt> s = Slots(four, tag(40, 20));
  ASSERT_EQ(s.size(), 20u);
  EXPECT_EQ(s[0], (Pt{6, 23}));

  // An off-centre outline: the grid centres the outline boxes, not the tag origins.
  Format free;
  free.Shape = "free";
  free.Free = {{0, 0}, {30, 0}, {30, 10}, {0, 10}};
  s = Slots(DefaultFixture(), free);
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s[0].X, (150 - (3 * 30 + 2 * 6)) / 2.0);  // 3 columns of 30 with gaps of 6

  struct Case {
    const char* what;
    Fixture fx;
    Format f;
    size_t want;
  };
  Fixture narrow = DefaultFixture();
  narrow.WorkW = 40 + 16 - 0.1;
  Fixture huge = DefaultFixture();
  huge.Cols = int64_t(1) << 40;
  huge.Rows = int64_t(1) << 40;
  Fixture negGap = DefaultFixture();
  negGap.Gap = -50;
  Fixture noGap = DefaultFixture();
  noGap.Gap = 0;
  Fixture negCount = DefaultFixture();
  negCount.Cols = -3;
  Fixture given = noGap;
  given.Cols = 3;
  given.Rows = 2;
  Case cases[] = {
      {"work area narrower than tag and margins", narrow, tag(40, 20), 0},
      {"explicit counts are capped", huge, tag(40, 20), size_t(kMaxGridSide * kMaxGridSide)},
      {"tag plus gap not positive", negGap, tag(40, 20), 0},
      {"tag of no size without gap", noGap, tag(0, 0), 0},
      {"tiny tags: automatic count capped", noGap, tag(0.01, 0.01), size_t(kMaxGridSide * kMaxGridSide)},
      {"negative count means automatic", negCount, tag(40, 20), 15},
      {"given counts on a tag of no size", given, tag(0, 0), 6},
  };
  for (const auto& c : cases) EXPECT_EQ(Slots(c.fx, c.f).size(), c.want) << c.what;
}

TEST(Fixture, PocketShape) {
  std::vector<Pt> p = pocketShape(tag(40, 20, 3), 0.15);
  Rect b = Bounds(p);
  EXPECT_NEAR(b.W(), 40.3, 1e-12);
  EXPECT_NEAR(b.H(), 20.3, 1e-12);
  // Corner radius 3 + 2 x 0.15: the top right arc is centred at (20.15 - 3.3, -10.15 + 3.3).
  for (size_t i = 0; i < p.size() / 4; i++)
    EXPECT_NEAR(std::hypot(p[i].X - (20.15 - 3.3), p[i].Y - (-10.15 + 3.3)), 3.3, 1e-12) << i;
  EXPECT_EQ(pocketShape(tag(40, 20), 0.15),
            (std::vector<Pt>{{-20.15, -10.15}, {20.15, -10.15}, {20.15, 10.15}, {-20.15, 10.15}}));
  Format dog = tag(40, 20, 3);
  dog.Shape = "dogtag";
  EXPECT_EQ(pocketShape(dog, 0.15), Outline(dog, 0.15));
}

// A new format's fixture follows its thickness: the automatic pocket (60 % of it) keeps 1 mm of
// plate under it, the plate rounded up to 0.1 mm and never below 4 mm.
TEST(Fixture, DefaultFixtureFollowsTheThickness) {
  struct Case {
    double thick, plate;
  } cases[] = {{0, 4}, {0.8, 4}, {5, 4}, {5.1, 4.1}, {6, 4.6}, {10, 7}, {20, 13}, {81.66, 50}};
  for (const Case& c : cases) {
    Format f = tag(26, 13, 1);
    f.Thick = c.thick;
    Fixture want = DefaultFixture();
    want.PlateThick = c.plate;
    Fixture got = DefaultFixtureFor(f);
    EXPECT_EQ(got, want) << c.thick << ": plate " << got.PlateThick;
    EXPECT_EQ(FixtureBuildError(got, f), "") << c.thick;
  }
  // Beyond 81.66 mm no plate within the limits holds the automatic pocket.
  Format thick = tag(26, 13, 1);
  thick.Thick = 81.67;
  EXPECT_GT(DefaultFixtureFor(thick).PlateThick, kMaxPlate);
  EXPECT_EQ(ThickError(thick),
            "Dicke bitte höchstens 81,66 mm angeben: für dickere Marken lässt sich keine Halte-Vorrichtung bauen "
            "(Platte höchstens 50 mm).");
  thick.Thick = 81.66;
  EXPECT_EQ(ThickError(thick), "");
}

// Every pin stands inside its pocket, so that no pin reaches past the work area: a hole that
// reaches beyond the tag (500 mm typed for 5.00) is refused, naming the hole.
TEST(Fixture, PinsStayInTheirPockets) {
  Format plate = tag(26, 13, 1);
  plate.Holes = {Hole{5, "left", 4, 0, 0}};
  EXPECT_EQ(FixtureBuildError(DefaultFixture(), plate), "");
  const std::string outside = ": der Stift stünde außerhalb der Tasche – bitte Ø und Lage der Bohrung im Format prüfen.";
  plate.Holes.push_back(Hole{500, "left", 4, 0, 0});
  EXPECT_EQ(FixtureBuildError(DefaultFixture(), plate), "Bohrung 2" + outside);
  // A pin is at least 0.8 mm thick: a smaller hole closer than 0.25 mm to the edge leaves it
  // standing out of a pocket of 0.15 mm clearance.
  plate.Holes = {Hole{0.2, "left", 0.3, 0, 0}};
  EXPECT_EQ(FixtureBuildError(DefaultFixture(), plate), "");
  plate.Holes = {Hole{0.2, "left", 0.2, 0, 0}};
  EXPECT_EQ(FixtureBuildError(DefaultFixture(), plate), "Bohrung 1" + outside);
  // A format that fits nowhere has no pockets and so no pins.
  Format wide = tag(400, 20);
  wide.Holes = {Hole{500, "center", 0, 0, 0}};
  EXPECT_EQ(FixtureBuildError(DefaultFixture(), wide), "");
}

TEST(Fixture, Sheet) {
  Format f = tag(40, 20);
  f.Holes = {Hole{3, "left", 4, 0, 0}, Hole{1, "xy", 0, 5, 5}};
  Sheet s = FixtureSheet(DefaultFixture(), f);
  EXPECT_EQ(s.W, 150);
  EXPECT_EQ(s.H, 150);
  EXPECT_EQ(s.Title, "Halte-Vorrichtung");
  EXPECT_TRUE(s.Marks.empty());
  ASSERT_EQ(s.Tags.size(), 16u);
  EXPECT_EQ(s.Tags[0].At, (Pt{0, 0}));
  EXPECT_EQ(*s.Tags[0].Plan.Outline, (std::vector<Pt>{{0, 0}, {150, 0}, {150, 150}, {0, 150}}));
  EXPECT_FALSE(s.Tags[0].Plan.Holes);
  EXPECT_EQ(s.Tags[1].At, (Pt{29, 23}));
  EXPECT_EQ(*s.Tags[1].Plan.Outline, pocketShape(f, 0.15));
  EXPECT_EQ(*s.Tags[1].Plan.Holes, (std::vector<Zone>{{{-16, 0}, 1.35}, {{5, 5}, 0.4}}));
  EXPECT_FALSE(s.Tags[1].Plan.Engrave);

  // Nothing fits: the work area alone.
  EXPECT_EQ(FixtureSheet(DefaultFixture(), tag(400, 20)).Tags.size(), 1u);
}

TEST(Fixture, OpenSCADScript) {
  Fixture fx = DefaultFixture();
  fx.WorkW = 100;
  fx.WorkH = 40;
  Format f = tag(40, 20);
  f.Holes = {Hole{3, "left", 4, 0, 0}};
  EXPECT_EQ(FixtureSCAD(fx, f),
            "// Zarvek – Halte-Vorrichtung, Arbeitsfeld 100 × 40 mm\n"
            "plate = [100, 40, 4];\n"
            "pocket_depth = 0.48;\n"
            "$fn = 48;\n"
            "\n"
            "module pocket() {\n"
            "  polygon(points = [[-20.150, 10.150], [20.150, 10.150], [20.150, -10.150], [-20.150, -10.150]]);\n"
            "}\n"
            "\n"
            "difference() {\n"
            "  cube(plate);\n"
            "  translate([50.000, 20.000, plate[2] - pocket_depth]) linear_extrude(pocket_depth + 1) pocket();\n"
            "}\n"
            "translate([34.000, 20.000, plate[2] - pocket_depth - 0.2]) cylinder(d = 2.7, h = 0.9);\n");

  // Thin tags, small holes, no plate thickness (4 mm, as in the mesh: a plate of 0 would leave
  // the pins floating), a given pocket depth, limited like the mesh's to leave 1 mm of plate.
  f.Thick = 0.5;
  f.Holes = {Hole{1, "center", 0, 0, 0}};
  fx = DefaultFixture();
  fx.PlateThick = 0;
  std::string s = FixtureSCAD(fx, f);
  EXPECT_NE(s.find("plate = [150, 150, 4];\npocket_depth = 0.4;\n"), std::string::npos);
  EXPECT_NE(s.find("cylinder(d = 0.8, h = 0.7);\n"), std::string::npos);
  fx.PocketDepth = 2.5;
  EXPECT_NE(FixtureSCAD(fx, f).find("pocket_depth = 2.5;\n"), std::string::npos);
  fx.PocketDepth = 10;
  EXPECT_NE(FixtureSCAD(fx, f).find("plate = [150, 150, 4];\npocket_depth = 3;\n"), std::string::npos);

  // Nothing fits: plate and pocket module only.
  std::string none = FixtureSCAD(fx, tag(400, 20));
  EXPECT_NE(none.find("difference() {\n  cube(plate);\n}\n"), std::string::npos);
  EXPECT_EQ(none.find("translate"), std::string::npos);
}

}  // namespace
}  // namespace zarvek::geo
