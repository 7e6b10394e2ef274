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

}  // namespace
}  // namespace zarvek::store::testing
