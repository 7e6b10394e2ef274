/*
 * Tests mass.apply with its status, event, owner and location actions, plus health.add, index.add
 * and index.delete, on the fixture's in-memory document. SetUp leaves three assets in different
 * states: A is active with owner 1 at location 2, B is lent with owner 2 and no location, and C is
 * in repair at location 1, where location 2 lies under location 1. Recent is reset to a single 99,
 * which no asset has, so each expected list shows exactly what the tested operation put in front.
 */
#include <gtest/gtest.h>

#include "ops_testing.h"
#include "ops_undo.h"

namespace zarvek::store::testing {
namespace {

class MassOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    okID("person.save", R"({"name":"Eva"})");
    okID("location.save", R"({"name":"Haus"})");
    okID("location.save", R"({"name":"Büro","parent_id":1})");
    a = okID("asset.save", R"({"name":"A","owner_id":1,"location_id":2})");
    b = okID("asset.save", R"({"name":"B","owner_id":2})");
    c = okID("asset.save", R"({"name":"C","owner_id":1,"location_id":1})");
    ok("asset.status", R"({"id":3,"status":"reparatur"})");
    okID("loan.create", R"({"asset_id":2,"person_id":1})");
    db.Recent = {99};
  }
  std::vector<std::string> journal(int64_t asset) { return journalOf(db, asset); }
  int64_t a = 0, b = 0, c = 0;
};

TEST_F(MassOps, Refusals) {
  struct Case {
    const char* op;
    std::string raw, want;
  };
  const Case cases[] = {
      {"mass.apply", R"({"action":"event","asset_ids":[99,1],"text":" "})", "Bitte einen Text für das Ereignis angeben."},
      {"mass.apply", R"({"action":"owner","asset_ids":[1],"owner_id":9})", "Bitte einen Eigentümer wählen."},
      {"mass.apply", R"({"action":"status","asset_ids":[1],"status":"defekt"})",
       "Per Massenaktion nur Aktiv oder In Reparatur – Abschreiben geht einzeln."},
      {"mass.apply", R"({"action":"Status","asset_ids":[1],"status":"aktiv"})", "Unbekannte Massenaktion."},
      {"mass.apply", R"({"action":"status","asset_ids":"1"})", "Ungültige Eingabe: "},
      {"health.add", R"({"asset_id":99,"status":"ok"})", "Asset nicht gefunden."},
      {"health.add", R"({"asset_id":1,"values":{"t":40}})", "Ungültige Eingabe: "},
      {"index.add", R"({"asset_id":99})", "Asset nicht gefunden."},
      {"index.add", R"({"asset_id":1,"bytes":1e3})", "Ungültige Eingabe: "},
  };
  for (const Case& x : cases) {
    SCOPED_TRACE(std::string(x.op) + " " + x.raw);
    std::string got = refusal(x.op, x.raw);
    if (x.want.ends_with(": ")) EXPECT_EQ(got.rfind(x.want, 0), 0u) << got;
    else EXPECT_EQ(got, x.want);
  }
  // The action is checked at the first asset that exists: without one nothing is refused.
  EXPECT_EQ(ok("mass.apply", R"({"action":"nix","asset_ids":[98,99]})"), OpResult(int64_t(0)));
  EXPECT_EQ(ok("mass.apply", R"({"action":"event","text":""})"), OpResult(int64_t(0)));
}

TEST_F(MassOps, StatusLeavesLentAndUnchangedAssets) {
  // Asset 77 is skipped and not counted; lent B keeps its status, and C, already in repair, gets
  // no new entry, yet both are counted.
  OpResult r = ok("mass.apply", R"({"action":"status","asset_ids":[1,2,3,77],"status":"reparatur"})");
  EXPECT_EQ(r, OpResult(int64_t(3)));
  EXPECT_EQ(db.Asset(a)->Status, "reparatur");
  EXPECT_EQ(journal(a).back(), "status 2025-03-01 Aktiv → In Reparatur: Massenaktion");
  EXPECT_EQ(db.Asset(b)->Status, "verliehen");
  EXPECT_EQ(journal(c).back(), "status 2025-03-01 Aktiv → In Reparatur");  // from asset.status
  // All three existing assets move to the front in reverse request order, unchanged ones included.
  EXPECT_EQ(db.Recent, (std::vector<int64_t>{3, 2, 1, 99}));
}

TEST_F(MassOps, EventOwnerLocation) {
  EXPECT_EQ(ok("mass.apply", R"({"action":"event","asset_ids":[1,3],"text":"Inventar geprüft"})"), OpResult(int64_t(2)));
  EXPECT_EQ(journal(a).back(), "notiz 2025-03-01 Inventar geprüft");
  // Without a kind the entry is a note; with one, the kind is used as given, and the text is not
  // trimmed.
  ok("mass.apply", R"({"action":"event","asset_ids":[2],"kind":"akku","text":" neu "})");
  EXPECT_EQ(journal(b).back(), "akku 2025-03-01  neu ");

  size_t events = db.Events.size();
  EXPECT_EQ(ok("mass.apply", R"({"action":"owner","asset_ids":[1,2],"owner_id":2})"), OpResult(int64_t(2)));
  EXPECT_EQ(db.Asset(a)->OwnerID, 2);
  EXPECT_EQ(db.Events.size(), events + 1);  // B had that owner already
  EXPECT_EQ(journal(a).back(), "notiz 2025-03-01 Eigentümer: Privat → AGS");

  // Location 9 does not exist, yet it is set and shown as a dash; A's old location is shown with
  // its parent path.
  EXPECT_EQ(ok("mass.apply", R"({"action":"location","asset_ids":[1,2,3],"location_id":9})"), OpResult(int64_t(3)));
  EXPECT_EQ(journal(a).back(), "umzug 2025-03-01 Standort: Haus → Büro → –");
  EXPECT_EQ(journal(b).back(), "umzug 2025-03-01 Standort: – → –");
  // C is counted and moved despite its repair status.
  EXPECT_EQ(db.Asset(c)->LocationID, 9);
}

// Every asset gives the same answer, so a refusal comes at the first asset that exists; the
// store's update leaves nothing of the run behind.
TEST_F(MassOps, RefusalLeavesNothing) {
  // Asset 77 is skipped, so the refusal comes at asset 1.
  EXPECT_EQ(refusedInStore(db, "mass.apply", R"({"action":"owner","asset_ids":[77,1,2],"owner_id":7})"),
            "Bitte einen Eigentümer wählen.");
}

TEST_F(MassOps, HealthAndIndex) {
  ok("health.add", R"({"asset_id":1,"status":"warnung","values":{"temp":"51"},"note":"warm"})");
  // Without at, the reading is stamped with the store's current time.
  EXPECT_EQ(base::json::Marshal(db.Health.back()),
            R"({"asset_id":1,"at":"2025-03-01T13:05:09Z","status":"warnung","values":{"temp":"51"},"note":"warm"})");
  size_t events = db.Events.size();
  std::vector<int64_t> recent = db.Recent;
  // A given at is kept; each reading adds a journal entry but leaves Recent unchanged.
  ok("health.add", R"({"asset_id":1,"at":"2025-02-01T00:00:00Z","status":"kritisch","note":"Sektoren"})");
  EXPECT_EQ(db.Health.back().At, "2025-02-01T00:00:00Z");
  EXPECT_EQ(db.Events.size(), events + 1);
  EXPECT_EQ(journal(a).back(), "gesundheit 2025-03-01 Gesundheitswerte kritisch: Sektoren");
  EXPECT_EQ(db.Recent, recent);

  // The id in the request is ignored, and the entry gets the next ID.
  EXPECT_EQ(okID("index.add", R"({"id":9,"asset_id":1,"file_id":"f","count":3,"bytes":4096,"mount":"/media/x"})"), 1);
  EXPECT_EQ(base::json::Marshal(db.Indexes.back()),
            R"({"id":1,"asset_id":1,"at":"2025-03-01T13:05:09Z","file_id":"f","count":3,"bytes":4096,"mount":"/media/x"})");
  // A second index with at "x" is not refused and gets ID 2.
  EXPECT_EQ(okID("index.add", R"({"asset_id":1,"at":"x"})"), 2);
  EXPECT_EQ(db.Recent, recent);
  ok("index.delete", R"({"id":1})");
  // An id given as an array deletes nothing: only index 1 is gone.
  ok("index.delete", R"({"id":[2]})");
  ASSERT_EQ(db.Indexes.size(), 1u);
  EXPECT_EQ(db.Indexes[0].ID, 2);
}

}  // namespace
}  // namespace zarvek::store::testing
