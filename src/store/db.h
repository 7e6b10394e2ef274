// The database document: every record kind of a data folder, in the field order and under the
// keys of the stored JSON, and the lookups and helpers that the operations share.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.h"
#include "geo/geometry.h"
#include "store/op.h"

namespace zarvek::store {

using base::json::omitempty;
using StrMap = std::map<std::string, std::string>;

struct DMS {
  std::string Kind;  // "none" when no system is linked
  std::string BaseURL, Token, LinkTemplate, InfoTemplate, FileTemplate;
};
template <class V> void fields(V& v, DMS& d) {
  v("kind", d.Kind);
  v("base_url", d.BaseURL);
  v("token", d.Token);
  v("link_template", d.LinkTemplate);
  v("info_template", d.InfoTemplate);
  v("file_template", d.FileTemplate);
}

struct Settings {
  int64_t NextNumber = 0, StartNumber = 0;
  std::string CodeMode, Prefix, BaseURL;
  geo::Rules Rules;
  std::vector<double> TestModules;
  int64_t WarrantyDays = 0, LoanGraceDays = 0, SyncWarnDays = 0, BadScanLimit = 0;
  std::string Language, DateFormat, Currency;
  store::DMS DMS;
  bool AutoIndex = false, DetectDrives = false;
};
template <class V> void fields(V& v, Settings& s) {
  v("next_number", s.NextNumber);
  v("start_number", s.StartNumber);
  v("code_mode", s.CodeMode);
  v("prefix", s.Prefix);
  v("base_url", s.BaseURL);
  v("rules", s.Rules);
  v("test_modules", s.TestModules);
  v("warranty_days", s.WarrantyDays);
  v("loan_grace_days", s.LoanGraceDays);
  v("sync_warn_days", s.SyncWarnDays);
  v("bad_scan_limit", s.BadScanLimit);
  v("language", s.Language);
  v("date_format", s.DateFormat);
  v("currency", s.Currency);
  v("dms", s.DMS);
  v("auto_index", s.AutoIndex);
  v("detect_drives", s.DetectDrives);
}

struct Owner {
  int64_t ID = 0;
  std::string Short, Name;
  int64_t LogoID = 0;
  bool Business = false;
};
template <class V> void fields(V& v, Owner& r) {
  v("id", r.ID);
  v("short", r.Short);
  v("name", r.Name);
  v("logo_id", r.LogoID);
  v("business", r.Business);
}

struct Label {
  int64_t ID = 0;
  std::string Name;
  bool Locked = false;
};
template <class V> void fields(V& v, Label& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("locked", r.Locked);
}

struct TagFormat {
  int64_t ID = 0;
  std::string Name;
  geo::Format Geo;
  std::string Material, Surface, Mount, Supplier, ArticleNo, Link;
  int64_t Blanks = 0, BlanksMin = 0;
  std::string PhotoID;
  std::optional<geo::Rect> PhotoRect;
  int64_t FixtureID = 0;
  bool Archived = false;
  double MinModule = 0;
};
template <class V> void fields(V& v, TagFormat& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("geo", r.Geo);
  v("material", r.Material);
  v("surface", r.Surface);
  v("mount", r.Mount);
  v("supplier", r.Supplier);
  v("article_no", r.ArticleNo);
  v("link", r.Link);
  v("blanks", r.Blanks);
  v("blanks_min", r.BlanksMin);
  v("photo_id", r.PhotoID);
  v("photo_rect", r.PhotoRect, omitempty);
  v("fixture_id", r.FixtureID);
  v("archived", r.Archived);
  v("min_module", r.MinModule);
}

struct Logo {
  int64_t ID = 0;
  std::string Name, FileID;
};
template <class V> void fields(V& v, Logo& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("file_id", r.FileID);
}

struct Template {
  int64_t ID = 0;
  std::string Name;
  std::vector<std::string> Fields;
  bool Drive = false;
};
template <class V> void fields(V& v, Template& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("fields", r.Fields);
  v("drive", r.Drive);
}

struct Tag {
  int64_t Num = 0, LabelID = 0, FormatID = 0;
  std::string Status, Created, EngravedAt;
  int64_t Reuse = 0, BadScans = 0;
  bool NeedRemove = false, NeedWipe = false;
  std::string Note, LostReason;
  int64_t LogoID = 0;
};
template <class V> void fields(V& v, Tag& r) {
  v("num", r.Num);
  v("label_id", r.LabelID);
  v("format_id", r.FormatID);
  v("status", r.Status);
  v("created", r.Created);
  v("engraved_at", r.EngravedAt);
  v("reuse", r.Reuse);
  v("bad_scans", r.BadScans);
  v("need_remove", r.NeedRemove);
  v("need_wipe", r.NeedWipe);
  v("note", r.Note);
  v("lost_reason", r.LostReason);
  v("logo_id", r.LogoID);
}

struct Asset {
  int64_t ID = 0, TemplateID = 0;
  std::string Name, Maker, Model, Serial, PurchaseDate;
  double Price = 0;
  std::string Dealer, WarrantyEnd;
  int64_t OwnerID = 0, LocationID = 0, ParentID = 0;
  std::string Status, StatusDate, Notes;
  std::vector<std::string> Photos, MACs;
  std::string IMEI, Firmware, LicenseKey, PWRef, Capacity;
  bool Encrypted = false;
  std::string Purpose, LastWipe, WipeMethod;
  double UsefulLife = 0;
  std::string DriveSerial;
  StrMap Extra;
  std::string Created, Updated;
  int64_t ReplacedBy = 0, Replaces = 0;
};
template <class V> void fields(V& v, Asset& r) {
  v("id", r.ID);
  v("template_id", r.TemplateID);
  v("name", r.Name);
  v("maker", r.Maker);
  v("model", r.Model);
  v("serial", r.Serial);
  v("purchase_date", r.PurchaseDate);
  v("price", r.Price);
  v("dealer", r.Dealer);
  v("warranty_end", r.WarrantyEnd);
  v("owner_id", r.OwnerID);
  v("location_id", r.LocationID);
  v("parent_id", r.ParentID);
  v("status", r.Status);
  v("status_date", r.StatusDate);
  v("notes", r.Notes);
  v("photos", r.Photos);
  v("macs", r.MACs);
  v("imei", r.IMEI);
  v("firmware", r.Firmware);
  v("license_key", r.LicenseKey);
  v("pw_ref", r.PWRef);
  v("capacity", r.Capacity);
  v("encrypted", r.Encrypted);
  v("purpose", r.Purpose);
  v("last_wipe", r.LastWipe);
  v("wipe_method", r.WipeMethod);
  v("useful_life", r.UsefulLife);
  v("drive_serial", r.DriveSerial);
  v("extra", r.Extra);
  v("created", r.Created);
  v("updated", r.Updated);
  v("replaced_by", r.ReplacedBy);
  v("replaces", r.Replaces);
}

struct Assignment {
  int64_t ID = 0, TagNum = 0, AssetID = 0;
  std::string From, To, EndReason;
};
template <class V> void fields(V& v, Assignment& r) {
  v("id", r.ID);
  v("tag", r.TagNum);
  v("asset_id", r.AssetID);
  v("from", r.From);
  v("to", r.To);
  v("end_reason", r.EndReason);
}

struct Location {
  int64_t ID = 0;
  std::string Name;
  int64_t ParentID = 0;
  bool Container = false;
  int64_t AssetID = 0;
  std::string Note;
};
template <class V> void fields(V& v, Location& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("parent_id", r.ParentID);
  v("container", r.Container);
  v("asset_id", r.AssetID);
  v("note", r.Note);
}

struct Event {
  int64_t ID = 0, AssetID = 0;
  std::string Date, Kind, Text;
  double Cost = 0;
  int64_t DocID = 0;
  std::string Created;
  int64_t Corrects = 0, Corrected = 0;
};
template <class V> void fields(V& v, Event& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("date", r.Date);
  v("kind", r.Kind);
  v("text", r.Text);
  v("cost", r.Cost);
  v("doc_id", r.DocID);
  v("created", r.Created);
  v("corrects", r.Corrects);
  v("corrected", r.Corrected);
}

struct DocRef {
  int64_t ID = 0, AssetID = 0;
  std::string Kind, DMSID, Link, Title, Date, FileID, SHA256, Checked;
  bool Missing = false;
};
template <class V> void fields(V& v, DocRef& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("kind", r.Kind);
  v("dms_id", r.DMSID);
  v("link", r.Link);
  v("title", r.Title);
  v("date", r.Date);
  v("file_id", r.FileID);
  v("sha256", r.SHA256);
  v("checked", r.Checked);
  v("missing", r.Missing);
}

struct Person {
  int64_t ID = 0;
  std::string Name, Contact, Note;
};
template <class V> void fields(V& v, Person& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("contact", r.Contact);
  v("note", r.Note);
}

struct Loan {
  int64_t ID = 0, AssetID = 0, PersonID = 0;
  std::string From, Due, Returned, Note;
};
template <class V> void fields(V& v, Loan& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("person_id", r.PersonID);
  v("from", r.From);
  v("due", r.Due);
  v("returned", r.Returned);
  v("note", r.Note);
}

struct Set {
  int64_t ID = 0;
  std::string Name;
  std::vector<int64_t> AssetIDs;
  std::string Note;
};
template <class V> void fields(V& v, Set& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("asset_ids", r.AssetIDs);
  v("note", r.Note);
}

struct Packlist {
  int64_t ID = 0;
  std::string Name;
  std::vector<int64_t> AssetIDs, SetIDs;
  std::string Note;
};
template <class V> void fields(V& v, Packlist& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("asset_ids", r.AssetIDs);
  v("set_ids", r.SetIDs);
  v("note", r.Note);
}

struct PackCheck {
  int64_t ID = 0, PacklistID = 0;
  std::string Phase, At;
  std::vector<int64_t> Found, Missing, Extra;
};
template <class V> void fields(V& v, PackCheck& r) {
  v("id", r.ID);
  v("packlist_id", r.PacklistID);
  v("phase", r.Phase);
  v("at", r.At);
  v("found", r.Found);
  v("missing", r.Missing);
  v("extra", r.Extra);
}

struct Inventory {
  int64_t ID = 0, LocationID = 0;
  std::string Started, Finished;
  std::vector<int64_t> Found, Missing, Unexpected, Wrong, Unknown;
  std::string Note;
  // Where the database had each listed asset (ID as decimal text) when the stock-taking was
  // saved, before it moved any: the record's expected places. Set by the operation.
  std::map<std::string, int64_t> Places;
};
template <class V> void fields(V& v, Inventory& r) {
  v("id", r.ID);
  v("location_id", r.LocationID);
  v("started", r.Started);
  v("finished", r.Finished);
  v("found", r.Found);
  v("missing", r.Missing);
  v("unexpected", r.Unexpected);
  v("wrong", r.Wrong);
  v("unknown", r.Unknown);
  v("note", r.Note);
  v("places", r.Places);
}

struct Task {
  int64_t ID = 0, AssetID = 0;
  std::string Title;
  int64_t Months = 0;
  std::string LastDone, Note;
};
template <class V> void fields(V& v, Task& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("title", r.Title);
  v("months", r.Months);
  v("last_done", r.LastDone);
  v("note", r.Note);
}

struct RMA {
  int64_t ID = 0, AssetID = 0;
  std::string Vendor, Ref, Sent, Status, Returned;
  int64_t Replacement = 0;
  std::string Note;
};
template <class V> void fields(V& v, RMA& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("vendor", r.Vendor);
  v("ref", r.Ref);
  v("sent", r.Sent);
  v("status", r.Status);
  v("returned", r.Returned);
  v("replacement", r.Replacement);
  v("note", r.Note);
}

struct Compat {
  int64_t ID = 0, AssetID = 0;
  std::string Kind, Text, Link;
  int64_t LinkedID = 0;
  double Cost = 0;
};
template <class V> void fields(V& v, Compat& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("kind", r.Kind);
  v("text", r.Text);
  v("link", r.Link);
  v("linked_id", r.LinkedID);
  v("cost", r.Cost);
}

struct Health {
  int64_t AssetID = 0;
  std::string At, Status;
  StrMap Values;
  std::string Note;
};
template <class V> void fields(V& v, Health& r) {
  v("asset_id", r.AssetID);
  v("at", r.At);
  v("status", r.Status);
  v("values", r.Values);
  v("note", r.Note);
}

struct DriveIndex {
  int64_t ID = 0, AssetID = 0;
  std::string At, FileID;
  int64_t Count = 0, Bytes = 0;
  std::string Mount;
};
template <class V> void fields(V& v, DriveIndex& r) {
  v("id", r.ID);
  v("asset_id", r.AssetID);
  v("at", r.At);
  v("file_id", r.FileID);
  v("count", r.Count);
  v("bytes", r.Bytes);
  v("mount", r.Mount);
}

// Query stays absent (written null) until something is put in it.
struct SavedFilter {
  int64_t ID = 0;
  std::string Name;
  std::optional<StrMap> Query;
};
template <class V> void fields(V& v, SavedFilter& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("query", r.Query);
}

struct FileMeta {
  std::string ID, Name, Mime;
  int64_t Size = 0;
  std::string Added;
};
template <class V> void fields(V& v, FileMeta& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("mime", r.Mime);
  v("size", r.Size);
  v("added", r.Added);
}

struct LaserParam {
  int64_t ID = 0, FormatID = 0;
  std::string Material;
  double Power = 0, Speed = 0, Freq = 0;
  int64_t Passes = 0;
  std::string Note, PhotoID;
  bool Proven = false;
};
template <class V> void fields(V& v, LaserParam& r) {
  v("id", r.ID);
  v("format_id", r.FormatID);
  v("material", r.Material);
  v("power", r.Power);
  v("speed", r.Speed);
  v("freq", r.Freq);
  v("passes", r.Passes);
  v("note", r.Note);
  v("photo_id", r.PhotoID);
  v("proven", r.Proven);
}

struct Fixture {
  int64_t ID = 0;
  std::string Name;
  int64_t FormatID = 0;
  geo::Fixture Geo;
};
template <class V> void fields(V& v, Fixture& r) {
  v("id", r.ID);
  v("name", r.Name);
  v("format_id", r.FormatID);
  v("geo", r.Geo);
}

struct Lookups;

// Lookups by key that a long request (an import of many rows) makes fast: while one is open
// on a database, its changeable lookups of assets, tags and open assignments go through
// indexes built on first use and grown as the lists grow. Meanwhile records' keys (`id`,
// `num`, an assignment's `tag` and `asset_id`) must not change in place and nothing may be
// removed from those lists, which no operation does. Not copied with the database.
struct IndexedLookups {
  explicit IndexedLookups(struct DB& db);
  ~IndexedLookups();
  IndexedLookups(const IndexedLookups&) = delete;
  IndexedLookups& operator=(const IndexedLookups&) = delete;
  struct DB& db;
  std::unique_ptr<Lookups> ix;
};

// The first open assignment of every asset and of every tag, gathered in one pass over a
// database that does not change meanwhile, for a request that asks for many (exports,
// reports): the same answers as ActiveAssignmentOfAsset and ActiveAssignmentOfTag.
struct OpenAssignments {
  explicit OpenAssignments(const struct DB& db);
  const struct Assignment* ofAsset(int64_t assetID) const;
  const struct Assignment* ofTag(int64_t num) const;
  std::unordered_map<int64_t, const struct Assignment*> byAsset, byTag;
};

// The whole database. Lookups give a pointer into the document (a change through it changes
// the document; it dies with the next append to that list) or nullptr.
struct DB {
  int64_t Schema = 0;
  std::string DatasetID;
  int64_t Rev = 0;
  std::string Changed;
  std::map<std::string, int64_t> Next;
  store::Settings Settings;
  std::vector<store::Owner> Owners;
  std::vector<store::Label> Labels;
  std::vector<TagFormat> Formats;
  std::vector<store::Logo> Logos;
  std::vector<store::Template> Templates;
  std::vector<store::Tag> Tags;
  std::vector<store::Asset> Assets;
  std::vector<Assignment> Assignments;
  std::vector<store::Location> Locations;
  std::vector<store::Event> Events;
  std::vector<DocRef> Docs;
  std::vector<Person> Persons;
  std::vector<Loan> Loans;
  std::vector<store::Set> Sets;
  std::vector<Packlist> Packlists;
  std::vector<PackCheck> PackChecks;
  std::vector<Inventory> Inventories;
  std::vector<Task> Tasks;
  std::vector<RMA> RMAs;
  std::vector<store::Compat> Compat;
  std::vector<store::Health> Health;
  std::vector<DriveIndex> Indexes;
  std::vector<SavedFilter> Filters;
  std::vector<FileMeta> Files;
  std::vector<LaserParam> LaserParams;
  std::vector<store::Fixture> Fixtures;
  std::vector<int64_t> Recent;

  // The open IndexedLookups, if any; a copy of the database starts without.
  struct LookupSlot {
    Lookups* ix = nullptr;
    LookupSlot() = default;
    LookupSlot(const LookupSlot&) {}
    LookupSlot& operator=(const LookupSlot&) { return *this; }
  } lookups;

  // Defined in db.cpp: copying the whole document is code for every record kind, which would
  // otherwise be generated again in every file that copies a database.
  DB();
  DB(const DB&);
  DB(DB&&) noexcept;
  DB& operator=(const DB&);
  DB& operator=(DB&&) noexcept;
  ~DB();

  store::Asset* Asset(int64_t id);
  const store::Asset* Asset(int64_t id) const;
  store::Owner* Owner(int64_t id);
  const store::Owner* Owner(int64_t id) const;
  store::Tag* Tag(int64_t num);
  const store::Tag* Tag(int64_t num) const;
  TagFormat* Format(int64_t id);
  const TagFormat* Format(int64_t id) const;
  TagFormat* formatByID(int64_t id) { return Format(id); }
  const TagFormat* formatByID(int64_t id) const { return Format(id); }
  store::Label* Label(int64_t id);
  const store::Label* Label(int64_t id) const;
  store::Location* Location(int64_t id);
  const store::Location* Location(int64_t id) const;
  store::Template* Template(int64_t id);
  const store::Template* Template(int64_t id) const;
  // The first assignment of the asset (of the tag) that is still open (empty `to`).
  Assignment* ActiveAssignmentOfAsset(int64_t assetID);
  const Assignment* ActiveAssignmentOfAsset(int64_t assetID) const;
  Assignment* ActiveAssignmentOfTag(int64_t num);
  const Assignment* ActiveAssignmentOfTag(int64_t num) const;
  // The tag number of the asset's open assignment, 0 when it has none.
  int64_t TagOfAsset(int64_t assetID) const;

  // Raises the counter of kind key (absent reads as 0) and returns the new value. Throws an
  // Error (code Overflow) instead of wrapping around.
  int64_t next(const std::string& key);
  // Fills defaults and repairs counters and lists in place; idempotent.
  void normalize();
  // Moves the asset to the front of `recent` (at most 30 entries) and stamps its `updated`.
  void touch(int64_t assetID);
  // Appends a journal entry of today for the asset and returns it (valid until the next
  // append to `events`).
  store::Event& event(int64_t assetID, const std::string& kind, const std::string& text);

  // Runs the named change operation on this database with the request's raw JSON data and
  // returns its result; throws Error with the German text when the name is unknown or the
  // operation refuses (the database may then be partly changed: the caller restores it).
  OpResult Apply(std::string_view name, std::string_view raw);
};
template <class V> void fields(V& v, DB& d) {
  v("schema", d.Schema);
  v("dataset_id", d.DatasetID);
  v("rev", d.Rev);
  v("changed", d.Changed);
  v("next", d.Next);
  v("settings", d.Settings);
  v("owners", d.Owners);
  v("labels", d.Labels);
  v("formats", d.Formats);
  v("logos", d.Logos);
  v("templates", d.Templates);
  v("tags", d.Tags);
  v("assets", d.Assets);
  v("assignments", d.Assignments);
  v("locations", d.Locations);
  v("events", d.Events);
  v("docs", d.Docs);
  v("persons", d.Persons);
  v("loans", d.Loans);
  v("sets", d.Sets);
  v("packlists", d.Packlists);
  v("pack_checks", d.PackChecks);
  v("inventories", d.Inventories);
  v("tasks", d.Tasks);
  v("rmas", d.RMAs);
  v("compat", d.Compat);
  v("health", d.Health);
  v("indexes", d.Indexes);
  v("filters", d.Filters);
  v("files", d.Files);
  v("laser_params", d.LaserParams);
  v("fixtures", d.Fixtures);
  v("recent", d.Recent);
}

// The asset statuses with their display labels, in the order the UI lists them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 9> StatusLabels{{
    {"aktiv", "Aktiv"},
    {"verliehen", "Verliehen"},
    {"reparatur", "In Reparatur"},
    {"defekt", "Defekt"},
    {"ausgemustert", "Ausgemustert"},
    {"verschrottet", "Verschrottet"},
    {"verkauft", "Verkauft / verschenkt"},
    {"verloren", "Verloren / gestohlen"},
    {"ersetzt", "Ersetzt"},
}};

// The label of an asset status, "" for an unknown one.
std::string_view StatusLabel(std::string_view status);

// Whether an asset with this status counts as written off.
bool WrittenOff(std::string_view status);

// A new database with the seeded settings, owners, labels, formats, fixtures and templates,
// already normalised; not saved.
DB NewDB();

// Whether a date field is acceptable: empty, or a YYYY-MM-DD date that exists in the calendar
// (a date the browser's date field can show; "2024-02-31" would be shown empty and lost).
bool validDate(std::string_view s);

// A new data set identity: 32 lower-case hexadecimal digits from 16 random bytes. Throws an
// Error when the system's random source fails.
std::string randomID();

// The asset number text, "A-" and the ID in at least five digits.
std::string AssetNumber(int64_t id);

// The names of a location and its ancestors from the topmost reached one down to it, joined by
// sep; at most the 50 levels nearest to the location, so that a cycle of parents ends. "" for 0
// or an unknown location.
std::string locationPath(const DB& db, int64_t id, std::string_view sep);

// The location path as reports and exported tables print it: the names joined by " › ".
inline std::string placePath(const DB& db, int64_t id) { return locationPath(db, id, " › "); }

// The database as compact JSON (replies, snapshots) and as the file form (one blank per
// level). sizeHint (the length of an earlier text) saves the regrowing of a large text.
// Throw base::json::UnsupportedValue for a non-finite number.
std::string CompactJSON(const DB& db, size_t sizeHint = 0);
std::string FileJSON(const DB& db, size_t sizeHint = 0);
// CompactJSON in memory of its own, which is never filled beforehand and is handed on as it is.
base::json::Text CompactText(const DB& db, size_t sizeHint = 0);

}  // namespace zarvek::store
