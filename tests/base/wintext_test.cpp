#include "base/wintext.h"

#include <gtest/gtest.h>

namespace zarvek::base {
namespace {

TEST(WinText, UTF8ToUTF16AndBack) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"", u""},
      {"C:\\Users\\J\xC3\xBCrgen M\xC3\xBCller\\AppData", u"C:\\Users\\J\u00FCrgen M\u00FCller\\AppData"},
      {"\xE2\x82\xAC 5", u"\u20AC 5"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},  // beyond U+FFFF: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},  // the last code point
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeUTF16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(DecodeUTF16(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(WinText, InvalidInputBecomesReplacementCharacters) {
  // Every invalid byte is one U+FFFD, as Go decodes.
  EXPECT_EQ(EncodeUTF16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(EncodeUTF16("\xE2\x82"), u"\uFFFD\uFFFD");
  EXPECT_EQ(EncodeUTF16("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD");  // an encoded surrogate
  EXPECT_EQ(EncodeUTF16(std::string("a\0b", 3)), std::u16string(u"a\0b", 3));
  // Unpaired or reversed surrogates from the system become U+FFFD each.
  const std::string rep = "\xEF\xBF\xBD";
  EXPECT_EQ(DecodeUTF16(u"x\xD800"), "x" + rep);
  EXPECT_EQ(DecodeUTF16(u"\xDC00\xD800y"), rep + rep + "y");
  EXPECT_EQ(DecodeUTF16(u"\xD800\xD800\xDC00"), rep + "\xF0\x90\x80\x80");
}

// Windows-1252, the ANSI code page of German Windows: bytes 0x80 to 0x9F are the only ones
// whose unit differs from the byte (the five it leaves undefined Windows maps to the same
// value).
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::u16string decode1252(std::string_view bytes) {
  std::u16string out;
  for (unsigned char b : bytes) out += b >= 0x80 && b <= 0x9F ? kCp1252High[b - 0x80] : char16_t(b);
  return out;
}

std::optional<std::string> encode1252(char16_t c) {
  for (int i = 0; i < 32; i++)
    if (kCp1252High[i] == c) return std::string(1, char(0x80 + i));
  return std::nullopt;
}

TEST(WinText, HeaderBytesAsTheServerSentThem) {
  std::string every;
  for (int b = 1; b < 256; b++) every += char(b);
  for (const std::string& sent :
       {std::string("attachment; filename=\"Rechnung M\xC3\xA4rz \xC3\x9F.pdf\""),
        std::string("\xE2\x82\xAC 5 \xE2\x80\x93 Beleg \xE6\x97\xA5\xE6\x9C\xAC.pdf"), every}) {
    // Decoded in the code page, as WinHTTP does under Wine, or byte for byte as Latin-1.
    EXPECT_EQ(HeaderBytes(decode1252(sent), encode1252), sent);
    std::u16string latin1;
    for (unsigned char b : sent) latin1 += char16_t(b);
    EXPECT_EQ(HeaderBytes(latin1, encode1252), sent);
  }
  // A unit the code page has no byte for stays the character it is.
  EXPECT_EQ(HeaderBytes(u"a\u4E2Db", encode1252), "a\xE4\xB8\xAD" "b");
}

}  // namespace
}  // namespace zarvek::base
