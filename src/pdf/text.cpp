#include "pdf/text.h"

#include <cstdint>

#include "base/utf8.h"

namespace zarvek::pdf {

namespace {

// The WinAnsi byte of a character above U+00FF, or 0 when WinAnsi has none: the characters
// WinAnsi places on the codes 128 to 159, and the arrow that stands in for itself.
unsigned char winAnsiHigh(char32_t r) {
  switch (r) {
    case 0x20AC: return 0x80;  // €
    case 0x201A: return 0x82;  // ‚
    case 0x0192: return 0x83;  // ƒ
    case 0x201E: return 0x84;  // „
    case 0x2026: return 0x85;  // …
    case 0x2020: return 0x86;  // †
    case 0x2021: return 0x87;  // ‡
    case 0x02C6: return 0x88;  // ˆ
    case 0x2030: return 0x89;  // ‰
    case 0x0160: return 0x8A;  // Š
    case 0x2039: return 0x8B;  // ‹
    case 0x0152: return 0x8C;  // Œ
    case 0x017D: return 0x8E;  // Ž
    case 0x2018: return 0x91;  // ‘
    case 0x2019: return 0x92;  // ’
    case 0x201C: return 0x93;  // “
    case 0x201D: return 0x94;  // ”
    case 0x2022: return 0x95;  // •
    case 0x2013: return 0x96;  // –
    case 0x2014: return 0x97;  // —
    case 0x02DC: return 0x98;  // ˜
    case 0x2122: return 0x99;  // ™
    case 0x0161: return 0x9A;  // š
    case 0x203A: return 0x9B;  // ›
    case 0x0153: return 0x9C;  // œ
    case 0x017E: return 0x9E;  // ž
    case 0x0178: return 0x9F;  // Ÿ
    case 0x2192: return '>';   // → has no WinAnsi glyph; the arrow-like ">" stands in
    default: return 0;
  }
}

// The byte a character is drawn with: Latin-1 as it is, the WinAnsi extras by the table
// above, "?" for everything else.
unsigned char winAnsiByte(char32_t r) {
  if (r <= 0xFF) return static_cast<unsigned char>(r);
  unsigned char b = winAnsiHigh(r);
  return b ? b : '?';
}

// Advance widths (thousandths of the font size) of the glyphs that the WinAnsi codes 32 to
// 255 select in Helvetica and Helvetica-Bold, as the Adobe metrics of the standard fonts give
// them (and as viewers measure the text). Codes without a glyph show the bullet.
constexpr int16_t kHelvetica[224] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 48-63
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // 80-95
    333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // 96-111
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584, 350,  // 112-127
    556, 350, 222, 556, 333, 1000, 556, 556, 333, 1000, 667, 333, 1000, 350, 611, 350,  // 128-143
    350, 222, 222, 333, 333, 350, 556, 1000, 333, 1000, 500, 333, 944, 350, 500, 667,  // 144-159
    278, 333, 556, 556, 556, 556, 260, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // 160-175
    400, 584, 333, 333, 333, 556, 537, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // 176-191
    667, 667, 667, 667, 667, 667, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // 192-207
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // 208-223
    556, 556, 556, 556, 556, 556, 889, 500, 556, 556, 556, 556, 278, 278, 278, 278,  // 224-239
    556, 556, 556, 556, 556, 556, 556, 584, 611, 556, 556, 556, 556, 500, 556, 500,  // 240-255
};
constexpr int16_t kHelveticaBold[224] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278,  // 32-47
    556, 556, 556, 556, 556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611,  // 48-63
    975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722, 611, 833, 722, 778,  // 64-79
    667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556,  // 80-95
    333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,  // 96-111
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584, 350,  // 112-127
    556, 350, 278, 556, 500, 1000, 556, 556, 333, 1000, 667, 333, 1000, 350, 611, 350,  // 128-143
    350, 278, 278, 500, 500, 350, 556, 1000, 333, 1000, 556, 333, 944, 350, 500, 667,  // 144-159
    278, 333, 556, 556, 556, 556, 280, 556, 333, 737, 370, 556, 584, 333, 737, 333,  // 160-175
    400, 584, 333, 333, 333, 611, 556, 278, 333, 333, 365, 556, 834, 834, 834, 611,  // 176-191
    722, 722, 722, 722, 722, 722, 1000, 722, 667, 667, 667, 667, 278, 278, 278, 278,  // 192-207
    722, 722, 778, 778, 778, 778, 778, 584, 778, 722, 722, 722, 722, 667, 667, 611,  // 208-223
    556, 556, 556, 556, 556, 556, 889, 556, 556, 556, 556, 556, 278, 278, 278, 278,  // 224-239
    611, 611, 611, 611, 611, 611, 611, 584, 611, 611, 611, 611, 611, 556, 611, 556,  // 240-255
};

int64_t charWidth(char32_t r, bool bold) {
  unsigned char b = winAnsiByte(r);
  if (b < 32) return 0;  // control codes draw nothing
  return (bold ? kHelveticaBold : kHelvetica)[b - 32];
}

// Appends one byte of a literal string body, escaping what would end or alter the string.
void appendEscaped(std::string& out, unsigned char b) {
  switch (b) {
    case '(':
    case ')':
    case '\\':
      out += '\\';
      out += char(b);
      break;
    case '\r':  // a bare CR would be read back as a line feed
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    default:
      out += char(b);
  }
}

// True when the character has the same single-byte code in PDFDocEncoding as in Latin-1.
bool sameInPDFDoc(char32_t r) {
  return (r >= 0x20 && r <= 0x7E) || (r >= 0xA1 && r <= 0xFF && r != 0xAD);
}

}  // namespace

std::string winAnsi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    auto d = base::DecodeRune(text, i);
    i += d.size;
    char32_t r = d.rune;
    if (r == '(' || r == ')' || r == '\\') out += '\\';
    out += char(winAnsiByte(r));
  }
  return out;
}

double Width(std::string_view text, bool bold, double size) {
  const int16_t* widths = bold ? kHelveticaBold : kHelvetica;
  int64_t sum = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {  // ASCII, the bulk of every text, without decoding
      sum += b < 32 ? 0 : widths[b - 32];
      i++;
      continue;
    }
    auto d = base::DecodeRune(text, i);
    i += d.size;
    sum += charWidth(d.rune, bold);
  }
  return size * double(sum) / 1000;
}

std::vector<std::string> Wrap(std::string_view text, bool bold, double size, double maxWidth) {
  // Widths are kept as integer sums of thousandths, so that the width of a line grown word by
  // word is exactly Width of its text, without measuring the text again.
  auto fits = [&](int64_t units) { return size * double(units) / 1000 <= maxWidth; };
  const int64_t blank = charWidth(' ', bold);
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t nl = text.find('\n', start);
    std::string_view src = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    std::string cur;
    int64_t curUnits = 0;
    size_t i = 0;
    while (i < src.size()) {
      auto d = base::DecodeRune(src, i);
      if (base::IsSpace(d.rune)) {
        i += d.size;
        continue;
      }
      size_t ws = i;
      int64_t wordUnits = 0;
      while (i < src.size()) {
        d = base::DecodeRune(src, i);
        if (base::IsSpace(d.rune)) break;
        wordUnits += charWidth(d.rune, bold);
        i += d.size;
      }
      std::string_view word = src.substr(ws, i - ws);

      int64_t cand = cur.empty() ? wordUnits : curUnits + blank + wordUnits;
      if (fits(cand)) {
        if (!cur.empty()) cur += ' ';
        cur += word;
        curUnits = cand;
        continue;
      }
      if (!cur.empty()) out.push_back(std::move(cur));
      // Cut a word that is too wide into its longest fitting leading parts, one character at
      // least; scanning forward once per part keeps this linear in the word's length.
      for (;;) {
        auto first = base::DecodeRune(word, 0);
        if (fits(wordUnits) || first.size >= word.size()) break;
        size_t j = first.size;
        int64_t partUnits = charWidth(first.rune, bold);
        while (j < word.size()) {
          auto n = base::DecodeRune(word, j);
          int64_t next = partUnits + charWidth(n.rune, bold);
          if (!fits(next)) break;
          partUnits = next;
          j += n.size;
        }
        out.emplace_back(word.substr(0, j));
        word.remove_prefix(j);
        wordUnits -= partUnits;
      }
      cur.assign(word);
      curUnits = wordUnits;
    }
    out.push_back(std::move(cur));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

bool Unbreakable(std::string_view text) {
  constexpr size_t kMaxRunes = 24, kMaxWords = 3, kMaxUnit = 4, kMaxOthers = 3;
  size_t runes = 0, words = 0, figures = 0;
  for (size_t i = 0; i < text.size();) {
    auto d = base::DecodeRune(text, i);
    if (base::IsSpace(d.rune)) {
      if (d.rune == '\n') return false;
      i += d.size;
      continue;
    }
    // One word: its digits, the signs that figures are written with, and other characters.
    size_t digits = 0, others = 0, length = 0;
    while (i < text.size()) {
      d = base::DecodeRune(text, i);
      if (base::IsSpace(d.rune)) break;
      i += d.size;
      length++;
      char32_t r = d.rune;
      if (r >= '0' && r <= '9') {
        digits++;
      } else if (!(r == '.' || r == ',' || r == ':' || r == '/' || r == '-' || r == '+' ||
                   r == '%' || r == '\'' || r == 0x2013)) {
        others++;
      }
    }
    runes += length;
    if (++words > kMaxWords || runes > kMaxRunes) return false;
    if (digits > 0 && others < digits && others <= kMaxOthers) {
      figures++;
    } else if (digits > 0 || length > kMaxUnit) {
      return false;  // neither a figure nor a unit
    }
  }
  return figures > 0;
}

std::string textString(std::string_view text) {
  bool single = true;
  for (size_t i = 0; i < text.size() && single;) {
    auto d = base::DecodeRune(text, i);
    i += d.size;
    single = sameInPDFDoc(d.rune);
  }
  std::string out;
  if (single) {
    // Here every character is one Latin-1 byte, which is its PDFDocEncoding byte too.
    for (size_t i = 0; i < text.size();) {
      auto d = base::DecodeRune(text, i);
      i += d.size;
      appendEscaped(out, static_cast<unsigned char>(d.rune));
    }
    return out;
  }
  auto unit = [&](uint32_t u) {
    appendEscaped(out, static_cast<unsigned char>(u >> 8));
    appendEscaped(out, static_cast<unsigned char>(u & 0xFF));
  };
  unit(0xFEFF);
  for (size_t i = 0; i < text.size();) {
    auto d = base::DecodeRune(text, i);
    i += d.size;
    uint32_t r = d.rune;
    if (r >= 0x10000) {
      r -= 0x10000;
      unit(0xD800 + (r >> 10));
      unit(0xDC00 + (r & 0x3FF));
    } else {
      unit(r);
    }
  }
  return out;
}

}  // namespace zarvek::pdf
