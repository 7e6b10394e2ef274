#include "base/utf8.h"
#include "base/process.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdio>
#include <map>

namespace zarvek::base {
namespace {

TEST(Utf8, DecodeFollowsGoRules) {
  struct Case {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"a", 'a', 1},
      {"\xc3\xa4", 0xE4, 2},
      {"\xe2\x82\xac", 0x20AC, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\xff", kRuneError, 1},
      {"\xc3", kRuneError, 1},                  // truncated
      {"\xc0\xaf", kRuneError, 1},              // overlong
      {"\xe0\x80\xaf", kRuneError, 1},          // overlong
      {"\xed\xa0\x80", kRuneError, 1},          // surrogate
      {"\xf4\x90\x80\x80", kRuneError, 1},      // above U+10FFFF
      {"\xef\xbf\xbd", kRuneError, 3},          // a real U+FFFD
  };
  for (const auto& c : cases) {
    auto d = DecodeRune(c.in, 0);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
  EXPECT_EQ(RuneCount("Grüße"), 5u);
  EXPECT_EQ(RuneCount("a\xff\xfe" "b"), 4u);
  EXPECT_EQ(RuneCount("\xed\xa0\x80"), 3u);
  EXPECT_TRUE(ValidUTF8("Grüße €"));
  EXPECT_FALSE(ValidUTF8("a\xc3"));
  EXPECT_EQ(ToValidUTF8("a\xc3" "b"), "a\xef\xbf\xbd" "b");
}

TEST(Utf8, Windows1252AsPythonDecodesIt) {
  EXPECT_EQ(Windows1252ToUTF8("H\xE4ndler;Eigent\xFCmer;Ger\xE4teart;Kapazit\xE4t;Stra\xDF" "e;\x80 \x84" "a\x93 \x96"),
            "Händler;Eigentümer;Geräteart;Kapazität;Straße;€ „a“ –");
  // Every byte against Python's codec; the five bytes it leaves undefined as control characters.
  std::string all;
  for (int b = 0; b < 256; b++) all += char(b);
  Exit ex;
  std::string out;
  Command py;
  py.argv = {"/usr/bin/python3", "-c",
             "import codecs,sys\n"
             "codecs.register_error('c1', lambda e: (chr(e.object[e.start]), e.start + 1))\n"
             "sys.stdout.buffer.write(bytes(range(256)).decode('cp1252', errors='c1').encode())"};
  py.readStdout = true;
  ASSERT_EQ(base::Run(py, ex, &out), "");
  ASSERT_EQ(ex.code, 0);
  EXPECT_EQ(Windows1252ToUTF8(all), out);
  EXPECT_TRUE(ValidUTF8(Windows1252ToUTF8(all)));
}

TEST(Utf8, TrimSpaceTrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(TrimSpace(" \t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(TrimSpace("\xc2\xa0" "a" "\xc2\x85"), "a");           // NBSP, U+0085
  EXPECT_EQ(TrimSpace("\xe3\x80\x80" "a" "\xe2\x80\x8a"), "a");   // U+3000, U+200A
  EXPECT_EQ(TrimSpace("\xe2\x80\x8b" "a"), "\xe2\x80\x8b" "a");   // U+200B is no space
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
  EXPECT_EQ(TrimSpace(" \xc3\xa4\xc2\xa0"), "\xc3\xa4");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(Utf8, CaseMappingRuneByRune) {
  EXPECT_EQ(ToLower("ÄÖÜ ABC É"), "äöü abc é");
  EXPECT_EQ(ToUpper("äöü abc é"), "ÄÖÜ ABC É");
  EXPECT_EQ(ToUpper("ß"), "ß");  // simple mapping only, as Go's ToUpper
  EXPECT_EQ(ToLower("A\xff"), "a\xef\xbf\xbd");
  EXPECT_TRUE(EqualFold("Straße", "STRAßE"));
  EXPECT_TRUE(EqualFold("Äpfel", "äPFEL"));
  EXPECT_FALSE(EqualFold("abc", "abd"));
  EXPECT_FALSE(EqualFold("abc", "ab"));
  EXPECT_TRUE(EqualFoldASCII("Content-Type", "content-TYPE"));
  EXPECT_FALSE(EqualFoldASCII("Äpfel", "äpfel"));  // ASCII letters only
  EXPECT_FALSE(EqualFoldASCII("ab", "abc"));
}

// The compiled-in tables answer for every rune what utf8proc, which the program used before,
// answers: the case mappings, and the categories that count as printable.
TEST(Utf8, TablesAgreeWithUtf8procOnEveryRune) {
  std::string all;
  std::vector<char32_t> runes;
  for (char32_t r = 0; r <= 0x10FFFF; r++)
    if (r < 0xD800 || r > 0xDFFF) {
      AppendRune(all, r);
      runes.push_back(r);
    }
  std::string lower = ToLower(all), upper = ToUpper(all);
  size_t li = 0, ui = 0;
  for (char32_t r : runes) {
    auto l = DecodeRune(lower, li), u = DecodeRune(upper, ui);
    li += l.size;
    ui += u.size;
    ASSERT_EQ(l.rune, char32_t(utf8proc_tolower(utf8proc_int32_t(r)))) << uint32_t(r);
    ASSERT_EQ(u.rune, r == 0xDF ? r : char32_t(utf8proc_toupper(utf8proc_int32_t(r)))) << uint32_t(r);
    auto c = utf8proc_category(utf8proc_int32_t(r));
    ASSERT_EQ(IsPrint(r), r == ' ' || (c >= UTF8PROC_CATEGORY_LU && c <= UTF8PROC_CATEGORY_SO)) << uint32_t(r);
  }
  EXPECT_EQ(li, lower.size());
  EXPECT_EQ(ui, upper.size());
  for (char32_t r : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000), char32_t(0xFFFFFFFF)}) EXPECT_FALSE(IsPrint(r));
  // Folding beyond Latin: Greek final sigma, Kelvin sign, Cyrillic, Deseret.
  EXPECT_TRUE(EqualFold("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_TRUE(EqualFold("ς", "Σ"));
  EXPECT_TRUE(EqualFold("\u212A", "k"));
  EXPECT_TRUE(EqualFold("ЖУК", "жук"));
  EXPECT_TRUE(EqualFold("\U00010400", "\U00010428"));
}

// EqualFold follows the simple case folding of the Unicode data (CaseFolding.txt, lines of
// status C and S): every rune equals its folding; a rune and its lower or upper case mapping
// are equal only where they fold alike, so that the Turkic dotted and dotless i stay apart from
// i and I, as Go's EqualFold keeps them.
TEST(Utf8, EqualFoldFollowsSimpleCaseFolding) {
  const char* path = "/usr/share/unicode/CaseFolding.txt";
  std::FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr) << path << " (Debian's unicode-data) is missing";
  std::map<char32_t, char32_t> folds;
  char line[512];
  while (std::fgets(line, sizeof line, f)) {
    unsigned from = 0, to = 0;
    char status = 0;
    if (std::sscanf(line, "%x; %c; %x;", &from, &status, &to) == 3 && (status == 'C' || status == 'S'))
      folds[char32_t(from)] = char32_t(to);
  }
  std::fclose(f);
  ASSERT_GT(folds.size(), 1000u);
  auto fold = [&](char32_t r) {
    auto it = folds.find(r);
    return it == folds.end() ? r : it->second;
  };
  auto text = [](char32_t r) {
    std::string s;
    AppendRune(s, r);
    return s;
  };
  // Every rune with a case mapping or a folding (the others can only equal themselves).
  for (char32_t r = 0; r <= 0x10FFFF; r++) {
    char32_t lo = char32_t(utf8proc_tolower(utf8proc_int32_t(r))), up = char32_t(utf8proc_toupper(utf8proc_int32_t(r)));
    if (lo == r && up == r && fold(r) == r) continue;
    std::string t = text(r);
    ASSERT_TRUE(EqualFold(t, text(fold(r)))) << std::hex << uint32_t(r);
    for (char32_t other : {lo, up})
      ASSERT_EQ(EqualFold(t, text(other)), fold(r) == fold(other)) << std::hex << uint32_t(r) << " " << uint32_t(other);
  }
  struct Case {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"İ", "i", false}, {"ı", "I", false}, {"İstanbul", "istanbul", false}, {"ıi", "II", false},
      {"ẞ", "ß", true},  {"ſ", "S", true},  {"\u212A", "K", true},            {"ß", "SS", false},
      {"ǅ", "ǆ", true},  {"ǅ", "Ǆ", true},  {"ᾈ", "ᾀ", true},
  };
  for (const Case& c : cases) EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " " << c.b;
}

TEST(Utf8, QuoteAsGoPercentQ) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"asset.save", R"("asset.save")"},
      {"a\"b\\", R"("a\"b\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
      {"\xff" "a", R"("\xffa")"},
      {"Grüße ☺", "\"Grüße ☺\""},
      {"\xc2\xa0", R"("\u00a0")"},
      {"\xe2\x80\x8b", R"("\u200b")"},
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace zarvek::base
