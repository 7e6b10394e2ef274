/*
 * Turns stored tags and formats into geo plans and sheets for the exports. Rules and fixture come
 * from the format with fallbacks to the settings and the default fixture. A front is built from
 * code content, tag ID and label; a back from a logo picked by a fallback chain and read from the
 * store's files. buildSheet, testSheet and frameSheet lay plans on geo::Slots of the fixture, and
 * LogoCache keeps logo reads to one per ID within a request. tagPlan, buildSheet and designerPlan
 * work on the one DB value that s.Current() returns.
 */
#include "exchange/tagplan.h"

#include <algorithm>
#include <map>

#include "base/numfmt.h"
#include "core/tagid.h"
#include "geo/back.h"
#include "geo/fixture.h"
#include "geo/layout.h"
#include "store/store.h"

namespace zarvek::exchange {

geo::Rules rulesFor(const store::DB& db, const store::TagFormat& f) {
  geo::Rules r = db.Settings.Rules;
  if (f.MinModule > 0) r.MinModule = f.MinModule;
  return r;
}

geo::Fixture fixtureFor(const store::DB& db, const store::TagFormat& f) {
  // FixtureID 0 skips the search; a non-zero ID that names no record falls back to the default the
  // same way.
  if (f.FixtureID != 0)
    for (const store::Fixture& fx : db.Fixtures)
      if (fx.ID == f.FixtureID) return fx.Geo;
  return geo::DefaultFixture();
}

geo::Sheet fixtureSheet(const geo::Fixture& fx, std::string title) {
  geo::Sheet s;
  s.W = fx.WorkW;
  s.H = fx.WorkH;
  s.Title = std::move(title);
  return s;
}

std::string labelName(const store::DB& db, const store::Tag& t) {
  const store::Label* l = db.Label(t.LabelID);
  return l ? l->Name : "";
}

std::string codeFor(const store::DB& db, int64_t num) {
  const store::Settings& s = db.Settings;
  return core::CodeContent(s.CodeMode, s.Prefix, s.BaseURL, core::FormatTagID(num));
}

namespace {

// The attached SVG file id read as a logo, or why it is none.
geo::LogoResult readLogo(store::Store& s, std::string_view fileID) {
  store::FileMeta meta;
  std::string content;
  // A read failure goes into the result's err rather than being thrown, so the back can carry a
  // note saying why the logo is missing.
  if (store::Error err = s.ReadFile(fileID, meta, content)) return {{}, "Logo-Datei nicht lesbar: " + err.text};
  return geo::ParseLogo(content);
}

}  // namespace

std::optional<geo::Logo> parseLogo(store::Store& s, std::string_view fileID) {
  geo::LogoResult r = readLogo(s, fileID);
  if (!r.err.empty()) return std::nullopt;
  return std::move(r.logo);
}

int64_t logoIDFor(const store::DB& db, const store::Tag* t) {
  // A tag with no active assignment, or whose asset or owner is gone, falls through to the global
  // fallbacks below, just as a null t does.
  if (t) {
    if (t->LogoID != 0) return t->LogoID;
    if (const store::Assignment* as = db.ActiveAssignmentOfTag(t->Num))
      if (const store::Asset* a = db.Asset(as->AssetID))
        if (const store::Owner* o = db.Owner(a->OwnerID); o && o->LogoID != 0) return o->LogoID;
  }
  for (const store::Owner& o : db.Owners)
    if (o.LogoID != 0) return o.LogoID;
  // 0 only when no owner has a logo and there is no logo record at all.
  return db.Logos.empty() ? 0 : db.Logos.front().ID;
}

namespace {

// The logo record with this ID, read: the logo, or why there is none (empty for no record;
// a missing record gives no further candidate).
geo::LogoResult logoByID(store::Store& s, const store::DB& db, int64_t id) {
  // Both 0 and an unknown ID give an empty result with no err, so hasLogo is false and
  // NoteRefusedLogo adds no note.
  if (id == 0) return {};
  for (const store::Logo& l : db.Logos)
    if (l.ID == id) return readLogo(s, l.FileID);
  return {};
}

// Whether r holds a logo (else an error or nothing at all).
bool hasLogo(const geo::LogoResult& r) { return r.err.empty() && !(r.logo.Fills.empty() && r.logo.Lines.empty()); }

// The back of format f with the logo read in r, and, when r was refused, the note that says why.
geo::Plan backWith(const geo::LogoResult& r, const store::DB& db, const store::TagFormat& f) {
  // An unread or empty logo is passed as null, so BackPlan leaves the back bare; a note follows
  // only when err holds a text.
  geo::Plan p = geo::BackPlan(hasLogo(r) ? &r.logo : nullptr, rulesFor(db, f), f.Geo);
  geo::NoteRefusedLogo(p, f.Geo, r.err);
  return p;
}

// Logos read once per request: a sheet's tags mostly share one.
struct LogoCache {
  store::Store& s;
  const store::DB& db;
  std::map<int64_t, geo::LogoResult> byID;
  const geo::LogoResult& get(const store::Tag& t) {
    // Keyed by the resolved logo ID, so tags of different owners that share a logo read its file
    // once; failures and ID 0 are cached as well.
    int64_t id = logoIDFor(db, &t);
    auto it = byID.find(id);
    if (it == byID.end()) it = byID.emplace(id, logoByID(s, db, id)).first;
    return it->second;
  }
};

// One side of a stored tag of format f.
geo::Plan sidePlan(LogoCache& logos, const store::DB& db, const store::Tag& t, const store::TagFormat& f,
                   std::string_view side) {
  // Any side other than exactly "back" draws the front, with 0 as FrontPlan's module argument
  // where testSheet passes a test size.
  if (side == "back") return backWith(logos.get(t), db, f);
  return geo::FrontPlan(f.Geo, codeFor(db, t.Num), core::FormatTagID(t.Num), labelName(db, t), rulesFor(db, f), 0);
}

// The designer's back: the logo record logo_id, or with 0 the first record whose file parses.
geo::LogoResult designerLogo(store::Store& s, const store::DB& db, int64_t logoID) {
  // An explicit ID gets no fallback even when its file does not parse; only 0 scans the records in
  // order.
  if (logoID != 0) return logoByID(s, db, logoID);
  for (const store::Logo& l : db.Logos)
    if (geo::LogoResult r = readLogo(s, l.FileID); hasLogo(r)) return r;
  return {};
}

}  // namespace

std::optional<geo::Logo> logoFor(store::Store& s, const store::DB& db, const store::Tag* t) {
  geo::LogoResult r = logoByID(s, db, logoIDFor(db, t));
  if (!hasLogo(r)) return std::nullopt;
  return std::move(r.logo);
}

TagPlan tagPlan(store::Store& s, int64_t num, std::string_view side) {
  TagPlan out;
  // t and f point into this local copy, so it must outlive every use of them here.
  store::DB db = s.Current();
  const store::Tag* t = db.Tag(num);
  if (!t) {
    out.err = "Marke " + core::FormatTagID(num) + " nicht im Bestand";
    return out;
  }
  const store::TagFormat* f = db.Format(t->FormatID);
  if (!f) {
    out.err = "Format der Marke fehlt";
    return out;
  }
  LogoCache logos{s, db, {}};
  out.plan = sidePlan(logos, db, *t, *f, side);
  out.format = *f;
  return out;
}

std::string geometryError(const geo::Format& f, const geo::Fixture& fx) {
  // Format faults are reported before fixture faults, and only the first text is returned.
  std::string err = geo::FormatRangeError(f);
  return err.empty() ? geo::FixtureRangeError(fx) : err;
}

geo::Placed outlineAt(const geo::Format& f, geo::Pt at) {
  geo::Placed p;
  p.Plan.Outline = geo::Outline(f, 0);
  p.At = at;
  return p;
}

BuiltSheet buildSheet(store::Store& s, int64_t formatID, std::vector<int64_t> nums, std::string_view side) {
  BuiltSheet out;
  store::DB db = s.Current();
  const store::TagFormat* f = db.Format(formatID);
  if (!f) {
    out.err = "Format nicht gefunden";
    return out;
  }
  geo::Fixture fx = fixtureFor(db, *f);
  out.err = geometryError(f->Geo, fx);
  if (!out.err.empty()) return out;
  std::vector<geo::Pt> slots = geo::Slots(fx, f->Geo);
  if (slots.empty()) {
    out.err = "Auf dem Arbeitsfeld ist kein Platz für dieses Format – Vorrichtung prüfen.";
    return out;
  }
  out.sheet = fixtureSheet(fx, f->Name);
  // Sorting makes slot order follow tag number, and duplicates stay. Example: nums {7,3,7} with 2
  // slots places 3 and 7, and the second 7 finds no slot.
  std::sort(nums.begin(), nums.end());
  LogoCache logos{s, db, {}};
  size_t slot = 0;
  for (int64_t n : nums) {
    if (slot == slots.size()) break;
    const store::Tag* t = db.Tag(n);
    // A skipped number uses no slot, so later tags move up.
    if (!t || t->FormatID != f->ID) continue;
    out.sheet.Tags.push_back({sidePlan(logos, db, *t, *f, side), slots[slot++], ""});
  }
  // Every slot not taken gets an outline, so sheet.Tags plus empty always add up to slots.
  for (; slot < slots.size(); slot++) out.empty.push_back(outlineAt(f->Geo, slots[slot]));
  out.slots = int64_t(slots.size());
  return out;
}

FileBytes sheetBytes(const geo::Sheet& sheet, bool contour, std::string_view kind) {
  if (kind == "dxf") return {geo::DXF(sheet, contour), "application/dxf", "dxf"};
  return {geo::SVG(sheet, contour), "image/svg+xml", "svg"};
}

geo::Plan designerPlan(store::Store& s, const store::TagFormat& f, std::string_view side, std::string_view label,
                       int64_t logoID) {
  store::DB db = s.Current();
  geo::Rules rules = rulesFor(db, f);
  if (side == "back") return backWith(designerLogo(s, db, logoID), db, f);
  std::string text(label);
  // The preview shows the code of Settings.NextNumber; with no label given and no label records,
  // the label text stays empty.
  if (text.empty() && !db.Labels.empty()) text = db.Labels.front().Name;
  int64_t num = db.Settings.NextNumber;
  return geo::FrontPlan(f.Geo, codeFor(db, num), core::FormatTagID(num), text, rules, 0);
}

TestPattern testSheet(const store::DB& db, const store::TagFormat& f) {
  geo::Fixture fx = fixtureFor(db, f);
  std::vector<geo::Pt> slots = geo::Slots(fx, f.Geo);
  TestPattern out{fixtureSheet(fx, "Testmuster " + f.Name), ""};
  geo::Rules rules = rulesFor(db, f);
  std::vector<std::string> left;
  for (double module : db.Settings.TestModules) {
    // The slot index counts tags placed, not sizes tried, so a size left out frees its slot.
    // Example: sizes 0.3, 0.4, 0.5 with 0.3 not fitting put 0.4 on slot 0 as number 99999 and 0.5
    // on slot 1 as 99998. Sizes past the last slot are neither placed nor named in note.
    size_t i = out.sheet.Tags.size();
    if (i == slots.size()) break;
    int64_t num = 99999 - int64_t(i);
    // Two decimals with the decimal point swapped for a comma, matching the note's German wording.
    std::string label = base::FormatFixed(module, 2);
    for (char& c : label)
      if (c == '.') c = ',';
    geo::Plan plan = geo::FrontPlan(f.Geo, codeFor(db, num), core::FormatTagID(num), label, rules, module);
    if (geo::FitsUsable(plan, f.Geo)) out.sheet.Tags.push_back({std::move(plan), slots[i], ""});
    else left.push_back(label + " mm");
  }
  if (left.empty()) return out;
  out.note = "Nicht im Testmuster (Code oder Schrift passen nicht in die nutzbare Fläche der Marke): ";
  for (size_t k = 0; k < left.size(); k++)
    out.note += (k == 0 ? "" : k + 1 == left.size() ? " und " : ", ") + left[k];
  out.note += ".";
  return out;
}

geo::Sheet frameSheet(const store::DB& db, const store::TagFormat& f, bool all) {
  geo::Fixture fx = fixtureFor(db, f);
  std::vector<geo::Pt> slots = geo::Slots(fx, f.Geo);
  geo::Sheet sheet = fixtureSheet(fx, "Rahmen " + f.Name);
  // Without all, only the first slot is marked; with no slots nothing is.
  size_t marked = all ? slots.size() : std::min<size_t>(1, slots.size());
  for (size_t i = 0; i < marked; i++) {
    sheet.Tags.push_back(outlineAt(f.Geo, slots[i]));
    for (const geo::Hole& h : f.Geo.Holes) {
      geo::Pt c = geo::HoleCenter(f.Geo, h);
      // Hole centres are in format coordinates and are shifted by the slot position, the same
      // offset the outline gets through At.
      sheet.Marks.push_back({c.X + slots[i].X, c.Y + slots[i].Y});
    }
  }
  return sheet;
}

}  // namespace zarvek::exchange
