// Theme packs from the portal: whatever the bytes, reading must not crash, an accepted pack
// has only colours in its base, an icon only when it is a PNG, and a stylesheet that holds
// nothing but the fixed text and colours.
#include <cstddef>
#include <cstdint>
#include <string>

#include "brand/color.h"
#include "brand/theme.h"

using namespace zarvek;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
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
