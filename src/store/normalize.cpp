// The seeded database and the repairs every loaded or saved database goes through.
#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "store/db.h"

namespace zarvek::store {

namespace {

// NewDB seeds these, and normalize puts them back whole whenever Rules.Margin is 0, other Rules
// fields included.
geo::Rules defaultRules() { return {0.5, 1.5, 2.5, 2.0}; }
std::vector<double> defaultTestModules() { return {0.5, 0.65, 0.8}; }

// Raises counter key to the highest ID of list; never lowers it, and adds no key for an
// empty list.
template <class L> void raise(DB& db, const char* key, const L& list) {
  if (list.empty()) return;
  int64_t top = list.front().ID;
  for (const auto& r : list) top = std::max(top, r.ID);
  auto it = db.Next.find(key);
  // A missing key counts as 0: IDs {3, 9, 5} against Next 7 lift it to 9 and against 12 leave it
  // alone, and IDs that are all at most 0 add no key.
  int64_t cur = it == db.Next.end() ? 0 : it->second;
  if (top > cur) db.Next[key] = top;
}

}  // namespace

// Each setting left at zero or empty gets the value NewDB seeds, so an explicit zero for
// WarrantyDays, SyncWarnDays or BadScanLimit cannot be kept; StartNumber, LoanGraceDays and the
// flags are not touched.
void DB::normalize() {
  // Next is always a map here: a missing one reads as empty.
  if (Schema == 0) Schema = 1;
  // A database without a DatasetID gets a new random one here.
  if (DatasetID.empty()) DatasetID = randomID();
  store::Settings& s = Settings;
  // Negative values are lifted too, not only 0.
  if (s.NextNumber < 1) s.NextNumber = 1;
  if (s.CodeMode.empty()) s.CodeMode = "prefix";
  if (s.Rules.Margin == 0) s.Rules = defaultRules();
  if (s.TestModules.empty()) s.TestModules = defaultTestModules();
  if (s.WarrantyDays == 0) s.WarrantyDays = 30;
  if (s.SyncWarnDays == 0) s.SyncWarnDays = 3;
  if (s.BadScanLimit == 0) s.BadScanLimit = 3;
  if (s.DateFormat.empty()) s.DateFormat = "de";
  if (s.Language.empty()) s.Language = "de";
  if (s.Currency.empty()) s.Currency = "EUR";
  if (s.DMS.Kind.empty()) s.DMS.Kind = "none";

  // These keys are the same as those NewDB passes to db.next for owners, labels, formats, fixtures
  // and templates, so each counter is checked against the list it numbers.
  raise(*this, "owner", Owners);
  raise(*this, "label", Labels);
  raise(*this, "format", Formats);
  raise(*this, "fixture", Fixtures);
  raise(*this, "logo", Logos);
  raise(*this, "template", Templates);
  raise(*this, "asset", Assets);
  raise(*this, "assignment", Assignments);
  raise(*this, "location", Locations);
  raise(*this, "event", Events);
  raise(*this, "doc", Docs);
  raise(*this, "person", Persons);
  raise(*this, "loan", Loans);
  raise(*this, "set", Sets);
  raise(*this, "packlist", Packlists);
  raise(*this, "packcheck", PackChecks);
  raise(*this, "inventory", Inventories);
  raise(*this, "task", Tasks);
  raise(*this, "rma", RMAs);
  raise(*this, "compat", Compat);
  raise(*this, "index", Indexes);
  raise(*this, "filter", Filters);
  raise(*this, "laser", LaserParams);

  // top starts at 0, so negative tag numbers never move the counter: NextNumber 5 with tags 3 and
  // 8 becomes 9, and with tags 2 and 4 it stays 5.
  if (!Tags.empty()) {
    int64_t top = 0;
    for (const auto& t : Tags) top = std::max(top, t.Num);
    // The highest possible number leaves nothing above it; the counter then stays at it
    // rather than wrapping around (the tag operations refuse numbers beyond their range).
    if (top >= s.NextNumber)
      s.NextNumber = top == std::numeric_limits<int64_t>::max() ? top : top + 1;
  }
  // Missing lists and maps are empty containers already; a saved filter's query keeps its
  // absence.
}

DB NewDB() {
  DB db;
  db.Schema = 1;
  db.DatasetID = randomID();
  db.Rev = 0;
  db.Changed = base::Now();

  store::Settings& s = db.Settings;
  s.NextNumber = 1;
  s.StartNumber = 1;
  s.CodeMode = "prefix";
  s.Prefix = "KRV";
  s.Rules = defaultRules();
  s.TestModules = defaultTestModules();
  s.WarrantyDays = 30;
  s.LoanGraceDays = 0;
  s.SyncWarnDays = 3;
  s.BadScanLimit = 3;
  s.Language = "de";
  s.DateFormat = "de";
  s.Currency = "EUR";
  s.DMS.Kind = "none";
  s.AutoIndex = false;
  s.DetectDrives = true;

  // Owners and labels take their IDs from db.next in the order they are pushed.
  db.Owners.push_back({db.next("owner"), "Privat", "Privat", 0, false});
  db.Owners.push_back({db.next("owner"), "AGS", "Ashgrove Services", 0, true});
  for (const char* name : {"WORK", "PRIVAT", "P.OFFICE"}) db.Labels.push_back({db.next("label"), name, false});

  TagFormat dog;
  dog.ID = db.next("format");
  dog.Name = "Dogtag 35×19,5";
  dog.Geo.Shape = "dogtag";
  dog.Geo.W = 19.5;
  dog.Geo.H = 35;
  dog.Geo.Sagitta = 3;
  dog.Geo.Thick = 1;
  dog.Geo.Holes = {{3, "top", 4, 0, 0}};
  dog.Geo.Orientation = "portrait";
  dog.Geo.BackLogo = true;
  dog.Material = "V2A";
  dog.Surface = "gebürstet";
  dog.Mount = "Schlüsselring";
  db.Formats.push_back(dog);

  TagFormat plate;
  plate.ID = db.next("format");
  plate.Name = "Plakette 26×13";
  plate.Geo.Shape = "rect";
  plate.Geo.W = 26;
  plate.Geo.H = 13;
  plate.Geo.Radius = 1;
  plate.Geo.Thick = 1;
  plate.Geo.Orientation = "landscape";
  plate.Material = "V2A";
  plate.Surface = "gebürstet";
  plate.Mount = "Kleben";
  plate.Supplier = "Schibo";
  plate.ArticleNo = "Nr. 23";
  db.Formats.push_back(plate);

  // Each seeded format gets its own fixture, linked both ways through the fixture's FormatID and
  // the format's FixtureID; f is a reference, so the link lands in db.Formats.
  for (TagFormat& f : db.Formats) {
    store::Fixture fx;
    fx.ID = db.next("fixture");
    fx.Name = "Vorrichtung " + f.Name;
    fx.FormatID = f.ID;
    fx.Geo = geo::DefaultFixture();
    db.Fixtures.push_back(fx);
    f.FixtureID = fx.ID;
  }

  struct Seed {
    const char* name;
    std::vector<std::string> fields;
    bool drive;
  };
  // Only the USB-Stick and SSD entries set drive to true.
  const Seed templates[] = {
      {"Laptop", {"macs", "firmware", "license_key", "pw_ref"}, false},
      {"USB-Stick", {"capacity", "encrypted", "purpose", "wipe"}, true},
      {"SSD / Festplatte", {"capacity", "encrypted", "purpose", "wipe", "firmware"}, true},
      {"Handy / Tablet", {"imei", "firmware", "pw_ref", "capacity", "wipe"}, false},
      {"Netzwerkgerät", {"macs", "firmware", "pw_ref"}, false},
      {"Netzteil / Ladegerät", {}, false},
      {"Zubehör", {}, false},
      {"Werkzeug", {}, false},
      {"Software / Lizenz", {"license_key", "pw_ref"}, false},
  };
  // Templates are numbered in table order from the "template" counter.
  for (const Seed& t : templates) db.Templates.push_back({db.next("template"), t.name, t.fields, t.drive});

  // Every setting above is already non-zero and Tags is empty, so normalize here only checks the
  // counters against the seeded lists.
  db.normalize();
  return db;
}

}  // namespace zarvek::store
