// Snapshots arrive from the backup server and from restores: whatever the bytes, parsing must
// not crash, must stay within its limits, and a database it accepts must write and read back
// to the same text.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "store/gzip.h"
#include "store/snapshot.h"

using namespace zarvek::store;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  const SnapshotLimits limits{1 << 20, 4 << 20};
  DB db;
  std::map<std::string, std::string> files;
  if (!ParseSnapshot(s, db, files, limits)) {
    int64_t total = 0;
    for (const auto& [id, content] : files) {
      if (id.size() != 64) __builtin_trap();
      if (int64_t(content.size()) > limits.entry) __builtin_trap();
      total += int64_t(content.size());
    }
    if (total > limits.total) __builtin_trap();
    std::string once = CompactJSON(db);
    DB again;
    if (!zarvek::base::json::Unmarshal(once, again).empty()) __builtin_trap();
    again.normalize();
    if (CompactJSON(again) != once) __builtin_trap();
  }
  std::string out;
  (void)Gunzip(s.substr(0, 1 << 16), out);
  return 0;
}
