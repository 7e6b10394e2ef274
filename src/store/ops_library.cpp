// Settings and the library that tags and assets are made from: owners, labels, templates,
// persons, saved filters, tag formats, fixtures, laser parameter sets and logos.
#include <algorithm>

#include "base/utf8.h"
#include "core/tagid.h"
#include "geo/fixture.h"
#include "geo/polygon.h"
#include "geo/usable.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"

namespace zarvek::store {

namespace {

// Text made only of white space counts as blank.
bool blank(std::string_view s) { return base::TrimSpace(s).empty(); }

template <class L, class F> bool any(const L& list, F pred) { return std::any_of(list.begin(), list.end(), pred); }

// The refusal of a format that the fixture called name cannot be built for, err saying why.
Error unfitting(const std::string& name, const std::string& err) {
  return Error("Das Format passt so nicht in die Vorrichtung „" + name + "“: " + err);
}

// Refuses a change of format old to the geometry g that leaves a fixture made for it
// unbuildable; a fixture that could not be built before is left to its own page.
void refuseUnbuildableFixtures(const DB& db, const TagFormat& old, const geo::Format& g) {
  for (const Fixture& fx : db.Fixtures) {
    if (fx.FormatID != old.ID) continue;
    std::string err = geo::FixtureBuildError(fx.Geo, g);
    // Both tests are needed: the error for g alone would also refuse fixtures that were already
    // unbuildable before the change.
    if (!err.empty() && geo::FixtureBuildError(fx.Geo, old.Geo).empty()) throw unfitting(fx.Name, err);
  }
}

}  // namespace

// The settings are stored whole and db.normalize then runs. Every refusal comes before the store,
// so a refused save leaves the old settings in place.
OpResult opSettingsSave(DB& db, std::string_view raw) {
  Settings s = decodeOrRefuse<Settings>(raw);
  // The number is checked only when it changes: once tag 99999 exists the stored number is
  // 100000, and a save that keeps it must still go through.
  if (s.NextNumber != db.Settings.NextNumber) {
    if (s.NextNumber < 1 || s.NextNumber > 99999)
      throw Error("Die nächste Nummer muss zwischen 1 und 99999 liegen.");
    if (!db.Tags.empty()) {
      // The maximum starts from the first tag rather than from 0; for example, with tags up to 120
      // the next number must be at least 121.
      int64_t top = db.Tags.front().Num;
      for (const Tag& t : db.Tags) top = std::max(top, t.Num);
      if (s.NextNumber <= top)
        throw Error("Die nächste Nummer muss größer als die höchste vergebene sein (" + core::FormatTagID(top) +
                    ") – Nummern werden nie doppelt vergeben.");
    }
  }
  if (s.CodeMode != "prefix" && s.CodeMode != "url") throw Error("Unbekannter Code-Inhalt.");
  s.Prefix = base::ToUpper(clean(s.Prefix));
  if (s.Prefix.find_first_of("0123456789") != std::string::npos)
    throw Error("Das Präfix darf keine Ziffern enthalten, sonst ist die Tag-ID nicht eindeutig lesbar.");
  const geo::Rules& r = s.Rules;
  // Margin may be 0, while module size and both text heights have the lower bounds 0.2 and 0.8.
  if (r.MinModule < 0.2 || r.Margin < 0 || r.IDCap < 0.8 || r.LabelCap < 0.8)
    throw Error("Bitte sinnvolle Gravur-Grenzwerte angeben (Modul ≥ 0,2 mm, Schrift ≥ 0,8 mm).");
  db.Settings = std::move(s);
  db.normalize();
  return {};
}

OpResult opOwnerSave(DB& db, std::string_view raw) {
  Owner o = decodeOrRefuse<Owner>(raw);
  if (blank(o.Short)) throw Error("Bitte ein Kürzel angeben.");
  return upsert(db, db.Owners, "owner", std::move(o));
}

OpResult opOwnerDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  // Refused while any asset still names the owner.
  if (any(db.Assets, [id](const Asset& a) { return a.OwnerID == id; }))
    throw Error("Dieser Eigentümer hat noch Assets.");
  remove(db.Owners, id);
  return {};
}

OpResult opLabelSave(DB& db, std::string_view raw) {
  Label l = decodeOrRefuse<Label>(raw);
  // The name is uppercased before the duplicate test, so "abc" and "ABC" clash. The label's own ID
  // is skipped, so it can be saved again unchanged.
  l.Name = base::ToUpper(clean(l.Name));
  if (l.Name.empty()) throw Error("Bitte einen Namen angeben.");
  if (any(db.Labels, [&l](const Label& o) { return o.ID != l.ID && o.Name == l.Name; }))
    throw Error("Dieses Label gibt es schon.");
  return upsert(db, db.Labels, "label", std::move(l));
}

OpResult opLabelDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  // Any tag with this label blocks the deletion, whatever the tag's status.
  if (any(db.Tags, [id](const Tag& t) { return t.LabelID == id; }))
    throw Error("Es gibt gravierte Marken mit diesem Label – sperren statt löschen.");
  remove(db.Labels, id);
  return {};
}

OpResult opTemplateSave(DB& db, std::string_view raw) {
  Template t = decodeOrRefuse<Template>(raw);
  if (blank(t.Name)) throw Error("Bitte einen Namen angeben.");
  return upsert(db, db.Templates, "template", std::move(t));
}

OpResult opTemplateDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  if (any(db.Assets, [id](const Asset& a) { return a.TemplateID == id; }))
    throw Error("Diese Vorlage wird noch von Assets benutzt.");
  remove(db.Templates, id);
  return {};
}

OpResult opPersonSave(DB& db, std::string_view raw) {
  Person p = decodeOrRefuse<Person>(raw);
  if (blank(p.Name)) throw Error("Bitte einen Namen angeben.");
  return upsert(db, db.Persons, "person", std::move(p));
}

OpResult opPersonDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  // Any loan, returned or not, keeps the person from being deleted.
  if (any(db.Loans, [id](const Loan& l) { return l.PersonID == id; }))
    throw Error("Zu dieser Person gibt es Verleihvorgänge.");
  remove(db.Persons, id);
  return {};
}

OpResult opFilterSave(DB& db, std::string_view raw) {
  SavedFilter f = decodeOrRefuse<SavedFilter>(raw);
  if (blank(f.Name)) throw Error("Bitte einen Namen angeben.");
  return upsert(db, db.Filters, "filter", std::move(f));
}

OpResult opFilterDelete(DB& db, std::string_view raw) {
  remove(db.Filters, decodeIgnoring<idReq>(raw).ID);
  return {};
}

// The first failing check is thrown. Width and height must be above 2 and at most 300 mm, and the
// negated comparisons also refuse NaN.
void mustFormat(const TagFormat& f, double margin) {
  if (blank(f.Name)) throw Error("Bitte einen Namen angeben.");
  const geo::Format& g = f.Geo;
  if (!(g.W > 2 && g.W <= 300 && g.H > 2 && g.H <= 300))
    throw Error("Breite und Höhe bitte zwischen 2 und 300 mm angeben.");
  if (g.Shape != "free" && g.Shape != "oval" && g.Shape != "rect" && g.Shape != "circle" && g.Shape != "dogtag")
    throw Error("Unbekannte Form.");
  if (g.Shape == "free" && g.Free.size() < 3) throw Error("Die freie Kontur braucht mindestens drei Punkte.");
  for (const geo::Hole& h : g.Holes)
    if (!(h.D > 0)) throw Error("Bohrungen brauchen einen Durchmesser.");
  // A negative thickness would give pockets and pins of negative depth and height.
  if (!(g.Thick >= 0)) throw Error("Die Dicke darf nicht negativ sein.");
  // The geo checks return an empty string when the format passes and otherwise the text to show;
  // holes are checked against the engraving margin from the settings.
  if (std::string err = geo::FormatRangeError(g); !err.empty()) throw Error(err);
  if (std::string err = geo::FreeOutlineError(g); !err.empty()) throw Error(err);
  if (std::string err = geo::HoleError(g, margin); !err.empty()) throw Error(err);
}

// Every check, including the test build of a new default fixture, runs before upsert, so a refusal
// leaves neither a format nor a fixture behind.
OpResult opFormatSave(DB& db, std::string_view raw) {
  TagFormat f = decodeOrRefuse<TagFormat>(raw);
  mustFormat(f, db.Settings.Rules.Margin);
  const geo::Format& g = f.Geo;
  // An existing format is checked against the fixtures made for its stored geometry; a new format
  // has none yet.
  if (const TagFormat* old = f.ID != 0 ? db.Format(f.ID) : nullptr) refuseUnbuildableFixtures(db, *old, g);
  // A new format without a fixture gets its own, with a plate for its thickness; a format that
  // even this fixture cannot be built for is refused rather than stored with one that fails.
  bool wantsFixture = f.ID == 0 && f.FixtureID == 0;
  Fixture fx;
  if (wantsFixture) {
    if (std::string err = geo::ThickError(g); !err.empty()) throw Error(err);
    fx.Name = "Vorrichtung " + f.Name;
    fx.Geo = geo::DefaultFixtureFor(g);
    if (std::string err = geo::FixtureBuildError(fx.Geo, g); !err.empty()) throw unfitting(fx.Name, err);
  }
  // The fixture can be stored only once the format has its ID. The format is then looked up again
  // by that ID and pointed back at its new fixture.
  int64_t id = upsert(db, db.Formats, "format", std::move(f));
  if (wantsFixture) {
    fx.ID = db.next("fixture");
    fx.FormatID = id;
    db.Fixtures.push_back(std::move(fx));
    db.Format(id)->FixtureID = db.Fixtures.back().ID;
  }
  return id;
}

OpResult opFormatDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  if (any(db.Tags, [id](const Tag& t) { return t.FormatID == id; }))
    throw Error("Es gibt Marken in diesem Format – stattdessen archivieren.");
  remove(db.Formats, id);
  return {};
}

void mustFixture(const DB& db, const Fixture& fx) {
  // The range check always runs; the build check runs only when the fixture's format exists.
  if (std::string err = geo::FixtureRangeError(fx.Geo); !err.empty()) throw Error(err);
  if (const TagFormat* f = db.Format(fx.FormatID))
    if (std::string err = geo::FixtureBuildError(fx.Geo, f->Geo); !err.empty()) throw Error(err);
}

OpResult opFixtureSave(DB& db, std::string_view raw) {
  Fixture fx = decodeOrRefuse<Fixture>(raw);
  mustFixture(db, fx);
  int64_t formatID = fx.FormatID;
  int64_t id = upsert(db, db.Fixtures, "fixture", std::move(fx));
  // A format without a fixture adopts this one; a format that already has one keeps it.
  if (TagFormat* f = db.Format(formatID); f && f->FixtureID == 0) f->FixtureID = id;
  return id;
}

OpResult opFixtureDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  // Formats pointing at the fixture are unlinked first, so none keeps the removed ID.
  for (TagFormat& f : db.Formats)
    if (f.FixtureID == id) f.FixtureID = 0;
  remove(db.Fixtures, id);
  return {};
}

OpResult opLaserSave(DB& db, std::string_view raw) {
  return upsert(db, db.LaserParams, "laser", decodeOrRefuse<LaserParam>(raw));
}

OpResult opLaserDelete(DB& db, std::string_view raw) {
  remove(db.LaserParams, decodeIgnoring<idReq>(raw).ID);
  return {};
}

OpResult opLogoSave(DB& db, std::string_view raw) {
  Logo l = decodeOrRefuse<Logo>(raw);
  if (l.FileID.empty()) throw Error("Bitte eine SVG-Datei wählen.");
  return upsert(db, db.Logos, "logo", std::move(l));
}

OpResult opLogoDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  // Owners using the logo lose it, and the deletion is not blocked.
  for (Owner& o : db.Owners)
    if (o.LogoID == id) o.LogoID = 0;
  remove(db.Logos, id);
  return {};
}

}  // namespace zarvek::store
