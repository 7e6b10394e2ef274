// The retention rule of a vault: which stored versions stay after an upload.
#pragma once
#include <vector>

#include "backup/protocol.h"
#include "base/clock.h"

namespace zarvek::backup {

struct Retained {
  std::vector<Version> keep;  // ascending by ID
  std::vector<Version> drop;  // ascending by ID
};

// Sorts versions ascending by ID and keeps the last 10; then, from the newest to the oldest,
// the newest version of each day (date of `at` in its written offset) whose age is at most 30
// days, and the newest of each month whose age is at most 366 days (ages relative to now,
// windows inclusive; future versions count as inside). A version whose `at` is not RFC 3339
// is always kept. Everything else is dropped, except an entry whose ID a kept entry has: drop
// never names a version that keep lists.
Retained Retain(std::vector<Version> versions, base::Instant now);

}  // namespace zarvek::backup
