/*
 * Tests the DB document: what NewDB seeds, how records and the whole document marshal to JSON, how
 * sparse or ill-typed input parses, what normalize fills in and raises, the small helpers on DB,
 * and IndexedLookups. Most tests follow the same path: parse or NewDB, then normalize, then
 * compare CompactJSON, FileJSON or Marshal output against exact strings, so field order and number
 * formatting are pinned along with the values. Tests that read the time fix base::SetClock first
 * and reset it with nullptr at their end, so later tests get the real clock again.
 */
#include "store/db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <tuple>

#include "base/clock.h"
#include "store/error.h"

namespace zarvek::store {
namespace {

using base::json::Marshal;
using base::json::Unmarshal;

// Unmarshal returns an empty string on success; on failure the expectation reports the input text,
// but the partly filled DB is still returned so the test can go on.
DB parse(const std::string& text) {
  DB db;
  std::string err = Unmarshal(text, db);
  EXPECT_EQ(err, "") << text;
  return db;
}

// The keys of a JSON object in their order, read with jq-free means: the top-level keys of
// a compact document.
std::vector<std::string> topKeys(const std::string& compact) {
  // A minimal scanner that only works on compact output, because it looks at the single character
  // before each opening quote to decide whether the string is a key.
  std::vector<std::string> keys;
  // Counts open braces and brackets outside strings; depth 1 means directly inside the top-level
  // object.
  int depth = 0;
  bool inStr = false;
  std::string cur;
  // True while the current string is a top-level key, so only those strings are collected into
  // cur.
  bool key = false;
  for (size_t i = 0; i < compact.size(); i++) {
    char c = compact[i];
    if (inStr) {
      // A backslash skips the next character, so an escaped quote inside a string does not end it.
      if (c == '\\') {
        i++;
        continue;
      }
      if (c == '"') {
        inStr = false;
        if (key) keys.push_back(cur);
        continue;
      }
      if (key) cur += c;
      continue;
    }
    if (c == '"') {
      inStr = true;
      cur.clear();
      // At depth 1 a string right after '{' or ',' is a key; after ':' it is a value. For
      // {"a":"b","c":[ "x","y"]} this yields a and c: "b" follows ':', and "y" follows ',' but
      // sits at depth 2.
      key = depth == 1 && (compact[i - 1] == '{' || compact[i - 1] == ',');
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      depth--;
    }
  }
  return keys;
}

// The counters in Next equal the number of seeded records of each kind, so the first record added
// afterwards gets the ID right after the last seeded one.
TEST(NewDB, SeedsExactlyTheListedRecordsAndCounters) {
  DB db = NewDB();
  EXPECT_EQ(db.Schema, 1);
  EXPECT_EQ(db.Rev, 0);
  EXPECT_EQ(db.DatasetID.size(), 32u);
  // The dataset ID must be 32 lowercase hex characters, and a second NewDB call must produce a
  // different one.
  EXPECT_EQ(db.DatasetID.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(db.Owners.size(), 2u);
  EXPECT_EQ(db.Labels.size(), 3u);
  EXPECT_EQ(db.Formats.size(), 2u);
  EXPECT_EQ(db.Fixtures.size(), 2u);
  EXPECT_EQ(db.Templates.size(), 9u);
  std::map<std::string, int64_t> want{{"owner", 2}, {"label", 3}, {"format", 2}, {"fixture", 2}, {"template", 9}};
  EXPECT_EQ(db.Next, want);
  EXPECT_EQ(db.Settings.NextNumber, 1);
  EXPECT_TRUE(db.Recent.empty());
  EXPECT_NE(NewDB().DatasetID, db.DatasetID);

  // Seeded records, byte for byte.
  EXPECT_EQ(Marshal(db.Settings),
            R"({"next_number":1,"start_number":1,"code_mode":"prefix","prefix":"KRV","base_url":"",)"
            R"("rules":{"min_module":0.5,"margin":1.5,"id_cap":2.5,"label_cap":2},"test_modules":[0.5,0.65,0.8],)"
            R"("warranty_days":30,"loan_grace_days":0,"sync_warn_days":3,"bad_scan_limit":3,"language":"de",)"
            R"("date_format":"de","currency":"EUR","dms":{"kind":"none","base_url":"","token":"",)"
            R"("link_template":"","info_template":"","file_template":""},"auto_index":false,"detect_drives":true})");
  // Whole-string comparisons pin field order and number formatting: whole values such as 30 print
  // without a decimal point, 1.5 with one, and empty strings are written rather than left out.
  EXPECT_EQ(Marshal(db.Owners),
            R"([{"id":1,"short":"Privat","name":"Privat","logo_id":0,"business":false},)"
            R"({"id":2,"short":"AGS","name":"Ashgrove Services","logo_id":0,"business":true}])");
  EXPECT_EQ(Marshal(db.Labels),
            R"([{"id":1,"name":"WORK","locked":false},{"id":2,"name":"PRIVAT","locked":false},)"
            R"({"id":3,"name":"P.OFFICE","locked":false}])");
  EXPECT_EQ(Marshal(db.Formats[0]),
            R"({"id":1,"name":"Dogtag 35×19,5","geo":{"shape":"dogtag","w":19.5,"h":35,"radius":0,"sagitta":3,)"
            R"("thick":1,"holes":[{"d":3,"ref":"top","dist":4,"x":0,"y":0}],"orientation":"portrait",)"
            R"("back_logo":true,"adj_code":{"dx":0,"dy":0,"size":0},"adj_id":{"dx":0,"dy":0,"size":0},)"
            R"("adj_label":{"dx":0,"dy":0,"size":0},"offset_x":0,"offset_y":0},"material":"V2A",)"
            R"("surface":"gebürstet","mount":"Schlüsselring","supplier":"","article_no":"","link":"","blanks":0,)"
            R"("blanks_min":0,"photo_id":"","fixture_id":1,"archived":false,"min_module":0})");
  // A format with no holes marshals its hole list as an empty array, not null.
  EXPECT_EQ(Marshal(db.Formats[1].Geo.Holes), "[]");
  EXPECT_EQ(db.Formats[1].Name, "Plakette 26×13");
  EXPECT_EQ(db.Formats[1].Supplier, "Schibo");
  EXPECT_EQ(db.Formats[1].ArticleNo, "Nr. 23");
  EXPECT_EQ(db.Formats[1].FixtureID, 2);
  EXPECT_EQ(Marshal(db.Fixtures[1]),
            R"({"id":2,"name":"Vorrichtung Plakette 26×13","format_id":2,"geo":{"work_w":150,"work_h":150,)"
            R"("gap":6,"margin":8,"cols":0,"rows":0,"plate_thick":4,"pocket_depth":0,"clearance":0.15}})");
  EXPECT_EQ(Marshal(db.Templates[2]),
            R"({"id":3,"name":"SSD / Festplatte","fields":["capacity","encrypted","purpose","wipe","firmware"],"drive":true})");
  EXPECT_EQ(Marshal(db.Templates[5]), R"({"id":6,"name":"Netzteil / Ladegerät","fields":[],"drive":false})");
  std::vector<std::string> names;
  for (const auto& t : db.Templates) names.push_back(t.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Laptop", "USB-Stick", "SSD / Festplatte", "Handy / Tablet", "Netzwerkgerät",
                                             "Netzteil / Ladegerät", "Zubehör", "Werkzeug", "Software / Lizenz"}));
}

// The top-level keys must appear in this declared order, which topKeys reads from the compact
// form.
TEST(DBJson, TopLevelKeysInDocumentOrder) {
  EXPECT_EQ(topKeys(CompactJSON(NewDB())),
            (std::vector<std::string>{"schema", "dataset_id", "rev", "changed", "next", "settings", "owners", "labels",
                                      "formats", "logos", "templates", "tags", "assets", "assignments", "locations",
                                      "events", "docs", "persons", "loans", "sets", "packlists", "pack_checks",
                                      "inventories", "tasks", "rmas", "compat", "health", "indexes", "filters",
                                      "files", "laser_params", "fixtures", "recent"}));
}

TEST(DBJson, RecordsInDeclaredOrder) {
  Asset a;
  a.ID = 7;
  a.Name = "<Laptop> & Co";
  a.Price = 1299.5;
  a.Extra = {{"z", "1"}, {"a", "2"}};
  EXPECT_EQ(Marshal(a),
            R"({"id":7,"template_id":0,"name":"\u003cLaptop\u003e \u0026 Co","maker":"","model":"","serial":"",)"
            R"("purchase_date":"","price":1299.5,"dealer":"","warranty_end":"","owner_id":0,"location_id":0,)"
            R"("parent_id":0,"status":"","status_date":"","notes":"","photos":[],"macs":[],"imei":"","firmware":"",)"
            R"("license_key":"","pw_ref":"","capacity":"","encrypted":false,"purpose":"","last_wipe":"",)"
            R"("wipe_method":"","useful_life":0,"drive_serial":"","extra":{"a":"2","z":"1"},"created":"",)"
            R"("updated":"","replaced_by":0,"replaces":0})");

  struct Case {
    std::string got, want;
  };
  // Each record type marshalled from its default value; together these fix every field name and
  // its position.
  Case cases[] = {
      {Marshal(Tag{}), R"({"num":0,"label_id":0,"format_id":0,"status":"","created":"","engraved_at":"","reuse":0,)"
                       R"("bad_scans":0,"need_remove":false,"need_wipe":false,"note":"","lost_reason":"","logo_id":0})"},
      {Marshal(Assignment{}), R"({"id":0,"tag":0,"asset_id":0,"from":"","to":"","end_reason":""})"},
      {Marshal(Location{}), R"({"id":0,"name":"","parent_id":0,"container":false,"asset_id":0,"note":""})"},
      {Marshal(Event{}), R"({"id":0,"asset_id":0,"date":"","kind":"","text":"","cost":0,"doc_id":0,"created":"",)"
                         R"("corrects":0,"corrected":0})"},
      {Marshal(DocRef{}), R"({"id":0,"asset_id":0,"kind":"","dms_id":"","link":"","title":"","date":"","file_id":"",)"
                          R"("sha256":"","checked":"","missing":false})"},
      {Marshal(Person{}), R"({"id":0,"name":"","contact":"","note":""})"},
      {Marshal(Loan{}), R"({"id":0,"asset_id":0,"person_id":0,"from":"","due":"","returned":"","note":""})"},
      {Marshal(Set{}), R"({"id":0,"name":"","asset_ids":[],"note":""})"},
      {Marshal(Packlist{}), R"({"id":0,"name":"","asset_ids":[],"set_ids":[],"note":""})"},
      {Marshal(PackCheck{}), R"({"id":0,"packlist_id":0,"phase":"","at":"","found":[],"missing":[],"extra":[]})"},
      {Marshal(Inventory{}), R"({"id":0,"location_id":0,"started":"","finished":"","found":[],"missing":[],)"
                             R"("unexpected":[],"wrong":[],"unknown":[],"note":"","places":{}})"},
      {Marshal(Task{}), R"({"id":0,"asset_id":0,"title":"","months":0,"last_done":"","note":""})"},
      {Marshal(RMA{}), R"({"id":0,"asset_id":0,"vendor":"","ref":"","sent":"","status":"","returned":"",)"
                       R"("replacement":0,"note":""})"},
      {Marshal(Compat{}), R"({"id":0,"asset_id":0,"kind":"","text":"","link":"","linked_id":0,"cost":0})"},
      {Marshal(Health{}), R"({"asset_id":0,"at":"","status":"","values":{},"note":""})"},
      {Marshal(DriveIndex{}), R"({"id":0,"asset_id":0,"at":"","file_id":"","count":0,"bytes":0,"mount":""})"},
      {Marshal(SavedFilter{}), R"({"id":0,"name":"","query":null})"},
      {Marshal(SavedFilter{1, "a", StrMap{}}), R"({"id":1,"name":"a","query":{}})"},
      {Marshal(FileMeta{}), R"({"id":"","name":"","mime":"","size":0,"added":""})"},
      {Marshal(LaserParam{}), R"({"id":0,"format_id":0,"material":"","power":0,"speed":0,"freq":0,"passes":0,)"
                              R"("note":"","photo_id":"","proven":false})"},
      {Marshal(Logo{}), R"({"id":0,"name":"","file_id":""})"},
      {Marshal(Label{}), R"({"id":0,"name":"","locked":false})"},
  };
  // SavedFilter is the one case where a default value differs from an empty one: a default query
  // marshals as null, an empty StrMap as {}.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

// Optional fields are left out only while unset; once set they are written even when every value
// is zero, so presence, not value, decides.
TEST(DBJson, OmittedFieldsOnlyWhenAbsent) {
  TagFormat f;
  std::string s = Marshal(f);
  EXPECT_EQ(s.find("photo_rect"), std::string::npos);
  EXPECT_EQ(s.find("\"free\""), std::string::npos);
  EXPECT_EQ(s.find("logo_zone"), std::string::npos);
  f.PhotoRect = geo::Rect{0, 0, 0, 0};
  f.Geo.LogoZone = geo::Rect{1, 2, 3, 4};
  f.Geo.Free = {{1, 2}};
  s = Marshal(f);
  EXPECT_NE(s.find(R"("photo_rect":{"x0":0,"y0":0,"x1":0,"y1":0})"), std::string::npos);
  EXPECT_NE(s.find(R"("free":[{"x":1,"y":2}])"), std::string::npos);
  EXPECT_NE(s.find(R"("logo_zone":{"x0":1,"y0":2,"x1":3,"y1":4})"), std::string::npos);
  // And back.
  TagFormat back;
  ASSERT_EQ(Unmarshal(s, back), "");
  // Reading the marshalled text back and marshalling again must give the identical string,
  // optional fields included.
  EXPECT_EQ(Marshal(back), s);
}

// The file form indents by one blank per level (settings fields sit at two), has no newline after
// the final brace, while the compact form has no blanks at all. Normalize here also supplies
// schema 1, which is not in the parsed text.
TEST(DBJson, FileFormIsIndentedByOneBlankWithoutTrailingNewline) {
  DB db = parse(R"({"rev":3})");
  db.normalize();
  std::string f = FileJSON(db);
  EXPECT_EQ(f.substr(0, 15), "{\n \"schema\": 1,");
  EXPECT_NE(f.find("\n  \"next_number\": 1,"), std::string::npos);
  EXPECT_NE(f.find("\n \"owners\": [],"), std::string::npos);
  EXPECT_EQ(f.back(), '}');
  EXPECT_EQ(CompactJSON(db).find(' '), std::string::npos);
}

// An unknown top-level key is ignored without error, and normalize turns null or missing lists and
// maps into [] and {}; a filter's query stays null because normalize does not fill it.
TEST(DBJson, SparseDocumentReadsAndNormalisesToEmptyLists) {
  DB db = parse(R"({"schema":1,"assets":[{"id":4,"name":"x","extra":null,"photos":null}],"filters":[{"id":2}],"unknown":5})");
  db.normalize();
  std::string s = CompactJSON(db);
  for (const char* key : {"\"owners\":[]", "\"recent\":[]", "\"health\":[]", "\"photos\":[]", "\"macs\":[]",
                          "\"extra\":{}", "\"query\":null"})
    EXPECT_NE(s.find(key), std::string::npos) << key;
  // Next is derived from the highest IDs present: asset 4 and filter 2; kinds without records get
  // no key.
  EXPECT_EQ((std::map<std::string, int64_t>{{"asset", 4}, {"filter", 2}}), db.Next);

  DB empty = parse("{}");
  empty.normalize();
  // From an empty document the counter map is still written, as {}.
  EXPECT_NE(CompactJSON(empty).find("\"next\":{}"), std::string::npos);
}

// A quoted number, a fraction, a value one past the int64 maximum and an object where a list is
// expected each make Unmarshal fail.
TEST(DBJson, WrongTypesAndOutOfRangeIntegersAreErrors) {
  for (const char* text : {R"({"rev":"5"})", R"({"rev":1.5})", R"({"rev":9223372036854775808})", R"({"assets":{}})"}) {
    DB db;
    EXPECT_NE(Unmarshal(text, db), "") << text;
  }
  DB db;
  // The int64 maximum itself is accepted and stored unchanged.
  EXPECT_EQ(Unmarshal(R"({"rev":9223372036854775807})", db), "");
  EXPECT_EQ(db.Rev, std::numeric_limits<int64_t>::max());
}

// Each case gives the settings text and the values expected after normalize.
TEST(Normalize, FillsDefaults) {
  struct Case {
    const char* settings;
    int64_t warranty, syncWarn, badScan;
    geo::Rules rules;
  };
  // Case one: warranty 0 becomes 30. Case two: negative values stay and bad_scan_limit 7 is kept.
  // Case three, with margin 0, has all four rules back at their defaults; case four, with margin
  // 1, keeps its zeros.
  Case cases[] = {
      {R"({"warranty_days":0})", 30, 3, 3, {0.5, 1.5, 2.5, 2.0}},
      {R"({"warranty_days":-1,"sync_warn_days":-2,"bad_scan_limit":7})", -1, -2, 7, {0.5, 1.5, 2.5, 2.0}},
      {R"({"rules":{"min_module":0.4,"margin":0,"id_cap":3,"label_cap":3}})", 30, 3, 3, {0.5, 1.5, 2.5, 2.0}},
      {R"({"rules":{"min_module":0,"margin":1,"id_cap":0,"label_cap":0}})", 30, 3, 3, {0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    DB db = parse(std::string(R"({"settings":)") + c.settings + "}");
    db.normalize();
    EXPECT_EQ(db.Settings.WarrantyDays, c.warranty) << c.settings;
    EXPECT_EQ(db.Settings.SyncWarnDays, c.syncWarn) << c.settings;
    EXPECT_EQ(db.Settings.BadScanLimit, c.badScan) << c.settings;
    EXPECT_EQ(db.Settings.Rules, c.rules) << c.settings;
  }
  DB db = parse("{}");
  db.normalize();
  EXPECT_EQ(db.Schema, 1);
  EXPECT_EQ(db.DatasetID.size(), 32u);
  EXPECT_EQ(db.Settings.NextNumber, 1);
  EXPECT_EQ(db.Settings.CodeMode, "prefix");
  EXPECT_EQ(db.Settings.TestModules, (std::vector<double>{0.5, 0.65, 0.8}));
  EXPECT_EQ(db.Settings.DateFormat, "de");
  EXPECT_EQ(db.Settings.Language, "de");
  EXPECT_EQ(db.Settings.Currency, "EUR");
  EXPECT_EQ(db.Settings.DMS.Kind, "none");
  EXPECT_EQ(db.Settings.LoanGraceDays, 0);
  // Normalize does not supply the prefix that NewDB seeds, and leaves loan grace days at 0.
  EXPECT_EQ(db.Settings.Prefix, "");
}

// The asset counter becomes the larger of the stored counter and the highest asset ID; next_number
// the larger of its stored value and the highest tag number plus one.
TEST(Normalize, RaisesCountersAndNextNumberNeverLowers) {
  struct Case {
    const char* doc;
    int64_t asset, nextNumber;
  };
  // Case one: max(35, 40) = 40 and max(5, 12 + 1) = 13. Case two: 50 and max(20, 13) = 20. Case
  // three: max(12, 13) = 13. Case four: a tag at the int64 maximum leaves next_number at that
  // maximum instead of wrapping, and with no assets the counter reads 0.
  Case cases[] = {
      {R"({"next":{"asset":35},"assets":[{"id":40},{"id":3}],"tags":[{"num":7},{"num":12}],"settings":{"next_number":5}})", 40, 13},
      {R"({"next":{"asset":50},"assets":[{"id":40}],"tags":[{"num":7},{"num":12}],"settings":{"next_number":20}})", 50, 20},
      {R"({"assets":[{"id":2}],"tags":[{"num":12}],"settings":{"next_number":12}})", 2, 13},
      {R"({"tags":[{"num":9223372036854775807}]})", 0, std::numeric_limits<int64_t>::max()},
  };
  for (const Case& c : cases) {
    DB db = parse(c.doc);
    db.normalize();
    // operator[] inserts a 0 entry when the key is missing, which is what case four compares
    // against.
    EXPECT_EQ(db.Next["asset"], c.asset) << c.doc;
    EXPECT_EQ(db.Settings.NextNumber, c.nextNumber) << c.doc;
  }
  // Every kind has its counter key.
  DB db = parse(R"({"owners":[{"id":1}],"labels":[{"id":2}],"formats":[{"id":3}],"fixtures":[{"id":4}],)"
                R"("logos":[{"id":5}],"templates":[{"id":6}],"assets":[{"id":7}],"assignments":[{"id":8}],)"
                R"("locations":[{"id":9}],"events":[{"id":10}],"docs":[{"id":11}],"persons":[{"id":12}],)"
                R"("loans":[{"id":13}],"sets":[{"id":14}],"packlists":[{"id":15}],"pack_checks":[{"id":16}],)"
                R"("inventories":[{"id":17}],"tasks":[{"id":18}],"rmas":[{"id":19}],"compat":[{"id":20}],)"
                R"("indexes":[{"id":21}],"filters":[{"id":22}],"laser_params":[{"id":23}],"health":[{"asset_id":99}]})");
  db.normalize();
  // Counter keys are not always the list names: laser_params counts under laser, indexes under
  // index, pack_checks under packcheck; health records have no id and get no counter. The map
  // marshals in key order.
  EXPECT_EQ(Marshal(db.Next),
            R"({"asset":7,"assignment":8,"compat":20,"doc":11,"event":10,"filter":22,"fixture":4,"format":3,)"
            R"("index":21,"inventory":17,"label":2,"laser":23,"loan":13,"location":9,"logo":5,"owner":1,)"
            R"("packcheck":16,"packlist":15,"person":12,"rma":19,"set":14,"task":18,"template":6})");
}

// A second normalize must not change the document, and a fresh NewDB must already be in normalized
// form.
TEST(Normalize, IsIdempotent) {
  DB db = parse(R"({"assets":[{"id":3,"name":"a"}],"tags":[{"num":4}],"settings":{"rules":{"margin":0}}})");
  db.normalize();
  std::string once = CompactJSON(db);
  db.normalize();
  EXPECT_EQ(CompactJSON(db), once);
  DB fresh = NewDB();
  std::string seeded = CompactJSON(fresh);
  fresh.normalize();
  EXPECT_EQ(CompactJSON(fresh), seeded);
}

// next raises the counter and returns the new value, starting at 1 from an empty map.
TEST(DBHelpers, NextRaisesAndRefusesToWrap) {
  DB db;
  EXPECT_EQ(db.next("asset"), 1);
  EXPECT_EQ(db.next("asset"), 2);
  db.Next["event"] = std::numeric_limits<int64_t>::max();
  // At the int64 maximum next throws an Error with code Overflow whose text names the kind, and
  // leaves the counter where it was.
  try {
    db.next("event");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.code, ErrCode::Overflow);
    EXPECT_NE(e.text.find("„event“"), std::string::npos);
  }
  EXPECT_EQ(db.Next["event"], std::numeric_limits<int64_t>::max());
}

// After IDs 1 and 2 are given and record 2 is removed, normalize keeps the counter at 2 because it
// only raises it, so the next ID is 3 and 2 is never reused.
TEST(DBHelpers, DeletedHighestIDIsNotGivenAgain) {
  DB db = NewDB();
  db.Assets.push_back({});
  db.Assets.back().ID = db.next("asset");
  db.Assets.push_back({});
  db.Assets.back().ID = db.next("asset");
  db.Assets.pop_back();
  db.normalize();
  EXPECT_EQ(db.next("asset"), 3);
}

TEST(DBHelpers, TouchKeepsThirtyMostRecentFirst) {
  // A fixed clock makes base::Now() repeatable, so the Updated stamp can be compared.
  base::SetClock([] { return base::TimePoint(std::chrono::seconds(1700000000)); });
  DB db;
  for (int64_t i = 30; i >= 1; i--) db.Recent.push_back(i);  // 30 newest, 1 oldest
  db.Assets.push_back({});
  db.Assets.back().ID = 30;

  // Touching the entry already at the front keeps the list unchanged in order and length, and
  // stamps the matching asset with the current time.
  db.touch(30);
  EXPECT_EQ(db.Recent.size(), 30u);
  EXPECT_EQ(db.Recent.front(), 30);
  EXPECT_EQ(db.Recent.back(), 1);
  EXPECT_EQ(db.Assets[0].Updated, base::Now());

  // An ID with no asset still goes to the front; the list stays at 30 by dropping the oldest, 1,
  // leaving 2 at the end.
  db.touch(99);  // unknown asset: listed, oldest dropped
  EXPECT_EQ(db.Recent.size(), 30u);
  EXPECT_EQ(db.Recent[0], 99);
  EXPECT_EQ(db.Recent[1], 30);
  EXPECT_EQ(db.Recent.back(), 2);

  // An ID already in the list moves to the front rather than being listed twice.
  db.touch(5);  // from the middle to the front
  EXPECT_EQ(db.Recent[0], 5);
  EXPECT_EQ(std::count(db.Recent.begin(), db.Recent.end(), 5), 1);
  EXPECT_EQ(db.Recent.size(), 30u);
  base::SetClock(nullptr);
}

// event draws its ID from next("event"), so a counter of 4 gives 5, and fills the creation stamp
// from the clock.
TEST(DBHelpers, EventAppendsAJournalEntry) {
  base::SetClock([] { return base::TimePoint(std::chrono::seconds(1700000000)); });
  DB db;
  db.Next["event"] = 4;
  // The returned reference points at the appended entry, so changes through it land in the
  // document.
  Event& e = db.event(9, "notiz", "Hallo");
  e.Date = "2020-01-01";  // the caller may still change it
  ASSERT_EQ(db.Events.size(), 1u);
  EXPECT_EQ(db.Events[0].ID, 5);
  EXPECT_EQ(db.Events[0].AssetID, 9);
  EXPECT_EQ(db.Events[0].Kind, "notiz");
  EXPECT_EQ(db.Events[0].Text, "Hallo");
  EXPECT_EQ(db.Events[0].Date, "2020-01-01");
  EXPECT_EQ(db.Events[0].Created, base::Now());
  EXPECT_EQ(db.Next["event"], 5);
  base::SetClock(nullptr);
  DB fresh;
  // With the clock reset and no date given, the date defaults to base::Today().
  EXPECT_EQ(fresh.event(1, "status", "x").Date, base::Today());
}

// Asset 1 has assignment 1 ended (it has a to date) and 2 open; tag 5 has 1 ended and 3 open.
// Active means no to date.
TEST(DBHelpers, Lookups) {
  DB db = parse(R"({"assets":[{"id":1,"name":"a"},{"id":2,"name":"b"}],"tags":[{"num":5},{"num":6}],)"
                R"("assignments":[{"id":1,"tag":5,"asset_id":1,"to":"2024-01-01"},{"id":2,"tag":6,"asset_id":1},)"
                R"({"id":3,"tag":5,"asset_id":2}],"locations":[{"id":3,"name":"Keller"}],"owners":[{"id":2}],)"
                R"("labels":[{"id":1,"name":"W"}],"formats":[{"id":2,"name":"F"}],"templates":[{"id":4,"name":"T"}]})");
  // Lookups return pointers into the lists, or nullptr when no record has the key.
  ASSERT_NE(db.Asset(2), nullptr);
  EXPECT_EQ(db.Asset(2)->Name, "b");
  EXPECT_EQ(db.Asset(3), nullptr);
  db.Asset(1)->Name = "neu";  // changes the document
  EXPECT_EQ(db.Assets[0].Name, "neu");
  EXPECT_EQ(db.Tag(6)->Num, 6);
  EXPECT_EQ(db.Tag(7), nullptr);
  EXPECT_EQ(db.Location(3)->Name, "Keller");
  EXPECT_NE(db.Owner(2), nullptr);
  EXPECT_EQ(db.Label(1)->Name, "W");
  EXPECT_EQ(db.Format(2)->Name, "F");
  EXPECT_EQ(db.formatByID(2), db.Format(2));
  EXPECT_EQ(db.Template(4)->Name, "T");
  EXPECT_EQ(db.ActiveAssignmentOfAsset(1)->ID, 2);
  EXPECT_EQ(db.ActiveAssignmentOfTag(5)->ID, 3);
  // TagOfAsset returns the tag number of the open assignment, or 0 when there is none.
  EXPECT_EQ(db.TagOfAsset(1), 6);
  EXPECT_EQ(db.TagOfAsset(2), 5);
  EXPECT_EQ(db.TagOfAsset(9), 0);
  const DB& c = db;
  // The const overload finds the same records through a const reference.
  EXPECT_EQ(c.Asset(2)->Name, "b");
}

// WrittenOff matches only these exact lowercase words: Defekt with a capital letter does not
// count.
TEST(DBHelpers, StatusVocabulary) {
  for (const char* s : {"defekt", "ausgemustert", "verschrottet", "verkauft", "verloren", "ersetzt"})
    EXPECT_TRUE(WrittenOff(s)) << s;
  for (const char* s : {"aktiv", "verliehen", "reparatur", "", "Defekt", "weg"}) EXPECT_FALSE(WrittenOff(s)) << s;
  EXPECT_EQ(StatusLabel("reparatur"), "In Reparatur");
  EXPECT_EQ(StatusLabel("verkauft"), "Verkauft / verschenkt");
  // An unknown status has an empty label; StatusLabels is an ordered list that begins with aktiv.
  EXPECT_EQ(StatusLabel("x"), "");
  EXPECT_EQ(StatusLabels.front().first, "aktiv");
}

// The empty string counts as valid; otherwise only a strict YYYY-MM-DD form of a real calendar day
// passes.
TEST(DBHelpers, ValidDate) {
  for (const char* ok : {"", "2024-02-29", "2000-02-29", "2023-12-31", "0001-01-01", "9999-12-31"})
    EXPECT_TRUE(validDate(ok)) << ok;
  // Only days of the calendar: the browser's date field shows nothing else, and a form saved
  // with an empty field would lose the stored text.
  for (const char* bad : {"2024-2-1", "2024/02/01", "2024-02-0x", "2024-02-011", " 024-02-01", "2024-+1-01", "+---------",
                          "2024-02-30", "2023-02-29", "1900-02-29", "2024-13-01", "2024-04-31", "0000-00-00",
                          "+024-01-01", "-999-12-31", "2024-00-10", "2024-01-00"})
    EXPECT_FALSE(validDate(bad)) << bad;
}

// Numbers are padded to five digits; longer ones are written in full.
TEST(DBHelpers, AssetNumber) {
  EXPECT_EQ(AssetNumber(7), "A-00007");
  EXPECT_EQ(AssetNumber(123456), "A-123456");
}

// 4 and 5 point at each other and 6 points at a parent that does not exist.
TEST(DBHelpers, LocationPathRunsFromTheTopAndEndsCycles) {
  DB db;
  for (auto [id, name, parent] : {std::tuple<int64_t, const char*, int64_t>{1, "Haus", 0}, {2, "Büro", 1}, {3, "Schrank", 2},
                                  {4, "A", 5}, {5, "B", 4}, {6, "Waise", 77}}) {
    Location l;
    l.ID = id;
    l.Name = name;
    l.ParentID = parent;
    db.Locations.push_back(l);
  }
  // Names run from the top down, joined by " › " by default; locationPath takes the separator as
  // an argument.
  EXPECT_EQ(placePath(db, 3), "Haus › Büro › Schrank");
  EXPECT_EQ(locationPath(db, 3, " → "), "Haus → Büro → Schrank");
  EXPECT_EQ(placePath(db, 1), "Haus");
  EXPECT_EQ(placePath(db, 0), "");
  // ID 0 and an unknown ID both give an empty path.
  EXPECT_EQ(placePath(db, 99), "");
  EXPECT_EQ(placePath(db, 6), "Waise");  // the chain stops at a missing parent
  // The walk up the cycle stops after 50 names and prints them top first, so the path starts with
  // B and ends with the location itself, A.
  std::string cycle = placePath(db, 4);  // 50 names, the location itself last
  std::string want;
  // Built by prepending: i = 0 gives A, i = 1 gives B › A, and so on up to i = 49, which puts B
  // first.
  for (int i = 0; i < 50; i++) want = (i % 2 ? "B" : "A") + std::string(i ? " › " : "") + want;
  EXPECT_EQ(cycle, want);
}

}  // namespace
}  // namespace zarvek::store

namespace zarvek::store {
namespace {

// While an IndexedLookups is open, every lookup finds what the plain scan finds: the first
// record with the key, open assignments only, also after appends that move the lists, after
// assignments end, and for keys that appear twice.
TEST(IndexedLookups, FindWhatTheScanFinds) {
  // The check compares positions in the lists rather than pointers, since the copy has its own
  // storage; -1 stands for no record found.
  DB db;
  auto check = [&](const char* when) {
    // Copying the DB gives plain scans as the reference for every lookup.
    DB plain = db;  // a copy has no index open
    for (int64_t k = 0; k <= 12; k++) {
      const Asset* a = db.Asset(k);
      const Asset* pa = plain.Asset(k);
      EXPECT_EQ(a ? a - db.Assets.data() : -1, pa ? pa - plain.Assets.data() : -1) << when << " asset " << k;
      const Tag* t = db.Tag(k);
      const Tag* pt = plain.Tag(k);
      EXPECT_EQ(t ? t - db.Tags.data() : -1, pt ? pt - plain.Tags.data() : -1) << when << " tag " << k;
      const Assignment* x = db.ActiveAssignmentOfAsset(k);
      const Assignment* px = plain.ActiveAssignmentOfAsset(k);
      EXPECT_EQ(x ? x - db.Assignments.data() : -1, px ? px - plain.Assignments.data() : -1) << when << " open of asset " << k;
      const Assignment* y = db.ActiveAssignmentOfTag(k);
      const Assignment* py = plain.ActiveAssignmentOfTag(k);
      EXPECT_EQ(y ? y - db.Assignments.data() : -1, py ? py - plain.Assignments.data() : -1) << when << " open of tag " << k;
    }
  };
  // Opening the index on db makes every later lookup in the checks go through it.
  IndexedLookups fast(db);
  check("empty");
  for (int64_t i = 1; i <= 8; i++) {
    Asset a;
    // For i = 1 to 8 this gives IDs 2, 3, 4, 5, 6, 1, 2, 3, so 2 and 3 appear twice and the lookup
    // must return the first of each.
    a.ID = i % 6 + 1;  // some IDs twice: the first counts
    a.Name = std::to_string(i);
    db.Assets.push_back(a);
    Tag t;
    t.Num = i;
    db.Tags.push_back(t);
    // Fields are id, tag, asset, from, to and end reason; an empty to leaves each assignment open.
    db.Assignments.push_back({i, i, a.ID, "2024-01-01", "", ""});
    check("after an append");
  }
  // Ending entry 1 (asset 3, tag 2) leaves the entry for i = 8 as asset 3's open one and tag 2
  // with none; ending entry 6 leaves tag 7 with none while asset 2 still finds entry 0.
  db.Assignments[1].To = "2024-02-01";  // ended: the next open one of its asset counts
  db.Assignments[6].To = "2024-02-01";
  check("after assignments ended");
  // Growing the capacity fourfold forces the lists to reallocate, so any pointers kept by the
  // index go stale and lookups must still match the scan.
  db.Assets.reserve(db.Assets.capacity() * 4);  // the lists move in memory
  db.Assignments.reserve(db.Assignments.capacity() * 4);
  Asset moved;
  moved.ID = 12;
  db.Assets.push_back(moved);
  // A new open assignment for asset 12 with tag 11, added after the move.
  db.Assignments.push_back({9, 11, 12, "2024-03-01", "", ""});
  check("after the lists moved");
  {
    // A nested IndexedLookups must not take over from the outer one or disturb it when it ends.
    IndexedLookups inner(db);  // a nested one leaves the outer in charge
    check("nested");
  }
  check("after the nested one");
  // After the nested one is gone, the document still refers to the outer object's index.
  EXPECT_EQ(db.lookups.ix, fast.ix.get());
}

}  // namespace
}  // namespace zarvek::store
