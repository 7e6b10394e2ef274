#include "exchange/tagplan.h"

#include <gtest/gtest.h>

#include "core/tagid.h"
#include "stocked_store.h"
#include "geo/back.h"
#include "geo/fixture.h"
#include "geo/layout.h"
#include "geo/logo.h"

namespace zarvek::exchange {
namespace {

using testing::StockedStore;
using testing::tag;
using testing::kEmptySVG;
using testing::kSquareSVG;

// A logo whose square has the given size, so that the choice shows in the parsed logo.
std::string squareOf(int size) {
  std::string n = std::to_string(size);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"" + n + "\" height=\"" + n + "\"/></svg>";
}
double logoSize(const std::optional<geo::Logo>& l) { return l ? geo::Bounds(*l).W() : -1; }

TEST(TagPlan, LogoChoiceFollowsTagOwnerAndFirstLogo) {
  StockedStore s("logo-choice");
  int64_t l1 = s.addLogo("eins", squareOf(1));
  int64_t l2 = s.addLogo("zwei", squareOf(2));
  int64_t l3 = s.addLogo("drei", squareOf(3));
  s.change([&](store::DB& db) {
    db.Tags = {tag(1), tag(2), tag(3)};
    db.Tags[0].LogoID = l3;  // own logo beats the owner's
    store::Asset a;
    a.ID = db.next("asset");
    a.Name = "Laptop";
    a.OwnerID = 2;  // "AGS", no logo
    db.Assets.push_back(a);
    db.Assignments.push_back({db.next("assignment"), 1, a.ID, "2024-01-01", "", ""});
    db.Assignments.push_back({db.next("assignment"), 2, a.ID, "2024-01-01", "", ""});
    db.Owners[0].LogoID = l2;  // "Privat": the first owner with a logo
  });
  store::DB db = s.st->Current();
  EXPECT_EQ(logoSize(logoFor(*s.st, db, db.Tag(1))), 3);
  EXPECT_EQ(logoSize(logoFor(*s.st, db, db.Tag(2))), 2);  // asset's owner has none: first owner with one
  EXPECT_EQ(logoSize(logoFor(*s.st, db, db.Tag(3))), 2);  // unassigned

  // The asset's owner with a logo wins over the first owner.
  s.change([&](store::DB& db) { db.Owners[1].LogoID = l1; });
  db = s.st->Current();
  EXPECT_EQ(logoSize(logoFor(*s.st, db, db.Tag(2))), 1);
  EXPECT_EQ(logoSize(logoFor(*s.st, db, db.Tag(3))), 2);

  // No owner logo at all: the first logo record.
  s.change([&](store::DB& db) {
    for (auto& o : db.Owners) o.LogoID = 0;
  });
  db = s.st->Current();
  EXPECT_EQ(logoSize(logoFor(*s.st, db, db.Tag(2))), 1);
  EXPECT_EQ(logoSize(logoFor(*s.st, db, nullptr)), 1);

  // A logo ID naming a deleted logo gives no logo, without going on to the next candidate.
  s.change([&](store::DB& db) { db.Tags[0].LogoID = 999; });
  db = s.st->Current();
  EXPECT_FALSE(logoFor(*s.st, db, db.Tag(1)));
  // A logo whose file does not parse gives no logo either.
  int64_t bad = s.addLogo("leer", kEmptySVG);
  s.change([&](store::DB& db) { db.Tags[0].LogoID = bad; });
  db = s.st->Current();
  EXPECT_FALSE(logoFor(*s.st, db, db.Tag(1)));
  // No logo records at all.
  s.change([&](store::DB& db) { db.Logos.clear(); });
  db = s.st->Current();
  EXPECT_EQ(logoIDFor(db, db.Tag(3)), 0);
  EXPECT_FALSE(logoFor(*s.st, db, db.Tag(3)));
}

TEST(TagPlan, SidesOfAStoredTag) {
  StockedStore s("tagplan");
  int64_t logo = s.addLogo("eins", kSquareSVG);
  s.change([&](store::DB& db) {
    db.Tags = {tag(42), tag(43, 77)};
    db.Settings.Prefix = "ZV";
    db.Formats[0].MinModule = 0.5;
  });
  store::DB db = s.st->Current();
  EXPECT_EQ(codeFor(db, 42), "ZV00042-2");
  EXPECT_EQ(rulesFor(db, db.Formats[0]).MinModule, 0.5);
  EXPECT_EQ(rulesFor(db, db.Formats[1]).MinModule, db.Settings.Rules.MinModule);
  EXPECT_EQ(rulesFor(db, db.Formats[1]).Margin, db.Settings.Rules.Margin);

  TagPlan front = tagPlan(*s.st, 42, "");
  ASSERT_EQ(front.err, "");
  EXPECT_EQ(front.format.ID, 1);
  EXPECT_EQ(front.plan, geo::FrontPlan(db.Formats[0].Geo, "ZV00042-2", "00042-2", "WORK", rulesFor(db, db.Formats[0]), 0));
  TagPlan back = tagPlan(*s.st, 42, "back");
  ASSERT_EQ(back.err, "");
  geo::Logo l = geo::ParseLogo(kSquareSVG).logo;
  EXPECT_EQ(back.plan, geo::BackPlan(&l, rulesFor(db, db.Formats[0]), db.Formats[0].Geo));
  EXPECT_TRUE(back.plan.Engrave && !back.plan.Engrave->empty()) << logo;
  EXPECT_EQ(tagPlan(*s.st, 42, "BACK").plan, front.plan);  // only "back" is the back

  EXPECT_EQ(tagPlan(*s.st, 41, "").err, "Marke 00041-4 nicht im Bestand");
  EXPECT_EQ(tagPlan(*s.st, 43, "").err, "Format der Marke fehlt");
  EXPECT_EQ(tagPlan(*s.st, 0, "").err, "Marke 00000-0 nicht im Bestand");
}

// A logo that the reader refuses leaves the back without it; the plan's notes say why, for the
// designer's preview and a stored tag's alike, instead of a guess at the reason.
TEST(TagPlan, RefusedLogoIsNamedOnTheBack) {
  std::string many = "<svg xmlns=\"http://www.w3.org/2000/svg\"><polyline stroke=\"#000\" points=\"";
  for (int i = 0; i < 200001; i++) many += std::to_string(i % 100) + " " + std::to_string(i % 7) + " ";
  many += "\"/></svg>";
  std::string utf16 = "\xFF\xFE";
  for (char c : kSquareSVG) utf16 += std::string{c, '\0'};
  const std::pair<std::string, std::string> cases[] = {
      {many, "Logo nicht verwendet: Die SVG-Datei enthält zu viele Punkte (höchstens 200000)."},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect x=\"2000000\" width=\"5\" height=\"5\"/></svg>",
       "Logo nicht verwendet: Die SVG-Datei enthält Koordinaten außerhalb von ±1.000.000"},
      {utf16, "Logo nicht verwendet: SVG-Datei nicht lesbar: "},
      {kEmptySVG, "Logo nicht verwendet: Die SVG-Datei enthält keine Formen"},
      {kSquareSVG, ""},  // a logo that is read: engraved, no note
  };
  for (const auto& [svg, note] : cases) {
    StockedStore s("logo-refused");
    int64_t logo = s.addLogo("abgelehnt", svg);
    s.change([&](store::DB& db) {
      db.Tags = {tag(42)};
      db.Tags[0].LogoID = logo;
      db.Formats[0].Geo.BackLogo = true;
    });
    store::DB db = s.st->Current();
    for (const geo::Plan& p : {designerPlan(*s.st, db.Formats[0], "back", "", logo), tagPlan(*s.st, 42, "back").plan}) {
      EXPECT_EQ(bool(p.Engrave), note.empty()) << note;
      if (note.empty()) {
        EXPECT_FALSE(p.Notes);
        continue;
      }
      ASSERT_TRUE(p.Notes) << note;
      ASSERT_EQ(p.Notes->size(), 1u) << note;
      EXPECT_EQ(p.Notes->front().rfind(note, 0), 0u) << p.Notes->front();
    }
  }
}

TEST(TagPlan, BuildSheetFillsTheSlotsInNumberOrder) {
  StockedStore s("buildsheet");
  s.change([&](store::DB& db) {
    db.Tags = {tag(9), tag(3), tag(5, 2), tag(7)};
    db.Fixtures[0].Geo.Cols = 3;
    db.Fixtures[0].Geo.Rows = 1;
  });
  store::DB db = s.st->Current();
  std::vector<geo::Pt> slots = geo::Slots(db.Fixtures[0].Geo, db.Formats[0].Geo);
  ASSERT_EQ(slots.size(), 3u);

  BuiltSheet b = buildSheet(*s.st, 1, {9, 3, 3, 5}, "");
  ASSERT_EQ(b.err, "");
  EXPECT_EQ(b.slots, 3);
  ASSERT_EQ(b.sheet.Tags.size(), 3u);
  EXPECT_TRUE(b.empty.empty());
  EXPECT_EQ(b.sheet.Title, db.Formats[0].Name);
  EXPECT_EQ(b.sheet.W, 150);
  EXPECT_TRUE(b.sheet.Marks.empty());
  const int64_t want[] = {3, 3, 9};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(b.sheet.Tags[i].At, slots[i]);
    std::string id = core::FormatTagID(want[i]);
    EXPECT_EQ(b.sheet.Tags[i].Plan,
              geo::FrontPlan(db.Formats[0].Geo, "KRV" + id, id, "WORK", rulesFor(db, db.Formats[0]), 0))
        << i;
  }
  // Surplus numbers are dropped; free slots become outlines.
  b = buildSheet(*s.st, 1, {7}, "back");
  ASSERT_EQ(b.sheet.Tags.size(), 1u);
  ASSERT_EQ(b.empty.size(), 2u);
  EXPECT_EQ(b.empty[1].At, slots[2]);
  EXPECT_EQ(b.empty[1].Plan.Outline, geo::Outline(db.Formats[0].Geo, 0));
  EXPECT_FALSE(b.empty[1].Plan.Engrave);

  // No fixture: the default 150 x 150 grid.
  s.change([&](store::DB& db) { db.Formats[1].FixtureID = 0; });
  b = buildSheet(*s.st, 2, {5}, "");
  ASSERT_EQ(b.err, "");
  EXPECT_EQ(b.slots, int64_t(geo::Slots(geo::DefaultFixture(), db.Formats[1].Geo).size()));
  EXPECT_EQ(b.sheet.Tags.size(), 1u);

  EXPECT_EQ(buildSheet(*s.st, 99, {1}, "").err, "Format nicht gefunden");
  // A tag that fits no slot: the no-room message, also without numbers.
  s.change([&](store::DB& db) { db.Fixtures[0].Geo = {20, 20, 6, 8, 0, 0, 4, 0, 0.15}; });
  EXPECT_EQ(buildSheet(*s.st, 1, {}, "").err, "Auf dem Arbeitsfeld ist kein Platz für dieses Format – Vorrichtung prüfen.");
}

TEST(TagPlan, SheetBytesChoosesTheWriter) {
  geo::Sheet sh;
  sh.W = sh.H = 10;
  FileBytes dxf = sheetBytes(sh, true, "dxf");
  EXPECT_EQ(dxf.contentType, "application/dxf");
  EXPECT_EQ(dxf.ext, "dxf");
  EXPECT_EQ(dxf.data, geo::DXF(sh, true));
  for (const char* kind : {"DXF", "", "svg", "pdf"}) {
    FileBytes svg = sheetBytes(sh, false, kind);
    EXPECT_EQ(svg.contentType, "image/svg+xml") << kind;
    EXPECT_EQ(svg.ext, "svg");
    EXPECT_EQ(svg.data, geo::SVG(sh, false));
  }
}

}  // namespace
}  // namespace zarvek::exchange
