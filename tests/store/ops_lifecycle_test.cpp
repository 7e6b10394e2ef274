// An asset's life through the store as the program drives it: lent and returned, a drive
// written off with its parts, its tag released after the wipe, a repair case ending with a
// replacement device, a stock-taking that moves assets, and a mass status change.
#include <gtest/gtest.h>

#include "ops_testing.h"
#include "ops_undo.h"

namespace zarvek::store::testing {
namespace {

// Fixture that opens a store on disk in a temporary directory, so the test can read the saved file
// back and compare it with the store's own state.
class Lifecycle : public OpsTest {
 protected:
  // A fatal assertion here ends SetUp, and gtest then skips the test body, so store is never used
  // while null.
  void SetUp() override {
    OpsTest::SetUp();
    // This subdirectory is the one the test later reads zarvek.json from.
    Opened o = Open(dir / "daten", "");
    ASSERT_FALSE(o.err) << o.err.text;
    store = o.store;
  }
  // Runs one operation in the store's update; a refusal fails the test.
  OpResult run(std::string_view op, std::string_view data) {
    OpResult r;
    // The lambda fills r by reference; returning an empty Error lets the update go ahead, so e
    // carries only what the store itself reports.
    Error e = store->Update([&](DB& d) {
      r = d.Apply(op, data);
      return Error();
    });
    EXPECT_FALSE(e) << op << " " << data << ": " << e.text;
    return r;
  }
  // Declared before store, so store is destroyed first, since members are destroyed in reverse
  // order of declaration.
  TempDir dir;
  std::shared_ptr<Store> store;
};

// Joins ids with commas and no trailing separator, e.g. {6, 7} gives "6,7"; an empty vector gives
// an empty string.
std::string ids(const std::vector<int64_t>& v) {
  std::string s;
  for (int64_t i : v) s += (s.empty() ? "" : ",") + std::to_string(i);
  return s;
}

// Each step runs as its own update through run, and the checks then look only at the document read
// back from disk.
TEST_F(Lifecycle, LendWriteOffReleaseReplaceCountAndMass) {
  run("location.save", R"({"name":"Büro"})");
  run("location.save", R"({"name":"Lager"})");
  // Six tags are made; tags 5 and 6 are never assigned and are still in stock at the end.
  run("tags.create", R"({"count":6,"label_id":1,"format_id":1})");
  run("person.save", R"({"name":"Eva","contact":"eva@example.org"})");
  // The assets get IDs 1 to 6 in the order saved; the three after this one are children of asset
  // 1.
  run("asset.save", R"({"name":"Gehäuse 4TB","template_id":3,"location_id":1,"serial":"G-1"})");
  run("asset.save", R"({"name":"USB-Kabel","template_id":7,"parent_id":1})");
  run("asset.save", R"({"name":"Netzteil 12V","template_id":6,"parent_id":1})");
  run("asset.save", R"({"name":"Adapter","template_id":7,"parent_id":1})");
  run("asset.save", R"({"name":"Laptop","template_id":1,"location_id":1,"serial":"PF-1"})");
  run("asset.save", R"({"name":"Monitor","template_id":7,"location_id":2})");
  // The ternary maps step n to an asset as 1→1, 2→2, 3→5, 4→6, so tag 3 ends on the laptop and tag
  // 4 on the monitor, as the assignments below show.
  for (int n = 1; n <= 4; n++)
    run("asset.assign", R"({"asset_id":)" + std::to_string(n == 3 ? 5 : n == 4 ? 6 : n) + R"(,"num":)" +
                            std::to_string(n) + "}");

  EXPECT_EQ(run("loan.create", R"({"asset_id":5,"person_id":1,"from":"2025-02-01","due":"2025-02-15"})"),
            OpResult(int64_t(1)));
  run("loan.return", R"({"id":1,"date":"2025-02-14","note":"ok"})");

  // Each child is handled on its own: 2 is written off with the parent, 3 is kept and detached, 4
  // moves under asset 5, and it ends under 7 only because the replacement later takes over 5's
  // children.
  run("asset.writeoff", R"({"id":1,"status":"verschrottet","date":"2025-02-20","reason":"Klickgeräusche",)"
                        R"("children":{"2":"mit","3":"behalten","4":{"move":5}}})");
  // Releasing tag 1 records the wipe on asset 1 and frees the tag; tag 2 of the written-off child
  // is not released and still waits for removal.
  run("tag.release", R"({"num":1,"removed":true,"wiped":true,"wipe_method":"Shredder","wipe_date":"2025-02-21"})");

  run("compat.save", R"({"asset_id":5,"kind":"akku","text":"Akku 57Wh"})");
  run("task.save", R"({"asset_id":5,"title":"Lüfter reinigen","months":12})");
  run("rma.save", R"({"asset_id":5,"vendor":"Lenovo","ref":"C-77","sent":"2025-02-22"})");
  // The replacement becomes asset 7: it takes the new serial, tag 3, the task and a copy of the
  // compat note, while asset 5 is marked as replaced.
  EXPECT_EQ(run("rma.return", R"({"id":1,"outcome":"ersatz","new_serial":"PF-2","move_tag":true,"date":"2025-02-28"})"),
            OpResult(int64_t(7)));

  // Asset 7 is moved to location 2 because fix_locations lists it; asset 6 already stood there and
  // gets no move entry, and the unknown asset 5 is left as it was.
  EXPECT_EQ(run("inventory.save", R"({"location_id":2,"started":"2025-03-01T12:00:00Z","found":[6,7],)"
                                  R"("unknown":[5],"fix_locations":[7,6]})"),
            OpResult(int64_t(1)));
  // The result counts existing assets, not changed ones: written-off asset 1 keeps its status, and
  // only 3, 6 and 7 get a status entry.
  EXPECT_EQ(run("mass.apply", R"({"action":"status","asset_ids":[1,3,6,7],"status":"reparatur"})"),
            OpResult(int64_t(4)));

  // The document as saved, read back from the file.
  DB d;
  ASSERT_EQ(base::json::Unmarshal(readFile(dir / "daten/zarvek.json"), d), "");
  EXPECT_EQ(CompactJSON(d), store->JSON().json);
  // Twenty-four operations ran through run, and the revision matches that count.
  EXPECT_EQ(d.Rev, 24);

  std::vector<std::string> assets;
  for (const Asset& a : d.Assets)
    assets.push_back(std::to_string(a.ID) + " " + a.Name + " " + a.Status + " " + a.StatusDate + " p" +
                     std::to_string(a.ParentID) + " l" + std::to_string(a.LocationID) + " sn=" + a.Serial +
                     " wipe=" + a.LastWipe + "/" + a.WipeMethod + " r" + std::to_string(a.Replaces) + "/" +
                     std::to_string(a.ReplacedBy));
  EXPECT_EQ(assets, (std::vector<std::string>{
                        "1 Gehäuse 4TB verschrottet 2025-02-20 p0 l1 sn=G-1 wipe=2025-02-21/Shredder r0/0",
                        "2 USB-Kabel verschrottet 2025-02-20 p1 l0 sn= wipe=/ r0/0",
                        "3 Netzteil 12V reparatur 2025-03-01 p0 l0 sn= wipe=/ r0/0",
                        "4 Adapter aktiv  p7 l0 sn= wipe=/ r0/0",
                        "5 Laptop ersetzt 2025-02-28 p0 l1 sn=PF-1 wipe=/ r0/7",
                        "6 Monitor reparatur 2025-03-01 p0 l2 sn= wipe=/ r0/0",
                        "7 Laptop reparatur 2025-03-01 p0 l2 sn=PF-2 wipe=/ r5/0",
                    }));

  std::vector<std::string> tags;
  for (const Tag& t : d.Tags)
    tags.push_back(std::to_string(t.Num) + " " + t.Status + " reuse=" + std::to_string(t.Reuse) +
                   (t.NeedRemove ? " remove" : "") + (t.NeedWipe ? " wipe" : ""));
  EXPECT_EQ(tags, (std::vector<std::string>{"1 frei reuse=0", "2 abnahme reuse=0 remove", "3 zugewiesen reuse=0",
                                            "4 zugewiesen reuse=0", "5 vorrat reuse=0", "6 vorrat reuse=0"}));

  // From is the day the assign call ran, while To takes the date of the ending operation, so an
  // ended assignment can end before it began.
  std::vector<std::string> assignments;
  for (const Assignment& a : d.Assignments)
    assignments.push_back(std::to_string(a.TagNum) + "→" + std::to_string(a.AssetID) + " " + a.From + ".." + a.To +
                          " " + a.EndReason);
  // Tag 3 appears twice: its assignment to asset 5 ended with the replacement, and a new one began
  // on asset 7.
  EXPECT_EQ(assignments, (std::vector<std::string>{
                             "1→1 2025-03-01..2025-02-20 Verschrottet",
                             "2→2 2025-03-01..2025-02-20 Verschrottet",
                             "3→5 2025-03-01..2025-02-28 RMA: durch Austauschgerät ersetzt",
                             "4→6 2025-03-01.. ",
                             "3→7 2025-03-01.. ",
                         }));

  EXPECT_EQ(base::json::Marshal(d.Loans),
            R"([{"id":1,"asset_id":5,"person_id":1,"from":"2025-02-01","due":"2025-02-15","returned":"2025-02-14",)"
            R"("note":"ok"}])");
  EXPECT_EQ(base::json::Marshal(d.RMAs),
            R"([{"id":1,"asset_id":5,"vendor":"Lenovo","ref":"C-77","sent":"2025-02-22","status":"ersatz",)"
            R"("returned":"2025-02-28","replacement":7,"note":""}])");
  // Two compat entries: the one saved for asset 5 and its copy for the replacement; the task now
  // belongs to asset 7.
  ASSERT_EQ(d.Compat.size(), 2u);
  EXPECT_EQ(d.Compat[1].AssetID, 7);
  EXPECT_EQ(d.Tasks[0].AssetID, 7);
  ASSERT_EQ(d.Inventories.size(), 1u);
  EXPECT_EQ(ids(d.Inventories[0].Found), "6,7");
  EXPECT_EQ(d.Inventories[0].Finished, kNow);
  // Most recent first, each asset once: the mass change put 1, 3, 6 and 7 in front in reverse
  // order, unchanged asset 1 included.
  EXPECT_EQ(ids(d.Recent), "7,6,3,1,5,2,4");

  // Every journal entry from the loan on, in order.
  std::vector<std::string> journal;
  // Entries are in the order written, not by date: the children's entries precede the parent's
  // write-off, and the replacement's entry precedes the old asset's status change.
  for (const Event& e : d.Events)
    if (e.ID > 10) journal.push_back(std::to_string(e.AssetID) + " " + e.Kind + " " + e.Date + " " + e.Text);
  EXPECT_EQ(journal, (std::vector<std::string>{
                         "5 status 2025-02-01 Aktiv → Verliehen: verliehen an Eva, Rückgabe bis 2025-02-15",
                         "5 status 2025-02-14 Verliehen → Aktiv: zurückgegeben: ok",
                         "2 status 2025-02-20 Aktiv → Verschrottet: Klickgeräusche (mit Gehäuse 4TB)",
                         "3 umzug 2025-03-01 aus „Gehäuse 4TB“ entnommen (Abschreibung)",
                         "4 umzug 2025-03-01 umgehängt nach „Laptop“",
                         "1 status 2025-02-20 Aktiv → Verschrottet: Klickgeräusche",
                         "1 loeschung 2025-02-21 Daten sicher gelöscht: Shredder",
                         "5 status 2025-02-22 Aktiv → In Reparatur: RMA an Lenovo (C-77)",
                         "7 rma 2025-03-01 Austauschgerät erhalten (ersetzt A-00005, SN PF-1)",
                         "5 status 2025-02-28 In Reparatur → Ersetzt: durch Austauschgerät A-00007 ersetzt",
                         "7 marke 2025-03-01 Marke 00003-4 zugewiesen",
                         "7 umzug 2025-03-01 Inventur: Standort Büro → Lager",
                         "6 inventur 2025-03-01 Bei Inventur gefunden: Lager",
                         "7 inventur 2025-03-01 Bei Inventur gefunden: Lager",
                         "3 status 2025-03-01 Aktiv → In Reparatur: Massenaktion",
                         "6 status 2025-03-01 Aktiv → In Reparatur: Massenaktion",
                         "7 status 2025-03-01 Aktiv → In Reparatur: Massenaktion",
                     }));
}

}  // namespace
}  // namespace zarvek::store::testing
