// Uploaded CSV tables: whatever the bytes, reading must not crash, a table it accepts must
// write and read back to the same records, and the import must leave a database that still
// writes as JSON.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exchange/csv.h"
#include "exchange/import_csv.h"
#include "store/db.h"

using namespace zarvek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (char sep : {';', ','}) {
    std::vector<std::vector<std::string>> recs, again;
    if (!exchange::csv::readAll(s, sep, recs).empty()) continue;
    std::string out;
    for (const auto& r : recs)
      if (!(r.size() == 1 && r[0].empty())) exchange::csv::writeRecord(out, r, sep);  // a lone empty field is a blank line
    if (!exchange::csv::readAll(out, sep, again).empty()) __builtin_trap();
    std::erase_if(recs, [](const auto& r) { return r.size() == 1 && r[0].empty(); });
    if (again != recs) __builtin_trap();
  }
  static const store::DB base = store::NewDB();
  if (size <= 8192) {
    store::DB db = base;
    exchange::ImportResult res;
    std::string err = exchange::importCSV(db, s, res);
    if (!err.empty() && db.Assets.size() != 0) __builtin_trap();  // a refused file changes nothing
    if (res.count != int64_t(db.Assets.size())) __builtin_trap();
    (void)store::CompactJSON(db);
  }
  return 0;
}
