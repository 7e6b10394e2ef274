// What separates two states of a database, as a restore would change it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"

namespace zarvek::store {

// Asset entries are the asset number and the name ("A-00007 Neu"), sorted by bytes; a list
// without entries stays absent (written null).
struct Diff {
  std::optional<std::vector<std::string>> AssetsAdded, AssetsRemoved, AssetsChanged;
  int64_t TagsDelta = 0, EventsDelta = 0;
  std::optional<std::vector<std::string>> OtherChanges;
  int64_t RevFrom = 0, RevTo = 0;
  std::string ChangedFrom, ChangedTo;
};
template <class V> void fields(V& v, Diff& d) {
  v("assets_added", d.AssetsAdded);
  v("assets_removed", d.AssetsRemoved);
  v("assets_changed", d.AssetsChanged);
  v("tags_delta", d.TagsDelta);
  v("events_delta", d.EventsDelta);
  v("other", d.OtherChanges);
  v("rev_from", d.RevFrom);
  v("rev_to", d.RevTo);
  v("changed_from", d.ChangedFrom);
  v("changed_to", d.ChangedTo);
}

// The differences from state from to state to; neither is changed.
Diff Compare(const DB& from, const DB& to);

}  // namespace zarvek::store
