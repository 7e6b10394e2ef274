/*
 * Implements the shared lookups and text helpers by linear scans of the DB lists or through its ID
 * accessors. A miss gives nullptr, false or "–" rather than an error, while the two date checks
 * throw the German refusal.
 */
#include "store/ops_shared.h"

#include <algorithm>
#include <vector>

#include "base/utf8.h"
#include "store/error.h"

namespace zarvek::store {

void mustDates(std::initializer_list<DateField> dates) {
  for (const DateField& d : dates)
    if (!validDate(d.value))
      throw Error(std::string(d.label) + ": „" + std::string(d.value) +
                  "“ ist kein gültiges Datum – bitte als JJJJ-MM-TT angeben.");
}

// The empty check comes first because mustDates lets an empty date pass.
void mustDate(DateField date) {
  if (date.value.empty()) throw Error("Bitte ein Datum angeben.");
  mustDates({date});
}

Person* person(DB& db, int64_t id) {
  for (Person& p : db.Persons)
    if (p.ID == id) return &p;
  return nullptr;
}

bool AssetIsDrive(const DB& db, const Asset& a) {
  const store::Template* t = db.Template(a.TemplateID);
  return t && t->Drive;
}

Asset* lastAssetOfTag(DB& db, int64_t num) {
  const Assignment* last = nullptr;
  // The highest ID wins whatever the list order; equal IDs keep the earlier one, since only a
  // strictly greater ID replaces it.
  for (const Assignment& as : db.Assignments)
    if (as.TagNum == num && (!last || as.ID > last->ID)) last = &as;
  return last ? db.Asset(last->AssetID) : nullptr;
}

bool isDescendant(const DB& db, int64_t start, int64_t id) {
  int64_t cur = start;
  // The step limit ends a walk around a parent cycle. For example, with start 7 whose parent is 3
  // and id 3: step 0 checks 7, step 1 reaches 3 and answers true.
  for (int step = 0; step < 100 && cur != 0; step++) {
    if (cur == id) return true;
    const store::Asset* a = db.Asset(cur);
    if (!a) return false;
    cur = a->ParentID;
  }
  return false;
}

std::string ownerName(const DB& db, int64_t id) {
  const store::Owner* o = db.Owner(id);
  return o ? o->Short : "–";
}

std::string assetName(const DB& db, int64_t id) {
  const store::Asset* a = db.Asset(id);
  return a ? a->Name : "–";
}

std::string locationPath(const DB& db, int64_t id) {
  std::string path = locationPath(db, id, " → ");
  return path.empty() ? "–" : path;
}

std::string clean(std::string_view s) { return std::string(base::TrimSpace(s)); }

std::string firstNonEmpty(std::initializer_list<std::string_view> texts) {
  // The text is returned untrimmed; trimming only decides whether it counts.
  for (std::string_view t : texts)
    if (!base::TrimSpace(t).empty()) return std::string(t);
  return "";
}

std::string ifStr(bool cond, std::string_view a, std::string_view b) { return std::string(cond ? a : b); }

}  // namespace zarvek::store
