// The fixture mesh and script over a sweep of tag formats and fixture settings: every setting
// that FixtureBuildError accepts gives a closed mesh that admesh finds no fault in, and whose
// volume OpenSCAD's rendering of the script confirms; the others are refused naming the field.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "geo/fixture.h"
#include "geo/stl.h"
#include "tools.h"

namespace zarvek::geo {
namespace {

using testing::admesh;
using testing::admeshFile;
using testing::MeshCheck;
using testing::run;
using testing::TempDir;

constexpr double kTurn = 2 * 3.14159265358979323846;

Format tagShape(const char* s, double w, double h, double thick = 1) {
  Format f;
  f.Shape = s;
  f.W = w;
  f.H = h;
  f.Thick = thick;
  return f;
}

// The formats of the sweep: the two that a new database brings, every other shape, and free
// outlines: as the photo page makes them (a ring of points around a centre, here with five
// notches), an L whose box centre lies outside it, and a triangle whose box centre lies on its
// edge.
std::vector<std::pair<std::string, Format>> formats() {
  std::vector<std::pair<std::string, Format>> out;
  Format dog = tagShape("dogtag", 19.5, 35);
  dog.Sagitta = 3;
  dog.Holes = {{3, "top", 4, 0, 0}};
  out.push_back({"dogtag", dog});
  Format plate = tagShape("rect", 26, 13);
  plate.Radius = 1;
  out.push_back({"plakette", plate});
  Format sharp = tagShape("rect", 40, 20, 0.8);
  sharp.Holes = {{3, "left", 4, 0, 0}, {2, "xy", 0, 12, 5}};
  out.push_back({"rect", sharp});
  Format round = tagShape("circle", 25, 25);
  round.Holes = {{4, "center", 0, 0, 0}};
  out.push_back({"circle", round});
  out.push_back({"oval", tagShape("oval", 30, 20)});
  Format star = tagShape("free", 30, 30);
  for (int k = 0; k < 240; k++) {
    double a = k * kTurn / 240, r = 12 + 3 * std::cos(5 * a);
    star.Free.push_back({std::round(r * std::cos(a) * 100) / 100, std::round(r * std::sin(a) * 100) / 100});
  }
  star.Holes = {{3, "center", 0, 0, 0}};
  out.push_back({"notched", star});
  Format ell = tagShape("free", 30, 20);
  ell.Free = {{-15, -10}, {15, -10}, {15, -2}, {-7, -2}, {-7, 10}, {-15, 10}};
  ell.Holes = {{2, "xy", 0, -11, 6}};
  out.push_back({"L", ell});
  Format tri = tagShape("free", 30, 20);
  tri.Free = {{-15, 10}, {15, 10}, {-15, -10}};
  out.push_back({"triangle", tri});
  return out;
}

// A fixture setting of the sweep: how it changes the default fixture for a tag of outline box
// b, and the word the refusal must hold ("" when the setting must be built).
struct Setting {
  std::string what;
  std::function<void(Fixture&, const Rect& b)> change;
  std::function<std::string(const std::string& format)> refusal;
};

std::vector<Setting> settings() {
  auto always = [](std::string word) { return [word](const std::string&) { return word; }; };
  return {
      {"default", [](Fixture&, const Rect&) {}, always("")},
      {"gap 0", [](Fixture& fx, const Rect&) { fx.Gap = 0; }, always("Abstand zwischen Marken")},
      {"gap 0.3", [](Fixture& fx, const Rect&) { fx.Gap = 0.3; }, always("Abstand zwischen Marken")},
      {"gap 0.5", [](Fixture& fx, const Rect&) { fx.Gap = 0.5; }, always("")},
      {"gap 0, clearance 0", [](Fixture& fx, const Rect&) { fx.Gap = fx.Clearance = 0; },
       always("Abstand zwischen Marken")},
      {"gap 0.2, clearance 0", [](Fixture& fx, const Rect&) { fx.Gap = 0.2, fx.Clearance = 0; }, always("")},
      {"one place, gap 0", [](Fixture& fx, const Rect&) { fx.Cols = fx.Rows = 1, fx.Gap = 0; }, always("")},
      {"margin 2", [](Fixture& fx, const Rect&) { fx.Margin = 2; }, always("")},
      // Rows of 20 mm (rect) and 20.3 mm (oval, L, triangle) fill 150 mm up to their pockets'
      // clearance; the others leave room.
      {"margin 0", [](Fixture& fx, const Rect&) { fx.Margin = 0; },
       [](const std::string& f) { return f == "rect" || f == "oval" || f == "L" || f == "triangle" ? "Rand" : ""; }},
      {"cols 7", [](Fixture& fx, const Rect&) { fx.Cols = 7; }, always("Spalten")},
      {"rows 12", [](Fixture& fx, const Rect&) { fx.Rows = 12; }, always("Zeilen")},
      {"2 x 2", [](Fixture& fx, const Rect&) { fx.Cols = fx.Rows = 2; }, always("")},
      // 0.5 mm of room around the grid: the pockets stay inside, the cells reach past the plate.
      {"2 x 2, tight",
       [](Fixture& fx, const Rect& b) {
         fx.Cols = fx.Rows = 2;
         fx.WorkW = 2 * b.W() + fx.Gap + 1;
         fx.WorkH = 2 * b.H() + fx.Gap + 1;
       },
       always("")},
      {"2 x 2, no room",
       [](Fixture& fx, const Rect& b) {
         fx.Cols = fx.Rows = 2;
         fx.WorkW = 2 * b.W() + fx.Gap + 0.2;
       },
       always("Spalten")},
      {"clearance 2", [](Fixture& fx, const Rect&) { fx.Clearance = 2, fx.Gap = 4.2, fx.Margin = 2.2; }, always("")},
      {"plate 0", [](Fixture& fx, const Rect&) { fx.PlateThick = 0; }, always("")},
      {"plate 1", [](Fixture& fx, const Rect&) { fx.PlateThick = 1; }, always("Plattendicke")},
      {"depth 3", [](Fixture& fx, const Rect&) { fx.PocketDepth = 3; }, always("")},
      {"depth 3.5", [](Fixture& fx, const Rect&) { fx.PocketDepth = 3.5; }, always("Taschentiefe")},
      {"large work area", [](Fixture& fx, const Rect&) { fx.WorkW = 500, fx.WorkH = 250; }, always("")},
  };
}

// The flat facets of a binary STL fixture that face the wrong way: every horizontal face faces
// up (top, pocket floors, pin tops) except the bottom at z = 0 and the pins' bottoms, which face
// down. A triangulation that folds over turns facets round while their edges still pair up, so
// that admesh cannot see it.
int turnedFacets(const std::string& stl, double pinBottom) {
  uint32_t n = 0;
  std::memcpy(&n, stl.data() + 80, 4);
  int turned = 0;
  for (uint32_t i = 0; i < n; i++) {
    float v[3][3];
    std::memcpy(v, stl.data() + 84 + 50 * size_t(i) + 12, sizeof v);
    if (v[0][2] != v[1][2] || v[0][2] != v[2][2]) continue;
    double up = (double(v[1][0]) - v[0][0]) * (double(v[2][1]) - v[0][1]) -
                (double(v[1][1]) - v[0][1]) * (double(v[2][0]) - v[0][0]);
    bool down = v[0][2] == 0 || v[0][2] == float(pinBottom);
    if (down ? !(up < 0) : !(up > 0)) turned++;
  }
  return turned;
}

std::string meshFaults(const MeshCheck& m) {
  return "open " + m.disconnected + ", reversed " + m.reversed + ", backwards " + m.backwards + ", degenerate " +
         m.degenerate;
}

TEST(FixtureMesh, SweepIsClosedOrRefused) {
  TempDir dir("fixture-sweep");
  for (const auto& [name, f] : formats())
    for (const Setting& s : settings()) {
      Fixture fx = DefaultFixture();
      s.change(fx, Bounds(Outline(f, 0)));
      std::string want = s.refusal(name), err = FixtureBuildError(fx, f);
      if (!want.empty()) {
        EXPECT_NE(err.find(want), std::string::npos) << name << ", " << s.what << ": " << err;
        continue;
      }
      EXPECT_EQ(err, "") << name << ", " << s.what;
      ASSERT_FALSE(Slots(fx, f).empty()) << name << ", " << s.what;
      std::string stl = FixtureSTL(fx, f);
      EXPECT_EQ(meshFaults(admesh(dir, stl)), "open 0, reversed 0, backwards 0, degenerate 0")
          << name << ", " << s.what;
      PlateDepth pd = plateDepth(fx, f);
      EXPECT_EQ(turnedFacets(stl, pd.Plate - pd.Pocket - 0.2), 0) << name << ", " << s.what;
    }
}

// The fixture a new format gets is a sound solid for thick tags too (acrylic, wood): its plate
// follows the thickness.
TEST(FixtureMesh, DefaultFixtureOfThickTags) {
  TempDir dir("fixture-thick");
  for (const auto& [name, shape] : formats())
    for (double thick : {5.1, 6.0, 20.0}) {
      Format f = shape;
      f.Thick = thick;
      Fixture fx = DefaultFixtureFor(f);
      ASSERT_EQ(FixtureBuildError(fx, f), "") << name << ", " << thick;
      std::string stl = FixtureSTL(fx, f);
      EXPECT_EQ(meshFaults(admesh(dir, stl)), "open 0, reversed 0, backwards 0, degenerate 0") << name << ", " << thick;
      PlateDepth pd = plateDepth(fx, f);
      EXPECT_EQ(pd.Pocket, pd.Asked) << name << ", " << thick;
      EXPECT_EQ(turnedFacets(stl, pd.Plate - pd.Pocket - 0.2), 0) << name << ", " << thick;
    }
}

// OpenSCAD renders the script of the same fixture to the same solid. The STL's pins are closed
// bodies standing 0.2 mm deep in the floor with 32 sides, the script's are joined to the plate
// with 48: the plate alone must agree.
TEST(FixtureMesh, OpenSCADAgreesOnTheVolume) {
  TempDir dir("fixture-scad");
  struct Case {
    std::string format, what;
    std::function<void(Fixture&)> change;
  };
  const Case cases[] = {
      {"notched", "1 x 2", [](Fixture& fx) { fx.Cols = 1, fx.Rows = 2, fx.WorkW = 40, fx.WorkH = 80; }},
      {"L", "2 x 2, margin 2", [](Fixture& fx) { fx.Cols = fx.Rows = 2, fx.WorkW = 70, fx.WorkH = 50, fx.Margin = 2; }},
      {"triangle", "margin 2", [](Fixture& fx) { fx.WorkW = 70, fx.WorkH = 50, fx.Margin = 2; }},
      {"plakette", "margin 2, plate 0",
       [](Fixture& fx) { fx.WorkW = 70, fx.WorkH = 40, fx.Margin = 2, fx.PlateThick = 0; }},
      {"dogtag", "depth 3", [](Fixture& fx) { fx.WorkW = 60, fx.WorkH = 60, fx.PocketDepth = 3; }},
  };
  auto polygonArea = [](double r, int n) { return n * r * r * std::sin(kTurn / n) / 2; };
  for (const Case& c : cases) {
    Format f;
    for (const auto& [name, g] : formats())
      if (name == c.format) f = g;
    Fixture fx = DefaultFixture();
    c.change(fx);
    ASSERT_EQ(FixtureBuildError(fx, f), "") << c.format << ", " << c.what;
    size_t slots = Slots(fx, f).size();
    ASSERT_GT(slots, 0u) << c.format << ", " << c.what;

    MeshCheck ours = admesh(dir, FixtureSTL(fx, f));
    EXPECT_EQ(meshFaults(ours), "open 0, reversed 0, backwards 0, degenerate 0") << c.format << ", " << c.what;
    std::string scad = dir.write("fixture.scad", FixtureSCAD(fx, f));
    std::string rendered = dir / "rendered.stl";
    auto r = run({"openscad", "--hardwarnings", "-o", rendered, scad}, dir.path);
    ASSERT_EQ(r.status, 0) << c.format << ", " << c.what << ": " << r.out;
    MeshCheck theirs = admeshFile(dir, rendered);
    ASSERT_GT(theirs.volume, 0) << theirs.facets;

    double pinUp = std::fmax(0.5, f.Thick - 0.1), ourPins = 0, theirPins = 0;
    for (const Hole& h : f.Holes) {
      double pr = std::fmax(0.4, h.D / 2 - 0.15);
      ourPins += double(slots) * polygonArea(pr, 32) * (pinUp + 0.2);
      theirPins += double(slots) * polygonArea(pr, 48) * pinUp;
    }
    double plateOurs = ours.volume - ourPins, plateTheirs = theirs.volume - theirPins;
    EXPECT_NEAR(plateOurs, plateTheirs, 1e-4 * plateTheirs) << c.format << ", " << c.what;
  }
}

}  // namespace
}  // namespace zarvek::geo
