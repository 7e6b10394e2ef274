/*
 * Tests the library operations: settings, owners, labels, templates, persons, saved filters, tag
 * formats, their fixtures, laser parameter sets and logos. Each request runs through the OpsTest
 * helpers. SetUp adds a logo, an owner using it, a tag, a written-off asset, a person and a
 * returned loan, so that each delete refusal has a record pointing at it. One table checks refusal
 * texts and the order of checks. The other tests check what a save stores, how a format and its
 * fixture keep each other buildable, and that deletes of unknown IDs change nothing.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "geo/fixture.h"
#include "ops_testing.h"

namespace zarvek::store::testing {
namespace {

class LibraryOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // A tag of label 1 and format 1, an asset of owner 2 and template 1 (written off), a
    // returned loan to person 1, and logo 1 on owner 1 and on the tag.
    okID("logo.save", R"({"name":"L","file_id":"ab"})");
    ok("owner.save", R"({"id":1,"short":"Privat","name":"Privat","logo_id":1})");
    // Tag 1 of label 1 and format 1. It makes label 1 and format 1 undeletable and sets the
    // highest issued number to 1.
    ok("tags.create", R"({"count":1,"label_id":1,"format_id":1,"logo_id":1})");
    // Owner 2 and template 1 are now in use, so deleting either is refused.
    okID("asset.save", R"({"name":"Alt","owner_id":2,"template_id":1,"status":"verkauft"})");
    okID("person.save", R"({"name":"Eva"})");
    // Added straight to the store. Person 1 now has a loan, which blocks deleting that person.
    db.Loans.push_back({1, 1, 1, "2024-01-01", "", "2024-01-05", ""});
  }

  // The settings as they are, as JSON, with the given members ("key":value,...) read over them.
  std::string settings(std::string_view changes) {
    // Starts from a copy of the stored settings, so only the named members differ and every other
    // member is sent as it is.
    Settings s = db.Settings;
    std::string err = base::json::Unmarshal("{" + std::string(changes) + "}", s);
    // A parse error fails the calling test here, since the request built from it would be
    // meaningless.
    EXPECT_EQ(err, "") << changes;
    return base::json::Marshal(s);
  }
};

// Cases run in sequence against the SetUp state. Refused requests leave the store unchanged, as
// later cases assume. A case with an empty want expects a reading error, which is matched by
// prefix in the loop below.
TEST_F(LibraryOps, RefusalsInOrder) {
  struct Case {
    const char* op;
    std::string raw;
    std::string want;
  };
  const std::string range = "Die nächste Nummer muss zwischen 1 und 99999 liegen.";
  const std::string rules = "Bitte sinnvolle Gravur-Grenzwerte angeben (Modul ≥ 0,2 mm, Schrift ≥ 0,8 mm).";
  const std::string noName = "Bitte einen Namen angeben.";
  const std::string size = "Breite und Höhe bitte zwischen 2 und 300 mm angeben.";
  // An unfinished format body. Each case appends further geo members and closes it with "}}".
  const std::string fmt = R"("name":"F","geo":{"shape":"rect","w":20,"h":10)";
  auto holes = [](int n) {
    std::string s;
    // Builds n holes of diameter 1 with ref xy, separated by commas and not bracketed. For
    // example, holes(2) yields two objects joined by one comma.
    for (int i = 0; i < n; i++) s += std::string(i ? "," : "") + R"({"d":1,"ref":"xy"})";
    return s;
  };
  auto fixture = [](const std::string& field) {
    // A fixture whose field, gap, margin and clearance are within range, with one member appended
    // to test a single bound.
    return R"({"geo":{"work_w":150,"work_h":150,"gap":6,"margin":8,"clearance":0.15,)" + field + "}}";
  };
  auto dogFixture = [](const std::string& field) {
    // The same fixture tied to format 1, so the checks that depend on the tag's size apply as
    // well.
    return R"({"format_id":1,"geo":{"work_w":150,"work_h":150,"gap":6,"margin":8,"clearance":0.15,)" + field + "}}";
  };
  // Orders shown by the cases: the number range comes before the code mode, the code mode before
  // the prefix, and the prefix before the engraving rules. Next number 1 is refused because tag 1
  // already exists. A duplicate label name is found after trimming and case folding, even for an
  // unknown ID, so that check runs before the lookup. A format's size is checked before its shape.
  // For the dogtag fixture, seven columns need at least 7 × 19.5 + 6 × 6 = 172.5 mm, and four rows
  // need 4 × 35 + 3 × 6 = 158 mm, both more than the 150 mm field.
  const Case cases[] = {
      {"settings.save", "", range},
      {"settings.save", settings(R"("next_number":0,"code_mode":"x")"), range},
      {"settings.save", settings(R"("next_number":100000)"), range},
      {"settings.save", settings(R"("next_number":1)"),
       "Die nächste Nummer muss größer als die höchste vergebene sein (00001-8) – Nummern werden nie doppelt vergeben."},
      {"settings.save", settings(R"("code_mode":"URL","prefix":"A1")"), "Unbekannter Code-Inhalt."},
      {"settings.save", settings(R"("prefix":" k1 ","rules":{"min_module":0.1})"),
       "Das Präfix darf keine Ziffern enthalten, sonst ist die Tag-ID nicht eindeutig lesbar."},
      {"settings.save", settings(R"("rules":{"min_module":0.19,"margin":1,"id_cap":1,"label_cap":1})"), rules},
      {"settings.save", settings(R"("rules":{"min_module":0.2,"margin":-0.1,"id_cap":1,"label_cap":1})"), rules},
      {"settings.save", settings(R"("rules":{"min_module":0.2,"margin":0,"id_cap":0.79,"label_cap":1})"), rules},
      {"settings.save", settings(R"("rules":{"min_module":0.2,"margin":0,"id_cap":0.8,"label_cap":0.79})"), rules},
      {"settings.save", R"({"next_number":"5","code_mode":"prefix"})", ""},  // reading fault, see below
      {"owner.save", R"({"short":" \t"})", "Bitte ein Kürzel angeben."},
      {"owner.save", R"({"id":9,"short":"X"})", "Eintrag nicht gefunden"},
      {"owner.delete", R"({"id":2})", "Dieser Eigentümer hat noch Assets."},
      {"label.save", R"({"name":"  "})", noName},
      {"label.save", R"({"id":2,"name":" work "})", "Dieses Label gibt es schon."},
      {"label.save", R"({"id":9,"name":"work"})", "Dieses Label gibt es schon."},
      {"label.save", R"({"id":9,"name":"Neu"})", "Eintrag nicht gefunden"},
      {"label.delete", R"({"id":1})", "Es gibt gravierte Marken mit diesem Label – sperren statt löschen."},
      {"template.save", R"({"name":""})", noName},
      {"template.save", R"({"id":99,"name":"T"})", "Eintrag nicht gefunden"},
      {"template.delete", R"({"id":1})", "Diese Vorlage wird noch von Assets benutzt."},
      {"person.save", R"({"name":" "})", noName},
      {"person.delete", R"({"id":1})", "Zu dieser Person gibt es Verleihvorgänge."},
      {"filter.save", R"({"query":{"a":"b"}})", noName},
      {"format.save", R"({"name":" ","geo":{"w":0}})", noName},
      {"format.save", R"({"name":"F","geo":{"shape":"x","w":2,"h":10}})", size},
      {"format.save", R"({"name":"F","geo":{"shape":"rect","w":300.5,"h":10}})", size},
      {"format.save", R"({"name":"F","geo":{"shape":"rect","w":20,"h":-1}})", size},
      {"format.save", R"({"name":"F","geo":{"shape":"","w":20,"h":10}})", "Unbekannte Form."},
      {"format.save", R"({"name":"F","geo":{"shape":"free","w":20,"h":10,"free":[{"x":0,"y":0},{"x":1,"y":1}]}})",
       "Die freie Kontur braucht mindestens drei Punkte."},
      {"format.save", "{" + fmt + R"(,"holes":[{"d":3},{"d":0}]}})", "Bohrungen brauchen einen Durchmesser."},
      {"format.save", "{" + fmt + R"(,"holes":[)" + holes(11) + "]}}", "Bitte höchstens 10 Bohrungen angeben."},
      {"format.save", "{" + fmt + R"(,"thick":1e300}})", "Dicke: Wert außerhalb von ±10 m."},
      // A negative thickness, new or changed (pockets and pins of negative depth).
      {"format.save", "{" + fmt + R"(,"thick":-5}})", "Die Dicke darf nicht negativ sein."},
      {"format.save", R"({"id":1,)" + fmt + R"(,"thick":-0.01}})", "Die Dicke darf nicht negativ sein."},
      {"format.save", "{" + fmt + R"(,"holes":[{"d":3,"ref":"xy","x":1.7e308}]}})", "Bohrung: Wert außerhalb von ±10 m."},
      {"format.save",
       R"({"name":"F","geo":{"shape":"free","w":20,"h":10,"free":[{"x":0,"y":0},{"x":1e308,"y":1},{"x":0,"y":-1e308}]}})",
       "Freie Kontur: Wert außerhalb von ±10 m."},
      {"format.save",
       R"({"name":"F","geo":{"shape":"free","w":20,"h":10,"free":[{"x":0,"y":0},{"x":9,"y":9},{"x":9,"y":0},{"x":0,"y":9}]}})",
       "Die freie Kontur darf sich nicht selbst überschneiden und muss eine Fläche umschließen."},
      // Holes that leave no tag to engrave or to hold (500 mm typed for 5.00).
      {"format.save", "{" + fmt + R"(,"holes":[{"d":3,"ref":"left","dist":4},{"d":500,"ref":"left","dist":4}]}})",
       "Bohrung 2 reicht über den Rand der Marke hinaus – bitte Ø und Lage prüfen."},
      {"format.save", R"({"name":"F","geo":{"shape":"rect","w":10,"h":10,"holes":[{"d":7,"ref":"center"}]}})",
       "Bohrung 1 lässt keine nutzbare Fläche für die Gravur – bitte einen kleineren Ø angeben."},
      // A new format whose own fixture cannot be built.
      {"format.save", "{" + fmt + R"(,"thick":90}})",
       "Dicke bitte höchstens 81,66 mm angeben: für dickere Marken lässt sich keine Halte-Vorrichtung bauen (Platte "
       "höchstens 50 mm)."},
      {"format.save", "{" + fmt + R"(,"holes":[{"d":0.2,"ref":"left","dist":0.2}]}})",
       "Das Format passt so nicht in die Vorrichtung „Vorrichtung F“: Bohrung 1: der Stift stünde außerhalb der "
       "Tasche – bitte Ø und Lage der Bohrung im Format prüfen."},
      {"format.save", R"({"id":9,)" + fmt + "}}", "Eintrag nicht gefunden"},
      {"format.delete", R"({"id":1})", "Es gibt Marken in diesem Format – stattdessen archivieren."},
      {"fixture.save", R"({"geo":{"work_w":9.9,"work_h":200}})", "Das Arbeitsfeld muss mindestens 10 × 10 mm groß sein."},
      {"fixture.save", R"({"geo":{"work_w":200,"work_h":9.99}})", "Das Arbeitsfeld muss mindestens 10 × 10 mm groß sein."},
      {"fixture.save", R"({"geo":{"work_w":3000.5,"work_h":200}})", "Das Arbeitsfeld darf höchstens 3000 × 3000 mm groß sein."},
      {"fixture.save", fixture(R"("gap":-0.1)"), "Abstand zwischen Marken bitte zwischen 0 und 50 mm angeben."},
      {"fixture.save", fixture(R"("gap":50.1)"), "Abstand zwischen Marken bitte zwischen 0 und 50 mm angeben."},
      {"fixture.save", fixture(R"("margin":1e300)"), "Rand bitte zwischen 0 und 100 mm angeben."},
      {"fixture.save", fixture(R"("plate_thick":51)"), "Plattendicke bitte zwischen 0 und 50 mm angeben."},
      {"fixture.save", fixture(R"("pocket_depth":-1)"), "Taschentiefe bitte zwischen 0 und 50 mm angeben."},
      {"fixture.save", fixture(R"("clearance":1e300)"), "Spiel je Seite bitte zwischen 0 und 2 mm angeben."},
      {"fixture.save", fixture(R"("clearance":-0.01)"), "Spiel je Seite bitte zwischen 0 und 2 mm angeben."},
      {"fixture.save", R"({"id":9,"geo":{"work_w":10,"work_h":10}})", "Eintrag nicht gefunden"},
      // What no fixture for its format (the dogtag 19.5 × 35) can be built with.
      {"fixture.save", dogFixture(R"("gap":0.49)"),
       "Abstand zwischen Marken bitte mindestens 0,5 mm angeben (2 × Spiel je Seite + 0,2 mm), damit zwischen den "
       "Taschen eine Wand stehen bleibt."},
      {"fixture.save", dogFixture(R"("cols":7)"),
       "Zu viele Spalten: die Taschen reichen über das Arbeitsfeld hinaus – bitte weniger Spalten oder ein breiteres "
       "Arbeitsfeld angeben."},
      {"fixture.save", dogFixture(R"("rows":4)"),
       "Zu viele Zeilen: die Taschen reichen über das Arbeitsfeld hinaus – bitte weniger Zeilen oder ein höheres "
       "Arbeitsfeld angeben."},
      {"fixture.save", dogFixture(R"("margin":0,"work_h":117.2)"),
       "Rand bitte mindestens 0,35 mm angeben (Spiel je Seite + 0,2 mm), damit die Taschen im Arbeitsfeld bleiben."},
      {"fixture.save", dogFixture(R"("plate_thick":4,"pocket_depth":3.01)"),
       "Taschentiefe bitte höchstens 3 mm angeben: unter den Taschen muss mindestens 1 mm Platte bleiben."},
      {"fixture.save", dogFixture(R"("plate_thick":1.5)"),
       "Plattendicke bitte mindestens 1,6 mm angeben: Taschentiefe 0,6 mm und darunter mindestens 1 mm Platte."},
      {"laser.save", R"({"id":9})", "Eintrag nicht gefunden"},
      {"logo.save", R"({"name":"L"})", "Bitte eine SVG-Datei wählen."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.raw);
    std::string got = refusal(c.op, c.raw);
    // rfind at 0 tests that the refusal starts with the reading-error prefix.
    if (c.want.empty()) EXPECT_EQ(got.rfind("Ungültige Eingabe: ", 0), 0u) << got;
    else EXPECT_EQ(got, c.want);
  }
}

TEST_F(LibraryOps, SettingsSave) {
  // Sends a lowercase prefix with spaces, a warranty period of 0 and the smallest accepted
  // engraving rules.
  ok("settings.save", settings(R"("next_number":2,"prefix":" krv ","warranty_days":0,"currency":"CHF",)"
                               R"("rules":{"min_module":0.2,"margin":0,"id_cap":0.8,"label_cap":0.8})"));
  EXPECT_EQ(db.Settings.NextNumber, 2);
  // The prefix is trimmed and upper-cased.
  EXPECT_EQ(db.Settings.Prefix, "KRV");
  EXPECT_EQ(db.Settings.WarrantyDays, 30);  // normalised at once
  EXPECT_EQ(db.Settings.Currency, "CHF");
  // Margin 0 is accepted and then replaced by the default rules.
  EXPECT_EQ(db.Settings.Rules, (geo::Rules{0.5, 1.5, 2.5, 2.0}));

  // Raises the next number to 500 and switches the code mode to url with a base URL.
  ok("settings.save", settings(R"("next_number":500,"code_mode":"url","base_url":"https://x/")"));
  EXPECT_EQ(db.Settings.CodeMode, "url");
  EXPECT_EQ(db.Settings.BaseURL, "https://x/");
  // Lowering is allowed as long as the number stays above the highest issued tag, which is 1 here.
  ok("settings.save", settings(R"("next_number":2)"));  // lowering above the highest tag
  EXPECT_EQ(db.Settings.NextNumber, 2);
}

// A tag with the last number in the range is added by hand. normalize then moves the next number
// to 100000, one past the range the settings check allows for a new value.
TEST_F(LibraryOps, SettingsSaveStillWorksOnceTheLastNumberIsUsed) {
  db.Tags.push_back({99999, 1, 1, "vorrat", kNow, "", 0, 0, false, false, "", "", 0});
  db.normalize();
  ASSERT_EQ(db.Settings.NextNumber, 100000);
  // A save that leaves the next number as it stands is still accepted.
  ok("settings.save", settings(R"("currency":"USD")"));
  EXPECT_EQ(db.Settings.Currency, "USD");
  EXPECT_EQ(db.Settings.NextNumber, 100000);
  EXPECT_EQ(refusal("settings.save", settings(R"("next_number":99999)")),
            "Die nächste Nummer muss größer als die höchste vergebene sein (99999-5) – Nummern werden nie doppelt vergeben.");
  // With no number left, creating even one tag is refused.
  EXPECT_EQ(refusal("tags.create", R"({"count":1,"label_id":1,"format_id":1})"),
            "Der Nummernkreis reicht nicht mehr für so viele Marken.");
}

TEST_F(LibraryOps, SimpleSavesInsertAndReplaceWhole) {
  // Clearing the owners and the owner counter makes new owners number from 1 again.
  db.Owners.clear();
  db.Next.erase("owner");
  EXPECT_EQ(okID("owner.save", R"({"short":"A","logo_id":1})"), 1);
  EXPECT_EQ(okID("owner.save", R"({"short":" B "})"), 2);
  // Owner short names are stored untrimmed, unlike label names below.
  EXPECT_EQ(db.Owners[1].Short, " B ");  // stored as sent
  EXPECT_EQ(okID("owner.save", R"({"id":1,"short":"A2"})"), 1);
  EXPECT_EQ(db.Owners[0].Short, "A2");
  // An update replaces the whole owner, so the logo left out of the request is gone.
  EXPECT_EQ(db.Owners[0].LogoID, 0);  // whole record replaced

  // The trailing no-break space is trimmed too, and the name is upper-cased.
  EXPECT_EQ(okID("label.save", R"({"name":" neu\u00a0"})"), 4);
  EXPECT_EQ(db.Labels.back().Name, "NEU");
  EXPECT_EQ(okID("label.save", R"({"id":1,"name":"work","locked":true})"), 1);
  EXPECT_EQ(db.Labels[0].Name, "WORK");
  EXPECT_TRUE(db.Labels[0].Locked);

  // Template and person IDs continue from the records SetUp and the base fixture already hold.
  EXPECT_EQ(okID("template.save", R"({"name":"Kamera","fields":["imei"],"drive":false})"), 10);
  EXPECT_EQ(db.Templates.back().Fields, std::vector<std::string>{"imei"});
  EXPECT_EQ(okID("person.save", R"({"name":"Max","contact":"m@x"})"), 2);

  EXPECT_EQ(okID("filter.save", R"({"name":"Alles"})"), 1);
  // A filter saved without a query stores null for it.
  EXPECT_FALSE(db.Filters.back().Query.has_value());  // written null
  EXPECT_EQ(okID("filter.save", R"({"id":1,"name":"Alles","query":{"status":"aktiv"}})"), 1);
  EXPECT_EQ(db.Filters.back().Query->at("status"), "aktiv");

  EXPECT_EQ(okID("laser.save", R"({"format_id":1,"power":80.5,"passes":2})"), 1);
  EXPECT_EQ(okID("laser.save", R"({"id":1,"material":"Alu"})"), 1);
  // The laser set is replaced whole as well, so the power left out of the update is 0.
  EXPECT_EQ(db.LaserParams[0].Power, 0);
  // The file ID is stored as sent, even when it is blank.
  EXPECT_EQ(okID("logo.save", R"({"name":"M","file_id":" "})"), 2);  // not cleaned
}

// A new format saved without fixture_id gets a fixture of its own. The fixture has the same ID,
// the default geometry and the name "Vorrichtung " followed by the format name.
TEST_F(LibraryOps, FormatSaveMakesItsOwnFixture) {
  int64_t id = okID("format.save", R"({"name":"Rund 30","geo":{"shape":"circle","w":30,"h":30,"holes":[{"d":2}]}})");
  EXPECT_EQ(id, 3);
  const TagFormat* f = db.Format(id);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FixtureID, 3);
  const Fixture& fx = db.Fixtures.back();
  EXPECT_EQ(fx.ID, 3);
  EXPECT_EQ(fx.Name, "Vorrichtung Rund 30");
  EXPECT_EQ(fx.FormatID, 3);
  EXPECT_EQ(fx.Geo, geo::DefaultFixture());

  // Bounds: 300 is accepted; an update or a new format with a fixture makes none.
  EXPECT_EQ(okID("format.save", R"({"id":3,"name":"Rund","geo":{"shape":"oval","w":300,"h":300}})"), 3);
  // The update sent no fixture_id and replaces the record, so the format no longer points at its
  // fixture.
  EXPECT_EQ(db.Format(3)->FixtureID, 0);
  EXPECT_EQ(okID("format.save", R"({"name":"Frei","fixture_id":1,"geo":{"shape":"free","w":10,"h":10,)"
                                R"("free":[{"x":0,"y":0},{"x":1,"y":0},{"x":0,"y":1}]}})"),
            4);
  // A new format that names fixture 1 creates no fixture, so the count stays at three.
  EXPECT_EQ(db.Fixtures.size(), 3u);
  EXPECT_EQ(db.Format(4)->FixtureID, 1);

  // A thick tag (acrylic, wood) gets a plate that holds its pocket with 1 mm under it.
  for (auto [thick, plate] : {std::pair{5.1, 4.1}, {6.0, 4.6}}) {
    int64_t at = okID("format.save", R"({"name":"Acryl","geo":{"shape":"rect","w":26,"h":13,"thick":)" +
                                         base::json::Marshal(thick) + "}}");
    geo::Fixture want = geo::DefaultFixture();
    want.PlateThick = plate;
    EXPECT_EQ(db.Fixtures.back().FormatID, at) << thick;
    EXPECT_EQ(db.Fixtures.back().Geo, want) << thick;
    EXPECT_EQ(geo::FixtureBuildError(db.Fixtures.back().Geo, db.Format(at)->Geo), "") << thick;
  }
}

TEST_F(LibraryOps, FixturesAndFormatsFollowEachOther) {
  // This update leaves out fixture_id, so format 2 ends with none.
  ok("format.save", R"({"id":2,"name":"Plakette","geo":{"shape":"rect","w":26,"h":13}})");  // fixture 0 now
  int64_t fx = okID("fixture.save", R"({"name":"V","format_id":2,"geo":{"work_w":10,"work_h":10}})");
  // Saving a fixture for a format that has no fixture links the format to it.
  EXPECT_EQ(db.Format(2)->FixtureID, fx);
  okID("fixture.save", R"({"name":"W","format_id":1,"geo":{"work_w":100,"work_h":100,"gap":1}})");
  // The largest values a laser bed and a printer can use are taken.
  okID("fixture.save", R"({"name":"G","geo":{"work_w":3000,"work_h":3000,"gap":50,"margin":100,)"
                       R"("plate_thick":50,"pocket_depth":50,"clearance":2}})");
  // Format 1 already has fixture 1, so the fixture W saved for it does not take its place.
  EXPECT_EQ(db.Format(1)->FixtureID, 1);  // keeps its own
  ok("fixture.delete", R"({"id":1})");
  // Deleting a fixture clears the link on its format. The two base fixtures plus three new ones,
  // less the deleted one, leave four.
  EXPECT_EQ(db.Format(1)->FixtureID, 0);
  EXPECT_EQ(db.Fixtures.size(), 4u);

  // A format without tags goes; its laser parameter sets stay.
  okID("laser.save", R"({"format_id":2})");
  ok("format.delete", R"({"id":2})");
  EXPECT_EQ(db.Format(2), nullptr);
  // Deleting a format leaves the laser parameter sets saved for it.
  EXPECT_EQ(db.LaserParams.size(), 1u);
}

// A format change that its fixture cannot hold is refused, naming the fixture; a fixture that
// could not be built before (stored by an older version) does not stand in the way of other
// changes.
TEST_F(LibraryOps, FormatSaveKeepsItsFixtureBuildable) {
  // Fixture 2 belongs to format 2.
  ASSERT_EQ(db.Fixtures[1].FormatID, 2);
  db.Fixtures[1].Geo.Cols = 5;  // stored by an older version: 5 × 26 + 4 × 6 = 154 mm, too wide
  // Accepted although the stored fixture is already too wide, since that fault is not one this
  // change makes.
  ok("format.save", R"({"id":2,"name":"Plakette","geo":{"shape":"rect","w":27,"h":13,"thick":1}})");
  // Replaces the broken fixture with one of four columns.
  ok("fixture.save", R"({"id":2,"name":"Vier","format_id":2,"geo":{"work_w":150,"work_h":150,"gap":6,)"
                     R"("margin":8,"cols":4,"clearance":0.15}})");
  // 4 × 33 + 3 × 6 = 150 mm: the outer pockets would reach past the edge.
  EXPECT_EQ(refusal("format.save", R"({"id":2,"name":"Plakette","geo":{"shape":"rect","w":33,"h":13,"thick":1}})"),
            "Das Format passt so nicht in die Vorrichtung „Vier“: Zu viele Spalten: die Taschen reichen über das "
            "Arbeitsfeld hinaus – bitte weniger Spalten oder ein breiteres Arbeitsfeld angeben.");
  // In the same reckoning, 4 × 32 + 3 × 6 = 146 mm stays inside, so width 32 is accepted.
  ok("format.save", R"({"id":2,"name":"Plakette","geo":{"shape":"rect","w":32,"h":13,"thick":1}})");
  EXPECT_EQ(db.Format(2)->Geo.W, 32);
}

TEST_F(LibraryOps, FormatAtItsLimits) {
  // Values at the ends of their ranges are refused for what the tag and its fixture cannot hold,
  // naming the field, and never overflow on the way.
  std::string far, near;
  // far places ten holes at ±10000 mm, off the 300 mm tag. near places ten holes along y 140, at x
  // from −140 to −50 in steps of 10, all on the tag.
  for (int i = 0; i < 10; i++) {
    far += std::string(i ? "," : "") + R"({"d":1,"ref":"xy","x":-10000,"y":10000})";
    near += std::string(i ? "," : "") + R"({"d":1,"ref":"xy","x":)" + std::to_string(-140 + 10 * i) + R"(,"y":140})";
  }
  const std::string big = R"({"name":"Grenzfall","geo":{"shape":"rect","w":300,"h":300,"offset_x":-10000,)";
  // A hole off the tag is refused before the impossible thickness.
  EXPECT_EQ(refusal("format.save", big + R"("thick":10000,"holes":[)" + far + "]}}"),
            "Bohrung 1 reicht über den Rand der Marke hinaus – bitte Ø und Lage prüfen.");
  // With the holes on the tag, the thickness is the first fault and is named with its limit.
  EXPECT_EQ(refusal("format.save", big + R"("thick":10000,"holes":[)" + near + "]}}"),
            "Dicke bitte höchstens 81,66 mm angeben: für dickere Marken lässt sich keine Halte-Vorrichtung bauen "
            "(Platte höchstens 50 mm).");
  // The largest tag with the most holes, as thick as a fixture can hold.
  int64_t id = okID("format.save", big + R"("thick":81.66,"holes":[)" + near + "]}}");
  ASSERT_GT(id, 0);
  EXPECT_EQ(db.Fixtures.back().FormatID, id);
  EXPECT_EQ(db.Fixtures.back().Geo.PlateThick, 50);
}

TEST_F(LibraryOps, Deletes) {
  // Stored state as compact JSON, compared after the deletes of unknown IDs.
  std::string before = CompactJSON(db);
  for (const char* op : {"owner.delete", "label.delete", "template.delete", "person.delete", "filter.delete",
                         "format.delete", "fixture.delete", "laser.delete", "logo.delete"})
    ok(op, R"({"id":77})");
  EXPECT_EQ(CompactJSON(db), before) << "unknown IDs change nothing";

  // Owner 1 is deleted because the SetUp asset belongs to owner 2. Label 3, template 9 and the new
  // person 2 have no records pointing at them either.
  ok("owner.delete", R"({"id":1})");
  EXPECT_EQ(db.Owner(1), nullptr);
  ok("label.delete", R"({"id":3})");
  EXPECT_EQ(db.Label(3), nullptr);
  ok("template.delete", R"({"id":9})");
  EXPECT_EQ(db.Template(9), nullptr);
  okID("person.save", R"({"name":"Max"})");
  ok("person.delete", R"({"id":2})");
  EXPECT_EQ(db.Persons.size(), 1u);

  // A new owner uses logo 1 again, since owner 1 was just deleted, so that the logo delete has an
  // owner link to clear.
  okID("owner.save", R"({"short":"C","logo_id":1})");
  ok("logo.delete", R"({"id":1})");
  EXPECT_TRUE(db.Logos.empty());
  EXPECT_EQ(db.Owners.back().LogoID, 0);
  // Deleting a logo clears it on owners but not on tags.
  EXPECT_EQ(db.Tags[0].LogoID, 1);  // tags keep theirs
}

}  // namespace
}  // namespace zarvek::store::testing
