// Lookups, texts, the two asset routines (status change, tag assignment) and the checks of a
// tag format and a fixture that the operations share.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "store/db.h"

namespace zarvek::store {

// The person with this ID, or nullptr.
Person* person(DB& db, int64_t id);

// Whether the asset's template exists and marks storage drives.
bool AssetIsDrive(const DB& db, const Asset& a);

// The asset of the tag's assignment with the highest ID (open or closed), or nullptr when the
// tag never had one or that asset is gone.
Asset* lastAssetOfTag(DB& db, int64_t num);

// Whether id is met walking up the parent chain from start (start itself included), at most
// 100 steps; the walk ends at 0 or at an ID no asset has.
bool isDescendant(const DB& db, int64_t start, int64_t id);

// The owner's short name, "–" for an unknown owner.
std::string ownerName(const DB& db, int64_t id);
// The asset's name, "–" for an unknown asset.
std::string assetName(const DB& db, int64_t id);
// The names of the location and its parents from the top down, joined by " → " (at most 50
// levels); "–" for 0 or an unknown location.
std::string locationPath(const DB& db, int64_t id);

// A date of a request and the name its field has in the forms.
struct DateField {
  std::string_view label;
  std::string_view value;
};
// Refuses with "<label>: „<value>“ ist kein gültiges Datum – bitte als JJJJ-MM-TT angeben."
// unless each date is empty or a valid YYYY-MM-DD date: every date an operation stores must
// pass the forms' own check later.
void mustDates(std::initializer_list<DateField> dates);
// As mustDates for a date that must be given: an empty one is refused with "Bitte ein Datum
// angeben.".
void mustDate(DateField date);

// s without leading and trailing white space.
std::string clean(std::string_view s);
// The first text whose cleaned form is not empty, as it was given; "" when there is none.
std::string firstNonEmpty(std::initializer_list<std::string_view> texts);
// a when cond holds, else b.
std::string ifStr(bool cond, std::string_view a, std::string_view b);

// Sets the asset's status and status date, writes the "status" journal entry (old label →
// new label, ": " note when there is one) dated to date, and touches the asset. a must be an
// asset of db. Checks nothing.
void setStatus(DB& db, Asset& a, const std::string& status, const std::string& date,
               const std::string& note);

// Stores the asset as "asset.save" does with the record it reads: a new asset when its ID is
// 0 (moved into the list, journalled), else in place of the stored one. Returns the ID; throws
// the German refusal.
int64_t saveAsset(DB& db, Asset a);

// Gives tag num to the asset: ends the asset's previous assignment (that tag becomes free),
// opens a new one and journals it. Throws the German refusal; a tag the asset already holds
// is no change and no error.
void assign(DB& db, int64_t assetID, int64_t num);

// Refuses, with the German text that "format.save" gives, a tag format that operation would
// not store whatever its fixture: no name, width or height outside 2 to 300 mm, an unknown
// shape, a free outline of fewer than three points or one that crosses itself, a hole without
// a diameter or reaching past the tag's edge, holes that leave no usable area within margin,
// a negative thickness, values outside the ranges the outputs are built for.
void mustFormat(const TagFormat& f, double margin);

// Refuses, with the German text that "fixture.save" gives, a fixture that operation would not
// store: values outside the ranges a laser bed and a printer can use, or, for a format of db,
// a fixture whose models for that format cannot be built (see geo::FixtureBuildError).
void mustFixture(const DB& db, const Fixture& fx);

}  // namespace zarvek::store
