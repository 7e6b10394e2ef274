// Snapshots: the database (compact JSON, "zarvek.json") and the plain content of every listed
// attached file ("dateien/" + ID) in one gzip-compressed ustar archive; entries are regular
// files with mode 0644, owner 0/0 and time 0. Store::Snapshot writes one, Store::RestoreSnapshot
// puts one in place.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "store/db.h"
#include "store/error.h"

namespace zarvek::store {

// Limits of what a snapshot may unpack to: one entry (1 GiB), and all entries together
// (4 GiB); the whole archive is held in memory.
struct SnapshotLimits {
  int64_t entry = int64_t(1) << 30;
  int64_t total = int64_t(4) << 30;
};

struct SnapshotEntry {
  std::string name;
  std::string_view data;
};

// The archive of entries, in their order.
Error writeSnapshotArchive(const std::vector<SnapshotEntry>& entries, std::string& archive);

// The normalised database of an archive and its attached files by ID. Errors: "Sicherung
// nicht lesbar" (no gzip), "Sicherung beschädigt" (damaged archive), "Sicherung zu groß: ..."
// (an entry or the whole beyond the limits), "Bestand in der Sicherung beschädigt",
// "Die Sicherung enthält keinen Bestand". Only regular entries count; file entries need a
// name of 64 lower-case hexadecimal digits (others are skipped). Contents are not checked
// against their IDs here.
Error ParseSnapshot(std::string_view archive, DB& db, std::map<std::string, std::string>& files,
                    const SnapshotLimits& limits = {});

}  // namespace zarvek::store
