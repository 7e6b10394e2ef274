/*
 * Decodes, encodes, checks and transforms UTF-8 text. DecodeRune is the core: every scanning
 * function calls it in a loop and advances by the size it returns. An invalid byte comes back as
 * {U+FFFD, 1}, which is how callers tell it from a real encoded U+FFFD of size 3. Case mapping and
 * IsPrint search the sorted generated tables with std::lower_bound.
 */
#include "base/utf8.h"

#include <algorithm>

#include "base/unicode_tables.h"

namespace zarvek::base {

namespace {

using unicode::kTables;

// The mapping of r in a sorted list, r itself when it has none.
char32_t mapped(const unicode::Mapping* list, size_t n, char32_t r) {
  const unicode::Mapping* end = list + n;
  // lower_bound gives the first entry whose from is not below r; only an exact match maps, so a
  // rune absent from the table comes back unchanged.
  const unicode::Mapping* it =
      std::lower_bound(list, end, r, [](const unicode::Mapping& m, char32_t c) { return m.from < c; });
  return it != end && it->from == r ? it->to : r;
}

char32_t lower(char32_t r) { return mapped(kTables.lower, kTables.lowerCount, r); }

// utf8proc's data maps "ß" to the capital sharp s, which has no simple upper-case mapping in
// the Unicode data (Go keeps "ß"); every other rune follows the table.
char32_t upper(char32_t r) { return r == 0xDF ? r : mapped(kTables.upper, kTables.upperCount, r); }

// Simple case folding: two runes are equal under it when they fold to the same rune.
char32_t fold(char32_t r) { return mapped(kTables.fold, kTables.foldCount, r); }

}  // namespace

DecodedRune DecodeRune(std::string_view s, size_t i) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
  size_t n = s.size() - i;
  unsigned char c0 = p[0];
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms of ASCII; C3 A9, for
  // example, gives (0x03 << 6) | 0x29 = U+00E9.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return {kRuneError, 1};
    return {char32_t(c0 & 0x1F) << 6 | (p[1] & 0x3F), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (n < 2) return {kRuneError, 1};
    unsigned char c1 = p[1];
    // Narrowing the second byte's range rejects overlong forms after E0 (below A0 would encode
    // under U+0800) and surrogates after ED (above 9F would reach U+D800).
    unsigned char lo = c0 == 0xE0 ? 0xA0 : 0x80, hi = c0 == 0xED ? 0x9F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2)) return {kRuneError, 1};
    return {char32_t(c0 & 0x0F) << 12 | char32_t(c1 & 0x3F) << 6 | (p[2] & 0x3F), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (n < 2) return {kRuneError, 1};
    unsigned char c1 = p[1];
    // Likewise F0 needs at least 90 to reach U+10000, and F4 at most 8F to stay at or below
    // U+10FFFF.
    unsigned char lo = c0 == 0xF0 ? 0x90 : 0x80, hi = c0 == 0xF4 ? 0x8F : 0xBF;
    if (c1 < lo || c1 > hi || !cont(2) || !cont(3)) return {kRuneError, 1};
    return {char32_t(c0 & 0x07) << 18 | char32_t(c1 & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
                (p[3] & 0x3F),
            4};
  }
  return {kRuneError, 1};
}

DecodedRune DecodeLastRune(std::string_view s) {
  size_t end = s.size();
  auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Backs up over at most three continuation bytes, since no rune is longer than four. For
  // "a\xA9", start stops at 'a', whose size of 1 does not reach the end, so the result is {U+FFFD,
  // 1}.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) start--;
  auto d = DecodeRune(s.substr(0, end), start);
  if (start + d.size != end) return {kRuneError, 1};
  return d;
}

void AppendRune(std::string& out, char32_t r) {
  // U+20AC, for instance, takes the three-byte branch and gives E2 82 AC.
  if ((r >= 0xD800 && r <= 0xDFFF) || r > 0x10FFFF) r = kRuneError;
  if (r < 0x80) {
    out += char(r);
  } else if (r < 0x800) {
    out += char(0xC0 | (r >> 6));
    out += char(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += char(0xE0 | (r >> 12));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  } else {
    out += char(0xF0 | (r >> 18));
    out += char(0x80 | ((r >> 12) & 0x3F));
    out += char(0x80 | ((r >> 6) & 0x3F));
    out += char(0x80 | (r & 0x3F));
  }
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); n++) i += DecodeRune(s, i).size;
  return n;
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    // Size 1 separates an invalid byte from a valid encoded U+FFFD, which decodes with size 3.
    if (d.rune == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  if (ValidUTF8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    // Each invalid byte grows to the three bytes of U+FFFD, hence the slack in the reserve.
    if (d.rune == kRuneError && d.size == 1)
      AppendRune(out, kRuneError);
    else
      out.append(s.substr(i, d.size));
    i += d.size;
  }
  return out;
}

std::string Windows1252ToUTF8(std::string_view s) {
  // 0x80 to 0x9F; 0 marks the undefined bytes.
  static constexpr char16_t k80[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out += c;
    else if (b < 0xA0 && k80[b - 0x80] != 0) AppendRune(out, k80[b - 0x80]);
    else AppendRune(out, b);
  }
  return out;
}

bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        return true;
    }
    return false;
  }
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    auto d = DecodeRune(s, start);
    // An invalid byte decodes to U+FFFD, which is not space, so trimming stops there.
    if (!IsSpace(d.rune)) break;
    start += d.size;
  }
  size_t end = s.size();
  while (end > start) {
    auto d = DecodeLastRune(s.substr(0, end));
    if (!IsSpace(d.rune)) break;
    end -= d.size;
  }
  return s.substr(start, end - start);
}

static std::string mapRunes(std::string_view s, char32_t (*fn)(char32_t)) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    AppendRune(out, d.rune == kRuneError ? kRuneError : fn(d.rune));
    i += d.size;
  }
  return out;
}

std::string ToLower(std::string_view s) { return mapRunes(s, lower); }
std::string ToUpper(std::string_view s) { return mapRunes(s, upper); }

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto x = DecodeRune(a, i), y = DecodeRune(b, j);
    i += x.size;
    j += y.size;
    // Two different invalid bytes match here too, as both decode to U+FFFD. The final check
    // requires both strings to be used up, so a mere prefix does not match.
    if (x.rune == y.rune) continue;
    if (fold(x.rune) != fold(y.rune)) return false;
  }
  return i == a.size() && j == b.size();
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool IsPrint(char32_t r) {
  // The blank is tested on its own, as it lies outside the table's categories.
  if (r == ' ') return true;
  const unicode::Range* end = kTables.print + kTables.printCount;
  // Finds the first range whose hi is not below r; because the ranges are sorted, r lies in it
  // exactly when lo <= r.
  const unicode::Range* it =
      std::lower_bound(kTables.print, end, r, [](const unicode::Range& g, char32_t c) { return g.hi < c; });
  return it != end && it->lo <= r;
}

std::string Quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    // The byte is escaped with its own value and skipped alone, so decoding resumes at the next
    // byte.
    if (d.rune == kRuneError && d.size == 1) {
      auto c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i++;
      continue;
    }
    i += d.size;
    char32_t r = d.rune;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += char(r);
      continue;
    }
    if (IsPrint(r)) {
      AppendRune(out, r);
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
    }
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      out += hex[r >> 4];
      out += hex[r & 15];
    } else if (r < 0x10000) {
      out += "\\u";
      for (int sh = 12; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
    } else {
      out += "\\U";
      for (int sh = 28; sh >= 0; sh -= 4) out += hex[(r >> sh) & 15];
    }
  }
  out += '"';
  return out;
}

}  // namespace zarvek::base
