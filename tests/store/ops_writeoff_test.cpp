/*
 * Exercises the asset.writeoff operation on a fixture of five assets, six tags and one person, and
 * checks the resulting assets, journal lines, events, tags, assignments and loans in db. Tests
 * that run several cases copy db once and put it back before each case, so every case starts from
 * the same state. Early refusals are checked through refusal and must come out in a fixed order.
 * Refusals that arise mid-way are checked through refusedInStore, which must leave db as it was.
 */
#include <gtest/gtest.h>

#include "ops_testing.h"
#include "ops_undo.h"

namespace zarvek::store::testing {
namespace {

class WriteOffOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    ok("tags.create", R"({"count":6,"label_id":1,"format_id":2})");  // tags 1-6
    okID("person.save", R"({"name":"Eva"})");
    // The IDs come out as 1 to 5 in this order, and the JSON in the tests uses them as plain
    // numbers: Netzteil and SSD hang under the laptop (1), Kabel under Netzteil (2), and Dock
    // stands alone.
    laptop = okID("asset.save", R"({"name":"Laptop","template_id":1})");
    psu = okID("asset.save", R"({"name":"Netzteil","template_id":6,"parent_id":1})");
    ssd = okID("asset.save", R"({"name":"SSD","template_id":3,"parent_id":1})");
    cable = okID("asset.save", R"({"name":"Kabel","template_id":7,"parent_id":2})");
    dock = okID("asset.save", R"({"name":"Dock","template_id":7})");
    // Only the laptop, the power supply and the SSD get tags 1, 2 and 3, so the cable and the dock
    // start untagged; TagOutcomes relies on the dock staying untagged.
    ok("asset.assign", R"({"asset_id":1,"num":1})");
    ok("asset.assign", R"({"asset_id":2,"num":2})");
    ok("asset.assign", R"({"asset_id":3,"num":3})");
  }
  std::vector<std::string> journal(int64_t asset) { return journalOf(db, asset); }
  // Scans every assignment and keeps the last match, so the newest record wins; it dereferences
  // the result unchecked, so call it only for assets that had an assignment.
  const Assignment& lastAssignmentOf(int64_t asset) {
    const Assignment* last = nullptr;
    for (const Assignment& a : db.Assignments)
      if (a.AssetID == asset) last = &a;
    return *last;
  }
  int64_t laptop = 0, psu = 0, ssd = 0, cable = 0, dock = 0;
};

TEST_F(WriteOffOps, RefusalsInOrder) {
  // Writing off the dock first gives the case with id 5 an asset that is already written off.
  ok("asset.writeoff", R"({"id":5,"status":"verkauft","date":"2025-01-01","reason":"weg"})");
  struct Case {
    std::string raw, want;
  };
  // Each input passes every check before its own and fails that one, so the order here is the
  // order of the checks: id 99 with a bad status still reports a missing asset, and status
  // matching is case-sensitive ("Defekt" fails).
  const Case cases[] = {
      {R"({"id":99,"status":"x"})", "Asset nicht gefunden."},
      {R"({"id":1,"status":"ersetzt","date":""})", "Bitte einen Abschreibungs-Status wählen."},
      {R"({"id":1,"status":"Defekt"})", "Bitte einen Abschreibungs-Status wählen."},
      {R"({"id":5,"status":"defekt","date":""})", "Dieses Asset ist bereits abgeschrieben."},
      {R"({"id":1,"status":"defekt","date":"","reason":""})", "Bitte ein Datum angeben."},
      {R"({"id":1,"status":"defekt","date":"2025-2-01","reason":"x"})", badDate("Datum", "2025-2-01")},
      {R"({"id":1,"status":"defekt","date":"2025-02-01","reason":" \t","wiped":true})", "Bitte einen Grund angeben."},
      {R"({"id":1,"status":"defekt","date":"2025-02-01","reason":"x","wiped":true,"wipe_method":" "})",
       "Bitte die Löschmethode angeben."},
      {R"({"id":1,"status":"defekt","date":"2025-02-01","reason":"x","wiped":true,"wipe_method":"dd","wipe_date":"1.2.2025"})",
       badDate("Datum der Löschung", "1.2.2025")},
      {R"({"id":"1","status":"defekt","date":"2025-02-01","reason":"x"})", "Ungültige Eingabe: "},
      {R"({"id":1,"status":"defekt","date":"2025-02-01","reason":"x","children":["2"]})", "Ungültige Eingabe: "},
      {R"({"id":1,"status":"defekt",)", "Ungültige Eingabe: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    std::string got = refusal("asset.writeoff", c.raw);
    // Parse errors end in a variable detail, so only their prefix is compared; rfind with position
    // 0 returns 0 only when got starts with want.
    if (c.want.ends_with(": ")) EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else EXPECT_EQ(got, c.want);
  }
}

TEST_F(WriteOffOps, LentLaptopWithParts) {
  // The mouse becomes asset 6 and has no tag, which lets key "6" in children test "behalten" on an
  // untagged part.
  int64_t mouse = okID("asset.save", R"({"name":"Maus","parent_id":1})");
  okID("loan.create", R"({"asset_id":1,"person_id":1,"from":"2025-02-01"})");
  // Children map part IDs to a choice: "mit" writes the part off with the laptop, an object with
  // move hangs it elsewhere, anything else takes it out; "4" names the cable, which is the power
  // supply's part, not the laptop's.
  ok("asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-02-20","reason":"Display","note":"Sturz",)"
                       R"("doc_id":7,"removed":true,"children":{"2":"mit","3":{"move":5},"6":"behalten","4":"mit"}})");

  // The open loan is closed on the write-off date, not on the day of the call.
  EXPECT_EQ(db.Loans[0].Returned, "2025-02-20");
  const Asset* a = db.Asset(laptop);
  EXPECT_EQ(a->Status, "defekt");
  EXPECT_EQ(a->StatusDate, "2025-02-20");
  EXPECT_EQ(journal(laptop).back(), "status 2025-02-20 Verliehen → Defekt: Display – Sturz");
  EXPECT_EQ(db.Events.back().DocID, 7);

  // The power supply goes with it: same status, date, note and document, its own reason.
  EXPECT_EQ(db.Asset(psu)->Status, "defekt");
  EXPECT_EQ(db.Asset(psu)->ParentID, laptop);
  EXPECT_EQ(journal(psu).back(), "status 2025-02-20 Aktiv → Defekt: Display (mit Laptop) – Sturz");
  // Several status events exist; only the power supply's one for this date must carry the
  // document.
  for (const Event& e : db.Events)
    if (e.AssetID == psu && e.Kind == "status" && e.Date == "2025-02-20") {
      EXPECT_EQ(e.DocID, 7);
    }
  EXPECT_EQ(db.Tag(2)->Status, "frei");
  EXPECT_EQ(lastAssignmentOf(psu).EndReason, "Defekt");
  // One level only: the power supply's cable is taken out even though "mit" names it.
  EXPECT_EQ(db.Asset(cable)->ParentID, 0);
  EXPECT_EQ(db.Asset(cable)->Status, "aktiv");
  // Move entries carry 2025-03-01, not the write-off date, unlike status entries.
  EXPECT_EQ(journal(cable).back(), "umzug 2025-03-01 aus „Netzteil“ entnommen (Abschreibung)");

  EXPECT_EQ(db.Asset(ssd)->ParentID, dock);
  EXPECT_EQ(db.Asset(ssd)->Status, "aktiv");
  EXPECT_EQ(journal(ssd).back(), "umzug 2025-03-01 umgehängt nach „Dock“");
  EXPECT_EQ(db.TagOfAsset(ssd), 3);

  EXPECT_EQ(db.Asset(mouse)->ParentID, 0);
  EXPECT_EQ(journal(mouse).back(), "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)");

  EXPECT_EQ(db.Tag(1)->Status, "frei");
  EXPECT_EQ(lastAssignmentOf(laptop).To, "2025-02-20");
  EXPECT_EQ(lastAssignmentOf(laptop).EndReason, "Defekt");
  // The written-off asset moves to the front of the recent list.
  EXPECT_EQ(db.Recent.front(), laptop);
}

TEST_F(WriteOffOps, TagOutcomes) {
  const DB start = db;
  struct Case {
    std::string raw;
    int64_t num;
    std::string status, lostReason, endReason;
    bool needRemove, needWipe;
  };
  // Every case shares date and reason; each row only adds id, status and the removed, wiped and
  // reassign flags.
  const std::string head = R"({"date":"2025-02-20","reason":"r",)";
  // The rows show the rules: "verloren" destroys the tag and ignores reassign_to; otherwise the
  // tag is freed only when it was removed and, for the SSD, wiped, else it waits in "abnahme" with
  // NeedRemove or NeedWipe set for what is still missing.
  const Case cases[] = {
      {head + R"("id":1,"status":"verloren","removed":true,"reassign_to":5})", 1, "zerstoert", "mit dem Asset verloren",
       "Verloren / gestohlen", false, false},
      {head + R"("id":1,"status":"defekt","removed":true})", 1, "frei", "", "Defekt", false, false},
      {head + R"("id":1,"status":"ausgemustert"})", 1, "abnahme", "", "Ausgemustert", true, false},
      {head + R"("id":3,"status":"verkauft","removed":true})", 3, "abnahme", "", "Verkauft / verschenkt", false, true},
      {head + R"("id":3,"status":"verschrottet","wiped":true,"wipe_method":"Shredder"})", 3, "abnahme", "",
       "Verschrottet", true, false},
      {head + R"("id":3,"status":"verschrottet","removed":true,"wiped":true,"wipe_method":"Shredder"})", 3, "frei",
       "", "Verschrottet", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    db = start;
    ok("asset.writeoff", c.raw);
    const Tag* t = db.Tag(c.num);
    EXPECT_EQ(t->Status, c.status);
    EXPECT_EQ(t->LostReason, c.lostReason);
    EXPECT_EQ(t->NeedRemove, c.needRemove);
    EXPECT_EQ(t->NeedWipe, c.needWipe);
    EXPECT_EQ(db.ActiveAssignmentOfTag(c.num), nullptr);
    EXPECT_EQ(db.TagOfAsset(dock), 0);
    bool found = false;
    for (const Assignment& a : db.Assignments)
      if (a.TagNum == c.num && a.To == "2025-02-20") found = a.EndReason == c.endReason;
    EXPECT_TRUE(found);
  }
}

TEST_F(WriteOffOps, WipeIsRecordedOnTheDrive) {
  ok("asset.writeoff", R"({"id":3,"status":"verkauft","date":"2025-02-20","reason":"r","removed":true,)"
                       R"("wiped":true,"wipe_method":"Secure Erase","wipe_date":"2025-02-01"})");
  EXPECT_EQ(db.Asset(ssd)->LastWipe, "2025-02-01");
  EXPECT_EQ(db.Asset(ssd)->WipeMethod, "Secure Erase");
  std::vector<std::string> j = journal(ssd);
  ASSERT_GE(j.size(), 2u);
  // The wipe is journaled before the status change, dated by wipe_date rather than the write-off
  // date.
  EXPECT_EQ(j[j.size() - 2], "loeschung 2025-02-01 Daten sicher gelöscht: Secure Erase");
  EXPECT_EQ(j.back(), "status 2025-02-20 Aktiv → Verkauft / verschenkt: r");

  // Without a wipe date the write-off date is the wipe's; a part that is no drive records none.
  ok("asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-02-21","reason":"r","wiped":true,)"
                       R"("wipe_method":"dd","children":{"2":"mit"}})");
  // With no wipe_date the laptop's wipe takes the write-off date 2025-02-21.
  EXPECT_EQ(db.Asset(laptop)->LastWipe, "2025-02-21");
  EXPECT_EQ(db.Asset(psu)->LastWipe, "");
  EXPECT_EQ(db.Tag(2)->Status, "abnahme");  // not removed, but no wipe needed
  EXPECT_FALSE(db.Tag(2)->NeedWipe);
}

TEST_F(WriteOffOps, ReassignGivesTheFreedTagOn) {
  ok("asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-02-20","reason":"r","removed":true,)"
                       R"("reassign_to":5,"children":{"2":"mit"}})");
  // Tag 1 is freed by removed:true and then given to the dock, which is why its Reuse count is 1.
  EXPECT_EQ(db.TagOfAsset(dock), 1);
  EXPECT_EQ(db.Tag(1)->Status, "zugewiesen");
  EXPECT_EQ(db.Tag(1)->Reuse, 1);
  EXPECT_EQ(journal(dock).back(), "marke 2025-03-01 Marke 00001-8 zugewiesen");
  EXPECT_EQ(lastAssignmentOf(laptop).EndReason, "Defekt");
  EXPECT_EQ(lastAssignmentOf(laptop).To, "2025-02-20");
  // Only the named asset's tag moves on; the part's freed tag stays free.
  EXPECT_EQ(db.Tag(2)->Status, "frei");
  EXPECT_EQ(db.Recent.front(), dock);

  // A tag that is not free after the write-off is not given on.
  ok("asset.writeoff", R"({"id":3,"status":"defekt","date":"2025-02-20","reason":"r","removed":true,"reassign_to":4})");
  EXPECT_EQ(db.Tag(3)->Status, "abnahme");
  EXPECT_EQ(db.TagOfAsset(cable), 0);
}

TEST_F(WriteOffOps, WhatChildrenSayAboutParts) {
  struct Case {
    std::string child;
    int64_t parent;
    std::string entry;  // last journal line of the part, "" for none
  };
  // move must be a JSON number: it is cut toward zero (5.9 gives 5, -0.5 gives 0) and an unknown
  // target such as 77 is still set, named "–"; a non-number or missing move leaves the part
  // untouched with no journal line, and extra keys are ignored.
  const Case cases[] = {
      {R"({"move":5.9})", 5, "umzug 2025-03-01 umgehängt nach „Dock“"},
      {R"({"move":-0.5})", 0, "umzug 2025-03-01 umgehängt nach „–“"},
      {R"({"move":77})", 77, "umzug 2025-03-01 umgehängt nach „–“"},
      {R"({"move":1,"x":2})", 1, "umzug 2025-03-01 umgehängt nach „Laptop“"},
      {R"({"move":"5"})", 1, ""},
      {R"({"move":null})", 1, ""},
      {R"({})", 1, ""},
      {R"("behalten")", 0, "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)"},
      {R"("MIT")", 0, "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)"},
      {R"(5)", 0, "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)"},
      {R"(true)", 0, "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)"},
      {R"(null)", 0, "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)"},
      {R"(["mit"])", 0, "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)"},
  };
  const DB start = db;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.child);
    db = start;
    // Counting the journal first lets the untouched cases prove that no line was added.
    size_t before = journal(ssd).size();
    ok("asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-02-20","reason":"r","children":{"3":)" + c.child +
                             "}}");
    EXPECT_EQ(db.Asset(ssd)->ParentID, c.parent);
    EXPECT_EQ(db.Asset(ssd)->Status, "aktiv");
    if (c.entry.empty()) EXPECT_EQ(journal(ssd).size(), before);
    else EXPECT_EQ(journal(ssd).back(), c.entry);
  }
}

TEST_F(WriteOffOps, PartAlreadyWrittenOffIsTakenOut) {
  ok("asset.writeoff", R"({"id":2,"status":"verschrottet","date":"2025-01-05","reason":"kaputt","removed":true})");
  EXPECT_EQ(db.Asset(cable)->ParentID, 0);  // the power supply's own part came out then
  // The power supply was already written off, so "mit" does not change its own status or date; it
  // is only taken out of the laptop.
  ok("asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-02-20","reason":"r","children":{"2":"mit"}})");
  EXPECT_EQ(db.Asset(psu)->Status, "verschrottet");
  EXPECT_EQ(db.Asset(psu)->StatusDate, "2025-01-05");
  EXPECT_EQ(db.Asset(psu)->ParentID, 0);
  EXPECT_EQ(journal(psu).back(), "umzug 2025-03-01 aus „Laptop“ entnommen (Abschreibung)");
}

TEST_F(WriteOffOps, OpenAssignmentWithoutTagRecord) {
  // Deleting tag 1's record leaves the laptop's assignment open with no tag behind it; the
  // write-off must still end the assignment, and reassign_to then has no tag to hand on.
  std::erase_if(db.Tags, [](const Tag& t) { return t.Num == 1; });
  ok("asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-02-20","reason":"r","removed":true,"reassign_to":5})");
  EXPECT_EQ(db.Asset(laptop)->Status, "defekt");
  EXPECT_EQ(db.ActiveAssignmentOfAsset(laptop), nullptr);
  EXPECT_EQ(db.TagOfAsset(dock), 0);
}

// Refusals that come after the write-off has started: the store's update puts everything
// back, the loan, the parts and the tags included.
TEST_F(WriteOffOps, LateRefusalsUndoEverything) {
  // An open loan makes the rollback also cover the loan's return.
  okID("loan.create", R"({"asset_id":1,"person_id":1})");
  const std::string head =
      R"({"id":1,"status":"defekt","date":"2025-02-20","reason":"r","removed":true,"wiped":true,"wipe_method":"dd",)";
  const std::string cycle = "Diese Zuordnung ergäbe einen Kreis (Teil in seinem eigenen Unterteil).";
  struct Case {
    std::string raw, want;
  };
  // A move onto the part itself, onto its own child (the cable under the power supply), or a pair
  // of moves that together form a loop is refused as a circle, naming the part that closes it.
  const Case cases[] = {
      {head + R"("children":{"2":"mit","3":{"move":3}}})", "Unterteil „SSD“: " + cycle},
      {head + R"("children":{"2":{"move":4}}})", "Unterteil „Netzteil“: " + cycle},
      // Each move alone is fine; the second would close a circle with the first.
      {head + R"("children":{"2":{"move":3},"3":{"move":2}}})", "Unterteil „SSD“: " + cycle},
      {head + R"("children":{"2":"mit","3":{"move":1e300}}})", "Unterteil „SSD“: Ungültiges Ziel zum Umhängen."},
      {head + R"("children":{"3":{"move":9223372036854775808}}})", "Unterteil „SSD“: Ungültiges Ziel zum Umhängen."},
      {head + R"("children":{"3":{"move":-9.3e18}}})", "Unterteil „SSD“: Ungültiges Ziel zum Umhängen."},
      {head + R"("children":{"2":"mit"},"reassign_to":99})", "Asset nicht gefunden."},
      {head + R"("children":{"2":"mit"},"reassign_to":1})", "Abgeschriebene Assets bekommen keine Marke."},
      {head + R"("children":{"2":"mit"},"reassign_to":2})", "Abgeschriebene Assets bekommen keine Marke."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(refusedInStore(db, "asset.writeoff", c.raw), c.want);
  }
  // Locking the first label lets every earlier step succeed and makes the tag step fail last, so
  // the rollback covers the most work.
  db.Labels[0].Locked = true;
  EXPECT_EQ(refusedInStore(db, "asset.writeoff", head + R"("children":{"2":"mit","3":"mit"},"reassign_to":5})"),
            "Das Label WORK ist gesperrt.");
}

}  // namespace
}  // namespace zarvek::store::testing
