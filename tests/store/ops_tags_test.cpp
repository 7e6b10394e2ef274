/*
 * Drives the tag operations through Apply on a seeded database where tags 1 to 3 exist and tag 1
 * sits on a laptop, and checks their refusals, numbering and effects on tags, formats, assignments
 * and the journal. awaitRelease builds the waiting-for-release state directly on the records, so
 * release and destroy can be tested without a write-off. journal reads back one asset's event
 * lines. refusal() also checks that a refused call leaves the database unchanged.
 */
#include <gtest/gtest.h>

#include "ops_testing.h"

namespace zarvek::store::testing {
namespace {

class TagOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    ok("tags.create", R"({"count":3,"label_id":1,"format_id":2})");  // tags 1, 2, 3
    laptop = okID("asset.save", R"({"name":"Laptop","template_id":1})");
    stick = okID("asset.save", R"({"name":"Stick","template_id":2})");
    // Tag 1 is the only assigned tag, so only the laptop's journal gets lines when tags are
    // engraved or destroyed.
    ok("asset.assign", R"({"asset_id":1,"num":1})");
  }
  // Puts tag num into "abnahme" after its asset was written off (the write-off itself is built
  // elsewhere; its effect on the records is this).
  void awaitRelease(int64_t num, int64_t asset, bool needRemove, bool needWipe) {
    // Draws the ID from db.next like a real assignment and closes it today with end reason
    // "Defekt"; the tag then goes into "abnahme" with the two pending flags that tag.release
    // clears one at a time.
    Assignment as{db.next("assignment"), num, asset, kToday, kToday, "Defekt"};
    db.Assignments.push_back(as);
    Tag* t = db.Tag(num);
    t->Status = "abnahme";
    t->NeedRemove = needRemove;
    t->NeedWipe = needWipe;
  }
  std::vector<std::string> journal(int64_t asset) {
    std::vector<std::string> out;
    for (const Event& e : db.Events)
      if (e.AssetID == asset) out.push_back(e.Kind + " " + e.Date + " " + e.Text);
    return out;
  }
  int64_t laptop = 0, stick = 0;
};

TEST_F(TagOps, RefusalsInOrder) {
  // Label 2 is locked, tag 3 waits for removal and wipe, and tag 2 is destroyed for good.
  db.Labels[1].Locked = true;
  awaitRelease(3, stick, true, true);
  db.Tags[1].Status = "zerstoert";
  struct Case {
    const char* op;
    const char* raw;
    std::string want;
  };
  // Order matters: a zero count is refused before the unknown label and format, and an unknown
  // label before the format; tag.destroy with "1" reads num as 0 and finds no tag instead of a
  // reading fault.
  const Case cases[] = {
      {"tags.create", R"({"count":0,"label_id":99,"format_id":99})", "Bitte 1 bis 500 Marken erzeugen."},
      {"tags.create", R"({"count":501})", "Bitte 1 bis 500 Marken erzeugen."},
      {"tags.create", R"({"count":1,"label_id":99,"format_id":99})", "Bitte ein Bereichs-Label wählen."},
      {"tags.create", R"({"count":1,"label_id":2,"format_id":99})", "Dieses Label ist gesperrt."},
      {"tags.create", R"({"count":1,"label_id":1,"format_id":99})", "Bitte ein Format wählen."},
      {"tags.create", R"({"count":"1","label_id":1,"format_id":1})", "Ungültige Eingabe: "},
      {"tags.engraved", R"({"nums":[1,"2"]})", "Ungültige Eingabe: "},
      {"tags.engraved", R"({"nums":[1],"date":"14.12.2026"})", badDate("Graviert am", "14.12.2026")},
      {"tag.requeue", R"({"num":9})", "Marke nicht gefunden."},
      {"tag.requeue", R"({"num":2})", "Diese Marke ist dauerhaft gesperrt."},
      {"tag.note", R"({"num":9,"note":"x"})", "Marke nicht gefunden."},
      {"tag.destroy", R"({"num":9})", "Marke nicht gefunden."},
      {"tag.destroy", R"({"num":"1"})", "Marke nicht gefunden."},
      {"tag.release", R"({"num":9})", "Diese Marke wartet nicht auf Freigabe."},
      {"tag.release", R"({"num":1,"removed":true})", "Diese Marke wartet nicht auf Freigabe."},
      {"tag.release", R"({"num":3,"removed":true,"wiped":true,"wipe_method":" "})", "Bitte die Löschmethode angeben."},
      {"tag.release", R"({"num":3,"removed":true,"wiped":true,"wipe_method":"dd","wipe_date":"14.12.2026"})",
       badDate("Datum der Löschung", "14.12.2026")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.raw);
    std::string got = refusal(c.op, c.raw);
    // Cases ending in ": " are matched as a prefix, since the decoder's detail after the colon is
    // not fixed here.
    if (std::string_view(c.want).ends_with(": ")) EXPECT_EQ(got.rfind(c.want, 0), 0u) << got;
    else EXPECT_EQ(got, c.want);
  }
}

TEST_F(TagOps, CreateTakesTheNextNumbers) {
  // Numbers continue after tags 1 to 3, so the two new tags are 4 and 5, created as "vorrat" at
  // the fixed clock's time.
  OpResult r = ok("tags.create", R"({"count":2,"label_id":3,"format_id":1,"logo_id":77})");
  EXPECT_EQ(r, OpResult(std::vector<int64_t>{4, 5}));
  EXPECT_EQ(db.Settings.NextNumber, 6);
  const Tag* t = db.Tag(5);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(base::json::Marshal(*t),
            R"({"num":5,"label_id":3,"format_id":1,"status":"vorrat","created":"2025-03-01T13:05:09Z",)"
            R"("engraved_at":"","reuse":0,"bad_scans":0,"need_remove":false,"need_wipe":false,"note":"",)"
            R"("lost_reason":"","logo_id":77})");

  // Up to the last number and no further.
  db.Settings.NextNumber = 99990;
  // 99990 plus 10 tags uses 99990 to 99999, the highest number, and leaves NextNumber at 100000,
  // so one more is refused.
  r = ok("tags.create", R"({"count":10,"label_id":1,"format_id":1})");
  EXPECT_EQ(std::get<std::vector<int64_t>>(r).back(), 99999);
  EXPECT_EQ(db.Settings.NextNumber, 100000);
  EXPECT_EQ(refusal("tags.create", R"({"count":1,"label_id":1,"format_id":1})"),
            "Der Nummernkreis reicht nicht mehr für so viele Marken.");
  db.Settings.NextNumber = INT64_MAX;  // only an inconsistent document holds this
  EXPECT_EQ(refusal("tags.create", R"({"count":500,"label_id":1,"format_id":1})"),
            "Der Nummernkreis reicht nicht mehr für so viele Marken.");
}

TEST_F(TagOps, EngravedUsesBlanksOnceAndJournalsAssignedTags) {
  db.Format(2)->Blanks = 2;
  // 404 does not exist and is skipped; three first engravings against 2 blanks leave 0, not -1.
  ok("tags.engraved", R"({"nums":[1,2,3,404]})");
  EXPECT_EQ(db.Format(2)->Blanks, 0);
  for (int64_t n : {1, 2, 3}) EXPECT_EQ(db.Tag(n)->EngravedAt, kToday);
  EXPECT_EQ(journal(laptop).back(), "marke 2025-03-01 Marke 00001-8 graviert");
  EXPECT_EQ(db.Tag(1)->Status, "zugewiesen");

  db.Format(2)->Blanks = 5;
  // Tags 2 and 3 already carry a date, so they are re-dated without taking blanks; the stick holds
  // neither and gets no journal line.
  ok("tags.engraved", R"({"nums":[2,3],"date":"2025-04-01"})");
  EXPECT_EQ(db.Format(2)->Blanks, 5);  // re-engraving uses no new blank
  EXPECT_EQ(db.Tag(2)->EngravedAt, "2025-04-01");
  EXPECT_EQ(journal(stick).size(), 1u);  // only "Asset angelegt"
}

TEST_F(TagOps, RequeueNoteBadscan) {
  awaitRelease(3, stick, true, false);
  db.Tag(3)->EngravedAt = "2025-01-01";
  db.Tag(3)->BadScans = 4;
  // Requeue resets the engraving date and bad scans but leaves the status, here "abnahme", as it
  // was.
  ok("tag.requeue", R"({"num":3})");
  EXPECT_EQ(db.Tag(3)->EngravedAt, "");
  EXPECT_EQ(db.Tag(3)->BadScans, 0);
  EXPECT_EQ(db.Tag(3)->Status, "abnahme");

  ok("tag.note", R"({"num":2,"note":"krumm","logo_id":5})");
  // Each note replaces both fields; a missing logo_id sets LogoID back to 0.
  ok("tag.note", R"({"num":2,"note":"neu"})");
  EXPECT_EQ(db.Tag(2)->Note, "neu");
  EXPECT_EQ(db.Tag(2)->LogoID, 0);

  ok("tag.badscan", R"({"num":2})");
  ok("tag.badscan", R"({"num":2})");
  EXPECT_EQ(db.Tag(2)->BadScans, 2);
  std::string before = CompactJSON(db);
  // An unknown tag and an unreadable num both change nothing and refuse nothing.
  ok("tag.badscan", R"({"num":404})");
  ok("tag.badscan", R"({"num":"2"})");
  EXPECT_EQ(CompactJSON(db), before);
}

TEST_F(TagOps, DestroyEndsTheAssignment) {
  // Destroying an assigned tag closes its assignment today with a fixed end reason and journals
  // that the asset needs a new tag.
  ok("tag.destroy", R"({"num":1,"reason":"abgefallen"})");
  const Tag* t = db.Tag(1);
  EXPECT_EQ(t->Status, "zerstoert");
  EXPECT_EQ(t->LostReason, "abgefallen");
  EXPECT_EQ(db.TagOfAsset(laptop), 0);
  EXPECT_EQ(db.Assignments[0].To, kToday);
  EXPECT_EQ(db.Assignments[0].EndReason, "Marke zerstört/verloren");
  EXPECT_EQ(journal(laptop).back(),
            "marke 2025-03-01 Marke 00001-8 zerstört/verloren – Asset braucht eine neue Marke");

  awaitRelease(3, stick, true, true);
  ok("tag.destroy", R"({"num":3})");
  EXPECT_FALSE(db.Tag(3)->NeedRemove);
  EXPECT_FALSE(db.Tag(3)->NeedWipe);
  ok("tag.destroy", R"({"num":2})");  // from stock too
  EXPECT_EQ(db.Tag(2)->Status, "zerstoert");
}

TEST_F(TagOps, ReleaseClearsConditionsOneByOne) {
  awaitRelease(3, stick, true, true);
  // Only the removal is confirmed, so the wipe is still pending and the tag stays in "abnahme".
  ok("tag.release", R"({"num":3,"removed":true})");
  EXPECT_FALSE(db.Tag(3)->NeedRemove);
  EXPECT_TRUE(db.Tag(3)->NeedWipe);
  EXPECT_EQ(db.Tag(3)->Status, "abnahme");

  // Confirming the wipe frees the tag and writes method and date onto the asset and into a
  // "loeschung" event dated on the wipe day.
  ok("tag.release", R"({"num":3,"wiped":true,"wipe_method":"Secure Erase","wipe_date":"2025-02-20"})");
  EXPECT_EQ(db.Tag(3)->Status, "frei");
  const Asset* a = db.Asset(stick);
  EXPECT_EQ(a->LastWipe, "2025-02-20");
  EXPECT_EQ(a->WipeMethod, "Secure Erase");
  EXPECT_EQ(journal(stick).back(), "loeschung 2025-02-20 Daten sicher gelöscht: Secure Erase");
}

TEST_F(TagOps, ReleaseIgnoresTheWipeWhenNoneIsNeeded) {
  awaitRelease(3, stick, true, false);
  size_t events = db.Events.size();
  // No wipe was needed, so wiped is ignored: no event, no LastWipe, and no refusal for the missing
  // method.
  ok("tag.release", R"({"num":3,"removed":true,"wiped":true})");
  EXPECT_EQ(db.Tag(3)->Status, "frei");
  EXPECT_EQ(db.Events.size(), events);
  EXPECT_EQ(db.Asset(stick)->LastWipe, "");

  // Without a date the wipe is today's.
  awaitRelease(2, stick, false, true);
  ok("tag.release", R"({"num":2,"wiped":true,"wipe_method":"dd"})");
  EXPECT_EQ(db.Asset(stick)->LastWipe, kToday);
  EXPECT_EQ(db.Tag(2)->Status, "frei");
}

}  // namespace
}  // namespace zarvek::store::testing
