#include "base/digest.h"

#include "base/crypto.h"

namespace zarvek::base {

std::string sha256Hex(std::string_view data) { return hexOf(Sha256(data)); }

std::string hexOf(std::string_view raw) {
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(2 * raw.size());
  for (unsigned char c : raw) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace zarvek::base
