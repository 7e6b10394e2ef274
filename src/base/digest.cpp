#include "base/digest.h"

#include "base/crypto.h"

namespace zarvek::base {

std::string sha256Hex(std::string_view data) {
  std::string md = Sha256(data);
  static const char* hex = "0123456789abcdef";
  std::string s;
  s.reserve(2 * md.size());
  for (unsigned char c : md) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace zarvek::base
