#include "geo/layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "base/json.h"
#include "core/datamatrix.h"
#include "geo/text.h"

extern char** environ;

namespace zarvek::geo {
namespace {

Format rect30x15() {
  Format f;
  f.Shape = "rect";
  f.W = 30;
  f.H = 15;
  f.Thick = 1;
  f.Orientation = "auto";
  return f;
}

Rules rules(double minModule = 0.65) { return Rules{minModule, 1, 2, 1.5}; }

// Number of maximal runs of dark modules, row by row: the code's share of Engrave.
size_t runs(std::string_view content) {
  auto m = core::DataMatrix(content);
  size_t n = 0;
  for (int r = 0; r < m->N; r++)
    for (int c = 0; c < m->N; c++)
      if (m->Dark(r, c) && (c == 0 || !m->Dark(r, c - 1))) n++;
  return n;
}

size_t engraved(const Plan& p) { return p.Engrave ? p.Engrave->size() : 0; }
std::vector<std::string> warnings(const Plan& p) { return p.Warnings.value_or(std::vector<std::string>{}); }

void expectRect(const Rect& got, const Rect& want, const char* what) {
  EXPECT_NEAR(got.X0, want.X0, 1e-9) << what;
  EXPECT_NEAR(got.Y0, want.Y0, 1e-9) << what;
  EXPECT_NEAR(got.X1, want.X1, 1e-9) << what;
  EXPECT_NEAR(got.Y1, want.Y1, 1e-9) << what;
}

TEST(Layout, SideBySideReferenceTag) {
  Plan p = FrontPlan(rect30x15(), "KRV00042-2", "00042-2", "", rules(), 0);
  expectRect(p.Usable, {-14, -6.5, 14, 6.5}, "usable");
  EXPECT_EQ(p.Modules, 14);
  EXPECT_DOUBLE_EQ(p.Module, 0.8125);
  double idW = 7 * 0.6 * 2 / 0.698;
  double left = -14 + (28 - (13 + 0.7 + idW)) / 2;
  expectRect(p.Code, {left, -6.5, left + 13, 6.5}, "code");
  expectRect(p.IDBox, {left + 13.7, -1, left + 13.7 + idW, 1}, "tag ID");  // baseline 1 below the middle
  EXPECT_EQ(p.LabelBox, Rect{});
  EXPECT_EQ(p.LogoBox, Rect{});
  EXPECT_FALSE(p.Warnings);
  EXPECT_FALSE(p.Notes);
  EXPECT_EQ(engraved(p), runs("KRV00042-2") + TextPolys("00042-2", 0, 0, 2).size());

  // The first module run is the top-left finder module, one module inside the code box.
  const auto& first = p.Engrave->front();
  ASSERT_EQ(first.size(), 4u);
  EXPECT_DOUBLE_EQ(first[0].X, p.Code.X0 + 0.8125);
  EXPECT_DOUBLE_EQ(first[0].Y, p.Code.Y0 + 0.8125);
  EXPECT_DOUBLE_EQ(first[2].Y, p.Code.Y0 + 2 * 0.8125);

  // Lists that received nothing are null in JSON, filled ones are lists.
  std::string js = base::json::Marshal(p);
  EXPECT_NE(js.find("\"holes\":null,\"zones\":null,\"flat\":"), std::string::npos) << js.substr(0, 200);
  EXPECT_NE(js.find("\"lines\":null,\"warnings\":null,\"notes\":null}"), std::string::npos);
  EXPECT_EQ(js.rfind("{\"outline\":[{\"x\":-15,\"y\":-7.5},", 0), 0u);
  EXPECT_NE(js.find("\"module\":0.8125,\"modules\":14,"), std::string::npos);
}

TEST(Layout, OrientationChoosesTheArrangement) {
  Format sq = rect30x15();
  sq.W = sq.H = 30;
  Plan stacked = FrontPlan(sq, "KRV00042-2", "00042-2", "", rules(), 0);
  EXPECT_LE(stacked.Code.Y1, stacked.IDBox.Y0);
  EXPECT_NEAR(stacked.Code.Center().X, 0, 1e-9);
  EXPECT_NEAR(stacked.IDBox.Center().X, 0, 1e-9);
  sq.Orientation = "landscape";
  Plan side = FrontPlan(sq, "KRV00042-2", "00042-2", "", rules(), 0);
  EXPECT_LE(side.Code.X1, side.IDBox.X0);

  EXPECT_TRUE(Landscape(rect30x15(), {0, 0, 28, 13}));
  EXPECT_FALSE(Landscape(rect30x15(), {0, 0, 25, 20}));  // not more than 1.25 times as wide
  Format portrait = rect30x15();
  portrait.Orientation = "portrait";
  EXPECT_FALSE(Landscape(portrait, {0, 0, 28, 13}));
}

// Portrait on 28 x 13: the room 13 - 2 - 0.7 = 10.3 gives 0.644 mm modules, so the characters
// shrink: factor 0.975 still gives 0.648 mm, 0.95 gives 0.652 mm.
TEST(Layout, PortraitReductionLoop) {
  Format f = rect30x15();
  f.Orientation = "portrait";
  for (double minModule : {0.65, 0.5}) {  // the reduction always aims at 0.65 mm
    Plan p = FrontPlan(f, "KRV00042-2", "00042-2", "", rules(minModule), 0);
    ASSERT_TRUE(p.Notes) << minModule;
    EXPECT_EQ(*p.Notes, std::vector<std::string>{
                            "Schrift für dieses Format verkleinert (Tag-ID 1,9 mm), damit der Code groß genug wird."});
    EXPECT_FALSE(p.Warnings);
    double S = 13 - 0.95 * 2 - 0.95 * 0.7;
    EXPECT_NEAR(p.Module, S / 16, 1e-12);
    EXPECT_NEAR(p.IDBox.H(), 1.9, 1e-12);
    EXPECT_NEAR(p.IDBox.Y1, 6.5, 1e-9);  // the stack fills the height
    expectRect(p.Code, {-S / 2, -6.5, S / 2, -6.5 + S}, "code");
  }
  // Any fixed size, or a test module size, leaves the characters alone.
  for (int which = 0; which < 4; which++) {
    Format g = f;
    double module = 0;
    if (which == 0) g.Code.Size = 10;
    if (which == 1) g.ID.Size = 2;
    if (which == 2) g.Label.Size = 1.5;
    if (which == 3) module = 0.6;
    Plan p = FrontPlan(g, "KRV00042-2", "00042-2", "", rules(), module);
    EXPECT_FALSE(p.Notes) << which;
  }
}

TEST(Layout, TooSmallEvenAfterReduction) {
  Format f = rect30x15();
  f.W = 14;
  f.H = 10;
  Plan p = FrontPlan(f, "KRV00042-2", "00042-2", "", rules(), 0);
  ASSERT_TRUE(p.Notes);
  EXPECT_EQ((*p.Notes)[0], "Schrift für dieses Format verkleinert (Tag-ID 1,2 mm), damit der Code groß genug wird.");
  EXPECT_NEAR(p.IDBox.H(), 1.2, 1e-9);
  double S = 12 - TextWidth("00042-2", p.IDBox.H()) - 0.5;  // gap floor 0.5
  EXPECT_NEAR(p.Module, S / 16, 1e-9);
  EXPECT_EQ(warnings(p), std::vector<std::string>{"Modulgröße 0,27 mm liegt unter dem Mindestwert 0,65 mm – "
                                                  "Scannen auf Metall wird unzuverlässig."});
}

TEST(Layout, TestModuleSize) {
  Plan p = FrontPlan(rect30x15(), "KRV00042-2", "00042-2", "", rules(), 1);
  EXPECT_DOUBLE_EQ(p.Code.W(), 16);
  EXPECT_DOUBLE_EQ(p.Module, 1);
  // avail = 28 - 16 - 0.7 = 11.3 for a 12.03 mm tag ID.
  double cap = 2 * 11.3 / (7 * 0.6 * 2 / 0.698);
  EXPECT_NEAR(p.IDBox.H(), cap, 1e-9);
  EXPECT_EQ(warnings(p), (std::vector<std::string>{
                             "Tag-ID „00042-2“ passt nicht in dieses Format: Versalhöhe auf 1,88 mm verkleinert.",
                             "Code ragt über die nutzbare Fläche hinaus (Mindestrand oder Sperrzone).",
                         }));
}

// Whether a test-pattern tag fits is judged by what it engraves, glyphs as drawn: the comma of
// "0,50" reaches below the label's box, past the usable area of a dogtag 12 × 22 whose stack of
// code, tag ID and label fills it. A laser offset moves the engraving, not the tag.
TEST(Layout, FitsUsableCountsTheGlyphsAsDrawn) {
  Format dog;
  ASSERT_EQ(base::json::Unmarshal(R"({"shape":"dogtag","w":12,"h":22,"sagitta":3,"thick":1})", dog), "");
  Rules r{0.5, 1.5, 2.5, 2.0};
  struct Case {
    const char* what;
    double offsetX, module;
    const char* label;
    bool fits;
  } cases[] = {
      {"label without a tail", 0, 0.5, "0.50", true},
      {"comma below the edge", 0, 0.5, "0,50", false},
      {"smaller code", 0, 0.45, "0,45", true},
      {"smaller code, laser offset", 4, 0.45, "0,45", true},
      {"code too large", 0, 0.65, "0.65", false},
  };
  for (const Case& c : cases) {
    Format f = dog;
    f.OffsetX = c.offsetX;
    Plan p = FrontPlan(f, "KRV99999-7", "99999-7", c.label, r, c.module);
    EXPECT_EQ(FitsUsable(p, f), c.fits) << c.what;
  }
}

// A test module so large that nothing is left for the tag ID: the cap height becomes 0 and no
// text is drawn (it used to turn negative and draw the tag ID mirrored).
TEST(Layout, NoRoomForTheTagIDDrawsNoText) {
  Plan p = FrontPlan(rect30x15(), "KRV00042-2", "00042-2", "Lager", rules(), 2);
  EXPECT_DOUBLE_EQ(p.Code.W(), 32);
  EXPECT_EQ(p.IDBox.H(), 0);
  EXPECT_EQ(p.LabelBox.H(), 0);
  EXPECT_GE(p.IDBox.W(), 0);
  EXPECT_EQ(engraved(p), runs("KRV00042-2"));
  EXPECT_EQ(warnings(p), (std::vector<std::string>{
                             "Tag-ID „00042-2“ passt nicht in dieses Format: Versalhöhe auf 0 mm verkleinert.",
                             "Label „Lager“ passt nicht in dieses Format: Versalhöhe auf 0 mm verkleinert.",
                             "Code ragt über die nutzbare Fläche hinaus (Mindestrand oder Sperrzone).",
                         }));
}

// A label wider than the whole usable rectangle leaves no room for the code: the code box
// collapses to a point with zero-sized module rectangles, and the texts are still laid out.
TEST(Layout, NoRoomForTheCode) {
  Format f = rect30x15();
  f.ID.Size = 2;  // a fixed size: no automatic reduction
  std::string label = "Lagerhalle Nord-Ost 2.OG";  // 24 characters, 30.95 mm at cap 1.5
  Plan p = FrontPlan(f, "KRV00042-2", "00042-2", label, rules(), 0);
  double lW = TextWidth(label, 1.5), cap = 1.5 * 27.3 / lW;
  EXPECT_EQ(warnings(p), (std::vector<std::string>{
                             "Kein Platz für den Code neben ID und Label.",
                             "Label „Lagerhalle Nord-Ost 2.OG“ passt nicht in dieses Format: Versalhöhe auf " +
                                 dec(cap) + " mm verkleinert.",
                         }));
  EXPECT_FALSE(p.Notes);
  EXPECT_EQ(p.Module, 0);
  EXPECT_EQ(p.Modules, 14);
  expectRect(p.Code, {-14, 0, -14, 0}, "code");
  // The texts start after the gap and fill the width; both stay inside the usable rectangle.
  EXPECT_NEAR(p.LabelBox.X0, -13.3, 1e-9);
  EXPECT_NEAR(p.LabelBox.X1, 14, 1e-9);
  EXPECT_NEAR(p.LabelBox.H(), cap, 1e-12);
  EXPECT_NEAR(p.IDBox.X0, -13.3, 1e-9);
  EXPECT_NEAR(p.IDBox.H(), 2, 1e-12);
  size_t codeRuns = runs("KRV00042-2");
  ASSERT_EQ(engraved(p), codeRuns + TextPolys("00042-2", 0, 0, 2).size() + TextPolys(label, 0, 0, 1).size());
  for (size_t i = 0; i < codeRuns; i++)
    for (const Pt& pt : (*p.Engrave)[i]) {
      EXPECT_EQ(pt.X, p.Code.X0) << i;
      EXPECT_EQ(pt.Y, p.Code.Y0) << i;
    }
}

TEST(Layout, LongLabelShrinksOnlyTheLabel) {
  Format f = rect30x15();
  f.W = 40;
  f.Code.Size = 13;  // column 38 - 13 - 0.7 = 24.3 mm for a label of 28.4 mm
  std::string label = "Werkstatt Nord-Ost 2.OG";
  Plan p = FrontPlan(f, "KRV00042-2", "00042-2", label, rules(), 0);
  std::vector<std::string> w = warnings(p);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].rfind("Label „Werkstatt Nord-Ost 2.OG“ passt nicht in dieses Format: Versalhöhe auf ", 0), 0u) << w[0];
  EXPECT_NEAR(p.IDBox.H(), 2, 1e-12);
  EXPECT_LT(p.LabelBox.H(), 1.5);
  // The label fills the text column exactly, and its glyphs follow the tag ID's.
  EXPECT_NEAR(p.LabelBox.W(), 24.3, 1e-9);
  EXPECT_NEAR(p.Code.X0, p.Usable.X0, 1e-9);
  EXPECT_NEAR(p.LabelBox.X1, p.Usable.X1, 1e-9);
  EXPECT_EQ(engraved(p), runs("KRV00042-2") + TextPolys("00042-2", 0, 0, 2).size() +
                             TextPolys(label, 0, 0, 1).size());
  EXPECT_NEAR(p.LabelBox.Y0 - p.IDBox.Y1, std::max(0.5, 0.3 * 1.5), 1e-12);
}

TEST(Layout, ContentTooLong) {
  Format f = rect30x15();
  f.Holes = {Hole{3, "xy", 0, 40, 0}};
  Plan p = FrontPlan(f, std::string(300, 'x'), "00042-2", "", rules(), 0);
  EXPECT_EQ(warnings(p), (std::vector<std::string>{"Bohrung 1 liegt außerhalb der Marke.",
                                                    "Inhalt zu lang für den Datamatrix-Code"}));
  EXPECT_EQ(p.Code, Rect{});
  EXPECT_EQ(p.Modules, 0);
  EXPECT_FALSE(p.Engrave);
}

TEST(Layout, NoUsableArea) {
  Format f = rect30x15();
  f.W = f.H = 2;
  Plan p = FrontPlan(f, "KRV00042-2", "00042-2", "", rules(), 0);
  EXPECT_EQ(warnings(p), std::vector<std::string>{"Keine nutzbare Fläche – Marke zu klein oder Bohrungen zu groß."});
  EXPECT_FALSE(p.Engrave);
}

TEST(Layout, LaserOffsetMovesOnlyTheEngraving) {
  Plan a = FrontPlan(rect30x15(), "KRV00042-2", "00042-2", "Lager", rules(), 0);
  Format f = rect30x15();
  f.OffsetX = 0.3;
  f.OffsetY = -0.2;
  Plan b = FrontPlan(f, "KRV00042-2", "00042-2", "Lager", rules(), 0);
  EXPECT_EQ(a.Code, b.Code);
  EXPECT_EQ(a.IDBox, b.IDBox);
  EXPECT_EQ(a.LabelBox, b.LabelBox);
  EXPECT_EQ(a.Outline, b.Outline);
  ASSERT_EQ(engraved(a), engraved(b));
  for (size_t i = 0; i < engraved(a); i++)
    for (size_t k = 0; k < (*a.Engrave)[i].size(); k++) {
      EXPECT_DOUBLE_EQ((*b.Engrave)[i][k].X, (*a.Engrave)[i][k].X + 0.3);
      EXPECT_DOUBLE_EQ((*b.Engrave)[i][k].Y, (*a.Engrave)[i][k].Y - 0.2);
    }
}

TEST(Layout, ManualShiftOntoTheCode) {
  Format f = rect30x15();
  f.ID.DX = -10;
  f.ID.DY = 6;
  f.Code.DX = 1;
  Plan p = FrontPlan(f, "KRV00042-2", "00042-2", "", rules(), 0);
  Plan ref = FrontPlan(rect30x15(), "KRV00042-2", "00042-2", "", rules(), 0);
  EXPECT_DOUBLE_EQ(p.Code.X0, ref.Code.X0 + 1);
  EXPECT_DOUBLE_EQ(p.IDBox.X0, ref.IDBox.X0 - 10);
  EXPECT_DOUBLE_EQ(p.IDBox.Y1, ref.IDBox.Y1 + 6);
  EXPECT_EQ(warnings(p), (std::vector<std::string>{
                             "Tag-ID ragt über die nutzbare Fläche hinaus (Mindestrand oder Sperrzone).",
                             "Code und Tag-ID überlappen.",
                         }));
}

TEST(Layout, BasePlanListsHolesAndZones) {
  Format f = rect30x15();
  f.Holes = {Hole{3, "top", 4, 0, 0}};
  Plan p = basePlan(f, rules());
  ASSERT_TRUE(p.Holes);
  EXPECT_EQ(*p.Holes, std::vector<Zone>{(Zone{{0, -3.5}, 1.5})});
  ASSERT_TRUE(p.Zones);
  EXPECT_EQ(*p.Zones, std::vector<Zone>{(Zone{{0, -3.5}, 2.5})});
  expectRect(p.Usable, {-14, -1, 14, 6.5}, "usable");
  expectRect(p.Flat, {-14, -6.5, 14, 6.5}, "flat");
  EXPECT_FALSE(p.Warnings);
  EXPECT_FALSE(p.Engrave);

  // The text room of both arrangements.
  Rect u{-14, -6.5, 14, 6.5};
  EXPECT_NEAR(codeRoom(u, true, "00042-2", "", 2, 0, 0.7, 0), 13, 1e-12);
  EXPECT_NEAR(codeRoom(u, true, "00042-2", "Lagerhalle Nord", 2, 1.5, 0.7, 0.5),
              28 - TextWidth("Lagerhalle Nord", 1.5) - 0.7, 1e-12);
  EXPECT_NEAR(codeRoom(u, false, "00042-2", "L", 2, 1.5, 0.7, 0.5), 13 - 2 - 0.5 - 1.5 - 0.7, 1e-12);
}

// No format, however absurd, crashes the layout or makes it allocate without bound.
TEST(Layout, AbsurdFormatsNeverFail) {
  double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  double values[] = {nan, inf, -inf, 1e308, -1e308, -30, 0, 1e-300};
  for (const char* shape : {"rect", "circle", "oval", "dogtag", "free"}) {
    for (double v : values) {
      Format f = rect30x15();
      f.Shape = shape;
      f.W = v;
      f.Radius = v;
      f.Sagitta = v;
      f.Free = {{v, 0}, {10, v}, {-10, 10}, {0, -5}};
      f.Holes = {Hole{v, "top", v, v, v}};
      f.Code = {v, v, v};
      f.ID = {v, v, v};
      f.OffsetX = v;
      for (double module : {0.0, v}) {
        Rules r{v, v, v, v};
        Plan p = FrontPlan(f, "KRV00042-2", "00042-2", "Lager", r, module);
        EXPECT_LE(engraved(p), 2000u) << shape << " " << v;
        EXPECT_LE(p.Outline ? p.Outline->size() : 0, 20000u);
        Plan q = FrontPlan(f, "KRV00042-2", "00042-2", "Lager", rules(), module);
        EXPECT_LE(engraved(q), 2000u);
      }
    }
  }
}

// Runs argv (no shell) with stdout into the file out; returns the exit status.
int runTo(const std::vector<std::string>& args, const std::string& out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The engraving of a whole front, drawn even-odd in black on white, read back by dmtxread
// from the rasterised picture: module runs, quiet zone and text together still scan.
TEST(Layout, EngravedFrontScans) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("zarvek-layout-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::string content = "HTTPS://inventar.example.org/T/00042-2";
  Format f = rect30x15();
  f.W = 40;
  f.H = 20;
  Plan p = FrontPlan(f, content, "00042-2", "Lager", rules(), 0);
  ASSERT_FALSE(p.Warnings);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"400\" "
                    "viewBox=\"-20 -10 40 20\"><rect x=\"-20\" y=\"-10\" width=\"40\" height=\"20\" "
                    "fill=\"#fff\"/><path fill=\"#000\" fill-rule=\"evenodd\" d=\"";
  for (const auto& poly : *p.Engrave) {
    for (size_t i = 0; i < poly.size(); i++)
      svg += (i ? "L" : "M") + fmtMM(poly[i].X * 1000) + "e-3 " + fmtMM(poly[i].Y * 1000) + "e-3";
    svg += "Z";
  }
  svg += "\"/></svg>\n";
  std::string svgPath = (dir / "front.svg").string(), pngPath = (dir / "front.png").string();
  std::ofstream(svgPath) << svg;
  ASSERT_EQ(runTo({"rsvg-convert", "-o", pngPath, svgPath}, (dir / "rsvg.out").string()), 0);
  ASSERT_EQ(runTo({"dmtxread", "-N1", "-m", "20000", pngPath}, (dir / "dmtx.out").string()), 0);
  EXPECT_EQ(slurp((dir / "dmtx.out").string()), content);
  ASSERT_EQ(runTo({"ZXingReader", "-format", "DataMatrix", "-bytes", pngPath}, (dir / "zx.out").string()), 0);
  EXPECT_EQ(slurp((dir / "zx.out").string()), content);
  if (!std::getenv("ZARVEK_KEEP_TEST_FILES")) fs::remove_all(dir);
}

}  // namespace
}  // namespace zarvek::geo
