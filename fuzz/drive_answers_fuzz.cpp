// Answers of the drive tools (lsblk, smartctl, the PowerShell scripts) and stored content
// listings: whatever the bytes, reading must not crash, every listed drive must have a size
// and a key, and every verdict one of the four statuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "drives/health.h"
#include "drives/lsblk.h"
#include "drives/powershell.h"
#include "drives/search.h"

using namespace zarvek;

static void checkHealth(const drives::Health& h) {
  if (h.Status != "ok" && h.Status != "warnung" && h.Status != "kritisch" && h.Status != "unbekannt") __builtin_trap();
  base::json::Marshal(h);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  std::vector<drives::Drive> ds;
  if (drives::parseLsblk(s, ds).empty()) {
    for (const drives::Drive& d : ds) {
      if (d.Size <= 0 || d.Key.empty()) __builtin_trap();
      base::json::Marshal(d);
    }
  } else if (!ds.empty()) {
    __builtin_trap();
  }
  checkHealth(drives::healthFromSmartctl(s, drives::Drive{.Path = "/dev/nvme0n1"}, "/nonexistent"));
  drives::parseWinDisks(s, "C:\\", ds);
  checkHealth(drives::winHealth(true, s));
  drives::IndexSearch search = drives::NewIndexSearch(s.substr(0, 8));
  drives::Feed(search, s);
  drives::Finish(search);
  if (search.entries.size() > drives::kSearchMaxHits || int64_t(search.entries.size()) > search.total) __builtin_trap();
  return 0;
}
