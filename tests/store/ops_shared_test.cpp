#include "store/ops_shared.h"

#include <gtest/gtest.h>

#include "ops_testing.h"

namespace zarvek::store::testing {
namespace {

Asset asset(int64_t id, int64_t parent, std::string name = "") {
  Asset a;
  a.ID = id;
  a.ParentID = parent;
  a.Name = std::move(name);
  return a;
}

TEST(OpsShared, LocationPath) {
  DB db;
  db.Locations = {{1, "Haus", 0, false, 0, ""}, {2, "Büro", 1, false, 0, ""}, {3, "Schrank", 2, true, 0, ""},
                  {4, "Lose", 99, false, 0, ""}, {5, "A", 6, false, 0, ""},    {6, "B", 5, false, 0, ""}};
  EXPECT_EQ(locationPath(db, 3), "Haus → Büro → Schrank");
  EXPECT_EQ(locationPath(db, 1), "Haus");
  EXPECT_EQ(locationPath(db, 4), "Lose");  // unknown parent ends the walk
  EXPECT_EQ(locationPath(db, 0), "–");
  EXPECT_EQ(locationPath(db, 42), "–");
  // A cycle stops after 50 levels.
  std::string cyc = locationPath(db, 5);
  size_t arrows = 0;
  for (size_t i = cyc.find("→"); i != std::string::npos; i = cyc.find("→", i + 1)) arrows++;
  EXPECT_EQ(arrows, 49u);
}

TEST(OpsShared, IsDescendantWalksAtMostHundredSteps) {
  DB db;
  // Chain 1 <- 2 <- ... <- 150: each asset sits in the one before.
  for (int64_t i = 1; i <= 150; i++) db.Assets.push_back(asset(i, i - 1));
  EXPECT_TRUE(isDescendant(db, 150, 150));
  EXPECT_TRUE(isDescendant(db, 150, 51));  // the 100th step
  EXPECT_FALSE(isDescendant(db, 150, 50));
  EXPECT_FALSE(isDescendant(db, 5, 6));
  EXPECT_FALSE(isDescendant(db, 0, 0));
  EXPECT_FALSE(isDescendant(db, 999, 1));
  db.Assets[0].ParentID = 3;  // 1 -> 3 -> 2 -> 1: a cycle ends too
  EXPECT_FALSE(isDescendant(db, 3, 77));
}

TEST(OpsShared, NamesAndTexts) {
  DB db = NewDB();
  db.Assets.push_back(asset(7, 0, "Laptop"));
  EXPECT_EQ(ownerName(db, 2), "AGS");
  EXPECT_EQ(ownerName(db, 9), "–");
  EXPECT_EQ(assetName(db, 7), "Laptop");
  EXPECT_EQ(assetName(db, 0), "–");
  EXPECT_EQ(clean(" \t\u00a0x y\u3000\n"), "x y");
  EXPECT_EQ(firstNonEmpty({"  ", " a ", "b"}), " a ");
  EXPECT_EQ(firstNonEmpty({"", "\u2003"}), "");
  EXPECT_EQ(ifStr(true, "a", "b"), "a");
  EXPECT_EQ(ifStr(false, "a", "b"), "b");
  db.Persons.push_back({4, "Eva", "", ""});
  ASSERT_NE(person(db, 4), nullptr);
  EXPECT_EQ(person(db, 4)->Name, "Eva");
  EXPECT_EQ(person(db, 5), nullptr);
}

TEST(OpsShared, DrivesAndLastAssetOfTag) {
  DB db = NewDB();  // template 2 is a drive, 1 is not
  Asset stick = asset(1, 0);
  stick.TemplateID = 2;
  Asset laptop = asset(2, 0);
  laptop.TemplateID = 1;
  Asset orphan = asset(3, 0);
  orphan.TemplateID = 77;
  db.Assets = {stick, laptop, orphan};
  EXPECT_TRUE(AssetIsDrive(db, db.Assets[0]));
  EXPECT_FALSE(AssetIsDrive(db, db.Assets[1]));
  EXPECT_FALSE(AssetIsDrive(db, db.Assets[2]));

  // By highest assignment ID, not by list position, open or closed.
  db.Assignments = {{5, 10, 2, "2024-01-01", "2024-02-01", "x"}, {3, 10, 1, "2023-01-01", "2023-02-01", "x"}};
  ASSERT_NE(lastAssetOfTag(db, 10), nullptr);
  EXPECT_EQ(lastAssetOfTag(db, 10)->ID, 2);
  EXPECT_EQ(lastAssetOfTag(db, 11), nullptr);
  db.Assignments.push_back({9, 10, 44, "2025-01-01", "", ""});
  EXPECT_EQ(lastAssetOfTag(db, 10), nullptr);  // that asset is gone
}

// Every date an operation stores is a day of the calendar: a date that does not exist is
// refused with the field's own message, the same date on a day that exists is stored.
class DateOps : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    ok("tags.create", R"({"count":3,"label_id":1,"format_id":2})");  // tags 1-3
    ok("person.save", R"({"name":"Eva"})");                            // person 1
    for (const char* name : {"Laptop", "Beamer", "Router"}) okID("asset.save", std::string(R"({"name":")") + name + "\"}");
    ssd = okID("asset.save", R"({"name":"SSD","template_id":3})");
    ok("asset.assign", R"({"asset_id":4,"num":3})");
    // The SSD written off without a wipe: its tag waits for the wipe to be confirmed.
    ok("asset.writeoff", R"({"id":4,"status":"defekt","date":"2025-01-02","reason":"tot"})");
    event = okID("event.add", R"({"asset_id":1,"date":"2025-01-03","kind":"notiz","text":"x"})");
    ok("loan.create", R"({"asset_id":2,"person_id":1})");                // loan 1
    ok("task.save", R"({"asset_id":1,"title":"Akku","months":6})");    // task 1
    ok("rma.save", R"({"asset_id":3,"vendor":"V"})");                  // case 1
  }
  int64_t ssd = 0, event = 0;
};

TEST_F(DateOps, ImpossibleDatesAreRefusedWithTheFieldsMessage) {
  // Each request holds @D where the date goes (and @EV for the event to correct); the refusal
  // names the field as the forms label it, and the text given.
  struct Case {
    const char* op;
    std::string raw, field;
  };
  const Case cases[] = {
      {"asset.save", R"({"name":"N","purchase_date":"@D"})", "Kaufdatum"},
      {"asset.save", R"({"name":"N","warranty_end":"@D"})", "Garantie-Ende"},
      {"asset.save", R"({"name":"N","last_wipe":"@D"})", "Letzte Löschung"},
      {"asset.save", R"({"name":"N","status_date":"@D"})", "Status seit"},
      {"asset.save", R"({"id":1,"name":"Laptop","warranty_end":"@D"})", "Garantie-Ende"},
      {"asset.status", R"({"id":1,"status":"reparatur","date":"@D"})", "Datum"},
      {"event.add", R"({"asset_id":1,"date":"@D","kind":"notiz","text":"x"})", "Datum"},
      {"event.correct", R"({"corrects":@EV,"date":"@D","text":"y"})", "Datum"},
      {"asset.writeoff", R"({"id":1,"status":"defekt","date":"@D","reason":"r"})", "Datum"},
      {"asset.writeoff", R"({"id":1,"status":"defekt","date":"2025-01-05","reason":"r","wiped":true,"wipe_method":"m","wipe_date":"@D"})",
       "Datum der Löschung"},
      {"tags.engraved", R"({"nums":[1],"date":"@D"})", "Graviert am"},
      {"tag.release", R"({"num":3,"wiped":true,"wipe_method":"m","wipe_date":"@D"})", "Datum der Löschung"},
      {"doc.save", R"({"asset_id":1,"kind":"kauf","dms_id":"7","date":"@D"})", "Datum"},
      {"loan.create", R"({"asset_id":1,"person_id":1,"from":"@D"})", "Von"},
      {"loan.create", R"({"asset_id":1,"person_id":1,"due":"@D"})", "Rückgabe geplant"},
      {"loan.return", R"({"id":1,"date":"@D"})", "Rückgabe am"},
      {"loan.extend", R"({"id":1,"due":"@D"})", "Neue Rückgabe"},
      {"task.save", R"({"id":1,"asset_id":1,"title":"Akku","months":6,"last_done":"@D"})", "Zuletzt erledigt"},
      {"task.done", R"({"id":1,"date":"@D"})", "Erledigt am"},
      {"rma.save", R"({"asset_id":1,"vendor":"V","sent":"@D"})", "Eingeschickt am"},
      {"rma.return", R"({"id":1,"outcome":"repariert","date":"@D"})", "Zurück am"},
  };
  auto with = [&](std::string raw, const std::string& date) {
    raw.replace(raw.find("@D"), 2, date);
    if (size_t ev = raw.find("@EV"); ev != std::string::npos) raw.replace(ev, 3, std::to_string(event));
    return raw;
  };
  // Days the calendar lacks, and dates in another form (without leading zeros, German order).
  for (std::string bad : {"2024-02-31", "2023-13-45", "2023-02-29", "2024-04-31", "2024-00-10", "2024-01-00", "+024-01-01",
                          "2024-3-1", "01.03.2024"})
    for (const Case& c : cases)
      EXPECT_EQ(refusal(c.op, with(c.raw, bad)), badDate(c.field, bad)) << c.op << " " << with(c.raw, bad);
  // A leap day exists; each operation takes it (each on the database as set up, as one of
  // them closes the loan and another writes the laptop off).
  const DB start = db;
  for (const Case& c : cases) {
    db = start;
    ok(c.op, with(c.raw, "2024-02-29"));
  }
  EXPECT_TRUE(validDate(""));
}

}  // namespace
}  // namespace zarvek::store::testing
