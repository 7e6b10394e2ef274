/*
 * Unit tests for the report helpers: amount formatting, calendar-day parsing and year spans, the
 * cost summary of one asset, the query-driven asset selection, and small lookups for tags, owners
 * and documents. Tests that depend on the current time set the shared clock through FixedNow,
 * which must live as long as every call it covers and hands nullptr back to SetClock when it goes.
 * Two builders, costDB and selectionDB, return small in-memory databases whose records are chosen
 * so that each expected number can be traced by hand.
 */
#include "report/helpers.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/clock.h"

namespace zarvek::report {
namespace {

using namespace std::chrono;

// Noon UTC of a day, as the settable clock's now.
struct FixedNow {
  // The day must parse, since the optional is dereferenced unchecked. The extra twelve hours are
  // why spans counted up to now end in half a day, as in the 1886.5-day case below.
  explicit FixedNow(std::string_view day) {
    base::TimePoint t = sys_days(days(*parseDay(day))) + hours(12);
    base::SetClock([t] { return t; });
  }
  ~FixedNow() { base::SetClock(nullptr); }
};

// Only exact zero prints as a dash; 0.001 already gives 0,00 €. Thousands are grouped with dots
// and the two decimals follow a comma. The exact half 0.125 ends at 0,12, and -999999.999 rounds
// up into a new group, giving -1.000.000,00 €.
TEST(ReportHelpers, EuroText) {
  struct {
    double v;
    const char* want;
  } cases[] = {
      {0, "–"},
      {1234.5, "1.234,50 €"},
      {999, "999,00 €"},
      {1234567.891, "1.234.567,89 €"},
      {-0.5, "-0,50 €"},
      {0.001, "0,00 €"},
      {1000000, "1.000.000,00 €"},
      {-1234.5, "-1.234,50 €"},
      {0.125, "0,12 €"},
      {100, "100,00 €"},
      {123456, "123.456,00 €"},
      {-999999.999, "-1.000.000,00 €"},
  };
  for (const auto& c : cases) EXPECT_EQ(eur(c.v), c.want) << c.v;
}

// parseDay counts days from the Unix epoch, which is day 0. It accepts only zero-padded
// year-month-day with hyphens and a real calendar day. A year divisible by 100 is a leap year only
// when it is also divisible by 400, so the century leap day fails and the 400-year one passes. A
// sign, a slash, missing padding or a trailing time is rejected.
TEST(ReportHelpers, DatesOfTheCalendar) {
  EXPECT_EQ(parseDay("1970-01-01"), 0);
  EXPECT_EQ(parseDay("2024-02-29"), 19782);
  EXPECT_EQ(parseDay("2000-02-29"), 11016);
  for (const char* bad : {"2023-02-29", "1900-02-29", "2024-02-30", "2024-13-01", "2024-00-10", "2024-01-00",
                          "2024-1-5", "2024/01/05", "2024-01-05T10", "+024-01-05", "", "2024-04-31"})
    EXPECT_FALSE(parseDay(bad)) << bad;
  // A span beyond what a duration holds stops at its limit (about 292 years).
  EXPECT_NEAR(yearsBetween(*parseDay("0001-01-01"), Instant{*parseDay("2024-01-01") * 86400, 0}), 292.27, 0.01);
  // A leap year spans 366 days and yearsBetween divides by 365.25, so this calendar year comes out
  // slightly above 1.
  EXPECT_NEAR(yearsBetween(*parseDay("2024-01-01"), Instant{*parseDay("2025-01-01") * 86400, 0}), 366 / 365.25, 1e-12);
}

// Asset 3 costs 100 and has two counting repairs: 20, and the correction 30 that takes the place
// of 50. It also has one accessory of 10. The rows for assets 4 and 5 must be ignored, which gives
// a total of 160.
store::DB costDB() {
  store::DB db;
  db.Assets.push_back(store::Asset{});
  store::Asset& a = db.Assets.back();
  a.ID = 3;
  a.Price = 100;
  a.PurchaseDate = "2025-02-27";
  a.Status = "aktiv";
  store::Event e;
  e.AssetID = 3;
  e.ID = 1, e.Cost = 20;
  db.Events.push_back(e);
  e.ID = 2, e.Cost = 50, e.Corrected = 3;  // replaced by its correction
  db.Events.push_back(e);
  // The correction itself counts; it points back to event 2 through Corrects.
  e.ID = 3, e.Cost = 30, e.Corrected = 0, e.Corrects = 2;
  db.Events.push_back(e);
  e.ID = 4, e.AssetID = 4, e.Corrects = 0, e.Cost = 1000;  // another asset
  db.Events.push_back(e);
  store::Compat k;
  k.AssetID = 3;
  k.Cost = 10;
  db.Compat.push_back(k);
  k.AssetID = 5;
  db.Compat.push_back(k);
  return db;
}

TEST(ReportHelpers, CostsOfAnAsset) {
  FixedNow now("2025-03-01");
  store::DB db = costDB();
  store::Asset& a = db.Assets[0];
  Costs c = AssetCosts(db, a);
  EXPECT_EQ(c.Price, 100);
  EXPECT_EQ(c.Repairs, 50);
  EXPECT_EQ(c.Accessories, 10);
  EXPECT_EQ(c.Total, 160);
  EXPECT_DOUBLE_EQ(c.Years, 1.0 / 12);  // two days count as one month
  EXPECT_DOUBLE_EQ(c.PerYear, 12 * 160);

  a.PurchaseDate = "2026-01-01";  // in the future: one month too
  EXPECT_DOUBLE_EQ(AssetCosts(db, a).Years, 1.0 / 12);

  // Without a usable purchase date, Years is 0 and PerYear stays 0 instead of dividing by zero.
  // The total is still reported.
  a.PurchaseDate = "";
  c = AssetCosts(db, a);
  EXPECT_EQ(c.Total, 160);
  EXPECT_EQ(c.Years, 0);
  EXPECT_EQ(c.PerYear, 0);
  a.PurchaseDate = "2024-02-30";
  EXPECT_EQ(AssetCosts(db, a).Years, 0);

  // A sold asset counts up to its status date; an active one up to now.
  a.PurchaseDate = "2020-01-01";
  a.Status = "verkauft";
  a.StatusDate = "2022-01-01";
  c = AssetCosts(db, a);
  // Sold: the span runs from purchase to the status day, 366 + 365 = 731 whole days, with no half
  // day because the clock's time of day is not used.
  EXPECT_DOUBLE_EQ(c.Years, 731 / 365.25);
  EXPECT_DOUBLE_EQ(c.PerYear, 160 / (731 / 365.25));
  a.Status = "reparatur";
  // Only the sold status uses the status date. Under repair the span runs to the fixed now: 1886
  // whole days plus the half day from noon.
  EXPECT_DOUBLE_EQ(AssetCosts(db, a).Years, (1886 + 0.5) / 365.25);
  a.Status = "verloren";
  a.StatusDate = "bald";  // not a date: up to now
  EXPECT_DOUBLE_EQ(AssetCosts(db, a).Years, (1886 + 0.5) / 365.25);
}

// Owner 2 is the business owner, and asset 4 points to an owner that is absent. Pack list 1 holds
// asset 7 directly and names sets 1 and 8; only set 1, which holds asset 6, exists. Pack list 2
// holds only the empty set.
store::DB selectionDB() {
  store::DB db;
  db.Owners = {store::Owner{1, "P", "Privat", 0, false}, store::Owner{2, "AGS", "Ashgrove", 0, true}};
  auto add = [&](int64_t id, int64_t owner, std::string status) {
    store::Asset a;
    a.ID = id;
    a.OwnerID = owner;
    a.Status = status;
    db.Assets.push_back(a);
  };
  // Out of order on purpose: the result is sorted by ID.
  add(7, 2, "verkauft");
  add(3, 1, "aktiv");
  add(5, 2, "aktiv");
  add(1, 2, "defekt");
  add(4, 9, "verliehen");  // its owner does not exist
  add(6, 1, "reparatur");
  db.Sets = {store::Set{1, "Kabel", {6}, ""}, store::Set{2, "leer", {}, ""}};
  db.Packlists = {store::Packlist{1, "Reise", {7}, {1, 8}, ""}, store::Packlist{2, "Leer", {}, {2}, ""}};
  return db;
}

// Keeps the order of the result, so the cases also check that it is sorted by ID.
std::vector<int64_t> ids(const std::vector<const store::Asset*>& as) {
  std::vector<int64_t> out;
  for (auto* a : as) out.push_back(a->ID);
  return out;
}

// Without all=1, the sold asset 7 and the defect asset 1 are left out, and only the exact value 1
// turns all or business on. Explicit ids skip that status filter, drop non-numbers, zero,
// negatives and repeats, and are merged with the pack list's assets. Owner and business still
// narrow explicit ids, and business also drops asset 4, whose owner is missing.
TEST(ReportHelpers, FilterAssets) {
  store::DB db = selectionDB();
  using V = std::vector<int64_t>;
  struct {
    Query q;
    V want;
  } cases[] = {
      {{}, V{3, 4, 5, 6}},
      {{{"all", "1"}}, V{1, 3, 4, 5, 6, 7}},
      {{{"all", "true"}}, V{3, 4, 5, 6}},
      {{{"ids", "7,3"}}, V{3, 7}},
      {{{"ids", "7,x,0,-1,7"}}, V{7}},
      {{{"ids", "99"}}, V{}},
      {{{"packlist", "1"}}, V{6, 7}},
      {{{"packlist", "2"}}, V{}},
      {{{"packlist", "9"}}, V{}},
      {{{"packlist", "x"}}, V{3, 4, 5, 6}},
      {{{"packlist", "1"}, {"ids", "3"}}, V{3, 6, 7}},
      {{{"owner", "2"}, {"ids", "5"}}, V{5}},
      {{{"owner", "1"}, {"ids", "5"}}, V{}},
      {{{"owner", "2"}}, V{5}},
      {{{"owner", "2"}, {"all", "1"}}, V{1, 5, 7}},
      {{{"business", "1"}}, V{5}},
      {{{"business", "1"}, {"all", "1"}}, V{1, 5, 7}},
      {{{"business", "true"}}, V{3, 4, 5, 6}},
      {{{"business", "1"}, {"ids", "4,5"}}, V{5}},
  };
  // An unknown pack list number yields nothing, while a non-numeric one is ignored and the default
  // selection applies.
  for (const auto& c : cases) {
    std::string desc;
    for (auto& [k, v] : c.q) desc += k + "=" + v + " ";
    EXPECT_EQ(ids(filterAssets(db, c.q)), c.want) << desc;
  }
}

TEST(ReportHelpers, TagsOwnersAndDocuments) {
  store::DB db = selectionDB();
  db.Assignments = {store::Assignment{1, 42, 3, "2024-01-01", "2024-02-01", "verloren"},
                    store::Assignment{2, 7, 5, "2024-01-01", "", ""}, store::Assignment{3, 8, 5, "2024-01-02", "", ""},
                    store::Assignment{4, 0, 6, "2024-01-02", "", ""}};
  EXPECT_EQ(tagStr(db, 3), "–");  // its only assignment has ended
  // Asset 5 has two open assignments; the text comes from tag 7, not tag 8.
  EXPECT_EQ(tagStr(db, 5), "00007-5");
  // Asset 6's only assignment carries tag number 0, which is shown as no tag.
  EXPECT_EQ(tagStr(db, 6), "–");
  EXPECT_EQ(ownerShort(db, *db.Asset(3)), "P");
  // An owner ID with no matching owner gives an empty short name.
  EXPECT_EQ(ownerShort(db, *db.Asset(4)), "");
  db.Docs = {store::DocRef{1, 3, "garantie", "", "", "", "", "", "", "", false},
             store::DocRef{2, 5, "kauf", "", "", "", "", "", "", "", false}};
  // Only a document of kind kauf counts as a purchase document.
  EXPECT_FALSE(hasPurchaseDoc(db, 3));
  EXPECT_TRUE(hasPurchaseDoc(db, 5));
  EXPECT_EQ(docKind("kauf"), "Kaufbeleg");
  EXPECT_EQ(docKind("entsorgung"), "Entsorgung");
  // Kinds are matched case-sensitively, and an unknown kind is returned unchanged.
  EXPECT_EQ(docKind("Kauf"), "Kauf");
  EXPECT_EQ(docKind(""), "");
  EXPECT_EQ(firstNonEmptyStr({"", "", "b", "c"}), "b");
  EXPECT_EQ(firstNonEmptyStr({"", ""}), "");
  // A space is not empty, so a whitespace-only string is returned.
  EXPECT_EQ(firstNonEmptyStr({" ", "b"}), " ");
  EXPECT_EQ(ifs(true, "a", "b"), "a");
  EXPECT_EQ(ifs(false, "a", "b"), "b");
}

}  // namespace
}  // namespace zarvek::report
