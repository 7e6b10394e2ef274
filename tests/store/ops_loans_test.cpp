/*
 * Exercises the loan, maintenance-task, compat and repair-case operations against the fixture's
 * in-memory document, using the shared helpers ok, okID and refusal to run single operations.
 * SetUp builds one person, three assets (a laptop, a drive, and a power supply placed under the
 * laptop) and four tags, of which only 1 and 2 are assigned, to the laptop and the drive. Refusal
 * tables pin the exact message and, through requests that break several rules at once, which check
 * comes first. The longer tests follow state through journal entries, statuses and dates. The
 * replacement outcome of a repair case takes the most steps: a new asset, moved children and
 * tasks, copied compat notes and an optional tag move.
 */
#include <gtest/gtest.h>

#include "ops_testing.h"
#include "ops_undo.h"

namespace zarvek::store::testing {
namespace {

// The IDs 1, 2 and 3 are fixed by save order and are used as literals below; the laptop's notes
// and extra map are there so that a replacement's copy of them can be checked.
class LoanOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    ok("tags.create", R"({"count":4,"label_id":1,"format_id":2})");  // tags 1-4
    // Person 1 is checked here because the loan requests below name person_id 1.
    EXPECT_EQ(okID("person.save", R"({"name":"Eva"})"), 1);
    laptop = okID("asset.save", R"({"name":"Laptop","template_id":1,"serial":"SN-1","notes":"alt","extra":{"k":"v"}})");
    ssd = okID("asset.save", R"({"name":"SSD","template_id":3,"serial":"D-1","drive_serial":"WD-1"})");
    psu = okID("asset.save", R"({"name":"Netzteil","parent_id":1})");
    ok("asset.assign", R"({"asset_id":1,"num":1})");
    ok("asset.assign", R"({"asset_id":2,"num":2})");
  }
  // Each line gives the kind, date and text of one journal entry of the asset, in journal order.
  std::vector<std::string> journal(int64_t asset) { return journalOf(db, asset); }
  int64_t laptop = 0, ssd = 0, psu = 0;
};

TEST_F(LoanOps, RefusalsInOrder) {
  ok("asset.status", R"({"id":3,"status":"reparatur"})");
  okID("rma.save", R"({"asset_id":1,"vendor":"V"})");  // case 1, laptop in repair
  ok("asset.writeoff", R"({"id":3,"status":"defekt","date":"2025-01-01","reason":"r"})");
  okID("rma.save", R"({"asset_id":2,"vendor":"V"})");  // case 2
  ok("rma.return", R"({"id":2,"outcome":"abgelehnt"})");
  okID("rma.save", R"({"asset_id":3,"vendor":"V"})");  // case 3: its asset is written off
  okID("task.save", R"({"asset_id":2,"title":"Prüfen","months":6})");
  // A want ending in ": " is matched as a prefix only, because more text follows it.
  struct Case {
    const char* op;
    std::string raw, want;
  };
  // Several requests break more than one rule to fix the order of checks: asset 1 with unknown
  // person 99 is refused for its status, and asset 2 with person 99 and from "x" is refused for
  // the person before the date.
  const Case cases[] = {
      {"loan.create", R"({"asset_id":99,"person_id":99})", "Asset nicht gefunden."},
      {"loan.create", R"({"asset_id":1,"person_id":99})", "Nur aktive Assets können verliehen werden (Status: In Reparatur)."},
      {"loan.create", R"({"asset_id":3})", "Nur aktive Assets können verliehen werden (Status: Defekt)."},
      {"loan.create", R"({"asset_id":2,"person_id":99,"from":"x"})", "Bitte eine Person wählen."},
      {"loan.create", R"({"asset_id":2,"person_id":1,"from":"2025-3-1"})", badDate("Von", "2025-3-1")},
      {"loan.create", R"({"asset_id":2,"person_id":1,"due":"morgen"})", badDate("Rückgabe geplant", "morgen")},
      {"loan.create", R"({"asset_id":2,"person_id":"1"})", "Ungültige Eingabe: "},
      {"loan.return", R"({"id":99})", "Verleihvorgang nicht gefunden."},
      {"loan.return", R"({"id":"1"})", "Verleihvorgang nicht gefunden."},
      {"loan.extend", R"({"id":99,"due":"bald"})", badDate("Neue Rückgabe", "bald")},
      {"loan.extend", R"({"id":99,"due":"2025-04-01"})", "Verleihvorgang nicht gefunden."},
      {"task.save", R"({"title":" ","months":3})", "Bitte Aufgabe und Intervall (Monate) angeben."},
      {"task.save", R"({"title":"Akku","months":0,"last_done":"x"})", "Bitte Aufgabe und Intervall (Monate) angeben."},
      {"task.save", R"({"title":"Akku","months":3,"last_done":"2025-01"})", badDate("Zuletzt erledigt", "2025-01")},
      {"task.save", R"({"id":9,"title":"Akku","months":3})", "Eintrag nicht gefunden"},
      {"task.save", R"({"title":"Akku","months":1.5})", "Ungültige Eingabe: "},
      {"task.done", R"({"id":99})", "Aufgabe nicht gefunden."},
      {"task.done", R"({"id":1,"date":"2025-3-01"})", badDate("Erledigt am", "2025-3-01")},
      {"compat.save", R"({"text":" ","linked_id":0})", "Bitte Beschreibung oder ein Teil aus dem Bestand angeben."},
      {"compat.save", R"({"text":"x","cost":"1"})", "Ungültige Eingabe: "},
      {"rma.save", R"({"asset_id":99})", "Asset nicht gefunden."},
      {"rma.save", R"({"id":9,"asset_id":2})", "Eintrag nicht gefunden"},
      {"rma.save", R"({"asset_id":2,"vendor":"V","sent":"1.3.2025"})", badDate("Eingeschickt am", "1.3.2025")},
      {"rma.return", R"({"id":99,"outcome":"x"})", "RMA-Vorgang nicht gefunden."},
      {"rma.return", R"({"id":2,"outcome":"x"})", "Dieser Vorgang ist bereits abgeschlossen."},
      {"rma.return", R"({"id":1,"outcome":"Ersatz"})", "Bitte das Ergebnis wählen (repariert, Austauschgerät, abgelehnt)."},
      {"rma.return", R"({"id":1,"outcome":"ersatz","new_serial":" "})",
       "Bitte die Seriennummer des Austauschgeräts angeben."},
      {"rma.return", R"({"id":3,"outcome":"ersatz","new_serial":"N"})", "Abgeschriebene Assets können nicht ersetzt werden."},
      {"rma.return", R"({"id":1,"outcome":"repariert","date":"morgen"})", badDate("Zurück am", "morgen")},
      {"rma.return", R"({"id":1,"move_tag":"ja"})", "Ungültige Eingabe: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.raw);
    std::string got = refusal(c.op, c.raw);
    // rfind at position 0 returns 0 only when got starts with want.
    if (c.want.ends_with(": ")) EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else EXPECT_EQ(got, c.want);
  }
  // A return date goes into the asset's status date, which the asset form checks.
  okID("loan.create", R"({"asset_id":2,"person_id":1})");
  // All earlier loan.create requests were refused, so this loan on the drive gets ID 1.
  EXPECT_EQ(refusal("loan.return", R"({"id":1,"date":"14.12.2026"})"), badDate("Rückgabe am", "14.12.2026"));
  // A case whose asset is gone (only an inconsistent document holds one) gets no replacement.
  db.RMAs[0].AssetID = 77;
  EXPECT_EQ(refusal("rma.return", R"({"id":1,"outcome":"ersatz","new_serial":"N"})"),
            "Das Asset dieses Vorgangs gibt es nicht mehr – kein Austauschgerät möglich.");
  // Only a replacement needs the asset; the repaired outcome still closes the case.
  ok("rma.return", R"({"id":1,"outcome":"repariert"})");
  EXPECT_EQ(db.RMAs[0].Status, "zurueck");
}

TEST_F(LoanOps, LendReturnExtend) {
  // The id and returned fields of the request are ignored: the loan gets the next ID, no return
  // date, and today's date as from.
  int64_t id = okID("loan.create", R"({"id":5,"asset_id":1,"person_id":1,"due":"2025-03-15","returned":"x","note":"Tasche"})");
  EXPECT_EQ(id, 1);
  EXPECT_EQ(base::json::Marshal(db.Loans[0]),
            R"({"id":1,"asset_id":1,"person_id":1,"from":"2025-03-01","due":"2025-03-15","returned":"","note":"Tasche"})");
  EXPECT_EQ(db.Asset(laptop)->Status, "verliehen");
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-01 Aktiv → Verliehen: verliehen an Eva, Rückgabe bis 2025-03-15");

  ok("loan.extend", R"({"id":1,"due":"2025-04-01"})");
  EXPECT_EQ(db.Loans[0].Due, "2025-04-01");
  EXPECT_EQ(journal(laptop).back(), "verleih 2025-03-01 Rückgabe verlängert bis 2025-04-01");
  // Without due, the due date is cleared, and the journal text then ends right after "bis".
  ok("loan.extend", R"({"id":1})");
  EXPECT_EQ(db.Loans[0].Due, "");
  EXPECT_EQ(journal(laptop).back(), "verleih 2025-03-01 Rückgabe verlängert bis ");

  // The return note is appended to the loan's note on a new line instead of replacing it.
  ok("loan.return", R"({"id":1,"date":"2025-03-10","note":"Kratzer"})");
  EXPECT_EQ(db.Loans[0].Returned, "2025-03-10");
  EXPECT_EQ(db.Loans[0].Note, "Tasche\nKratzer");
  EXPECT_EQ(db.Asset(laptop)->Status, "aktiv");
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-10 Verliehen → Aktiv: zurückgegeben: Kratzer");
  EXPECT_EQ(refusal("loan.return", R"({"id":1})"), "Bereits zurückgegeben.");

  // Without a due date the note ends after the name; a second loan with the same request
  // is a new loan; a return without date or note is today's.
  EXPECT_EQ(okID("loan.create", R"({"id":1,"asset_id":1,"person_id":1,"from":"2025-03-11"})"), 2);
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-11 Aktiv → Verliehen: verliehen an Eva");
  ok("loan.return", R"({"id":2})");
  EXPECT_EQ(db.Loans[1].Returned, kToday);
  EXPECT_EQ(db.Loans[1].Note, "");
  // With no date given, the journal entry carries today's date rather than the loan's start date.
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-01 Verliehen → Aktiv: zurückgegeben");

  // A loan whose asset was written off meanwhile ends without a status change.
  okID("loan.create", R"({"asset_id":1,"person_id":1})");
  // A status other than active or lent, set directly on the document.
  db.Asset(laptop)->Status = "verloren";
  size_t events = db.Events.size();
  // The date is still checked even though no status will change.
  EXPECT_EQ(refusal("loan.return", R"({"id":3,"date":"irgendwann"})"), badDate("Rückgabe am", "irgendwann"));
  ok("loan.return", R"({"id":3,"date":"2025-03-12"})");
  EXPECT_EQ(db.Loans[2].Returned, "2025-03-12");
  // No journal entry is written for this return.
  EXPECT_EQ(db.Events.size(), events);
}

TEST_F(LoanOps, MaintenanceAndCompat) {
  EXPECT_EQ(okID("task.save", R"({"asset_id":1,"title":"Akku prüfen","months":6,"last_done":"2024-09-01"})"), 1);
  // Without a date, done sets last_done to today; the cost goes onto the journal entry, and the
  // asset moves to the front of Recent.
  ok("task.done", R"({"id":1,"note":"ok","cost":12.5})");
  EXPECT_EQ(db.Tasks[0].LastDone, kToday);
  EXPECT_EQ(journal(laptop).back(), "wartung 2025-03-01 Akku prüfen: ok");
  EXPECT_EQ(db.Events.back().Cost, 12.5);
  EXPECT_EQ(db.Recent.front(), laptop);
  // The date becomes the task's last_done, which the task form checks: it is checked here too.
  EXPECT_EQ(refusal("task.done", R"({"id":1,"date":"31.12."})"), badDate("Erledigt am", "31.12."));
  ok("task.done", R"({"id":1,"date":"2025-02-27"})");
  EXPECT_EQ(db.Tasks[0].LastDone, "2025-02-27");
  // A given date is used for both last_done and the journal entry, and without a note the text is
  // the title alone.
  EXPECT_EQ(journal(laptop).back(), "wartung 2025-02-27 Akku prüfen");
  // A value of the wrong type is read as zero, the rest goes on.
  ok("task.done", R"({"id":1,"cost":"5","note":"x"})");
  EXPECT_EQ(db.Events.back().Cost, 0);
  EXPECT_EQ(db.Events.back().Text, "Akku prüfen: x");
  ok("task.delete", R"({"id":1})");
  EXPECT_TRUE(db.Tasks.empty());

  // A compat entry with only a linked asset and no text is accepted.
  EXPECT_EQ(okID("compat.save", R"({"asset_id":1,"linked_id":3})"), 1);
  EXPECT_EQ(okID("compat.save", R"({"asset_id":1,"kind":"akku","text":"Akku 45Wh","cost":59})"), 2);
  ok("compat.delete", R"({"id":1})");
  // Null data is accepted and deletes nothing, as the size check shows.
  ok("compat.delete", R"(null)");
  ASSERT_EQ(db.Compat.size(), 1u);
  EXPECT_EQ(db.Compat[0].ID, 2);
}

TEST_F(LoanOps, RepairCases) {
  // A new case puts the asset into repair; an edit replaces the case without status changes.
  EXPECT_EQ(okID("rma.save", R"({"asset_id":1,"vendor":"Lenovo","ref":"C-9","status":"zurueck"})"), 1);
  EXPECT_EQ(db.RMAs[0].Status, "eingeschickt");
  EXPECT_EQ(db.RMAs[0].Sent, kToday);
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-01 Aktiv → In Reparatur: RMA an Lenovo (C-9)");
  // An edit replaces the whole case: the status is taken as given, even an unknown one, and the
  // ref is cleared because the request lacks it.
  EXPECT_EQ(okID("rma.save", R"({"id":1,"asset_id":1,"vendor":"Lenovo","status":"egal"})"), 1);
  EXPECT_EQ(db.RMAs[0].Status, "egal");
  EXPECT_EQ(db.RMAs[0].Ref, "");

  // A case with an unknown status still counts as open here; the note is trimmed, and the asset
  // comes back active on the given date.
  ok("rma.return", R"({"id":1,"outcome":"repariert","date":"2025-03-20","note":" Lüfter neu "})");
  EXPECT_EQ(db.RMAs[0].Status, "zurueck");
  EXPECT_EQ(db.RMAs[0].Returned, "2025-03-20");
  EXPECT_EQ(db.RMAs[0].Note, "Lüfter neu");
  EXPECT_EQ(db.Asset(laptop)->Status, "aktiv");
  EXPECT_EQ(journal(laptop).back(), "status 2025-03-20 In Reparatur → Aktiv: RMA zurück (repariert)");

  // A lent asset keeps its status; a refused repair of an asset no longer in repair too.
  okID("loan.create", R"({"asset_id":1,"person_id":1})");
  EXPECT_EQ(refusal("rma.save", R"({"asset_id":1,"vendor":"V","sent":"gestern"})"), badDate("Eingeschickt am", "gestern"));
  EXPECT_EQ(okID("rma.save", R"({"asset_id":1,"vendor":"V","sent":"2025-03-02"})"), 2);
  EXPECT_EQ(db.Asset(laptop)->Status, "verliehen");
  EXPECT_EQ(db.RMAs[1].Sent, "2025-03-02");
  ok("rma.return", R"({"id":2,"outcome":"abgelehnt"})");
  EXPECT_EQ(db.RMAs[1].Status, "abgelehnt");
  EXPECT_EQ(db.Asset(laptop)->Status, "verliehen");
}

TEST_F(LoanOps, ReplacementDeviceTakesTheTag) {
  okID("compat.save", R"({"asset_id":1,"text":"Netzteil 65W"})");
  okID("compat.save", R"({"asset_id":2,"text":"anderes"})");
  okID("compat.save", R"({"asset_id":1,"text":"Dock","link":"https://d"})");
  okID("compat.save", R"({"asset_id":1,"linked_id":3})");
  // With capacity equal to size, the first appended copy reallocates the list; the copies checked
  // below show that the right notes are still read.
  ASSERT_EQ(db.Compat.capacity(), db.Compat.size());  // the first copy moves the list
  okID("task.save", R"({"asset_id":1,"title":"Update","months":3})");
  okID("rma.save", R"({"asset_id":1,"vendor":"Lenovo","ref":"C-9","sent":"2025-02-01"})");
  // Surrounding spaces of new_serial are trimmed, and the result is the new asset's ID.
  OpResult r = ok("rma.return", R"({"id":1,"outcome":"ersatz","new_serial":" SN-2 ","move_tag":true,"date":"2025-02-20"})");
  ASSERT_EQ(r, OpResult(int64_t(4)));
  const Asset* n = db.Asset(4);
  EXPECT_EQ(n->Serial, "SN-2");
  EXPECT_EQ(n->Name, "Laptop");
  EXPECT_EQ(n->Status, "aktiv");
  EXPECT_EQ(n->StatusDate, "2025-02-20");
  EXPECT_EQ(n->Replaces, laptop);
  // The new asset's notes start with a line naming the case ref and the old asset, followed by the
  // old notes; the name and extra map are taken over as well.
  EXPECT_EQ(n->Notes, "Austauschgerät aus RMA C-9 für A-00001.\nalt");
  EXPECT_EQ(n->Extra, (StrMap{{"k", "v"}}));
  // Created is kNow, while StatusDate is the return date from the request.
  EXPECT_EQ(n->Created, kNow);
  // The new asset's journal entries are dated today, not with the return date.
  EXPECT_EQ(journalOf(db, 4), (std::vector<std::string>{
                                  "rma 2025-03-01 Austauschgerät erhalten (ersetzt A-00001, SN SN-1)",
                                  "marke 2025-03-01 Marke 00001-8 zugewiesen",
                              }));
  const Asset* old = db.Asset(laptop);
  EXPECT_EQ(old->Status, "ersetzt");
  EXPECT_EQ(old->ReplacedBy, 4);
  EXPECT_EQ(journal(laptop).back(), "status 2025-02-20 In Reparatur → Ersetzt: durch Austauschgerät A-00004 ersetzt");
  EXPECT_EQ(db.RMAs[0].Status, "ersatz");
  EXPECT_EQ(db.RMAs[0].Replacement, 4);
  // The child and the task are moved to the new asset, not copied.
  EXPECT_EQ(db.Asset(psu)->ParentID, 4);
  EXPECT_EQ(db.Tasks[0].AssetID, 4);
  // The notes as they were, copied once each; the old ones stay.
  ASSERT_EQ(db.Compat.size(), 7u);
  EXPECT_EQ(db.Compat[4].ID, 5);
  EXPECT_EQ(db.Compat[4].AssetID, 4);
  EXPECT_EQ(db.Compat[4].Text, "Netzteil 65W");
  EXPECT_EQ(db.Compat[5].Text, "Dock");
  EXPECT_EQ(db.Compat[5].Link, "https://d");
  EXPECT_EQ(db.Compat[6].LinkedID, 3);
  EXPECT_EQ(db.Compat[6].ID, 7);
  EXPECT_EQ(db.Compat[0].AssetID, laptop);
  // The tag moved without counting as a reuse.
  EXPECT_EQ(db.TagOfAsset(4), 1);
  EXPECT_EQ(db.Tag(1)->Reuse, 0);
  bool ended = false;
  // The loop keeps the last assignment of tag 1 to the laptop, which must end on the return date
  // with the replacement reason.
  for (const Assignment& a : db.Assignments)
    if (a.AssetID == laptop && a.TagNum == 1) ended = a.To == "2025-02-20" && a.EndReason == "RMA: durch Austauschgerät ersetzt";
  EXPECT_TRUE(ended);
  EXPECT_EQ(db.Recent.front(), 4);
  EXPECT_EQ(refusal("rma.return", R"({"id":1,"outcome":"ersatz","new_serial":"x"})"),
            "Dieser Vorgang ist bereits abgeschlossen.");
}

TEST_F(LoanOps, ReplacedDriveLeavesItsTagWaiting) {
  okID("rma.save", R"({"asset_id":2,"vendor":"WD"})");
  // Without move_tag the new asset gets no tag, the drive's tag 2 waits for removal and wipe, and
  // the drive serial is not carried over.
  OpResult r = ok("rma.return", R"({"id":1,"outcome":"ersatz","new_serial":"D-2"})");
  int64_t n = std::get<int64_t>(r);
  EXPECT_EQ(db.Asset(n)->DriveSerial, "");
  // An empty ref leaves two spaces in the note line.
  EXPECT_EQ(db.Asset(n)->Notes, "Austauschgerät aus RMA  für A-00002.");
  EXPECT_EQ(db.TagOfAsset(n), 0);
  const Tag* t = db.Tag(2);
  EXPECT_EQ(t->Status, "abnahme");
  EXPECT_TRUE(t->NeedRemove);
  EXPECT_TRUE(t->NeedWipe);

  // Without a tag every other step runs.
  okID("rma.save", R"({"asset_id":3,"vendor":"X"})");
  r = ok("rma.return", R"({"id":2,"outcome":"ersatz","new_serial":"P-2","move_tag":true})");
  EXPECT_EQ(db.Asset(psu)->Status, "ersetzt");
  EXPECT_EQ(db.Asset(std::get<int64_t>(r))->Replaces, psu);
}

TEST_F(LoanOps, FailedTagMoveUndoesTheReplacement) {
  okID("compat.save", R"({"asset_id":1,"text":"Netzteil"})");
  okID("rma.save", R"({"asset_id":1,"vendor":"Lenovo"})");
  // The first label is locked directly in the document, so the tag move is what refuses this
  // otherwise valid replacement.
  db.Labels[0].Locked = true;
  EXPECT_EQ(refusedInStore(db, "rma.return", R"({"id":1,"outcome":"ersatz","new_serial":"N","move_tag":true})"),
            "Das Label WORK ist gesperrt.");
}

}  // namespace
}  // namespace zarvek::store::testing
