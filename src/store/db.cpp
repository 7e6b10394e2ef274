/*
 * Finds records in the DB's lists and maintains its counters, recent list and events. Lookups by
 * ID or key scan the list, except the non-const Asset, Tag and ActiveAssignment methods, which use
 * the index of an IndexedLookups while one is registered in db.lookups.ix; the const overloads
 * always scan. OpenAssignments is a separate snapshot of the open assignments. The remaining
 * functions turn records into text: asset numbers, location paths and JSON.
 */
#include "store/db.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/clock.h"
#include "base/crypto.h"
#include "store/error.h"

namespace zarvek::store {

DB::DB() = default;
DB::DB(const DB&) = default;
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(const DB&) = default;
DB& DB::operator=(DB&&) noexcept = default;
DB::~DB() = default;

namespace {

// A linear scan that returns the first match. The cast gives the null result the same pointer type
// as &list[0], so const and non-const lists each deduce a single return type.
template <class L, class F> auto* findIn(L& list, F match) {
  for (auto& r : list)
    if (match(r)) return &r;
  return static_cast<decltype(&list[0])>(nullptr);
}

template <class L> auto* byID(L& list, int64_t id) {
  return findIn(list, [id](const auto& r) { return r.ID == id; });
}

}  // namespace

// The indexes of an IndexedLookups. Each follows its list as it grows; a list that shrank or
// moved in memory is indexed again from the start, and an entry whose record no longer has
// its key sends the index back to the start as well.
struct Lookups {
  // data and built record which list buffer, and how many of its leading records, are indexed; at
  // maps a key to the position of its first record.
  struct First {
    const void* data = nullptr;
    size_t built = 0;
    std::unordered_map<int64_t, size_t> at;
  };
  // Holds the positions of every record for each key, in list order.
  struct All {
    const void* data = nullptr;
    size_t built = 0;
    std::unordered_map<int64_t, std::vector<size_t>> at;
  };
  First assets, tags;
  All byAsset, byTag;
};

namespace {

template <class L, class K> void follow(Lookups::First& ix, L& list, K key) {
  // A moved buffer, or a list shorter than what was indexed, restarts the index; otherwise only
  // records appended since the last call are added.
  if (ix.data != static_cast<const void*>(list.data()) || ix.built > list.size()) {
    ix.at.clear();
    ix.built = 0;
    ix.data = list.data();
  }
  // emplace keeps an existing entry, so a duplicate key still points at its first record.
  for (; ix.built < list.size(); ix.built++) ix.at.emplace(key(list[ix.built]), ix.built);
}

// The first record of list whose key is k, through ix.
template <class L, class K> auto* firstBy(Lookups::First& ix, L& list, K key, int64_t k) {
  // At most two rounds. If the indexed record no longer has key k, data is cleared so the second
  // round reindexes from the start; a key absent from the index returns null.
  for (int round = 0; round < 2; round++) {
    follow(ix, list, key);
    auto it = ix.at.find(k);
    if (it == ix.at.end()) break;
    if (key(list[it->second]) == k) return &list[it->second];
    ix.data = nullptr;  // stale: index again
  }
  return static_cast<decltype(&list[0])>(nullptr);
}

// The first open assignment among those whose key is k, through ix.
template <class K> Assignment* openBy(Lookups::All& ix, std::vector<Assignment>& list, K key, int64_t k) {
  for (int round = 0; round < 2; round++) {
    if (ix.data != static_cast<const void*>(list.data()) || ix.built > list.size()) {
      ix.at.clear();
      ix.built = 0;
      ix.data = list.data();
    }
    for (; ix.built < list.size(); ix.built++) ix.at[key(list[ix.built])].push_back(ix.built);
    auto it = ix.at.find(k);
    if (it == ix.at.end()) return nullptr;
    bool stale = false;
    // Positions run in list order, so the first record with an empty To is returned. A position
    // whose record now has another key marks the index stale and triggers one rebuild.
    for (size_t i : it->second) {
      if (key(list[i]) != k) {
        stale = true;
        break;
      }
      if (list[i].To.empty()) return &list[i];
    }
    if (!stale) return nullptr;
    ix.data = nullptr;
  }
  return nullptr;
}

// Key getters passed to the index templates.
int64_t idOf(const Asset& a) { return a.ID; }
int64_t numOf(const Tag& t) { return t.Num; }
int64_t assetOf(const Assignment& a) { return a.AssetID; }
int64_t tagOf(const Assignment& a) { return a.TagNum; }

}  // namespace

OpenAssignments::OpenAssignments(const struct DB& db) {
  for (const Assignment& a : db.Assignments) {
    if (!a.To.empty()) continue;
    byAsset.emplace(a.AssetID, &a);  // the first one counts
    byTag.emplace(a.TagNum, &a);
  }
}

const Assignment* OpenAssignments::ofAsset(int64_t assetID) const {
  auto it = byAsset.find(assetID);
  return it == byAsset.end() ? nullptr : it->second;
}

const Assignment* OpenAssignments::ofTag(int64_t num) const {
  auto it = byTag.find(num);
  return it == byTag.end() ? nullptr : it->second;
}

IndexedLookups::IndexedLookups(struct DB& d) : db(d), ix(std::make_unique<Lookups>()) {
  // The index is registered only when none is registered yet, so a nested IndexedLookups leaves
  // the outer one in use; the destructor unregisters only its own.
  if (!db.lookups.ix) db.lookups.ix = ix.get();
}
IndexedLookups::~IndexedLookups() {
  if (db.lookups.ix == ix.get()) db.lookups.ix = nullptr;
}

store::Asset* DB::Asset(int64_t id) {
  if (lookups.ix) return firstBy(lookups.ix->assets, Assets, idOf, id);
  return byID(Assets, id);
}
const store::Asset* DB::Asset(int64_t id) const { return byID(Assets, id); }
store::Owner* DB::Owner(int64_t id) { return byID(Owners, id); }
const store::Owner* DB::Owner(int64_t id) const { return byID(Owners, id); }
TagFormat* DB::Format(int64_t id) { return byID(Formats, id); }
const TagFormat* DB::Format(int64_t id) const { return byID(Formats, id); }
store::Label* DB::Label(int64_t id) { return byID(Labels, id); }
const store::Label* DB::Label(int64_t id) const { return byID(Labels, id); }
store::Location* DB::Location(int64_t id) { return byID(Locations, id); }
const store::Location* DB::Location(int64_t id) const { return byID(Locations, id); }
store::Template* DB::Template(int64_t id) { return byID(Templates, id); }
const store::Template* DB::Template(int64_t id) const { return byID(Templates, id); }

store::Tag* DB::Tag(int64_t num) {
  if (lookups.ix) return firstBy(lookups.ix->tags, Tags, numOf, num);
  return findIn(Tags, [num](const store::Tag& t) { return t.Num == num; });
}
const store::Tag* DB::Tag(int64_t num) const {
  return findIn(Tags, [num](const store::Tag& t) { return t.Num == num; });
}

Assignment* DB::ActiveAssignmentOfAsset(int64_t assetID) {
  if (lookups.ix) return openBy(lookups.ix->byAsset, Assignments, assetOf, assetID);
  return findIn(Assignments, [assetID](const Assignment& a) { return a.AssetID == assetID && a.To.empty(); });
}
const Assignment* DB::ActiveAssignmentOfAsset(int64_t assetID) const {
  return findIn(Assignments, [assetID](const Assignment& a) { return a.AssetID == assetID && a.To.empty(); });
}
Assignment* DB::ActiveAssignmentOfTag(int64_t num) {
  if (lookups.ix) return openBy(lookups.ix->byTag, Assignments, tagOf, num);
  return findIn(Assignments, [num](const Assignment& a) { return a.TagNum == num && a.To.empty(); });
}
const Assignment* DB::ActiveAssignmentOfTag(int64_t num) const {
  return findIn(Assignments, [num](const Assignment& a) { return a.TagNum == num && a.To.empty(); });
}

int64_t DB::TagOfAsset(int64_t assetID) const {
  const Assignment* a = ActiveAssignmentOfAsset(assetID);
  return a ? a->TagNum : 0;
}

int64_t DB::next(const std::string& key) {
  int64_t& c = Next[key];
  // Counters start at 0 in Next, so the first value for a key is 1. At the int64 maximum the call
  // throws an Overflow error instead of wrapping.
  if (c == std::numeric_limits<int64_t>::max())
    throw Error("Der Zähler „" + key + "“ ist erschöpft – es können keine neuen Einträge angelegt werden.",
                ErrCode::Overflow);
  return ++c;
}

void DB::touch(int64_t assetID) {
  // Recent is kept newest first with at most 30 IDs. Touching 5 in [3, 5, 8] gives [5, 3, 8], and
  // a new ID added to a full list drops the oldest.
  constexpr size_t kMaxRecent = 30;
  std::vector<int64_t> r;
  r.reserve(kMaxRecent);
  r.push_back(assetID);
  for (int64_t id : Recent) {
    if (r.size() >= kMaxRecent) break;
    if (id != assetID) r.push_back(id);
  }
  Recent = std::move(r);
  // The Updated time is set only when the asset exists.
  if (store::Asset* a = Asset(assetID)) a->Updated = base::Now();
}

store::Event& DB::event(int64_t assetID, const std::string& kind, const std::string& text) {
  store::Event e;
  // The ID comes from the "event" counter; Date is today's day and Created the current instant.
  e.ID = next("event");
  e.AssetID = assetID;
  e.Date = base::Today();
  e.Kind = kind;
  e.Text = text;
  e.Created = base::Now();
  Events.push_back(std::move(e));
  return Events.back();
}

std::string_view StatusLabel(std::string_view status) {
  for (const auto& [s, label] : StatusLabels)
    if (s == status) return label;
  // An unknown status gives an empty label.
  return "";
}

bool WrittenOff(std::string_view status) {
  return status == "defekt" || status == "ausgemustert" || status == "verschrottet" ||
         status == "verkauft" || status == "verloren" || status == "ersetzt";
}

// An empty string counts as valid, meaning no date.
bool validDate(std::string_view s) { return s.empty() || base::CalendarDay(s).has_value(); }

std::string randomID() {
  // 16 random bytes become 32 lowercase hex characters; the function throws when the random source
  // fails.
  unsigned char b[16];
  if (!base::RandomBytes(b, sizeof b)) throw Error("Zufallszahlen nicht verfügbar");
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

// 42 gives "A-00042"; the number is padded to at least five digits and longer IDs are not cut.
std::string AssetNumber(int64_t id) { return fmt::format("A-{:05d}", id); }

std::string locationPath(const DB& db, int64_t id, std::string_view sep) {
  std::vector<std::string_view> names;  // nearest first
  // Walks up from id through ParentID and stops at 0, at an unknown location, or after 50 names,
  // so a cycle of parents cannot loop forever.
  while (id != 0 && names.size() < 50) {
    const store::Location* l = db.Location(id);
    if (!l) break;
    names.push_back(l->Name);
    id = l->ParentID;
  }
  std::string out;
  // Reversed so the root comes first: Schrank under Keller under Haus, with sep " / ", gives "Haus
  // / Keller / Schrank".
  for (size_t i = names.size(); i-- > 0;) {
    out += names[i];
    if (i > 0) out += sep;
  }
  return out;
}

std::string CompactJSON(const DB& db, size_t sizeHint) {
  base::json::Out o;
  // sizeHint only reserves space in advance; the output is the same for any hint.
  o.reserve(sizeHint);
  base::json::write(o, db);
  return o.take();
}

base::json::Text CompactText(const DB& db, size_t sizeHint) {
  base::json::Out o;
  o.reserveText(sizeHint);
  base::json::write(o, db);
  return o.takeText();
}

std::string FileJSON(const DB& db, size_t sizeHint) {
  base::json::Out o;
  // Differs from CompactJSON only in indenting with one space.
  o.indent = " ";
  o.reserve(sizeHint);
  base::json::write(o, db);
  return o.take();
}

}  // namespace zarvek::store
