// Every fixture the program stores can be built. The ways a fixture comes into the database
// besides its own page are swept (the fixture a new format gets, the fixtures of a settings
// library, the holes of a format that its fixture's pins follow), and afterwards admesh judges
// the mesh of every stored fixture and OpenSCAD renders its script.
#include <gtest/gtest.h>

#include <functional>

#include "app/routes_core.h"
#include "app/routes_export.h"
#include "exchange/library.h"
#include "exports_fixture.h"
#include "geo/fixture.h"

namespace zarvek::app {
namespace {

using testing::ExportServer;
using testing::run;
using testing::TempDir;

void opAndExportRoutes(App& a, net::Router& m) {
  coreRoutes(a, m);
  exportRoutes(a, m);
}

struct ErrorReply {
  std::string error;
};
template <class V>
void fields(V& v, ErrorReply& r) {
  v("error", r.error);
}

// The error text of a JSON answer ("" when it has none).
std::string errorOf(const testing::Served& s) {
  ErrorReply r;
  base::json::Unmarshal(s.ans.body, r);
  return r.error;
}

TEST(StoredFixtures, EveryPathStoresOnlyWhatCanBeBuilt) {
  ExportServer s{"stored-fixtures", opAndExportRoutes};
  auto op = [&](const std::string& name, const std::string& data) {
    return s.post("/api/op", "{\"op\":\"" + name + "\",\"data\":" + data + "}");
  };
  auto format = [](const std::string& name, const std::string& geo) {
    return R"({"name":")" + name + R"(","geo":{"shape":"rect","w":60,"h":40,"radius":2,)" + geo + "}}";
  };

  // 1. New formats of metal, acrylic and wood: each gets a fixture that holds it; a thickness no
  //    fixture holds is refused, naming the thickness.
  for (const char* thick : {"0.8", "5.1", "6", "12"}) {
    auto r = op("format.save", format(std::string("Dicke ") + thick, std::string("\"thick\":") + thick));
    EXPECT_EQ(r.ans.status, 200) << thick << ": " << r.ans.body.substr(0, 300);
  }
  auto thick = op("format.save", format("Block", "\"thick\":90"));
  EXPECT_EQ(thick.ans.status, 400);
  EXPECT_EQ(errorOf(thick),
            "Dicke bitte höchstens 81,66 mm angeben: für dickere Marken lässt sich keine Halte-Vorrichtung bauen "
            "(Platte höchstens 50 mm).");

  // 2. A settings library: fixtures with too small a gap or too deep a pocket refuse the file,
  //    and nothing of it is imported; the same file with fixtures that can be built comes in
  //    (and leaves the built-in formats few pockets, which keeps OpenSCAD quick below).
  const std::string file = R"({"exported":"2025-03-01T13:05:09+01:00",)"
                           R"("formats":[{"id":7,"name":"Holz 40","geo":{"shape":"rect","w":40,"h":20,"thick":6}},)"
                           R"({"id":8,"name":"Dogtag 35×19,5","geo":{"shape":"dogtag","w":19.5,"h":35,"sagitta":3,)"
                           R"("thick":1,"holes":[{"d":3,"ref":"top","dist":4}],"orientation":"portrait"}},)"
                           R"({"id":9,"name":"Plakette 26×13","geo":{"shape":"rect","w":26,"h":13,"radius":1,)"
                           R"("thick":1,"orientation":"landscape"}}],)"
                           R"("fixtures":[{"name":"Holz","format_id":7,"geo":{"work_w":150,"work_h":150,"gap":%GAP%,)"
                           R"("margin":8,"plate_thick":8,"clearance":0.15}},)"
                           R"({"name":"Dogtag","format_id":8,"geo":{"work_w":150,"work_h":150,"gap":6,"margin":8,)"
                           R"("cols":2,"rows":2,"plate_thick":4,"pocket_depth":%DEPTH%,"clearance":0.15}},)"
                           R"({"name":"Plakette","format_id":9,"geo":{"work_w":150,"work_h":150,"gap":6,"margin":8,)"
                           R"("cols":2,"rows":2,"plate_thick":4,"clearance":0.15}}]})";
  auto library = [&](const std::string& gap, const std::string& depth) {
    std::string f = file;
    f.replace(f.find("%GAP%"), 5, gap);
    f.replace(f.find("%DEPTH%"), 7, depth);
    return s.post("/api/import/library", f);
  };
  const std::string before = store::CompactJSON(s.st->Current());
  auto gap = library("0.3", "0");
  EXPECT_EQ(gap.ans.status, 400);
  EXPECT_NE(errorOf(gap).find("„Holz“"), std::string::npos) << errorOf(gap);
  EXPECT_NE(errorOf(gap).find("Abstand zwischen Marken"), std::string::npos) << errorOf(gap);
  auto depth = library("6", "10");
  EXPECT_EQ(depth.ans.status, 400);
  EXPECT_NE(errorOf(depth).find("„Dogtag“"), std::string::npos) << errorOf(depth);
  EXPECT_NE(errorOf(depth).find("Taschentiefe"), std::string::npos) << errorOf(depth);
  EXPECT_EQ(store::CompactJSON(s.st->Current()), before) << "a refused file imported something";
  EXPECT_EQ(library("6", "2").ans.body, "{\"ok\":true,\"warnings\":[]}\n");

  // 3. Holes: 500 mm typed for 5.00 on the plaque is refused, naming the hole; 5 mm is taken.
  store::TagFormat plaque = s.st->Current().Formats[1];
  ASSERT_EQ(plaque.Name, "Plakette 26×13");
  plaque.Geo.Holes = {{500, "left", 4, 0, 0}};
  auto typo = op("format.save", base::json::Marshal(plaque));
  EXPECT_EQ(errorOf(typo), "Bohrung 1 reicht über den Rand der Marke hinaus – bitte Ø und Lage prüfen.");
  plaque.Geo.Holes = {{5, "left", 4, 0, 0}};
  EXPECT_EQ(op("format.save", base::json::Marshal(plaque)).ans.status, 200);

  // Every fixture stored now is built: a closed mesh without faults, a script OpenSCAD renders.
  store::DB db = s.st->Current();
  EXPECT_EQ(db.Fixtures.size(), 7u);  // 2 seeded, 4 new formats, 1 new format of the library
  TempDir dir("stored-fixtures-tools");
  for (const store::Fixture& fx : db.Fixtures) {
    SCOPED_TRACE(fx.Name);
    auto stl = s.get("/api/export/fixture?fmt=stl&id=" + std::to_string(fx.ID));
    ASSERT_EQ(stl.ans.status, 200) << stl.ans.body.substr(0, 300);
    geo::testing::MeshCheck m = geo::testing::admesh(dir, stl.ans.body);
    EXPECT_EQ("open " + m.disconnected + ", reversed " + m.reversed + ", backwards " + m.backwards +
                  ", degenerate " + m.degenerate,
              "open 0, reversed 0, backwards 0, degenerate 0");
    EXPECT_GT(m.volume, 0);
    auto scad = s.get("/api/export/fixture?fmt=scad&id=" + std::to_string(fx.ID));
    ASSERT_EQ(scad.ans.status, 200);
    auto rendered = run({"openscad", "--hardwarnings", "-o", (dir.path / "f.stl").string(),
                         dir.write("f.scad", scad.ans.body)},
                        dir.path);
    EXPECT_EQ(rendered.status, 0) << rendered.out;
  }
}

// The preview of an unsaved fixture says what saving it would say: what the save refuses, the
// preview refuses with the same text; what the save takes, the preview draws.
TEST(StoredFixtures, PreviewSaysWhatTheSaveWillSay) {
  ExportServer s{"fixture-preview", opAndExportRoutes};
  auto r = s.post("/api/op", R"({"op":"format.save","data":{"name":"Rund 40×20","geo":{"shape":"oval","w":40,"h":20}}})");
  ASSERT_EQ(r.ans.status, 200) << r.ans.body;
  const int64_t format = s.st->Current().Formats.back().ID;
  struct Case {
    const char* what;
    std::function<void(geo::Fixture&)> edit;
    std::string refusal;  // "" when the save takes it
    int64_t slots;
  } cases[] = {
      {"4 columns", [](geo::Fixture& g) { g.Cols = 4; },
       "Zu viele Spalten: die Taschen reichen über das Arbeitsfeld hinaus – bitte weniger Spalten oder ein breiteres "
       "Arbeitsfeld angeben.", 0},
      {"gap 0", [](geo::Fixture& g) { g.Gap = 0; },
       "Abstand zwischen Marken bitte mindestens 0,5 mm angeben (2 × Spiel je Seite + 0,2 mm), damit zwischen den "
       "Taschen eine Wand stehen bleibt.", 0},
      {"pocket depth 10", [](geo::Fixture& g) { g.PocketDepth = 10; },
       "Taschentiefe bitte höchstens 3 mm angeben: unter den Taschen muss mindestens 1 mm Platte bleiben.", 0},
      {"work area 9 mm", [](geo::Fixture& g) { g.WorkW = 9; }, "Das Arbeitsfeld muss mindestens 10 × 10 mm groß sein.", 0},
      {"3 columns", [](geo::Fixture& g) { g.Cols = 3; }, "", 3 * 5},
      {"no room for one tag",
       [](geo::Fixture& g) {
         g.WorkW = 30;
         g.WorkH = 30;
       },
       "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    store::Fixture draft{0, "Entwurf", format, geo::DefaultFixture()};
    c.edit(draft.Geo);
    const std::string body = base::json::Marshal(draft);
    auto preview = s.post("/api/preview/fixture", body);
    auto save = s.post("/api/op", R"({"op":"fixture.save","data":)" + body + "}");
    EXPECT_EQ(errorOf(save), c.refusal);
    EXPECT_EQ(errorOf(preview), c.refusal);
    EXPECT_EQ(preview.ans.status, c.refusal.empty() ? 200 : 400);
    if (c.refusal.empty()) {
      EXPECT_NE(preview.ans.body.find("\"slots\":" + std::to_string(c.slots) + ","), std::string::npos)
          << preview.ans.body.substr(0, 200);
    }
  }
}

}  // namespace
}  // namespace zarvek::app
