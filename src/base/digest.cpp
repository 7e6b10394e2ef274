/*
 * Turns SHA-256 digests into lower-case hex and compares byte strings without stopping at the
 * first differing byte; sha256Hex is Sha256 passed through hexOf.
 */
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

bool ConstantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte's difference is OR-ed into a volatile accumulator, so the loop runs to the end even
  // after a mismatch.
  volatile unsigned char acc = 0;
  for (size_t i = 0; i < a.size(); i++) acc = acc | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
  return acc == 0;
}

}  // namespace zarvek::base
