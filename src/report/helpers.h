// The small functions the PDF reports fill their columns with: which assets a report lists,
// what an asset has cost, money as German euro text, and a few one-line helpers. All of them
// read a private copy of the database and change nothing.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "store/db.h"

namespace zarvek::report {

// An amount as German euro text: "–" for exactly 0, else thousands ".", decimal "," with two
// decimals, a blank and "€" ("1.234,50 €", "-0,50 €"); the currency setting is not consulted.
std::string eur(double amount);

// The tag ID text of the tag of the asset's first open assignment, "–" when it has none.
std::string tagStr(const store::DB& db, int64_t assetID);

// What an asset has cost: purchase price, repairs (the cost of every journal entry of the
// asset that no later correction replaced), accessories (its compatibility notes), their
// total, the years of use (from the purchase date to now, or to the status date of a
// written-off asset; at least one month) and the cost per year. Without a readable purchase
// date the years and the cost per year are 0.
struct Costs {
  double Price = 0, Repairs = 0, Accessories = 0, Total = 0, Years = 0, PerYear = 0;
};
Costs AssetCosts(const store::DB& db, const store::Asset& a);

// What the reports look up for many assets, gathered once from a database copy that does not
// change meanwhile: every list is read once, in its order, so that each answer is the one
// the single look-ups above give.
struct Lookup {
  explicit Lookup(const store::DB& db);
  const store::DB& db;
  store::OpenAssignments open;
  std::unordered_map<int64_t, double> repairs, accessories;  // by asset, summed in list order
  std::unordered_set<int64_t> withPurchaseDoc;
  std::unordered_map<int64_t, std::string> places;  // location -> placePath, made on first ask

  std::string tagStr(int64_t assetID) const;
  Costs costs(const store::Asset& a) const;
  bool hasPurchaseDoc(int64_t assetID) const { return withPurchaseDoc.count(assetID) > 0; }
  const std::string& place(int64_t locationID);
};

// A request's query: the first value of every key (as Go's Query().Get reads it).
using Query = std::map<std::string, std::string>;

// The assets a report lists, by ID ascending: chosen by `ids` and `packlist` (then written-off
// assets too) or else all assets that are not written off (all of them with `all` "1");
// narrowed by `owner` and, with `business` "1", to assets of business owners.
std::vector<const store::Asset*> filterAssets(const store::DB& db, const Query& q);

// The `short` of the asset's owner, "" when it has none.
std::string ownerShort(const store::DB& db, const store::Asset& a);

// The German label of a document kind ("kauf" -> "Kaufbeleg"); an unknown kind as it is.
std::string docKind(std::string_view kind);

// Whether the asset has a document of kind "kauf".
bool hasPurchaseDoc(const store::DB& db, int64_t assetID);

// The first text that is not empty, else "".
std::string firstNonEmptyStr(std::initializer_list<std::string_view> texts);

// a when cond holds, else b.
std::string ifs(bool cond, std::string_view a, std::string_view b);

// A date YYYY-MM-DD that exists in the calendar as days since 1970-01-01, nullopt for any
// other text.
std::optional<int64_t> parseDay(std::string_view s);

// An instant as whole seconds since 1970-01-01 UTC and the nanoseconds after them (wide
// enough for any date a record can hold).
struct Instant {
  int64_t sec = 0, nsec = 0;
};
Instant nowInstant();  // the settable clock's now

// Years from midnight (UTC) of day to end: the span in hours (at most about 292 years either
// way, as a duration of the platform holds) / 24 / 365.25.
double yearsBetween(int64_t day, Instant end);

}  // namespace zarvek::report
