/*
 * Compares two database states and summarises what changed between them. Assets are matched by ID
 * and each is listed as added, removed or changed (its whole record's JSON differs), as its asset
 * number and name, with each list sorted; a list stays absent while nothing is added to it. Tags
 * and events give only count differences. Each area in kAreas has its title recorded when that
 * area's compact JSON differs.
 */
#include "store/diff.h"

#include <algorithm>
#include <map>

namespace zarvek::store {

namespace {

using base::json::Marshal;

std::map<int64_t, const Asset*> byID(const DB& db) {
  std::map<int64_t, const Asset*> m;
  for (const Asset& a : db.Assets) m[a.ID] = &a;  // a repeated ID: the later record counts
  return m;
}

void add(std::optional<std::vector<std::string>>& list, std::string entry) {
  if (!list) list.emplace();
  list->push_back(std::move(entry));
}

void sortList(std::optional<std::vector<std::string>>& list) {
  if (list) std::sort(list->begin(), list->end());
}

// AssetNumber pads to five digits, so 12 becomes "A-00012 …" and the text sort matches the numeric
// order for IDs up to 99999.
std::string entry(const Asset& a) { return AssetNumber(a.ID) + " " + a.Name; }

// The compact JSON of the named parts of a state, for comparing areas.
struct Area {
  const char* title;
  std::string (*parts)(const DB&);
};

const Area kAreas[] = {
    {"Marken", [](const DB& d) { return Marshal(d.Tags); }},
    {"Zuweisungen", [](const DB& d) { return Marshal(d.Assignments); }},
    {"Standorte", [](const DB& d) { return Marshal(d.Locations); }},
    {"Verleih", [](const DB& d) { return Marshal(d.Loans); }},
    {"Belege", [](const DB& d) { return Marshal(d.Docs); }},
    {"Tag-Bibliothek (Formate, Labels, Logos)",
     [](const DB& d) {
       // Several lists are joined into one JSON array, so a change in any of them marks this
       // single area.
       return "[" + Marshal(d.Formats) + "," + Marshal(d.Labels) + "," + Marshal(d.Logos) + "," +
              Marshal(d.Fixtures) + "," + Marshal(d.LaserParams) + "]";
     }},
    {"Einstellungen", [](const DB& d) { return Marshal(d.Settings); }},
    {"Wartung und RMA", [](const DB& d) { return "[" + Marshal(d.Tasks) + "," + Marshal(d.RMAs) + "]"; }},
    {"Inventuren und Packlisten",
     [](const DB& d) {
       return "[" + Marshal(d.Inventories) + "," + Marshal(d.Packlists) + "," + Marshal(d.PackChecks) + "," +
              Marshal(d.Sets) + "]";
     }},
};

}  // namespace

Diff Compare(const DB& from, const DB& to) {
  Diff d;
  d.RevFrom = from.Rev;
  d.RevTo = to.Rev;
  d.ChangedFrom = from.Changed;
  d.ChangedTo = to.Changed;
  auto oldA = byID(from), newA = byID(to);
  for (const auto& [id, a] : newA) {
    auto it = oldA.find(id);
    // Any difference counts, including the record's `updated` stamp.
    if (it == oldA.end()) add(d.AssetsAdded, entry(*a));
    else if (Marshal(*it->second) != Marshal(*a)) add(d.AssetsChanged, entry(*a));
  }
  for (const auto& [id, a] : oldA)
    if (!newA.count(id)) add(d.AssetsRemoved, entry(*a));
  sortList(d.AssetsAdded);
  sortList(d.AssetsRemoved);
  sortList(d.AssetsChanged);
  // Only the count is compared: 10 tags becoming 12 gives 2, and a tag replaced by another gives 0
  // here, though the "Marken" area still catches it.
  d.TagsDelta = int64_t(to.Tags.size()) - int64_t(from.Tags.size());
  d.EventsDelta = int64_t(to.Events.size()) - int64_t(from.Events.size());
  for (const Area& area : kAreas)
    if (area.parts(from) != area.parts(to)) add(d.OtherChanges, area.title);
  return d;
}

}  // namespace zarvek::store
