/*
 * Tests the asset operations (save, copy, tag assign and unassign, status change, journal events
 * and their corrections) by running requests through the shared OpsTest helpers. ok and okID
 * expect success, and refusal returns the refusal text. SetUp adds three locations, four stock
 * tags and two assets. The laptop gets ID 1, and the power supply gets ID 2 and hangs under the
 * laptop. Many requests therefore use the literal IDs 1 and 2. Results are read straight from db,
 * and journal renders one asset's events as text so that whole journal lines can be compared.
 */
#include <gtest/gtest.h>

#include "ops_testing.h"
#include "store/ops_shared.h"

namespace zarvek::store::testing {
namespace {

class AssetOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    // Büro and Keller carry 1 in the third field and later appear in journal paths as Haus → Büro
    // and Haus → Keller, so that field is the parent location and the journal writes the whole
    // path.
    db.Locations = {{1, "Haus", 0, false, 0, ""}, {2, "Büro", 1, false, 0, ""}, {3, "Keller", 1, false, 0, ""}};
    db.normalize();
    // Creates tags 1 to 4 in label 1 and format 1. The refusal cases use tags 1, 3 and 4.
    ok("tags.create", R"({"count":4,"label_id":1,"format_id":1})");  // tags 1-4
    laptop = okID("asset.save", R"({"name":"Laptop","owner_id":1,"location_id":2,"template_id":1})");
    // parent_id 1 is the laptop saved just above. This makes the circle refusal reachable: the
    // laptop can't be moved under its own part.
    psu = okID("asset.save", R"({"name":"Netzteil","parent_id":1})");
  }
  // Walks db.Events in stored order, keeping only this asset's entries. Each one becomes "Kind
  // Date Text", for example "status 2025-03-01 Asset angelegt".
  std::vector<std::string> journal(int64_t asset) {
    std::vector<std::string> out;
    for (const Event& e : db.Events)
      if (e.AssetID == asset) out.push_back(e.Kind + " " + e.Date + " " + e.Text);
    return out;
  }
  // IDs returned by SetUp. The tests expect them to be 1 and 2, because the JSON requests
  // hard-code those numbers.
  int64_t laptop = 0, psu = 0;
};

// Each case carries exactly one fault, or several, so that the expected text shows which check
// runs first. First the test builds the state the checks need: tag 1 sits on the laptop, asset 3
// is sold, asset 4 is lent out, tag 3 waits for acceptance, tag 4 is destroyed, tag 5 belongs to a
// locked label, and event 1 already has a correction.
TEST_F(AssetOps, RefusalsInOrder) {
  ok("asset.assign", R"({"asset_id":1,"num":1})");
  int64_t sold = okID("asset.save", R"({"name":"Alt","status":"verkauft"})");
  int64_t lent = okID("asset.save", R"({"name":"Weg","status":"verliehen"})");
  // Set by hand because no operation in this test reaches these two tag states.
  db.Tag(3)->Status = "abnahme";
  db.Tag(4)->Status = "zerstoert";
  ok("tags.create", R"({"count":1,"label_id":2,"format_id":1})");  // tag 5, label 2 locked below
  // Index 1 is label 2, the label of tag 5, which the refusals show as PRIVAT.
  db.Labels[1].Locked = true;
  // After this, event 1 counts as corrected, so correcting it again is refused. Event 2 has no
  // correction yet, so the bare request for it gets as far as the date check.
  ok("event.correct", R"({"corrects":1,"date":"2025-01-01"})");  // entry 1 is corrected

  // op names the operation, raw is the request JSON, and want is the exact refusal. A want ending
  // in ": " marks a reading error whose details follow, so it is matched as a prefix only.
  struct Case {
    const char* op;
    std::string raw;
    std::string want;
  };
  // Orders read off the cases: a blank name (including an ideographic space) wins over a bad date.
  // Copy looks the asset up before it checks the count. An unknown asset on unassign reads the
  // same as an asset without a tag. On asset.status, a target of defekt or verliehen is refused as
  // having its own workflow before the current status is looked at. Even a lent asset gets that
  // message for verliehen, while reparatur on it names the return first.
  const Case cases[] = {
      {"asset.save", R"({"name":" \u3000","purchase_date":"x"})", "Bitte eine Bezeichnung angeben."},
      {"asset.save", R"({"name":"A","purchase_date":"2024-2-01"})", badDate("Kaufdatum", "2024-2-01")},
      {"asset.save", R"({"name":"A","warranty_end":"2024-2-1"})", badDate("Garantie-Ende", "2024-2-1")},
      {"asset.save", R"({"name":"A","last_wipe":"2024/02/01"})", badDate("Letzte Löschung", "2024/02/01")},
      {"asset.save", R"({"name":"A","status_date":"2024-02-0x"})", badDate("Status seit", "2024-02-0x")},
      {"asset.save", R"({"id":1,"name":"A","parent_id":1})", "Ein Asset kann nicht in sich selbst stecken."},
      {"asset.save", R"({"id":1,"name":"A","parent_id":2})",
       "Diese Zuordnung ergäbe einen Kreis (Teil in seinem eigenen Unterteil)."},
      {"asset.save", R"({"id":99,"name":"A"})", "Asset nicht gefunden."},
      {"asset.save", R"({"name":"A","price":"5"})", "Ungültige Eingabe: "},
      {"asset.copy", R"({"id":99,"count":0})", "Asset nicht gefunden."},
      {"asset.copy", R"({"id":1,"count":0})", "Bitte 1 bis 100 Kopien angeben."},
      {"asset.copy", R"({"id":1,"count":101})", "Bitte 1 bis 100 Kopien angeben."},
      {"asset.assign", R"({"asset_id":99,"num":2})", "Asset nicht gefunden."},
      {"asset.assign", R"({"asset_id":3,"num":999})", "Abgeschriebene Assets bekommen keine Marke."},
      {"asset.assign", R"({"asset_id":2,"num":999})",
       "Die Marke 00999-3 ist nicht im Bestand – zuerst im Vorrat erzeugen."},
      {"asset.assign", R"({"asset_id":2,"num":3})",
       "Die Marke 00003-4 ist noch gesperrt (Abnahme oder Datenlöschung nicht bestätigt)."},
      {"asset.assign", R"({"asset_id":2,"num":4})", "Die Marke 00004-2 ist dauerhaft gesperrt (zerstört/verloren)."},
      {"asset.assign", R"({"asset_id":2,"num":1})", "Die Marke 00001-8 gehört bereits zu „Laptop“."},
      {"asset.assign", R"({"asset_id":2,"num":5})", "Das Label PRIVAT ist gesperrt."},
      {"asset.unassign", R"({"asset_id":2})", "Dieses Asset hat keine Marke."},
      {"asset.unassign", R"({"asset_id":99})", "Dieses Asset hat keine Marke."},
      {"asset.status", R"({"id":99,"status":"x"})", "Asset nicht gefunden."},
      {"asset.status", R"({"id":3,"status":"defekt"})", "Abschreiben und Verleihen haben eigene Abläufe."},
      {"asset.status", R"({"id":3,"status":"aktiv"})",
       "Abgeschriebene Assets bleiben abgeschrieben – Korrekturen bitte über ein Korrektur-Ereignis."},
      {"asset.status", R"({"id":4,"status":"reparatur"})", "Das Asset ist verliehen – bitte zuerst die Rückgabe buchen."},
      {"asset.status", R"({"id":4,"status":"verliehen"})", "Abschreiben und Verleihen haben eigene Abläufe."},
      {"asset.status", R"({"id":1,"status":"reparatur","date":"14.12.2026"})", badDate("Datum", "14.12.2026")},
      {"asset.status", R"({"id":1,"status":"aktiv","date":"2025/02/01"})", badDate("Datum", "2025/02/01")},
      {"event.add", R"({"asset_id":99})", "Asset nicht gefunden."},
      {"event.add", R"({"asset_id":1})", "Bitte ein Datum angeben."},
      {"event.add", R"({"asset_id":1,"date":"1.1.2025"})", badDate("Datum", "1.1.2025")},
      {"event.add", R"({"asset_id":1,"date":"2025-01-01","cost":"3"})", "Ungültige Eingabe: "},
      {"event.correct", R"({"corrects":999,"date":"2025-01-01"})", "Ereignis nicht gefunden."},
      {"event.correct", R"({"corrects":1})",
       "Dieses Ereignis wurde bereits korrigiert – bitte die Korrektur korrigieren."},
      {"event.correct", R"({"corrects":2})", "Bitte ein Datum angeben."},
  };
  // The cases address the sold and lent assets as 3 and 4, so those IDs must hold.
  ASSERT_EQ(sold, 3);
  ASSERT_EQ(lent, 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.raw);
    std::string got = refusal(c.op, c.raw);
    // rfind with position 0 only matches at the start, which makes this a prefix test.
    if (c.want.ends_with(": ")) EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else EXPECT_EQ(got, c.want);
  }
}

TEST_F(AssetOps, SaveNewAsset) {
  // Recent lists the newest first: the power supply was saved after the laptop.
  EXPECT_EQ(db.Recent, (std::vector<int64_t>{psu, laptop}));
  const Asset* a = db.Asset(laptop);
  EXPECT_EQ(a->Status, "aktiv");
  EXPECT_EQ(a->Created, kNow);
  EXPECT_EQ(a->Updated, kNow);
  EXPECT_EQ(journal(laptop), std::vector<std::string>{"status 2025-03-01 Asset angelegt"});
  // A sent status other than empty is kept, as are the replacement links; the name is cleaned.
  int64_t id = okID("asset.save", R"({"name":"  Alt ","status":"defekt","replaced_by":7,"replaces":6,"extra":{"k":"v"}})");
  EXPECT_EQ(db.Asset(id)->Status, "defekt");
  EXPECT_EQ(db.Asset(id)->Name, "Alt");
  EXPECT_EQ(db.Asset(id)->ReplacedBy, 7);
  EXPECT_EQ(db.Asset(id)->Extra.at("k"), "v");
  EXPECT_EQ(db.Recent.front(), id);
}

// Updating an asset replaces the whole record from the request, except that the status, status
// date, creation time and replaced_by stay as stored. Location and owner changes each add one
// journal entry.
TEST_F(AssetOps, SaveExistingKeepsStatusAndJournalsMoves) {
  ok("asset.status", R"({"id":1,"status":"reparatur","date":"2025-02-01"})");
  ok("asset.save", R"({"id":1,"name":"Laptop 2","owner_id":2,"location_id":3,"status":"aktiv","status_date":"2020-01-01",)"
                   R"("created":"x","replaced_by":9,"serial":"S1"})");
  const Asset* a = db.Asset(laptop);
  EXPECT_EQ(a->Status, "reparatur");
  EXPECT_EQ(a->StatusDate, "2025-02-01");
  EXPECT_EQ(a->Created, kNow);
  EXPECT_EQ(a->ReplacedBy, 0);
  EXPECT_EQ(a->Serial, "S1");
  // The request omitted template_id, so the rewritten record has 0.
  EXPECT_EQ(a->TemplateID, 0);  // left out of the request: replaced by empty
  auto j = journal(laptop);
  // Four entries: creation, the status change to repair, the move, and the owner change.
  ASSERT_EQ(j.size(), 4u);
  // Old path, then new path, joined with the same arrow: Haus → Büro was the location, Haus →
  // Keller is the new one.
  EXPECT_EQ(j[2], "umzug 2025-03-01 Standort: Haus → Büro → Haus → Keller");
  // The owners appear by their short names: owner 1 is Privat and owner 2 is AGS.
  EXPECT_EQ(j[3], "notiz 2025-03-01 Eigentümer: Privat → AGS");

  // Unknown places and owners read as "–"; no change, no entry.
  ok("asset.save", R"({"id":1,"name":"Laptop 2","owner_id":77,"location_id":0})");
  j = journal(laptop);
  EXPECT_EQ(j[4], "umzug 2025-03-01 Standort: Haus → Keller → –");
  EXPECT_EQ(j[5], "notiz 2025-03-01 Eigentümer: AGS → –");
  // The same request again changes nothing, so the journal stays at six entries.
  ok("asset.save", R"({"id":1,"name":"Laptop 2","owner_id":77,"location_id":0})");
  EXPECT_EQ(journal(laptop).size(), 6u);
  // Hanging the laptop into its own power supply's parent chain is a circle; elsewhere not.
  EXPECT_EQ(okID("asset.save", R"({"id":2,"name":"Netzteil","parent_id":0})"), 2);
  EXPECT_EQ(okID("asset.save", R"({"id":1,"name":"Laptop","parent_id":2})"), 1);
}

// Fills every field the copy should clear or keep, and puts the original into repair. This shows
// that copies start active, with no status date, while the original keeps its own state.
TEST_F(AssetOps, CopyMakesFreshAssets) {
  ok("asset.save", R"({"id":1,"name":"Laptop","serial":"S","drive_serial":"D","imei":"I","license_key":"K",)"
                   R"("macs":["aa"],"photos":["p1"],"extra":{"a":"b"},"price":999.5,"notes":"n","template_id":1,)"
                   R"("location_id":2,"owner_id":1})");
  ok("asset.status", R"({"id":1,"status":"reparatur"})");
  std::vector<int64_t> recent = db.Recent;
  // Enough copies that the list of assets moves in memory while copying.
  OpResult r = ok("asset.copy", R"({"id":1,"count":100})");
  const auto& ids = std::get<std::vector<int64_t>>(r);
  ASSERT_EQ(ids.size(), 100u);
  // New IDs follow the two SetUp assets without gaps: 3 through 102.
  EXPECT_EQ(ids.front(), 3);
  EXPECT_EQ(ids.back(), 102);
  // Copying leaves the list of recently touched assets as it was.
  EXPECT_EQ(db.Recent, recent);
  for (int64_t id : ids) {
    const Asset* c = db.Asset(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Name, "Laptop");
    // Identifying fields (serial, drive serial, IMEI, license key, MACs) are cleared on each copy,
    // while photos, extra fields and price carry over.
    EXPECT_EQ(c->Serial, "");
    EXPECT_EQ(c->DriveSerial, "");
    EXPECT_EQ(c->IMEI, "");
    EXPECT_EQ(c->LicenseKey, "");
    EXPECT_TRUE(c->MACs.empty());
    EXPECT_EQ(c->Photos, std::vector<std::string>{"p1"});
    EXPECT_EQ(c->Extra.at("a"), "b");
    EXPECT_EQ(c->Price, 999.5);
    EXPECT_EQ(c->Status, "aktiv");
    EXPECT_EQ(c->StatusDate, "");
    // Each copy's only journal entry names the asset it was copied from.
    EXPECT_EQ(journal(id), std::vector<std::string>{"status 2025-03-01 Asset angelegt (Kopie von A-00001)"});
  }
  EXPECT_EQ(db.Asset(1)->Serial, "S");  // the original stays as it was
  EXPECT_EQ(db.Asset(1)->Status, "reparatur");
}

// First assignment, a repeat of the same tag, replacing the tag with another, and then reusing the
// freed tag on a second asset.
TEST_F(AssetOps, AssignFreesTheOldTagAndCountsReuse) {
  ok("asset.assign", R"({"asset_id":1,"num":1})");
  EXPECT_EQ(db.TagOfAsset(laptop), 1);
  EXPECT_EQ(db.Tag(1)->Status, "zugewiesen");
  // Reuse stays 0 on a tag's first assignment.
  EXPECT_EQ(db.Tag(1)->Reuse, 0);
  EXPECT_EQ(journal(laptop).back(), "marke 2025-03-01 Marke 00001-8 zugewiesen");

  size_t events = db.Events.size();
  // Re-assigning the tag the asset already holds writes no event and opens no new assignment.
  ok("asset.assign", R"({"asset_id":1,"num":1})");  // the tag it already holds
  EXPECT_EQ(db.Events.size(), events);
  EXPECT_EQ(db.Assignments.size(), 1u);

  ok("asset.assign", R"({"asset_id":1,"num":2})");
  EXPECT_EQ(db.Tag(1)->Status, "frei");
  // The old assignment is closed today with a fixed reason, and its tag goes back to frei.
  EXPECT_EQ(db.Assignments[0].To, kToday);
  EXPECT_EQ(db.Assignments[0].EndReason, "durch neue Marke ersetzt");
  const Assignment* open = db.ActiveAssignmentOfAsset(laptop);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->TagNum, 2);
  EXPECT_EQ(open->From, kToday);
  // The new open assignment is the second assignment ever made.
  EXPECT_EQ(open->ID, 2);

  // Taking a tag that is frei, rather than one straight from stock, counts as a reuse. It also
  // moves the receiving asset to the front of Recent.
  ok("asset.assign", R"({"asset_id":2,"num":1})");  // from "frei"
  EXPECT_EQ(db.Tag(1)->Reuse, 1);
  EXPECT_EQ(db.Recent.front(), psu);
}

// A tag marked zugewiesen is refused even when no open assignment backs it, or when the assignment
// points at a missing asset. In both cases the holder reads as "–".
TEST_F(AssetOps, AssignOnAnInconsistentTagNamesNoHolder) {
  db.Tag(1)->Status = "zugewiesen";  // but no open assignment names it
  EXPECT_EQ(refusal("asset.assign", R"({"asset_id":1,"num":1})"), "Die Marke 00001-8 gehört bereits zu „–“.");
  // Fields as read elsewhere in these tests: assignment ID, tag number 1, asset 77 (which doesn't
  // exist), from today, and no end date or end reason.
  db.Assignments.push_back({db.next("assignment"), 1, 77, kToday, "", ""});  // its asset is gone
  EXPECT_EQ(refusal("asset.assign", R"({"asset_id":1,"num":1})"), "Die Marke 00001-8 gehört bereits zu „–“.");
}

// A reason made only of whitespace falls back to the default "Marke abgenommen". Any other reason
// is stored untrimmed.
TEST_F(AssetOps, Unassign) {
  ok("asset.assign", R"({"asset_id":1,"num":1})");
  ok("asset.unassign", R"({"asset_id":1,"reason":" \t"})");
  EXPECT_EQ(db.Assignments[0].EndReason, "Marke abgenommen");
  EXPECT_EQ(db.Tag(1)->Status, "frei");
  EXPECT_EQ(db.TagOfAsset(laptop), 0);
  EXPECT_EQ(journal(laptop).back(), "marke 2025-03-01 Marke 00001-8 abgenommen");
  ok("asset.assign", R"({"asset_id":1,"num":1})");
  ok("asset.unassign", R"({"asset_id":1,"reason":" verkratzt "})");
  EXPECT_EQ(db.Assignments[1].EndReason, " verkratzt ");
}

// Each status change journals "old label → new label", with ": note" appended when a note is sent.
// It uses the request's date, or today when none is sent. The same status set twice still writes
// an entry.
TEST_F(AssetOps, StatusGoesThroughSetStatus) {
  ok("asset.status", R"({"id":1,"status":"reparatur","note":"Lüfter"})");
  EXPECT_EQ(db.Asset(laptop)->Status, "reparatur");
  EXPECT_EQ(db.Asset(laptop)->StatusDate, kToday);
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-01 Aktiv → In Reparatur: Lüfter");
  ok("asset.status", R"({"id":1,"status":"aktiv","date":"2025-02-28"})");
  EXPECT_EQ(journal(laptop).back(), "status 2025-02-28 In Reparatur → Aktiv");
  ok("asset.status", R"({"id":1,"status":"aktiv"})");  // the same status again still journals
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-01 Aktiv → Aktiv");
  EXPECT_EQ(db.Recent.front(), laptop);

  // An unknown stored status has an empty label.
  db.Asset(psu)->Status = "seltsam";
  ok("asset.status", R"({"id":2,"status":"aktiv"})");
  EXPECT_EQ(journal(psu).back(), "status 2025-03-01  → Aktiv");
}

// event.add takes kind, text, cost and doc_id from the request but not the correction links or the
// creation time. A loeschung event also writes the date and text into the asset's last-wipe
// fields. A correction takes its asset and kind from the event it corrects.
TEST_F(AssetOps, EventsAndCorrections) {
  int64_t e = okID("event.add", R"({"asset_id":1,"date":"2025-02-01","kind":"loeschung","text":"Secure Erase",)"
                                R"("cost":12.5,"doc_id":3,"corrects":9,"corrected":9,"created":"x"})");
  const Event* ev = &db.Events.back();
  EXPECT_EQ(ev->ID, e);
  EXPECT_EQ(ev->Cost, 12.5);
  EXPECT_EQ(ev->DocID, 3);
  // corrects and corrected sent with a new event are dropped; only event.correct sets them.
  EXPECT_EQ(ev->Corrects, 0);
  EXPECT_EQ(ev->Corrected, 0);
  EXPECT_EQ(ev->Created, kNow);
  EXPECT_EQ(db.Asset(laptop)->LastWipe, "2025-02-01");
  EXPECT_EQ(db.Asset(laptop)->WipeMethod, "Secure Erase");

  int64_t c1 = okID("event.correct", R"({"corrects":)" + std::to_string(e) +
                                         R"(,"date":"2025-02-02","text":"Nur formatiert","cost":0,"kind":"x","asset_id":2})");
  const Event& fix = db.Events.back();
  EXPECT_EQ(fix.ID, c1);
  EXPECT_EQ(fix.AssetID, laptop);
  // The sent kind and asset_id are ignored in favour of the corrected event's.
  EXPECT_EQ(fix.Kind, "loeschung");
  EXPECT_EQ(fix.Corrects, e);
  EXPECT_EQ(db.Asset(laptop)->WipeMethod, "Secure Erase");  // corrections leave the wipe fields
  for (const Event& x : db.Events) {
    if (x.ID == e) {
      EXPECT_EQ(x.Corrected, c1);
    }
  }
  // An event can be corrected only once. Further changes go through its correction, which gets the
  // next event ID.
  EXPECT_EQ(refusal("event.correct", R"({"corrects":)" + std::to_string(e) + R"(,"date":"2025-02-03"})"),
            "Dieses Ereignis wurde bereits korrigiert – bitte die Korrektur korrigieren.");
  int64_t c2 = okID("event.correct", R"({"corrects":)" + std::to_string(c1) + R"(,"date":"2025-02-03"})");
  EXPECT_EQ(c2, c1 + 1);
}

}  // namespace
}  // namespace zarvek::store::testing
