// Scanned and typed tag IDs are outside input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/tagid.h"

// Reads any bytes as a tag ID and traps unless the number is 0..99999, a message comes exactly
// when it is 0, and formatting reads back equal.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  auto r = zarvek::core::ParseTagID(s);
  if (r.num < 0 || r.num > 99999 || (r.num > 0) != r.message.empty()) __builtin_trap();
  if (r.num > 0 && zarvek::core::ParseTagID(zarvek::core::FormatTagID(r.num)).num != r.num) __builtin_trap();
  return 0;
}
