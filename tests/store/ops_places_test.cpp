/*
 * Tests how the document, location, set, packlist, pack check and inventory operations accept,
 * change and refuse requests. They run against a small fixture: a location tree, a container with
 * an asset ID, and two assets. Requests go through the fixture's ok, okID and refusal helpers, and
 * each test then reads the db records, the recent list and the journal directly. The tests rely on
 * IDs being handed out in order from 1, so the numbers in later requests point at the fixture's
 * records.
 */
#include <gtest/gtest.h>

#include "ops_testing.h"
#include "ops_undo.h"
#include "store/ops_shared.h"

namespace zarvek::store::testing {
namespace {

class PlaceOps : public OpsTest {
 protected:
  // Builds the tree Haus(1) with children Büro(2) and Keller(4), and the container Kiste(3) inside
  // Büro; the laptop (asset 1) stands in Büro and the phone (asset 2) in Keller.
  void SetUp() override {
    OpsTest::SetUp();
    EXPECT_EQ(okID("location.save", R"({"name":"Haus"})"), 1);
    EXPECT_EQ(okID("location.save", R"({"name":"Büro","parent_id":1})"), 2);
    EXPECT_EQ(okID("location.save", R"({"name":"Kiste","parent_id":2,"container":true,"asset_id":9})"), 3);
    EXPECT_EQ(okID("location.save", R"({"name":"Keller","parent_id":1})"), 4);
    laptop = okID("asset.save", R"({"name":"Laptop","location_id":2})");
    phone = okID("asset.save", R"({"name":"Handy","location_id":4})");
  }
  int64_t laptop = 0, phone = 0;
};

TEST_F(PlaceOps, RefusalsInOrder) {
  // The phone is written off first, yet the location.delete case for Keller below is still
  // refused, so a written-off asset still occupies its place.
  ok("asset.writeoff", R"({"id":2,"status":"verloren","date":"2025-01-01","reason":"weg"})");
  struct Case {
    const char* op;
    std::string raw, want;
  };
  // Blank names are refused alike whether empty, spaces or a lone non-breaking space, as the cases
  // below show.
  const std::string name = "Bitte einen Namen angeben.";
  // Several requests carry two faults to show which check wins: doc.save with asset 99 and an
  // unknown id 5 reports the asset, not the missing entry; parent_id 3 for Haus is refused because
  // Kiste's chain Kiste → Büro → Haus reaches the saved location.
  const Case cases[] = {
      {"doc.save", R"({"asset_id":99,"link":"x"})", "Asset nicht gefunden."},
      {"doc.save", R"({"id":5,"asset_id":99})", "Asset nicht gefunden."},
      {"doc.save", R"({"asset_id":1,"dms_id":" ","link":"\t"})", "Bitte DMS-Dokument-ID, Link oder eine Datei angeben."},
      {"doc.save", R"({"id":5,"asset_id":1,"link":"https://x"})", "Eintrag nicht gefunden"},
      {"doc.save", R"({"asset_id":1,"link":5})", "Ungültige Eingabe: "},
      {"location.save", R"({"name":"  ","parent_id":1})", name},
      {"location.save", R"({"id":1,"name":"Haus","parent_id":1})", "Ein Standort kann nicht in sich selbst liegen."},
      {"location.save", R"({"id":1,"name":"Haus","parent_id":3})", "Ein Standort kann nicht in sich selbst liegen."},
      {"location.save", R"({"id":9,"name":"Neu"})", "Eintrag nicht gefunden"},
      {"location.save", R"({"name":"X","container":"ja"})", "Ungültige Eingabe: "},
      {"location.delete", R"({"id":4})", "An diesem Standort liegen noch Assets."},
      {"location.delete", R"({"id":2})", "An diesem Standort liegen noch Assets."},
      {"location.delete", R"({"id":1})", "Dieser Standort hat noch Unterorte."},
      {"set.save", R"({"name":""})", name},
      {"set.save", R"({"id":3,"name":"S"})", "Eintrag nicht gefunden"},
      {"set.save", R"({"name":"S","asset_ids":[1,"2"]})", "Ungültige Eingabe: "},
      {"packlist.save", R"({"name":"\u00a0"})", name},
      {"packlist.save", R"({"name":"P","set_ids":{}})", "Ungültige Eingabe: "},
      {"packcheck.save", R"({"found":[1.5]})", "Ungültige Eingabe: "},
      {"inventory.save", R"({"location_id":1,"fix_locations":["1"]})", "Ungültige Eingabe: "},
      {"inventory.save", R"(nicht json)", "Ungültige Eingabe: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.raw);
    std::string got = refusal(c.op, c.raw);
    // Texts ending in ": " are the parser's prefix with detail appended, so only the start is
    // compared; rfind(want, 0) == 0 means got begins with want.
    if (c.want.ends_with(": ")) EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else EXPECT_EQ(got, c.want);
  }
}

TEST_F(PlaceOps, Documents) {
  EXPECT_EQ(okID("doc.save", R"({"asset_id":1,"kind":"kauf","file_id":"ab"})"), 1);
  // Saving a document moves its asset to the front of the recent list.
  EXPECT_EQ(db.Recent.front(), laptop);
  EXPECT_EQ(okID("doc.save", R"({"asset_id":2,"dms_id":" 17 ","title":"Rechnung"})"), 2);
  EXPECT_EQ(db.Recent.front(), phone);
  EXPECT_EQ(db.Docs[1].DMSID, " 17 ");  // stored as sent
  // An update replaces the whole record.
  EXPECT_EQ(okID("doc.save", R"({"id":1,"asset_id":2,"link":"https://beleg"})"), 1);
  // Fields the update did not send, such as kind and file_id, come back empty rather than keeping
  // their earlier values.
  EXPECT_EQ(base::json::Marshal(db.Docs[0]),
            R"({"id":1,"asset_id":2,"kind":"","dms_id":"","link":"https://beleg","title":"","date":"",)"
            R"("file_id":"","sha256":"","checked":"","missing":false})");
  ok("doc.delete", R"({"id":1})");
  ok("doc.delete", R"({"id":"2"})");  // unreadable: nothing is removed
  // An unknown ID is no refusal either; afterwards only document 2 is left.
  ok("doc.delete", R"({"id":42})");
  ASSERT_EQ(db.Docs.size(), 1u);
  EXPECT_EQ(db.Docs[0].ID, 2);
}

TEST_F(PlaceOps, LocationsTree) {
  // A new location is never refused by the cycle check; moving one under a sibling is fine.
  EXPECT_EQ(okID("location.save", R"({"name":"Neu","parent_id":5})"), 5);
  EXPECT_EQ(okID("location.save", R"({"id":4,"name":"Keller","parent_id":3,"note":"feucht"})"), 4);
  // Keller now lies under Kiste, so its path runs through the whole chain.
  EXPECT_EQ(locationPath(db, 4), "Haus → Büro → Kiste → Keller");
  // A loop that does not pass the saved location ends the walk without refusal.
  db.Locations[0].ParentID = 2;  // Haus <-> Büro
  EXPECT_EQ(okID("location.save", R"({"id":5,"name":"Neu","parent_id":2})"), 5);

  ok("location.delete", R"({"id":5})");
  EXPECT_EQ(db.Location(5), nullptr);
  // A non-integer ID removes nothing, leaving the four fixture locations.
  ok("location.delete", R"({"id":"x"})");
  EXPECT_EQ(db.Locations.size(), 4u);
}

TEST_F(PlaceOps, SetsPacklistsAndChecks) {
  // The unknown asset 99 is accepted into the set without a check.
  EXPECT_EQ(okID("set.save", R"({"name":"Reise","asset_ids":[1,2,99]})"), 1);
  EXPECT_EQ(okID("packlist.save", R"({"name":"Messe","asset_ids":[1],"set_ids":[1,7]})"), 1);
  ok("set.delete", R"({"id":1})");
  EXPECT_TRUE(db.Sets.empty());
  EXPECT_EQ(db.Packlists[0].SetIDs, (std::vector<int64_t>{1, 7}));  // nothing cascades

  // The request's id 3 is ignored: two identical saves create records 1 and 2, "at" is replaced by
  // the fixture's current time, and the absent "extra" is stored as an empty list.
  const std::string check = R"({"id":3,"packlist_id":1,"phase":"abfahrt","at":"gestern","found":[1],"missing":[2]})";
  EXPECT_EQ(okID("packcheck.save", check), 1);
  EXPECT_EQ(okID("packcheck.save", check), 2);
  EXPECT_EQ(base::json::Marshal(db.PackChecks[1]),
            R"({"id":2,"packlist_id":1,"phase":"abfahrt","at":"2025-03-01T13:05:09Z","found":[1],"missing":[2],)"
            R"("extra":[]})");
  ok("packlist.delete", R"({"id":1})");
  EXPECT_TRUE(db.Packlists.empty());
  // Deleting the packlist leaves its checks in place.
  EXPECT_EQ(db.PackChecks.size(), 2u);
}

TEST_F(PlaceOps, InventoryMovesAndJournals) {
  // Only journal entries added by this save are inspected.
  size_t events = db.Events.size();
  // The sent id 7 is ignored and the record gets the next ID, 1; the sent "places" is overwritten,
  // and fix_locations moves assets 2 and 1 to the inventory's location 2, while 99 has no asset.
  int64_t id = okID("inventory.save", R"({"id":7,"location_id":2,"started":"2025-03-01T10:00:00Z",)"
                                      R"("found":[1,2,99],"missing":[5],"unknown":[123],"note":"ok",)"
                                      R"("places":{"1":3},"fix_locations":[2,1,99]})");
  EXPECT_EQ(id, 1);
  const Inventory& inv = db.Inventories.back();
  EXPECT_EQ(inv.ID, 1);
  // With no finished time sent, the save stamps the fixture's current time.
  EXPECT_EQ(inv.Finished, kNow);
  EXPECT_EQ(inv.Unknown, (std::vector<int64_t>{123}));
  EXPECT_EQ(db.Asset(phone)->LocationID, 2);
  EXPECT_EQ(db.Asset(laptop)->LocationID, 2);
  // The record keeps where the listed assets were before the move, not what the request said;
  // IDs without an asset have no place.
  EXPECT_EQ(inv.Places, (std::map<std::string, int64_t>{{"1", 2}, {"2", 4}}));
  // One move (the laptop stood there already), then an entry per found ID, unknown ones too.
  std::vector<std::string> got;
  for (size_t i = events; i < db.Events.size(); i++)
    got.push_back(std::to_string(db.Events[i].AssetID) + " " + db.Events[i].Kind + " " + db.Events[i].Date + " " +
                  db.Events[i].Text);
  EXPECT_EQ(got, (std::vector<std::string>{
                     "2 umzug 2025-03-01 Inventur: Standort Haus → Keller → Haus → Büro",
                     "1 inventur 2025-03-01 Bei Inventur gefunden: Haus → Büro",
                     "2 inventur 2025-03-01 Bei Inventur gefunden: Haus → Büro",
                     "99 inventur 2025-03-01 Bei Inventur gefunden: Haus → Büro",
                 }));
  // No touch: the recent list is as the asset saves left it.
  EXPECT_EQ(db.Recent, (std::vector<int64_t>{phone, laptop}));

  // A finished time that was sent is kept; a second save is a new record.
  EXPECT_EQ(okID("inventory.save", R"({"id":1,"location_id":0,"finished":"2025-03-01T12:00:00Z"})"), 2);
  EXPECT_EQ(db.Inventories.back().Finished, "2025-03-01T12:00:00Z");
}

}  // namespace
}  // namespace zarvek::store::testing
