// A small realistic history driven through Apply alone, and the document it leaves.
#include <gtest/gtest.h>

#include "base/json.h"
#include "ops_testing.h"

namespace zarvek::store::testing {
namespace {

using Scenario = OpsTest;

TEST_F(Scenario, HistoryThroughApplyOnly) {
  // Wraps ok, so any refused step of the history fails the test while unneeded results are
  // dropped.
  auto run = [&](const char* op, const std::string& data) { return ok(op, data); };
  // Settings: code as address, own prefix, numbers from 100.
  Settings s = db.Settings;
  s.CodeMode = "url";
  s.BaseURL = "https://inventar.example/";
  // The padded lower-case prefix is stored trimmed and upper-cased as "ZV", so the later save of
  // db.Settings passes an already normalised value.
  s.Prefix = " zv ";
  // Numbering starts at 100, so the twelve plus eight tags below take 100 to 119 and leave
  // NextNumber at 120.
  s.NextNumber = 100;
  // A limit of 0 is not kept: the document check below expects 3.
  s.BadScanLimit = 0;
  run("settings.save", base::json::Marshal(s));

  EXPECT_EQ(okID("owner.save", R"({"short":"FA","name":"Firma AG","business":true})"), 3);
  EXPECT_EQ(okID("label.save", R"({"name":" lager "})"), 4);
  run("label.save", R"({"id":3,"name":"P.OFFICE","locked":true})");
  // The first save creates format 3 without blanks or fixture; the second, with the same ID, sets
  // 15 blanks and fixture 3.
  EXPECT_EQ(okID("format.save", R"({"name":"Rund 25","material":"Alu","geo":{"shape":"circle","w":25,"h":25,)"
                                R"("holes":[{"d":3,"ref":"top","dist":3}]}})"),
            3);
  run("format.save", R"({"id":3,"name":"Rund 25","material":"Alu","blanks":15,"fixture_id":3,)"
                     R"("geo":{"shape":"circle","w":25,"h":25,"holes":[{"d":3,"ref":"top","dist":3}]}})");
  run("fixture.save", R"({"id":3,"name":"Platte Rund","format_id":3,"geo":{"work_w":200,"work_h":100,"gap":5,)"
                      R"("margin":5,"plate_thick":3,"clearance":0.2}})");

  // 20 tags: twelve round ones in the new range, eight dog tags.
  run("tags.create", R"({"count":12,"label_id":4,"format_id":3})");
  // The dog tags on label 1 and format 1 take 112 to 119; they are never engraved, so 119 stays in
  // stock without a date.
  run("tags.create", R"({"count":8,"label_id":1,"format_id":1})");
  // Engraving before any assignment writes no journal line and uses 12 of the 15 blanks, leaving
  // 3.
  run("tags.engraved", R"({"nums":[100,101,102,103,104,105,106,107,108,109,110,111],"date":"2025-02-28"})");

  EXPECT_EQ(okID("asset.save", R"({"name":"ThinkPad","template_id":1,"owner_id":3,"price":1299.9,)"
                               R"("purchase_date":"2024-11-05","serial":"PF-1"})"),
            1);
  EXPECT_EQ(okID("asset.save", R"({"name":"SSD 1TB","template_id":3,"owner_id":3,"parent_id":1})"), 2);
  EXPECT_EQ(okID("asset.save", R"({"name":"Pixel","template_id":4,"owner_id":1})"), 3);
  // Each assignment journals a "zugewiesen" line, giving events 4 to 8 after the three "Asset
  // angelegt" lines.
  run("asset.assign", R"({"asset_id":1,"num":100})");
  run("asset.assign", R"({"asset_id":2,"num":101})");
  run("asset.assign", R"({"asset_id":3,"num":102})");
  // Re-assignment: the laptop gets 103, the phone takes the freed 100.
  run("asset.assign", R"({"asset_id":1,"num":103})");
  // Tag 100 served before, so its reuse count becomes 1; tag 102, left by the phone, becomes
  // "frei".
  run("asset.assign", R"({"asset_id":3,"num":100})");
  // Re-engraving 103 without a date stamps today, journals "graviert" on the laptop that holds it,
  // and uses no blank.
  run("tags.engraved", R"({"nums":[103]})");

  // The given date goes into the journal line; the next change gives none, so its event and
  // StatusDate take today.
  run("asset.status", R"({"id":2,"status":"reparatur","date":"2025-02-10"})");
  run("asset.status", R"({"id":2,"status":"aktiv","note":"zurück"})");
  // 3 creations, 5 assignments, 1 engraving and 2 status changes used events 1 to 11, so this one
  // is 12.
  EXPECT_EQ(okID("event.add", R"({"asset_id":1,"date":"2025-02-11","kind":"akku","text":"Akku 80 %","cost":89})"), 12);
  // The correction is a new event 13; event 12 stays and is marked as corrected by it.
  EXPECT_EQ(okID("event.correct", R"({"corrects":12,"date":"2025-02-11","text":"Akku 70 %","cost":89})"), 13);
  run("tag.badscan", R"({"num":101})");
  // Destroying 101 keeps its one bad scan, closes assignment 2 with its own end reason and leaves
  // asset 2 without a tag.
  run("tag.destroy", R"({"num":101,"reason":"verbogen"})");
  run("tag.requeue", R"({"num":104})");
  // Copying asset 3 twice gives assets 4 and 5, each journaled as a copy and keeping owner 1.
  EXPECT_EQ(ok("asset.copy", R"({"id":3,"count":2})"), OpResult(std::vector<int64_t>{4, 5}));
  run("settings.save", base::json::Marshal(db.Settings));  // saving unchanged settings goes through

  // The document.
  EXPECT_EQ(db.Settings.Prefix, "ZV");
  EXPECT_EQ(db.Settings.BadScanLimit, 3);
  EXPECT_EQ(db.Settings.NextNumber, 120);
  // Next holds the last ID handed out per kind: asset 5 after the copies, event 16, assignment 5.
  EXPECT_EQ(base::json::Marshal(db.Next),
            R"({"asset":5,"assignment":5,"event":16,"fixture":3,"format":3,"label":4,"owner":3,"template":9})");
  EXPECT_EQ(db.Labels.back().Name, "LAGER");
  EXPECT_TRUE(db.Label(3)->Locked);
  EXPECT_EQ(db.Format(3)->FixtureID, 3);
  EXPECT_EQ(db.Format(3)->Blanks, 3);
  EXPECT_EQ(base::json::Marshal(db.Fixtures.back()),
            R"({"id":3,"name":"Platte Rund","format_id":3,"geo":{"work_w":200,"work_h":100,"gap":5,"margin":5,)"
            R"("cols":0,"rows":0,"plate_thick":3,"pocket_depth":0,"clearance":0.2}})");

  std::string tags;
  for (const Tag& t : db.Tags) {
    // Keeps tags 100 to 104, which show each state the history reached, and 119, the last dog tag.
    if (t.Num > 104 && t.Num != 119) continue;
    tags += std::to_string(t.Num) + ":" + t.Status + ":" + t.EngravedAt + ":" + std::to_string(t.Reuse) + ":" +
            std::to_string(t.BadScans) + ":" + t.LostReason + " ";
  }
  EXPECT_EQ(tags,
            "100:zugewiesen:2025-02-28:1:0: 101:zerstoert:2025-02-28:0:1:verbogen 102:frei:2025-02-28:0:0: "
            "103:zugewiesen:2025-03-01:0:0: 104:vorrat::0:0: 119:vorrat::0:0: ");
  EXPECT_EQ(db.Tags.size(), 20u);

  // asset.assign takes no date, so every assignment runs from today and the ended ones also end
  // today.
  EXPECT_EQ(base::json::Marshal(db.Assignments),
            R"([{"id":1,"tag":100,"asset_id":1,"from":"2025-03-01","to":"2025-03-01","end_reason":"durch neue Marke ersetzt"},)"
            R"({"id":2,"tag":101,"asset_id":2,"from":"2025-03-01","to":"2025-03-01","end_reason":"Marke zerstört/verloren"},)"
            R"({"id":3,"tag":102,"asset_id":3,"from":"2025-03-01","to":"2025-03-01","end_reason":"durch neue Marke ersetzt"},)"
            R"({"id":4,"tag":103,"asset_id":1,"from":"2025-03-01","to":"","end_reason":""},)"
            R"({"id":5,"tag":100,"asset_id":3,"from":"2025-03-01","to":"","end_reason":""}])");

  std::string journal;
  for (const Event& e : db.Events)
    journal += std::to_string(e.ID) + " A" + std::to_string(e.AssetID) + " " + e.Date + " " + e.Kind + " " +
               e.Text + (e.Corrects ? " corrects " + std::to_string(e.Corrects) : "") +
               (e.Corrected ? " corrected by " + std::to_string(e.Corrected) : "") + "\n";
  EXPECT_EQ(journal,
            "1 A1 2025-03-01 status Asset angelegt\n"
            "2 A2 2025-03-01 status Asset angelegt\n"
            "3 A3 2025-03-01 status Asset angelegt\n"
            "4 A1 2025-03-01 marke Marke 00100-8 zugewiesen\n"
            "5 A2 2025-03-01 marke Marke 00101-6 zugewiesen\n"
            "6 A3 2025-03-01 marke Marke 00102-4 zugewiesen\n"
            "7 A1 2025-03-01 marke Marke 00103-2 zugewiesen\n"
            "8 A3 2025-03-01 marke Marke 00100-8 zugewiesen\n"
            "9 A1 2025-03-01 marke Marke 00103-2 graviert\n"
            "10 A2 2025-02-10 status Aktiv → In Reparatur\n"
            "11 A2 2025-03-01 status In Reparatur → Aktiv: zurück\n"
            "12 A1 2025-02-11 akku Akku 80 % corrected by 13\n"
            "13 A1 2025-02-11 akku Akku 70 % corrects 12\n"
            "14 A2 2025-03-01 marke Marke 00101-6 zerstört/verloren – Asset braucht eine neue Marke\n"
            "15 A4 2025-03-01 status Asset angelegt (Kopie von A-00003)\n"
            "16 A5 2025-03-01 status Asset angelegt (Kopie von A-00003)\n");

  // Only the three assets saved directly are in Recent; the two copies are not.
  EXPECT_EQ(db.Recent, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(db.Asset(2)->Status, "aktiv");
  EXPECT_EQ(db.Asset(2)->StatusDate, kToday);
  EXPECT_EQ(db.Asset(2)->ParentID, 1);
  EXPECT_EQ(db.TagOfAsset(2), 0);
  EXPECT_EQ(db.Asset(4)->OwnerID, 1);
  EXPECT_EQ(db.Asset(1)->Price, 1299.9);
}

}  // namespace
}  // namespace zarvek::store::testing
