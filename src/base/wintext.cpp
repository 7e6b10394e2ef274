/*
 * Converts between UTF-8 and UTF-16, and builds the byte form of header text. Invalid input
 * becomes U+FFFD in both directions.
 */
#include "base/wintext.h"

#include "base/utf8.h"

namespace zarvek::base {

std::u16string EncodeUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    DecodedRune d = DecodeRune(s, i);
    i += d.size;
    char32_t r = d.rune;
    if (r < 0x10000) {
      out += char16_t(r);
    } else {
      // U+1F600, for example, leaves 0xF600 and gives the pair D83D DE00.
      r -= 0x10000;
      out += char16_t(0xD800 + (r >> 10));
      out += char16_t(0xDC00 + (r & 0x3FF));
    }
  }
  return out;
}

std::string DecodeUTF16(std::u16string_view u) {
  std::string out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); i++) {
    char32_t c = u[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00);
      i++;
    }
    AppendRune(out, c);  // a lone surrogate is written as U+FFFD
  }
  return out;
}

std::string HeaderBytes(std::u16string_view text, const AnsiEncoder& ansi) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    // Code units up to 0xFF are written as their own byte. Others go through ansi, and if that
    // fails, as UTF-8.
    if (c <= 0xFF) {
      out += char(c);
    } else if (std::optional<std::string> b = ansi(c)) {
      out += *b;
    } else {
      out += DecodeUTF16(std::u16string_view(&c, 1));
    }
  }
  return out;
}

}  // namespace zarvek::base
