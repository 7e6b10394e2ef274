// Snapshots arrive from the backup server and from restores: whatever the bytes, parsing must
// not crash, must stay within its limits, and a database it accepts must write and read back
// to the same text. The tar reader on the raw bytes must give the same entries however the
// stream is cut into pieces, and what the writer writes must read back as it was.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "store/gzip.h"
#include "store/snapshot.h"
#include "store/tar.h"

using namespace zarvek::store;

namespace {

// The entries a tar reader takes from s fed in pieces of the given size, and its verdict.
std::string tarEntries(std::string_view s, size_t piece) {
  std::string out;
  TarReader r;
  r.onHeader = [](const TarEntry& e, bool& want) {
    if (e.size < 0) __builtin_trap();
    want = e.regular() && e.size <= (1 << 20);
    return Error();
  };
  r.onEntry = [&](const TarEntry& e, std::string content) {
    if (int64_t(content.size()) != e.size) __builtin_trap();
    out += e.name + '\0' + content + '\0';
    return Error();
  };
  Error e;
  for (size_t i = 0; i < s.size() && !e; i += piece) e = r.feed(s.substr(i, piece));
  if (!e) e = r.finish();
  return out + "|" + e.text;
}

}  // namespace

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

  if (size > 0 && tarEntries(s, 1 + data[0] % 700) != tarEntries(s, s.size())) __builtin_trap();

  // The bytes as two entries, split where the first byte says: written and read back unchanged.
  size_t cut = size > 0 ? data[0] % (size + 1) : 0;
  std::string archive, tar;
  if (writeSnapshotArchive({{"a", s.substr(0, cut)}, {std::string(100, 'b'), s.substr(cut)}}, archive)) __builtin_trap();
  if (Gunzip(archive, tar) ||
      tarEntries(tar, 4096) != "a" + std::string(1, '\0') + std::string(s.substr(0, cut)) + '\0' + std::string(100, 'b') +
                                   '\0' + std::string(s.substr(cut)) + '\0' + "|")
    __builtin_trap();
  return 0;
}
