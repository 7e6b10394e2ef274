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

}  // namespace
}  // namespace zarvek::base
