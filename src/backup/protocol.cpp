/*
 * Checks the exact textual forms of vault names and version IDs character by character, allocating
 * nothing; both checks reject upper-case hex digits.
 */
#include "backup/protocol.h"

namespace zarvek::backup {

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
bool lowerHex(char c) { return digit(c) || (c >= 'a' && c <= 'f'); }
}  // namespace

bool IsVaultName(std::string_view s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!lowerHex(c)) return false;
  return true;
}

bool IsVersionID(std::string_view s) {
  // 20250301T130509Z-4f0a9c
  if (s.size() != 23 || s[8] != 'T' || s[15] != 'Z' || s[16] != '-') return false;
  for (size_t i = 0; i < 23; i++) {
    if (i == 8 || i == 15 || i == 16) continue;
    // Positions 0–7 and 9–14 must be decimal digits, and positions 17–22 lower-case hex.
    if (i < 15 ? !digit(s[i]) : !lowerHex(s[i])) return false;
  }
  return true;
}

}  // namespace zarvek::backup
