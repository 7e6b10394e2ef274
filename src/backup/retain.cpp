/*
 * Decides which of a vault's versions stay: after sorting by ID it marks the last ten, then a
 * newest-first pass marks each day's and each month's first-seen version within the age windows;
 * marked versions go to keep and the rest to drop.
 */
#include "backup/retain.h"

#include <algorithm>
#include <set>
#include <string>

namespace zarvek::backup {

namespace {
constexpr int64_t kDay = int64_t(24) * 3600 * 1000000000;
constexpr size_t kKeepLast = 10;
}  // namespace

Retained Retain(std::vector<Version> versions, base::Instant now) {
  std::stable_sort(versions.begin(), versions.end(), [](const Version& a, const Version& b) { return a.ID < b.ID; });
  std::vector<bool> keep(versions.size(), false);
  for (size_t i = versions.size() > kKeepLast ? versions.size() - kKeepLast : 0; i < versions.size(); i++)
    keep[i] = true;
  std::set<std::string> days, months;
  // The pass runs newest first, so insert succeeds only for each day's newest version: three
  // versions on one date keep just the highest ID.
  for (size_t i = versions.size(); i-- > 0;) {
    const Version& v = versions[i];
    base::Instant at;
    if (!base::ParseRFC3339(v.At, at)) {
      keep[i] = true;
      continue;
    }
    int64_t age = base::SubNanos(now, at);
    // Date and month are cut from the text of At, so they follow its written offset.
    std::string day = v.At.substr(0, 10), month = v.At.substr(0, 7);
    if (age <= 30 * kDay && days.insert(day).second) keep[i] = true;
    if (age <= 366 * kDay && months.insert(month).second) keep[i] = true;
  }
  // The caller deletes the files of the dropped versions by their IDs: an ID listed twice
  // whose one entry is kept is no dropped version.
  std::set<std::string> kept;
  for (size_t i = 0; i < versions.size(); i++)
    if (keep[i]) kept.insert(versions[i].ID);
  Retained r;
  for (size_t i = 0; i < versions.size(); i++) {
    if (keep[i]) r.keep.push_back(std::move(versions[i]));
    else if (!kept.count(versions[i].ID)) r.drop.push_back(std::move(versions[i]));
  }
  return r;
}

}  // namespace zarvek::backup
