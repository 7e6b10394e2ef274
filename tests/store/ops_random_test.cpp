// Thousands of operations with random, partly malformed requests, run through the store on a
// realistic database: nothing may crash or throw anything but a refusal, a refusal leaves the
// document as it was, and the document always reads back to the same text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <type_traits>

#include "base/json.h"
#include "ops_testing.h"
#include "ops_undo.h"
#include "store/ops.h"

namespace zarvek::store::testing {
namespace {

// Returns s as a JSON string literal, with quotes and escapes added by AppendQuoted.
std::string q(std::string_view s) {
  std::string out;
  base::json::AppendQuoted(out, s);
  return out;
}

// Random requests, built from the current document so that most of them name records that
// exist and many of them pass.
struct Gen {
  // Seeded per history, so the same seed gives the same requests as long as the document develops
  // the same way.
  std::mt19937_64 rng;
  // Snapshot that drive points at before each request; every builder reads IDs from it, so it must
  // be set before request is called.
  const DB* db = nullptr;

  explicit Gen(uint64_t seed) : rng(seed) {}

  // below(0) yields 0 rather than dividing by zero, so pick still needs a non-empty vector.
  size_t below(size_t n) { return n == 0 ? 0 : size_t(rng() % n); }
  // True when a draw in 0..99 falls below percent, e.g. chance(12) in about 12 of 100 calls.
  bool chance(int percent) { return int(below(100)) < percent; }
  template <class T> const T& pick(const std::vector<T>& v) { return v[below(v.size())]; }

  // A JSON value for an integer field: mostly a real ID from ids, sometimes an odd value.
  std::string id(const std::vector<int64_t>& ids) {
    // Zero, negative, unknown, the int64 maximum, exponent and float forms, a quoted number, null,
    // a boolean and a value beyond int64.
    static const std::vector<std::string> odd = {"0",    "-1",  "99999",   "9223372036854775807", "1e3",
                                                 "\"5\"", "null", "1.5",   "true",                "18446744073709551615"};
    // An empty ids list always yields an odd value; otherwise about 88 percent are real IDs.
    if (!ids.empty() && !chance(12)) return std::to_string(pick(ids));
    return pick(odd);
  }
  std::string small(int64_t max) {
    if (chance(8)) return pick(std::vector<std::string>{"0", "-3", "501", "\"2\"", "2.0"});
    // below(max) gives 0..max-1, so small(24) yields 1..24.
    return std::to_string(1 + int64_t(below(size_t(max))));
  }
  std::string date() {
    static const std::vector<std::string> v = {"",         "2025-03-01", "2024-12-31", "2025-02-20",
                                               "2025-2-1",  "x",          "2025-13-45", "+025-01-01",
                                               "äöü",       "2025-03-01T10:00:00Z",     "0000-00-00",
                                               "\\u0000", "1",          "-2025-01-0", "2025-01-01 "};
    const std::string& d = pick(v);
    // That entry is already JSON escape text, so it is wrapped in quotes directly; passing it
    // through q would escape the backslash and send six plain characters instead of a NUL.
    return d == "\\u0000" ? "\"\\u0000\"" : q(d);
  }
  std::string text() {
    // Empty, whitespace-only (including non-breaking and ideographic spaces), non-ASCII, markup,
    // quote and backslash, control characters and a 300-character string.
    static const std::vector<std::string> v = {"",      " ",        "Notiz", "Ä ö ü ß € „x“", "\u00a0\u3000",
                                               "<b>&</b>", "\"q\\", "\n\t", std::string(300, 'x'), "mit"};
    return q(pick(v));
  }
  std::string flag() {
    // About 5 percent of flags are not JSON booleans.
    if (chance(5)) return pick(std::vector<std::string>{"1", "null", "\"ja\""});
    return chance(50) ? "true" : "false";
  }
  // Mostly a date the checks accept.
  std::string goodDate() { return chance(75) ? oneOf({"", "2025-03-01", "2025-04-15"}) : date(); }
  std::string oneOf(const std::vector<std::string>& v) { return q(pick(v)); }
  std::string idList(const std::vector<int64_t>& ids) {
    std::string s = "[";
    // n is drawn once in the initialiser, so a list has 0 to 4 entries and "[]" when n is 0.
    for (size_t i = 0, n = below(5); i < n; i++) s += (i ? "," : "") + id(ids);
    return s + "]";
  }

  template <class L> std::vector<int64_t> idsOf(const L& list) {
    std::vector<int64_t> out;
    for (const auto& r : list) out.push_back(r.ID);
    return out;
  }
  std::vector<int64_t> assets() { return idsOf(db->Assets); }
  std::vector<int64_t> openCases() {
    std::vector<int64_t> out;
    // Open cases plus about one in ten returned ones, so rma.return also meets closed cases.
    for (const RMA& r : db->RMAs)
      if (r.Returned.empty() || chance(10)) out.push_back(r.ID);
    return out;
  }
  std::vector<int64_t> tags() {
    std::vector<int64_t> out;
    // Tags are named by number, not by ID.
    for (const Tag& t : db->Tags) out.push_back(t.Num);
    return out;
  }

  // An object from key/value pairs; some keys are dropped at random.
  std::string obj(std::initializer_list<std::pair<const char*, std::string>> kv) {
    std::string s = "{";
    bool first = true;
    for (const auto& [k, v] : kv) {
      // About 3 percent of keys are left out to exercise missing fields; first tracks the comma so
      // a dropped first key leaves none dangling.
      if (chance(3)) continue;
      s += (first ? "" : ",") + q(k) + ":" + v;
      first = false;
    }
    return s + "}";
  }

  std::string malformed() {
    static const std::vector<std::string> v = {"",     "null", "[]",  "{}",        "{",      "{\"id\":", "42",
                                               "\"x\"", "{\"id\":1}x", "\xff\xfe", "[{\"id\":1}]", "{\"id\":{}}"};
    return pick(v);
  }

  // Assets that are not written off: most requests that change an asset's life are for them.
  std::vector<int64_t> live() {
    std::vector<int64_t> out;
    for (const Asset& a : db->Assets)
      if (!WrittenOff(a.Status)) out.push_back(a.ID);
    return out;
  }

  // What happens to the parts of asset owner (and to a few other assets named by mistake).
  std::string children(int64_t owner) {
    std::vector<int64_t> keys;
    for (const Asset& a : db->Assets)
      if (a.ParentID == owner || chance(3)) keys.push_back(a.ID);
    std::vector<int64_t> a = assets();
    static const std::vector<std::string> vals = {"\"mit\"", "\"mit\"", "\"behalten\"", "null", "5", "true", "{}",
                                                  "{\"move\":\"x\"}", "{\"move\":1e300}", "{\"move\":-1.5}",
                                                  "{\"move\":9223372036854775808}", "[1]"};
    std::string s = "{";
    for (size_t i = 0; i < keys.size(); i++) {
      // About 35 percent move the part to a random asset ID; of the rest, 85 percent take a value
      // from vals and the remainder "mit".
      std::string val = chance(35) ? "{\"move\":" + id(a) + "}" : chance(85) ? pick(vals) : "\"mit\"";
      // Object keys must be JSON strings, so the asset ID is quoted.
      s += (i ? "," : "") + q(std::to_string(keys[i])) + ":" + val;
    }
    return s + "}";
  }

  std::string request(const std::string& op) {
    // About 6 percent of all requests are malformed whatever the operation.
    if (chance(6)) return malformed();
    const DB& d = *db;
    std::vector<int64_t> a = assets();
    static const std::vector<std::string> statuses = {"aktiv", "reparatur", "verliehen", "defekt", "ausgemustert",
                                                      "verschrottet", "verkauft", "verloren", "ersetzt", "", "Aktiv"};
    static const std::vector<std::string> finals = {"defekt", "ausgemustert", "verschrottet", "verkauft", "verloren"};
    if (op == "asset.writeoff") {
      std::vector<int64_t> l = live();
      // target is 0 when no live asset exists or in about 15 percent of cases; the id then comes
      // from all assets or the odd values.
      int64_t target = !l.empty() && chance(85) ? pick(l) : 0;
      return obj({{"id", target ? std::to_string(target) : id(a)},
                  {"status", chance(85) ? oneOf(finals) : oneOf(statuses)},
                  {"date", chance(80) ? q("2025-02-20") : date()},
                  {"reason", chance(85) ? q("Grund") : text()},
                  {"note", text()},
                  {"doc_id", chance(70) ? "0" : id(idsOf(d.Docs))},
                  {"wiped", flag()},
                  {"wipe_method", chance(70) ? q("dd") : text()},
                  {"wipe_date", date()},
                  {"removed", flag()},
                  {"children", children(target)},
                  {"reassign_to", chance(60) ? "0" : id(l)}});
    }
    if (op == "doc.save")
      return obj({{"id", chance(70) ? "0" : id(idsOf(d.Docs))}, {"asset_id", id(a)}, {"kind", text()},
                  {"dms_id", text()}, {"link", text()}, {"file_id", text()}, {"date", date()}});
    if (op == "location.save")
      return obj({{"id", chance(60) ? "0" : id(idsOf(d.Locations))}, {"name", chance(80) ? q("Ort") : text()},
                  {"parent_id", id(idsOf(d.Locations))}, {"container", flag()}, {"asset_id", id(a)}});
    if (op == "set.save" || op == "packlist.save")
      return obj({{"id", chance(70) ? "0" : id(op == "set.save" ? idsOf(d.Sets) : idsOf(d.Packlists))},
                  {"name", text()}, {"asset_ids", idList(a)}, {"set_ids", idList(idsOf(d.Sets))}});
    if (op == "packcheck.save")
      return obj({{"id", id(idsOf(d.PackChecks))}, {"packlist_id", id(idsOf(d.Packlists))}, {"phase", text()},
                  {"found", idList(a)}, {"missing", idList(a)}, {"extra", idList(a)}});
    if (op == "inventory.save")
      return obj({{"id", id(idsOf(d.Inventories))}, {"location_id", id(idsOf(d.Locations))},
                  {"started", date()}, {"finished", date()}, {"found", idList(a)}, {"missing", idList(a)},
                  {"unknown", idList(tags())}, {"fix_locations", idList(a)}});
    if (op == "loan.create")
      return obj({{"id", id(idsOf(d.Loans))}, {"asset_id", id(chance(70) ? live() : a)}, {"person_id", id(idsOf(d.Persons))},
                  {"from", goodDate()}, {"due", goodDate()}, {"note", text()}});
    if (op == "loan.return")
      return obj({{"id", id(idsOf(d.Loans))}, {"date", date()}, {"note", text()}});
    if (op == "loan.extend") return obj({{"id", id(idsOf(d.Loans))}, {"due", goodDate()}});
    if (op == "task.save")
      return obj({{"id", chance(70) ? "0" : id(idsOf(d.Tasks))}, {"asset_id", id(a)}, {"title", text()},
                  {"months", small(24)}, {"last_done", goodDate()}});
    if (op == "task.done")
      return obj({{"id", id(idsOf(d.Tasks))}, {"date", date()}, {"note", text()},
                  {"cost", pick(std::vector<std::string>{"0", "12.5", "-1", "1e300", "\"5\""})}});
    if (op == "compat.save")
      return obj({{"id", chance(70) ? "0" : id(idsOf(d.Compat))}, {"asset_id", id(a)}, {"kind", text()},
                  {"text", text()}, {"linked_id", id(a)}, {"cost", "3.25"}});
    if (op == "rma.save")
      return obj({{"id", chance(75) ? "0" : id(idsOf(d.RMAs))}, {"asset_id", id(chance(70) ? live() : a)}, {"vendor", text()},
                  {"ref", text()}, {"sent", date()}, {"status", text()}});
    if (op == "rma.return")
      return obj({{"id", id(openCases())},
                  {"date", date()},
                  {"outcome", oneOf({"repariert", "abgelehnt", "ersatz", "ersatz", "ersatz", "repariert", "", "x"})},
                  {"new_serial", chance(70) ? q("SN-NEU") : text()},
                  {"move_tag", flag()},
                  {"note", text()}});
    if (op == "mass.apply")
      return obj({{"action", oneOf({"event", "owner", "status", "location", "", "x"})},
                  {"asset_ids", idList(a)},
                  {"location_id", id(idsOf(d.Locations))},
                  {"owner_id", id(idsOf(d.Owners))},
                  {"status", oneOf(statuses)},
                  {"kind", text()},
                  {"text", text()}});
    if (op == "health.add")
      return obj({{"asset_id", id(a)}, {"at", date()}, {"status", oneOf({"ok", "warnung", "kritisch", "x"})},
                  {"values", "{\"temp\":\"40\"}"}, {"note", text()}});
    if (op == "index.add")
      return obj({{"id", id({9})}, {"asset_id", id(a)}, {"at", date()}, {"file_id", text()}, {"count", small(9)},
                  {"bytes", "4096"}, {"mount", text()}});
    // The operations of the first half: enough variety to keep tags, assets and the journal moving.
    if (op == "tags.create")
      return obj({{"count", small(4)}, {"label_id", id(idsOf(d.Labels))}, {"format_id", id(idsOf(d.Formats))}});
    if (op == "tags.engraved") return obj({{"nums", idList(tags())}, {"date", date()}});
    if (op == "tag.release")
      return obj({{"num", id(tags())}, {"removed", flag()}, {"wiped", flag()}, {"wipe_method", text()},
                  {"wipe_date", date()}});
    // The remaining tag operations share one request shape.
    if (op.starts_with("tag."))
      return obj({{"num", id(tags())}, {"note", text()}, {"reason", text()}, {"logo_id", "0"}});
    if (op == "asset.save")
      return obj({{"id", chance(50) ? "0" : id(a)}, {"name", chance(85) ? q("Gerät") : text()},
                  {"template_id", id(idsOf(d.Templates))}, {"parent_id", chance(50) ? "0" : id(a)},
                  {"location_id", id(idsOf(d.Locations))}, {"owner_id", id(idsOf(d.Owners))},
                  {"status", oneOf(statuses)}, {"purchase_date", date()}, {"price", "99.5"}});
    if (op == "asset.copy") return obj({{"id", id(a)}, {"count", small(2)}});
    if (op == "asset.assign") return obj({{"asset_id", id(a)}, {"num", id(tags())}});
    if (op == "asset.unassign") return obj({{"asset_id", id(a)}, {"reason", text()}});
    if (op == "asset.status")
      return obj({{"id", id(a)}, {"status", oneOf(statuses)}, {"date", date()}, {"note", text()}});
    if (op == "event.add" || op == "event.correct")
      return obj({{"asset_id", id(a)}, {"corrects", id(idsOf(d.Events))}, {"date", date()}, {"kind", text()},
                  {"text", text()}, {"cost", "1.5"}});
    if (op == "person.save" || op == "owner.save" || op == "label.save" || op == "template.save" ||
        op == "filter.save")
      return obj({{"id", "0"}, {"name", text()}, {"short", text()}});
    if (op.ends_with(".delete")) {
      // Each delete draws from its own record list; a delete without a pool gets only odd IDs,
      // because id is given an empty list.
      const std::map<std::string, std::vector<int64_t>> pools = {
          {"doc.delete", idsOf(d.Docs)},       {"location.delete", idsOf(d.Locations)},
          {"set.delete", idsOf(d.Sets)},       {"packlist.delete", idsOf(d.Packlists)},
          {"task.delete", idsOf(d.Tasks)},     {"compat.delete", idsOf(d.Compat)},
          {"index.delete", idsOf(d.Indexes)},  {"person.delete", idsOf(d.Persons)},
          {"owner.delete", idsOf(d.Owners)},   {"label.delete", idsOf(d.Labels)}};
      auto it = pools.find(op);
      return obj({{"id", id(it == pools.end() ? std::vector<int64_t>{} : it->second)}});
    }
    // Any other operation gets an empty object.
    return "{}";
  }
};

// The operations to draw from, the ones of the second half weighted higher.
std::vector<std::string> opNames() {
  std::vector<std::string> names;
  bool secondHalf = false;
  // Ops() is walked in registry order; from asset.writeoff on every name is entered twice, and the
  // four names below get one more entry each.
  for (const OpEntry& e : Ops()) {
    std::string n(e.name);
    secondHalf = secondHalf || n == "asset.writeoff";
    // Checked only after secondHalf is updated, so the switch still fires if the first second-half
    // operation were skipped.
    if (n == "settings.save" || n.starts_with("format.") || n.starts_with("fixture.") || n.starts_with("laser.") ||
        n.starts_with("logo."))
      continue;  // library edits: covered by their own tests, they barely touch assets
    names.push_back(n);
    if (secondHalf) names.push_back(n);
    if (n == "asset.writeoff" || n == "rma.return" || n == "loan.create" || n == "rma.save") names.push_back(n);
  }
  // Entered once, outside the weighting.
  names.push_back("asset.delete");  // not an operation
  return names;
}

// Invariants that every sequence of operations keeps on a consistent database.
void checkInvariants(const DB& d) {
  std::map<int64_t, int> openPerTag, openPerAsset;
  // An assignment with an empty To is open.
  for (const Assignment& a : d.Assignments)
    if (a.To.empty()) {
      openPerTag[a.TagNum]++;
      openPerAsset[a.AssetID]++;
    }
  // At most one open assignment per tag and per asset.
  for (const auto& [num, n] : openPerTag) ASSERT_EQ(n, 1) << "tag " << num << " has several open assignments";
  for (const auto& [id, n] : openPerAsset) ASSERT_EQ(n, 1) << "asset " << id << " has several open assignments";
  for (const Tag& t : d.Tags)
    ASSERT_EQ(t.Status == "zugewiesen", openPerTag.count(t.Num) == 1) << "tag " << t.Num << " is " << t.Status;
  for (const Asset& a : d.Assets) {
    std::set<int64_t> seen;
    // Walks up the parent chain; it ends at ParentID 0 or a parent that no longer exists, and seen
    // catches any ID visited twice.
    for (const Asset* p = &a; p && p->ParentID != 0; p = d.Asset(p->ParentID))
      ASSERT_TRUE(seen.insert(p->ID).second) << "asset " << a.ID << " sits in a circle of parts";
  }
}

class RandomOps : public OpsTest {
 protected:
  // A household's inventory: places, people, tagged assets with parts, loans, cases, notes.
  void seed() {
    // IDs are handed out in order: Haus 1, then Büro 2, Keller 3, Werkstatt 4, and Kiste 5 inside
    // Keller; the people become 1 to 3.
    ok("location.save", R"({"name":"Haus"})");
    for (const char* n : {"Büro", "Keller", "Werkstatt"}) ok("location.save", std::string(R"({"parent_id":1,"name":")") + n + "\"}");
    ok("location.save", R"({"name":"Kiste","parent_id":3,"container":true})");
    for (const char* n : {"Eva", "Jonas", "Mira"}) ok("person.save", std::string(R"({"name":")") + n + "\"}");
    ok("tags.create", R"({"count":40,"label_id":1,"format_id":1})");
    for (int i = 1; i <= 30; i++) {
      int64_t tmpl = 1 + i % 9;
      // Every third asset is a part of the one two before it; every ninth sits in a part.
      int64_t parent = i % 9 == 0 ? i - 3 : i % 3 == 0 ? i - 2 : 0;
      ok("asset.save", R"({"name":"Gerät )" + std::to_string(i) + R"(","template_id":)" + std::to_string(tmpl) +
                           R"(,"parent_id":)" + std::to_string(parent) + R"(,"location_id":)" +
                           std::to_string(1 + i % 5) + R"(,"owner_id":)" + std::to_string(1 + i % 2) +
                           R"(,"serial":"S)" + std::to_string(i) + "\"}");
      // Assets 1..25 get tags 1..25, leaving tags 26..40 free and assets 26..30 untagged.
      if (i <= 25) ok("asset.assign", R"({"asset_id":)" + std::to_string(i) + R"(,"num":)" + std::to_string(i) + "}");
    }
    // Loans for assets 7, 14, 21 and 28 to persons 2, 3, 1 and 2.
    for (int i = 1; i <= 4; i++)
      ok("loan.create", R"({"asset_id":)" + std::to_string(i * 7) + R"(,"person_id":)" + std::to_string(1 + i % 3) +
                            R"(,"due":"2025-04-01"})");
    ok("rma.save", R"({"asset_id":2,"vendor":"Hersteller","ref":"R-1"})");
    ok("rma.save", R"({"asset_id":3,"vendor":"Händler"})");
    ok("task.save", R"({"asset_id":4,"title":"Akku","months":6})");
    ok("compat.save", R"({"asset_id":4,"text":"Netzteil 65W"})");
    ok("compat.save", R"({"asset_id":2,"linked_id":5})");
    ok("doc.save", R"({"asset_id":6,"link":"https://beleg"})");
    ok("set.save", R"({"name":"Reise","asset_ids":[1,2,3]})");
    ok("packlist.save", R"({"name":"Messe","asset_ids":[4],"set_ids":[1]})");
    // Asset 30 is written off, so live() leaves it out.
    ok("asset.writeoff", R"({"id":30,"status":"verkauft","date":"2025-01-10","reason":"verkauft"})");
    db.normalize();
  }
};

// A scratch data folder in memory where the system has one: every accepted request saves the
// database with a flush to disk, which a memory file system answers at once.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    // mkdtemp fills the XXXXXX in place through tmpl.data(); /dev/shm is tried first, then the
    // test temp folder, and a throw follows only if both fail.
    for (std::string base : {std::string("/dev/shm/"), ::testing::TempDir()}) {
      std::string tmpl = base + "zarvek-ops-XXXXXX";
      if (::mkdtemp(tmpl.data())) {
        path = tmpl;
        return;
      }
    }
    throw std::runtime_error("mkdtemp");
  }
  ~ScratchDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    std::filesystem::remove_all(path, ec);
  }
};

// Field-by-field equality through the records' own field lists, so that comparing two
// documents costs no JSON text.
template <class T> bool same(const T& a, const T& b);

struct FieldAddresses {
  // Address of each field of one record, in the order fields visits them.
  std::vector<const void*> at;
  template <class F> void operator()(std::string_view, F& f, base::json::Opt = base::json::none) { at.push_back(&f); }
};
struct FieldCompare {
  const std::vector<const void*>& other;
  size_t i = 0;
  bool eq = true;
  // Pairs the i-th field of a with the i-th address taken from b; this relies on fields visiting
  // both objects of type T in the same order, so the cast to F matches. Once eq is false, later
  // fields are not compared but i still advances.
  template <class F> void operator()(std::string_view, F& f, base::json::Opt = base::json::none) {
    eq = eq && same(f, *static_cast<const F*>(other[i]));
    i++;
  }
};

template <class T> bool same(const T& a, const T& b) {
  // Maps are tested before sequences because a map also has size() and operator[]; pairs are
  // compared in iteration order.
  if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib)
      if (ia->first != ib->first || !same(ia->second, ib->second)) return false;
    return true;
  } else if constexpr (requires { a.has_value(); *a; }) {
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
  } else if constexpr (requires { a.size(); a[0]; } && !std::is_same_v<T, std::string>) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
      if (!same(a[i], b[i])) return false;
    return true;
  } else if constexpr (base::json::Record<T>) {
    FieldAddresses addr;
    // fields takes non-const references, but neither visitor writes through them.
    fields(addr, const_cast<T&>(b));
    FieldCompare cmp{addr.at};
    fields(cmp, const_cast<T&>(a));
    return cmp.eq;
  } else {
    return a == b;
  }
}

// Runs count random requests from gen through store s.
void drive(Store& s, Gen& gen, int count, std::map<std::string, int>& passed, int& refused) {
  // Built once for every history.
  static const std::vector<std::string> names = opNames();
  DB cur;
  s.Read([&](const DB& d) { cur = d; });
  {
    // The comparison sees a change deep inside a record.
    DB other = cur;
    ASSERT_TRUE(same(other, cur));
    // Needs at least one format; one empty hole deep in its geometry must make the copies differ.
    other.Formats.back().Geo.Holes.push_back({});
    ASSERT_FALSE(same(other, cur));
  }
  for (int i = 0; i < count; i++) {
    // gen reads cur, which is refreshed only after an accepted request.
    gen.db = &cur;
    const std::string op = gen.pick(names);
    const std::string data = gen.request(op);
    SCOPED_TRACE("#" + std::to_string(i) + " " + op + " " + data);
    // Every seventh request is made first while the database cannot be saved: that failure
    // must leave nothing behind, as a refusal must.
    Error e;
    // For i = 3, 10, 17 and so on the request first runs with saving disabled (pass 0), then again
    // normally; all others run only pass 1.
    for (int pass = i % 7 == 3 ? 0 : 1; pass < 2; pass++) {
      const bool unsaved = pass == 0;
      std::optional<SaveFails> full;
      // Declared inside the loop body, so saving is disabled only for pass 0 and enabled again
      // before pass 1.
      if (unsaved) full.emplace();
      try {
        e = s.Update([&](DB& d) {
          d.Apply(op, data);
          return Error();
        });
      } catch (const std::exception& x) {
        // Any std::exception that escapes Update fails the test.
        FAIL() << "threw " << x.what();
      }
      if (unsaved) {
        ASSERT_TRUE(e) << "a save that cannot be made succeeded";
      }
      // An accepted pass 1 ends the loop; a failed pass 0 or a refused pass 1 is checked first for
      // leftover changes.
      if (!e) break;
      bool unchanged = false;
      s.Read([&](const DB& d) { unchanged = same(d, cur); });
      ASSERT_TRUE(unchanged) << (unsaved ? "failed to be saved with " : "refused with ") << e.text
                             << " but left changes";
    }
    // e is the result of the last pass.
    if (e) {
      refused++;
      continue;
    }
    passed[op]++;
    s.Read([&](const DB& d) { cur = d; });
    checkInvariants(cur);
    // An ASSERT inside checkInvariants returns only from that function, so drive has to stop here
    // itself.
    if (::testing::Test::HasFatalFailure()) return;
    // The document must read back to itself after every accepted change.
    std::string doc = s.JSON().json;
    DB back;
    ASSERT_EQ(base::json::Unmarshal(doc, back), "");
    // Re-serialising the parsed document must give the same text, and the parsed records must
    // match the ones in memory.
    ASSERT_EQ(CompactJSON(back), doc) << "the document does not read back to itself";
    ASSERT_TRUE(same(back, cur)) << "the document read back differs from the one in memory";
  }
}

TEST_F(RandomOps, ThousandsOfRequests) {
  seed();
  int runs = 500;  // per history
  // Overrides the run count per history; a non-numeric value makes atoi return 0.
  if (const char* n = std::getenv("ZARVEK_RANDOM_OPS")) runs = std::atoi(n);
  std::map<std::string, int> passed;
  int refused = 0;
  // Four histories from the same start, so that the document stays of a realistic size.
  const uint64_t seeds[] = {20250301, 7, 4711, 99};
  for (uint64_t seedValue : seeds) {
    SCOPED_TRACE("seed " + std::to_string(seedValue));
    // Each history gets a fresh data folder, removed when dir goes out of scope.
    ScratchDir dir;
    Opened o = Open(dir.path + "/daten", "");
    ASSERT_FALSE(o.err) << o.err.text;
    // Loads the seeded fixture database into the store; a falsy result means success.
    ASSERT_FALSE(o.store->Replace(CompactJSON(db)));
    Gen gen(seedValue);
    drive(*o.store, gen, runs, passed, refused);
    if (HasFatalFailure()) return;
  }
  // The runs must have done real work in every family, not only refused.
  for (const char* op : {"asset.writeoff", "doc.save", "location.save", "inventory.save", "packcheck.save",
                         "loan.create", "loan.return", "task.done", "rma.save", "rma.return", "mass.apply",
                         "health.add", "index.add"})
    EXPECT_GT(passed[op], 0) << op;
  // With the default 500 runs and four seeds this is 2000 requests, of which more than 10 and
  // fewer than 90 percent must be refused.
  const int total = runs * int(std::size(seeds));
  EXPECT_GT(refused, total / 10);
  EXPECT_LT(refused, total * 9 / 10);
}

}  // namespace
}  // namespace zarvek::store::testing
