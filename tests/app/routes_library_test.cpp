// The settings library: export, merge by name into another data folder, and its refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

#include "app/routes_export.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "exchange/library.h"
#include "geo/fixture.h"
#include "../dms/dms_fake.h"
#include "../own_mounts.h"
#include "exports_fixture.h"

namespace zarvek::app {
namespace {

using testing::ExportServer;
using testing::kSquareSVG;
using testing::run;
using testing::TempDir;
using exchange::Library;

Library parse(const std::string& text) {
  Library lib;
  EXPECT_EQ(base::json::Unmarshal(text, lib), "");
  return lib;
}

struct LibraryRoutes : ::testing::Test {
  ExportServer from{"library-from", exportRoutes};
  ExportServer to{"library-to", exportRoutes};

  // The exporting installation: a token, a logo on the owner "AGS", a changed dogtag and its
  // fixture, a new format with a fixture and a laser parameter, a label and a template.
  void SetUp() override {
    int64_t logo = from.addLogo("Firma", kSquareSVG);
    from.change([&](store::DB& db) {
      db.Settings.DMS.Token = "geheim";
      db.Settings.NextNumber = 50;
      db.Settings.Prefix = "ZV";
      db.Owners[1].LogoID = logo;
      db.Owners.push_back({db.next("owner"), "NEU", "Neu GmbH", logo, true});
      db.Formats[0].Geo.W = 21;
      db.Formats[0].Blanks = 500;
      db.Formats[0].Material = "Titan";
      db.Fixtures[0].Geo.Cols = 2;
      store::TagFormat round;
      round.ID = db.next("format");
      round.Name = "Rund 30";
      round.Geo.Shape = "circle";
      round.Geo.W = round.Geo.H = 30;
      round.Blanks = 7;
      round.PhotoRect = geo::Rect{-1, -1, 1, 1};
      db.Formats.push_back(round);
      db.Fixtures.push_back({db.next("fixture"), "Vorrichtung Rund", round.ID, {120, 100, 5, 5, 3, 2, 5, 1, 0.2}});
      db.Formats.back().FixtureID = db.Fixtures.back().ID;
      db.LaserParams.push_back({db.next("laser"), round.ID, "Titan", 80, 500, 30, 2, "gut", "foto", true});
      db.Labels.push_back({db.next("label"), "LAGER", true});
      db.Labels.push_back({db.next("label"), "work", false});
      db.Labels[0].Locked = true;  // WORK
      db.Templates[0].Fields = {"macs"};
      db.Templates.push_back({db.next("template"), "Drucker", {"firmware"}, false});
    });
    to.change([](store::DB& db) {
      db.Settings.DMS.Token = "lokal";
      db.Settings.NextNumber = 80;
      db.Formats[0].Blanks = 3;
      db.Formats[0].PhotoID = "lokalesfoto";
    });
  }
  std::string exported() {
    auto e = from.get("/api/export/library.json");
    EXPECT_EQ(e.ans.status, 200);
    return e.ans.body;
  }
};

TEST_F(LibraryRoutes, ExportCarriesEverythingButTheToken) {
  base::SetClock([] { return base::TimePoint(std::chrono::seconds(1709993100)); });
  auto e = from.get("/api/export/library.json");
  const std::string stamp = base::Now(), day = base::Today();
  base::SetClock(nullptr);
  EXPECT_EQ(e.header("Content-Type"), "application/json");
  EXPECT_EQ(e.header("Cache-Control"), "no-store");
  EXPECT_NE(e.header("Content-Disposition").find("filename=\"zarvek-einstellungen-" + day + ".json\""), std::string::npos);
  EXPECT_EQ(e.ans.body.find("geheim"), std::string::npos);
  EXPECT_EQ(e.ans.body.substr(0, 16), "{\n  \"exported\": ");
  EXPECT_NE(e.ans.body.back(), '\n');
  Library lib = parse(e.ans.body);
  store::DB db = from.st->Current();
  EXPECT_EQ(lib.Exported, stamp);
  store::Settings want = db.Settings;
  want.DMS.Token = "";
  EXPECT_EQ(base::json::Marshal(lib.Settings), base::json::Marshal(want));
  EXPECT_EQ(base::json::Marshal(lib.Formats), base::json::Marshal(db.Formats));
  EXPECT_EQ(base::json::Marshal(lib.Fixtures), base::json::Marshal(db.Fixtures));
  EXPECT_EQ(base::json::Marshal(lib.Owners), base::json::Marshal(db.Owners));
  ASSERT_EQ(lib.Logos.size(), 1u);
  EXPECT_EQ(lib.Logos[0].ID, db.Logos[0].ID);
  EXPECT_EQ(lib.Logos[0].SVG, kSquareSVG);
  EXPECT_EQ(base::json::MarshalIndent(lib, "  "), e.ans.body);
  // Python reads the file.
  TempDir dir("library-py");
  auto py = run({"/usr/bin/python3", "-c",
                 "import json,sys\nl=json.load(open(sys.argv[1]))\nprint(l['logos'][0]['svg'][:4],len(l['formats']))",
                 dir.write("l.json", e.ans.body)},
                dir.path);
  EXPECT_EQ(py.out, "<svg 3\n");

  // A logo whose file is gone is left out.
  from.change([](store::DB& db) { db.Logos.push_back({db.next("logo"), "weg", std::string(64, 'a')}); });
  EXPECT_EQ(parse(exported()).Logos.size(), 1u);
}

TEST_F(LibraryRoutes, ImportMergesByName) {
  std::string file = exported();
  store::DB before = to.st->Current();
  auto r = to.post("/api/import/library", file);
  ASSERT_EQ(r.ans.body, "{\"ok\":true,\"warnings\":[]}\n");
  store::DB db = to.st->Current();

  // Settings: from the file, but the number never goes down and the local token stays.
  EXPECT_EQ(db.Settings.Prefix, "ZV");
  EXPECT_EQ(db.Settings.NextNumber, 80);
  EXPECT_EQ(db.Settings.DMS.Token, "lokal");

  // The dogtag of the same name: geometry from the file, own id, fixture, photo and blanks.
  const store::TagFormat& dog = db.Formats[0];
  EXPECT_EQ(dog.ID, 1);
  EXPECT_EQ(dog.Geo.W, 21);
  EXPECT_EQ(dog.Material, "Titan");
  EXPECT_EQ(dog.Blanks, 3);
  EXPECT_EQ(dog.PhotoID, "lokalesfoto");
  EXPECT_EQ(dog.FixtureID, before.Formats[0].FixtureID);
  EXPECT_EQ(db.Fixtures[0].Geo.Cols, 2);
  EXPECT_EQ(db.Fixtures[0].Name, before.Fixtures[0].Name);

  // The new format: created with its own fixture carrying the file's fixture geometry.
  ASSERT_EQ(db.Formats.size(), 3u);
  const store::TagFormat& round = db.Formats[2];
  EXPECT_EQ(round.Name, "Rund 30");
  EXPECT_EQ(round.Blanks, 7);
  EXPECT_EQ(round.PhotoID, "");
  ASSERT_TRUE(round.PhotoRect);
  const store::Fixture& fx = db.Fixtures.back();
  EXPECT_EQ(round.FixtureID, fx.ID);
  EXPECT_EQ(fx.Name, "Vorrichtung Rund 30");
  EXPECT_EQ(fx.FormatID, round.ID);
  EXPECT_EQ(base::json::Marshal(fx.Geo), base::json::Marshal(geo::Fixture{120, 100, 5, 5, 3, 2, 5, 1, 0.2}));
  ASSERT_EQ(db.LaserParams.size(), 1u);
  EXPECT_EQ(db.LaserParams[0].FormatID, round.ID);
  EXPECT_EQ(db.LaserParams[0].PhotoID, "");
  EXPECT_EQ(db.LaserParams[0].Material, "Titan");

  // Labels: the same name takes the lock; a new one is added; lower case clashes and is refused.
  EXPECT_TRUE(db.Labels[0].Locked);
  ASSERT_EQ(db.Labels.size(), 4u);
  EXPECT_EQ(db.Labels[3].Name, "LAGER");
  EXPECT_TRUE(db.Labels[3].Locked);
  // Templates: matched by name or added.
  EXPECT_EQ(db.Templates[0].Fields, std::vector<std::string>{"macs"});
  EXPECT_EQ(db.Templates.back().Name, "Drucker");
  // Owners: none added; "AGS" points at the imported logo.
  ASSERT_EQ(db.Owners.size(), 2u);
  ASSERT_EQ(db.Logos.size(), 1u);
  EXPECT_EQ(db.Owners[1].LogoID, db.Logos[0].ID);
  EXPECT_EQ(db.Owners[0].LogoID, 0);
  store::FileMeta meta;
  std::string svg;
  ASSERT_FALSE(to.st->ReadFile(db.Logos[0].FileID, meta, svg));
  EXPECT_EQ(svg, kSquareSVG);
  EXPECT_EQ(meta.Name, "Firma.svg");
  EXPECT_EQ(meta.Mime, "image/svg+xml");

  // The same file again: logos and laser parameters double, nothing else changes.
  ASSERT_EQ(to.post("/api/import/library", file).ans.body, "{\"ok\":true,\"warnings\":[]}\n");
  store::DB again = to.st->Current();
  EXPECT_EQ(again.Logos.size(), 2u);
  EXPECT_EQ(again.Logos[1].FileID, again.Logos[0].FileID);  // the file itself is stored once
  EXPECT_EQ(again.LaserParams.size(), 2u);
  EXPECT_EQ(again.Owners[1].LogoID, again.Logos[1].ID);
  for (auto* list : {&again.LaserParams, &db.LaserParams}) list->clear();
  for (auto* list : {&again.Logos, &db.Logos}) list->clear();
  for (auto* o : {&again.Owners[1], &db.Owners[1]}) o->LogoID = 0;
  for (auto* d : {&again, &db}) {
    d->Rev = 0;
    d->Changed = "";
    d->Next.clear();
    d->Files.clear();
  }
  EXPECT_EQ(store::CompactJSON(again), store::CompactJSON(db));
}

TEST_F(LibraryRoutes, TokenAndNumberFromAnEditedFile) {
  Library lib = parse(exported());
  lib.Settings->DMS.Token = "neu";
  lib.Settings->NextNumber = 900;
  ASSERT_EQ(to.post("/api/import/library", base::json::Marshal(lib)).ans.body, "{\"ok\":true,\"warnings\":[]}\n");
  store::DB db = to.st->Current();
  EXPECT_EQ(db.Settings.DMS.Token, "neu");
  EXPECT_EQ(db.Settings.NextNumber, 900);
}

TEST_F(LibraryRoutes, LibraryWithoutSettingsLeavesThemAlone) {
  // A file without settings must not reset them: the prefix is part of every later tag's code.
  to.change([](store::DB& db) {
    db.Settings.Prefix = "KRV";
    db.Settings.StartNumber = 17;
    db.Settings.DMS = {"generic", "", "lokal", "https://dms.example/{id}", "", ""};
  });
  const std::string before = base::json::Marshal(to.st->Current().Settings);
  for (std::string body : {"{\"exported\":\"x\"}", "{\"exported\":\"x\",\"settings\":null}"}) {
    auto r = to.post("/api/import/library", body);
    EXPECT_EQ(r.ans.body, "{\"ok\":true,\"warnings\":[]}\n") << body;
    EXPECT_EQ(base::json::Marshal(to.st->Current().Settings), before) << body;
  }
}

// The local DMS with its token, and another one that a library file may name.
struct DMSLibrary : LibraryRoutes {
  dms::testing::FakeDMS local, foreign;
  void SetUp() override {
    LibraryRoutes::SetUp();
    for (auto* f : {&local, &foreign}) f->on("/api/documents/1/", dms::testing::FakeDMS::json(R"({"title":"T"})"));
    for (ExportServer* s : {&from, &to})
      s->change([&](store::DB& db) { db.Settings.DMS = dms::testing::paperless(local, "t0k3n-h13r"); });
  }
  // Looks document 1 up with the settings now stored in to.
  void lookup() {
    dms::dmsInfo info;
    dms::dmsLookup("1", to.st->Current().Settings.DMS, info);
  }
};

TEST_F(DMSLibrary, ForeignAddressDropsTheLocalToken) {
  // Another base address, another kind, or another address template: none of them may receive
  // the local token.
  const std::string dropped = "{\"ok\":true,\"warnings\":[" + base::json::Marshal(std::string(exchange::kTokenDropped)) + "]}\n";
  std::vector<std::function<void(store::DMS&)>> foreignSettings = {
      [&](store::DMS& d) { d.BaseURL = foreign.base(); },
      [&](store::DMS& d) { d.BaseURL = "http://127.0.0.1:" + foreign.port() + "/"; },
      [&](store::DMS& d) {
        d.Kind = "generic";
        d.InfoTemplate = foreign.base() + "/api/documents/{id}/";
      },
      [&](store::DMS& d) { d.InfoTemplate = foreign.base() + "/api/documents/{id}/"; },
  };
  for (size_t i = 0; i < foreignSettings.size(); i++) {
    SCOPED_TRACE(i);
    to.change([&](store::DB& db) { db.Settings.DMS = dms::testing::paperless(local, "t0k3n-h13r"); });
    Library lib = parse(exported());
    ASSERT_EQ(lib.Settings->DMS.Token, "");
    foreignSettings[i](lib.Settings->DMS);
    auto r = to.post("/api/import/library", base::json::Marshal(lib));
    EXPECT_EQ(r.ans.body, dropped);
    EXPECT_EQ(to.st->Current().Settings.DMS.Token, "");
    foreign.clear();
    local.clear();
    lookup();
    std::vector<dms::testing::SeenRequest> seen = foreign.requests();
    for (const auto& q : local.requests()) seen.push_back(q);
    ASSERT_FALSE(seen.empty());
    for (const auto& q : seen) {
      EXPECT_FALSE(q.hasAuth) << q.rawPath << " " << q.auth;
      EXPECT_EQ(q.auth.find("t0k3n-h13r"), std::string::npos);
    }
  }
}

TEST_F(DMSLibrary, OwnExportKeepsTheToken) {
  // The installation's own file, and a file of a colleague on the same DMS: the token stays.
  for (ExportServer* source : {&to, &from}) {
    std::string file = source->get("/api/export/library.json").ans.body;
    EXPECT_EQ(file.find("t0k3n-h13r"), std::string::npos);
    auto r = to.post("/api/import/library", file);
    EXPECT_EQ(r.ans.body, "{\"ok\":true,\"warnings\":[]}\n");
    EXPECT_EQ(to.st->Current().Settings.DMS.Token, "t0k3n-h13r");
  }
  local.clear();
  lookup();
  auto seen = local.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].auth, "Token t0k3n-h13r");
  EXPECT_TRUE(foreign.requests().empty());
}

TEST_F(LibraryRoutes, GeometryOutsideItsRangesRollsTheMergeBack) {
  // A format or fixture of the same name is overwritten without the operations' checks; values
  // that no output can be built from are refused all the same.
  Library lib = parse(exported());
  lib.Formats[0].Geo.Free = {{0, 0}, {1e308, 0}, {0, 1}};
  auto r = to.post("/api/import/library", base::json::Marshal(lib));
  EXPECT_EQ(r.ans.body, "{\"error\":\"Format „Dogtag 35×19,5“: Freie Kontur: Wert außerhalb von ±10 m.\",\"ok\":false}\n");
  lib = parse(exported());
  lib.Fixtures[0].Geo.Clearance = 1e300;
  r = to.post("/api/import/library", base::json::Marshal(lib));
  EXPECT_EQ(r.ans.body,
            "{\"error\":\"Die Vorrichtung „Vorrichtung Dogtag 35×19,5“ lässt sich so nicht bauen: Spiel je Seite bitte "
            "zwischen 0 und 2 mm angeben.\",\"ok\":false}\n");
  store::DB db = to.st->Current();
  EXPECT_EQ(db.Settings.Prefix, "KRV");
  EXPECT_EQ(db.Fixtures[0].Geo.Clearance, 0.15);
}

TEST_F(LibraryRoutes, RefusedNewFormatRollsTheMergeBack) {
  Library lib = parse(exported());
  lib.Formats[2].Geo.W = 1;
  int64_t rev = to.st->JSON().rev;
  auto r = to.post("/api/import/library", base::json::Marshal(lib));
  EXPECT_EQ(r.ans.status, 400);
  EXPECT_EQ(r.ans.body,
            "{\"error\":\"Format „Rund 30“: Breite und Höhe bitte zwischen 2 und 300 mm angeben.\",\"ok\":false}\n");
  store::DB db = to.st->Current();
  EXPECT_EQ(db.Rev, rev);  // not even the logo
  EXPECT_EQ(db.Logos.size(), 0u);
  EXPECT_EQ(db.Settings.Prefix, "KRV");
  EXPECT_EQ(db.Formats[0].Geo.W, 19.5);
  EXPECT_EQ(db.Labels.size(), 3u);
  EXPECT_EQ(db.Owners[1].LogoID, 0);
}

// A format of the file is checked as "format.save" checks it, also one that overwrites the local
// format of its name: a file with one that the editor would refuse is refused naming the format
// and the field, and nothing of it is imported, its logos neither.
TEST_F(LibraryRoutes, FormatThatTheEditorRefusesRefusesTheFile) {
  struct Case {
    const char* what;
    std::function<void(geo::Format&)> edit;
    std::string want;  // after the format's name
  } cases[] = {
      {"hole of diameter 0", [](geo::Format& g) { g.Holes[0].D = 0; }, "Bohrungen brauchen einen Durchmesser."},
      {"hole of diameter -4", [](geo::Format& g) { g.Holes[0].D = -4; }, "Bohrungen brauchen einen Durchmesser."},
      {"hole past the edge", [](geo::Format& g) { g.Holes[0] = {3, "top", 0.5, 0, 0}; },
       "Bohrung 1 reicht über den Rand der Marke hinaus – bitte Ø und Lage prüfen."},
      {"width 0", [](geo::Format& g) { g.W = 0; }, "Breite und Höhe bitte zwischen 2 und 300 mm angeben."},
      {"5000 × 0.01 mm",
       [](geo::Format& g) {
         g.W = 5000;
         g.H = 0.01;
       },
       "Breite und Höhe bitte zwischen 2 und 300 mm angeben."},
      {"thickness -5", [](geo::Format& g) { g.Thick = -5; }, "Die Dicke darf nicht negativ sein."},
      {"unknown shape", [](geo::Format& g) { g.Shape = "hexagon"; }, "Unbekannte Form."},
      {"free outline of two points",
       [](geo::Format& g) {
         g.Shape = "free";
         g.Free = {{0, 0}, {5, 5}};
       },
       "Die freie Kontur braucht mindestens drei Punkte."},
  };
  const std::string before = store::CompactJSON(to.st->Current());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The dogtag overwrites the local one of its name; "Rund 30" is new there.
    for (size_t at : {size_t(0), size_t(2)}) {
      Library lib = parse(exported());
      ASSERT_EQ(lib.Formats[0].Geo.Holes.size(), 1u);
      lib.Formats[2].Geo.Holes = lib.Formats[0].Geo.Holes;
      c.edit(lib.Formats[at].Geo);
      auto r = to.post("/api/import/library", base::json::Marshal(lib));
      EXPECT_EQ(r.ans.status, 400) << at;
      EXPECT_EQ(r.ans.body, "{\"error\":" + base::json::Marshal("Format „" + lib.Formats[at].Name + "“: " + c.want) +
                                ",\"ok\":false}\n");
      EXPECT_EQ(store::CompactJSON(to.st->Current()), before) << at << ": something was imported";
    }
  }
  // A format of the file without a name is named by its lack.
  Library lib = parse(exported());
  lib.Formats[2].Name = " ";
  EXPECT_EQ(to.post("/api/import/library", base::json::Marshal(lib)).ans.body,
            "{\"error\":\"Format ohne Namen: Bitte einen Namen angeben.\",\"ok\":false}\n");
  EXPECT_EQ(store::CompactJSON(to.st->Current()), before);
}

// While it lives, a save of the database whose file would grow by more than room bytes fails at
// the flush of its temporary file, as on a disk with little room left: small changes still fit,
// a large one does not.
struct RoomFor {
  static inline std::string file;
  static inline std::uintmax_t limit = 0;
  RoomFor(const std::string& db, std::uintmax_t room) {
    file = db;
    limit = std::filesystem::file_size(db) + room;
    base::atomicStepHook = [](const std::string& path, std::string_view step) {
      std::error_code ec;
      if (path != file || step != "sync") return 0;
      return std::filesystem::file_size(path + ".tmp", ec) > limit && !ec ? ENOSPC : 0;
    };
  }
  ~RoomFor() { base::atomicStepHook = nullptr; }
  RoomFor(const RoomFor&) = delete;
  RoomFor& operator=(const RoomFor&) = delete;
};

// A save of the import that fails takes the whole import back, its logos included, whatever
// stops it: the user is told the cause, the database is as it was, and a retry once the cause is
// gone stores each logo of the file once. The causes: a full disk, as in the store's own table of
// failed saves, and a disk with room for the logos' changes only.
TEST_F(LibraryRoutes, FailedSaveImportsNothingAndTheRetryStoresEachLogoOnce) {
  using Cause = zarvek::testing::SaveFailure;
  std::optional<RoomFor> room;
  const Cause causes[] = {
      {"full disk", true, zarvek::testing::MountSmallDisk, zarvek::testing::FillDisk, zarvek::testing::EmptyDisk,
       "kein Platz auf dem Datenträger", "write {dir}/zarvek.json.tmp: no space left on device"},
      {"room for the logos only", false, nullptr,
       [&](const std::string& dir) {
         room.emplace(dir + "/zarvek.json", 1024);
         return std::string();
       },
       [&](const std::string&) {
         room.reset();
         return std::string();
       },
       "kein Platz auf dem Datenträger", "sync {dir}/zarvek.json.tmp: no space left on device"},
  };
  Library lib = parse(exported());
  lib.Logos.push_back({77, "Zweitlogo", "<svg xmlns=\"http://www.w3.org/2000/svg\"><circle r=\"4\"/></svg>"});
  const std::string file = base::json::Marshal(lib);
  auto failThenRetry = [&](const Cause& c) {
    ExportServer target{"library-save", exportRoutes, c.prepare};
    const std::string dir = (target.dir.path / "daten").string();
    // What is mounted over the data folder goes before the folder is removed, however the
    // test ends.
    struct Unmount {
      std::string dir;
      bool mounts;
      ~Unmount() {
        if (mounts) ::umount2(dir.c_str(), MNT_DETACH);
      }
    } unmount{dir, c.mounts};
    auto withDir = [&](std::string text) { return text.replace(text.find("{dir}"), 5, dir); };
    // The files the logos leave listed (as an upload's) aside, nothing may change.
    auto withoutFiles = [](store::DB db) {
      db.Files.clear();
      return store::CompactJSON(db);
    };
    const store::DB before = target.st->Current();
    int heard = 0;
    target.st->OnChange([&](int64_t) { heard++; });

    {
      std::string err = c.set(dir);
      ASSERT_EQ(err, "");
    }
    auto r = target.post("/api/import/library", file);
    EXPECT_EQ(r.ans.status, 400);
    EXPECT_EQ(r.ans.body, "{\"error\":" +
                              base::json::Marshal("Speichern fehlgeschlagen: " + c.cause + " (" + dir + "/zarvek.json) – " +
                                                  withDir(c.detail)) +
                              ",\"ok\":false}\n");
    EXPECT_EQ(withoutFiles(target.st->Current()), withoutFiles(before));
    EXPECT_EQ(heard, 0);
    {
      std::string err = c.lift(dir);
      ASSERT_EQ(err, "");
    }

    // The user tries again: each logo once, the owner on the imported one; one change.
    ASSERT_EQ(target.post("/api/import/library", file).ans.body, "{\"ok\":true,\"warnings\":[]}\n");
    store::DB db = target.st->Current();
    EXPECT_EQ(db.Rev, before.Rev + 1);
    EXPECT_EQ(heard, 1);
    ASSERT_EQ(db.Logos.size(), 2u);
    EXPECT_EQ(db.Logos[0].Name, "Firma");
    EXPECT_EQ(db.Logos[1].Name, "Zweitlogo");
    EXPECT_EQ(db.Owners[1].LogoID, db.Logos[0].ID);
    ASSERT_EQ(db.Formats.size(), 3u);
    for (const store::Logo& l : db.Logos) {
      size_t listed = 0;
      for (const store::FileMeta& f : db.Files) listed += f.ID == l.FileID;
      EXPECT_EQ(listed, 1u) << l.Name;
    }
    Library back = parse(target.get("/api/export/library.json").ans.body);
    ASSERT_EQ(back.Logos.size(), 2u);
    EXPECT_EQ(back.Logos[1].SVG, lib.Logos[1].SVG);
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.name);
    bool ran = !c.mounts;
    if (ran) failThenRetry(c);
    else ran = zarvek::testing::WithOwnMounts([&] { failThenRetry(c); });
    if (!ran) std::cout << "[  SKIPPED ] " << c.name << ": no file systems of its own (needs root)\n";
  }
}

// A fixture of the file that cannot be built for its format is checked as "fixture.save" checks
// it: the file is refused naming the fixture and the field, and nothing of it is imported.
TEST_F(LibraryRoutes, UnbuildableFixtureRefusesTheFile) {
  struct Case {
    const char* what;
    std::function<void(Library&)> edit;
    std::string want;
  } cases[] = {
      {"gap 0.3", [](Library& l) { l.Fixtures[2].Geo.Gap = 0.3; },
       "Die Vorrichtung „Vorrichtung Rund“ lässt sich so nicht bauen: Abstand zwischen Marken bitte mindestens 0,6 mm "
       "angeben (2 × Spiel je Seite + 0,2 mm), damit zwischen den Taschen eine Wand stehen bleibt."},
      {"pocket depth 10", [](Library& l) { l.Fixtures[0].Geo.PocketDepth = 10; },
       "Die Vorrichtung „Vorrichtung Dogtag 35×19,5“ lässt sich so nicht bauen: Taschentiefe bitte höchstens 3 mm "
       "angeben: unter den Taschen muss mindestens 1 mm Platte bleiben."},
      {"format made too thick for its fixture", [](Library& l) { l.Formats[0].Geo.Thick = 6; },
       "Die Vorrichtung „Vorrichtung Dogtag 35×19,5“ lässt sich so nicht bauen: Plattendicke bitte mindestens 4,6 mm angeben: "
       "Taschentiefe 3,6 mm und darunter mindestens 1 mm Platte."},
  };
  const std::string before = store::CompactJSON(to.st->Current());
  for (const Case& c : cases) {
    Library lib = parse(exported());
    ASSERT_EQ(lib.Fixtures.size(), 3u);
    c.edit(lib);
    auto r = to.post("/api/import/library", base::json::Marshal(lib));
    EXPECT_EQ(r.ans.status, 400) << c.what;
    EXPECT_EQ(r.ans.body, "{\"error\":\"" + c.want + "\",\"ok\":false}\n") << c.what;
    EXPECT_EQ(store::CompactJSON(to.st->Current()), before) << c.what << ": something was imported";
  }
}

// A format of the file changed so that the local fixture the file does not carry can no longer
// be built: the merge is refused naming that fixture, as an edit of the format would be.
TEST_F(LibraryRoutes, FormatThatItsLocalFixtureCannotHoldRollsTheMergeBack) {
  Library lib = parse(exported());
  lib.Fixtures.clear();
  lib.Formats[0].Geo.Thick = 6;
  auto r = to.post("/api/import/library", base::json::Marshal(lib));
  EXPECT_EQ(r.ans.body,
            "{\"error\":\"Die Vorrichtung „Vorrichtung Dogtag 35×19,5“ lässt sich so nicht bauen: Plattendicke bitte "
            "mindestens 4,6 mm angeben: Taschentiefe 3,6 mm und darunter mindestens 1 mm Platte.\",\"ok\":false}\n");
  EXPECT_EQ(to.st->Current().Formats[0].Geo.Thick, 1);
  // A new format of that thickness gets a fixture that holds it.
  lib.Formats[2].Geo.Thick = 6;
  lib.Formats[0].Geo.Thick = 1;
  ASSERT_EQ(to.post("/api/import/library", base::json::Marshal(lib)).ans.body, "{\"ok\":true,\"warnings\":[]}\n");
  store::DB db = to.st->Current();
  EXPECT_EQ(db.Fixtures.back().Name, "Vorrichtung Rund 30");
  EXPECT_EQ(db.Fixtures.back().Geo.PlateThick, 4.6);
  EXPECT_EQ(geo::FixtureBuildError(db.Fixtures.back().Geo, db.Formats.back().Geo), "");
}

TEST_F(LibraryRoutes, NotALibrary) {
  for (std::string body : {"", "{}", "{\"exported\":\"\"}", "[1]", "{\"exported\":", "{\"exported\":5}",
                           "{\"exported\":\"2024-01-01T00:00:00Z\",\"logos\":7}"}) {
    auto r = to.request("POST", "/api/import/library", body);
    EXPECT_EQ(r.ans.status, 400) << body;
    EXPECT_EQ(r.ans.body, "{\"error\":\"Keine Zarvek-Einstellungsdatei.\",\"ok\":false}\n") << body;
  }
  EXPECT_EQ(to.st->Current().Rev, 1);
}

}  // namespace
}  // namespace zarvek::app
