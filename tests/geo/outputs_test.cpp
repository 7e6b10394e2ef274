// Independent readers judge the files: xmllint the SVG documents, ezdxf the DXF files,
// rsvg-convert and dmtxread the engraving, admesh the mesh, OpenSCAD the script.
#include <gtest/gtest.h>

#include "geo/back.h"
#include "geo/fixture.h"
#include "geo/preview.h"
#include "geo/stl.h"
#include "tools.h"

namespace zarvek::geo {
namespace {

using testing::admesh;
using testing::MeshCheck;
using testing::run;
using testing::TempDir;

// The text the front plan encodes; the scan test expects dmtxread to print exactly this and
// nothing more.
const char* kContent = "https://inventar.example.org/T/00042-2";

// A 40 x 20 rectangle with 3 mm corners, 0.8 mm thick, with one hole and a back logo. The front
// and back plans, the fixture sheet and the meshes all use it.
Format tagFormat() {
  Format f;
  f.Shape = "rect";
  f.W = 40;
  f.H = 20;
  f.Radius = 3;
  f.Thick = 0.8;
  f.Holes = {Hole{3, "left", 4, 0, 0}};
  f.BackLogo = true;
  return f;
}

// One set of rules shared by every plan here, so the front and back are built the same way.
Rules outputRules() { return Rules{0.5, 1, 2, 1.5}; }

// A rotated square with a square counter gives the back plan engraved fills, and the unfilled
// stroked circle gives it one line. Checking err here makes a parse failure show up at this point
// rather than as wrong counts later.
Logo logo() {
  LogoResult r = ParseLogo(
      "<svg xmlns='http://www.w3.org/2000/svg'><g transform='rotate(10)'>"
      "<path d='M0 0h20v10H0zM5 2h10v6H5z'/><circle cx='30' cy='5' r='5' fill='none' stroke='#000'/></g></svg>");
  EXPECT_EQ(r.err, "");
  return r.logo;
}

// A sheet with a front and a back, marks and a title that needs escaping and cleaning.
Sheet sampleSheet() {
  Sheet s;
  s.W = 100;
  s.H = 50.5;
  Logo l = logo();
  // The subtitle contains an ampersand and angle brackets that every XML writer must escape.
  s.Tags.push_back(Placed{FrontPlan(tagFormat(), kContent, "00042-2", "Lager & <Büro>", outputRules(), 0), {25, 15}, ""});
  s.Tags.push_back(Placed{BackPlan(&l, outputRules(), tagFormat()), {75, 15}, ""});
  s.Marks = {{2, 2}, {98, 48.5}};
  // The title mixes XML special characters with bytes that are not allowed in XML text, so writers
  // must escape and clean it for xmllint to accept the document.
  s.Title = "A&B <1> \"x\" '\x01\xff\xef\xbf\xbe";
  return s;
}

// Asserted rather than skipped: without xmllint the test fails instead of passing silently.
bool haveXmllint() { return run({"xmllint", "--version"}, std::filesystem::temp_directory_path()).status == 0; }

TEST(Outputs, SVGDocumentsAreWellFormed) {
  ASSERT_TRUE(haveXmllint()) << "xmllint missing: scripts/setup installs libxml2-utils";
  TempDir dir("svg");
  Sheet s = sampleSheet();
  Format f = tagFormat();
  Plan front = s.Tags[0].Plan, back = s.Tags[1].Plan;
  std::vector<Placed> free = {Placed{front, {50, 30}, ""}};
  // Every SVG writer is covered: sheets with and without contour, an empty sheet, the fixture
  // sheet, previews with and without a photo, a back without a logo, and a sheet preview with a
  // free slot.
  const std::pair<const char*, std::string> docs[] = {
      {"sheet-contour.svg", SVG(s, true)},
      {"sheet-plain.svg", SVG(s, false)},
      {"empty.svg", SVG(Sheet{}, true)},
      {"fixture.svg", SVG(FixtureSheet(DefaultFixture(), f), true)},
      {"preview-front.svg", PreviewSVG(front, true, "data:image/png;base64,iVBOR\"<&>", {-25, -15, 25, 15})},
      {"preview-back.svg", PreviewSVG(back, true, "", {})},
      {"preview-nologo.svg", PreviewSVG(BackPlan(nullptr, outputRules(), f), true, "", {})},
      {"preview-sheet.svg", SheetPreviewSVG(s, free)},
  };
  for (const auto& [name, data] : docs) {
    std::string path = dir.write(name, data);
    // --noout means a well-formed document prints nothing, and --nonet stops fetching the DTD, so
    // both a zero status and empty output are required.
    auto r = run({"xmllint", "--noout", "--nonet", path}, dir.path);
    EXPECT_EQ(r.status, 0) << name << ": " << r.out;
    EXPECT_EQ(r.out, "") << name;
  }
}

TEST(Outputs, LaserSVGScansToTheCodeContent) {
  TempDir dir("scan");
  Plan front = FrontPlan(tagFormat(), kContent, "00042-2", "Lager", outputRules(), 0);
  // Warnings is optional, so it is dereferenced only when set, to report the first one.
  ASSERT_FALSE(front.Warnings) << (*front.Warnings)[0];
  for (bool contour : {true, false}) {
    std::string svg = dir.write("tag.svg", SVG(Single(front, "Marke 00042-2"), contour));
    std::string png = (dir.path / "tag.png").string();
    // A white background at 600 dpi gives the decoder a high-contrast image to read.
    auto r = run({"rsvg-convert", "-b", "white", "-d", "600", "-p", "600", "-o", png, svg}, dir.path);
    ASSERT_EQ(r.status, 0) << "rsvg-convert: " << r.out;
    // -N1 stops after the first symbol and -m sets a time limit in milliseconds.
    r = run({"dmtxread", "-N1", "-m", "20000", png}, dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kContent) << "contour " << contour;
  }
}

// Summarises a DXF file with ezdxf: version, layer table, audit errors and entities per layer.
const char* kDXFCheck = R"py(
import sys, collections, ezdxf
doc = ezdxf.readfile(sys.argv[1])
auditor = doc.audit()
layers = [l.dxf.name for l in doc.layers if l.dxf.name in ("GRAVUR", "KONTUR", "BOHRUNG")]
count = collections.Counter(e.dxftype() + "@" + e.dxf.layer for e in doc.modelspace())
print(doc.dxfversion, ",".join(layers), "errors=%d" % len(auditor.errors),
      " ".join("%s=%d" % kv for kv in sorted(count.items())))
)py";

TEST(Outputs, DXFPassesEzdxfAudit) {
  TempDir dir("dxf");
  std::string script = dir.write("check.py", kDXFCheck);
  Sheet s = sampleSheet();
  // Every engraved polygon of both tags, plus the back logo's stroked lines, is expected as a
  // POLYLINE on GRAVUR.
  size_t engraved = s.Tags[0].Plan.Engrave->size() + s.Tags[1].Plan.Engrave->size();
  size_t lines = s.Tags[1].Plan.Lines->size();
  std::string poly = "POLYLINE@GRAVUR=" + std::to_string(engraved + lines);
  // With the contour, holes are expected as circles and polylines on BOHRUNG and outlines on
  // KONTUR; without it, only the engraving. Even an empty sheet must declare all three layers.
  const std::pair<std::string, std::string> cases[] = {
      {DXF(s, true), "AC1009 GRAVUR,KONTUR,BOHRUNG errors=0 CIRCLE@BOHRUNG=2 POLYLINE@BOHRUNG=4 " + poly +
                         " POLYLINE@KONTUR=2\n"},
      {DXF(s, false), "AC1009 GRAVUR,KONTUR,BOHRUNG errors=0 " + poly + "\n"},
      {DXF(Sheet{}, true), "AC1009 GRAVUR,KONTUR,BOHRUNG errors=0 \n"},
      {DXF(FixtureSheet(DefaultFixture(), tagFormat()), true),
       "AC1009 GRAVUR,KONTUR,BOHRUNG errors=0 CIRCLE@BOHRUNG=15 POLYLINE@KONTUR=16\n"},
  };
  for (const auto& [data, want] : cases) {
    std::string path = dir.write("sheet.dxf", data);
    auto r = run({"/usr/bin/python3", script, path}, dir.path);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, want);
  }
}

TEST(Outputs, MeshPassesAdmesh) {
  TempDir dir("stl");
  Format plain;
  plain.Shape = "rect";
  plain.W = 40;
  plain.H = 20;
  // admesh reports its counts as text: 330 facets for the plain fixture, with none disconnected
  // and none facing backwards.
  MeshCheck m = admesh(dir, FixtureSTL(DefaultFixture(), plain));
  EXPECT_EQ(m.facets, "330");
  EXPECT_EQ(m.disconnected, "0");
  EXPECT_EQ(m.backwards, "0");

  // Every shape, with rounded corners, pins and a hole off the axes.
  for (const char* shape : {"rect", "circle", "dogtag", "oval", "free"}) {
    Format f = tagFormat();
    f.Shape = shape;
    f.Holes.push_back(Hole{2, "xy", 0, 10, 5});
    // A circle needs equal width and height, and a free shape needs its own outline.
    if (f.Shape == "circle") f.W = f.H = 25;
    if (f.Shape == "free") f.Free = {{-20, -10}, {20, -12}, {18, 10}, {-15, 9}};
    m = admesh(dir, FixtureSTL(DefaultFixture(), f));
    EXPECT_EQ(m.disconnected, "0") << shape;
    EXPECT_EQ(m.backwards, "0") << shape;
  }
  // A format that fits nowhere: the plain box.
  Format huge = plain;
  // A 400 mm tag fits nowhere, so only the plain box is left: 6 faces x 2 triangles = 12 facets.
  huge.W = 400;
  m = admesh(dir, FixtureSTL(DefaultFixture(), huge));
  EXPECT_EQ(m.facets, "12");
  EXPECT_EQ(m.disconnected, "0");
  EXPECT_EQ(m.backwards, "0");
}

// The top faces of neighbouring cells and of the frame around the block of cells must meet
// exactly at every size, not only at sizes whose corners happen to round well in 32-bit
// floats: a sweep over round tags, dogtags and rectangles in the default fixture.
TEST(Outputs, MeshIsClosedForEveryTagSize) {
  TempDir dir("stl-sweep");
  std::vector<Format> formats;
  auto add = [&](const char* shape, double w, double h) {
    Format f;
    f.Shape = shape;
    f.W = w;
    f.H = h;
    f.Thick = 0.8;
    formats.push_back(f);
  };
  // 51 circle diameters, 30 dogtag sizes and 12 rectangles, each checked for a closed,
  // consistently oriented mesh.
  for (int d = 10; d <= 60; d++) add("circle", d, d);
  for (double w : {20.0, 25.5, 28.6, 30.0, 38.1, 50.8})
    for (double h : {10.0, 12.7, 15.0, 19.5, 20.0})
      add("dogtag", w, h);
  for (double w : {12.5, 17.3, 33.3, 41.7})
    for (double h : {6.35, 9.9, 21.1}) add("rect", w, h);
  for (const Format& f : formats) {
    MeshCheck m = admesh(dir, FixtureSTL(DefaultFixture(), f));
    EXPECT_EQ(m.disconnected, "0") << f.Shape << " " << f.W << " x " << f.H;
    EXPECT_EQ(m.backwards, "0") << f.Shape << " " << f.W << " x " << f.H;
  }
}

TEST(Outputs, OpenSCADRendersTheScript) {
  TempDir dir("scad");
  Fixture fx = DefaultFixture();
  fx.WorkW = 100;
  fx.WorkH = 40;
  std::string scad = dir.write("fixture.scad", FixtureSCAD(fx, tagFormat()));
  std::string stl = (dir.path / "fixture.stl").string();
  // With --hardwarnings, any OpenSCAD warning fails the render. The size check then requires a
  // mesh that is not trivially small.
  auto r = run({"openscad", "--hardwarnings", "-o", stl, scad}, dir.path);
  EXPECT_EQ(r.status, 0) << r.out;
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(stl, ec), 1000u) << r.out;
}

}  // namespace
}  // namespace zarvek::geo
