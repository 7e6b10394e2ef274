// Theme packs from the portal: whatever the bytes, reading must not crash, an accepted pack
// has only colours in its base, an icon only when it is a PNG, and a stylesheet that holds
// nothing but the fixed text and colours. The zip reader gives at most its limit, and an entry
// only with no error.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brand/color.h"
#include "brand/theme.h"
#include "brand/zip.h"

using namespace zarvek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  for (size_t limit : {size_t(0), size_t(100), size_t(1) << 20}) {
    brand::ZipEntry e = brand::readZipEntry(s, "theme.json", limit);
    if (e.data.size() > limit || (e.cut && e.data.size() != limit)) __builtin_trap();
    if (!e.err.empty() && (!e.data.empty() || e.cut)) __builtin_trap();
  }
  static const brand::Edition ed{"acme", "https://portal.example/", ""};
  brand::Theme t;
  if (!brand::parsePack(s, ed, t).empty()) return 0;
  for (const auto& [key, value] : t.Base)
    if (brand::parseColor(value) != value) __builtin_trap();
  if (!t.Icon.empty() && !brand::isPNG(t.Icon)) __builtin_trap();
  std::string css = brand::CSS(&t);
  for (char c : css)
    if (c == '<' || c == '\\' || c == '"' || c == '\'' || c == '(' || c == '@') __builtin_trap();
  return 0;
}
