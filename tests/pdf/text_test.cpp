#include "pdf/text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "base/utf8.h"

namespace zarvek::pdf {
namespace {

using Lines = std::vector<std::string>;

TEST(WinAnsi, EscapesAndMapsCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a(b)c\\d", "a\\(b\\)c\\\\d"},
      {"€", "\x80"},
      {"→", ">"},
      {"ä", "\xE4"},
      {"Zarvek · 1", "Zarvek \xB7 1"},
      {"漢", "?"},
      {"„x“ ‚y‘ ’ ” – — … • ™ × › ‹", "\x84x\x93 \x82y\x91 \x92 \x94 \x96 \x97 \x85 \x95 \x99 \xD7 \x9B \x8B"},
      {"ÿß", "\xFF\xDF"},
      {std::string("a\xFFz"), "a?z"},   // invalid UTF-8 byte
      {std::string("\xE2\x82"), "??"},  // truncated sequence: each byte on its own
      {"😀", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(winAnsi(c.in), c.want) << c.in;
}

// Every character that WinAnsi places on the codes 128 to 159 is written with its code and
// measured with its glyph's width in both faces (Adobe's Helvetica and Helvetica-Bold metrics).
TEST(WinAnsi, EveryExtraCharacterHasItsCodeAndWidth) {
  struct Case {
    const char* text;
    unsigned char code;
    int regular, bold;
  } cases[] = {
      {"€", 0x80, 556, 556},  {"‚", 0x82, 222, 278},  {"ƒ", 0x83, 556, 556},
      {"„", 0x84, 333, 500},  {"…", 0x85, 1000, 1000}, {"†", 0x86, 556, 556},
      {"‡", 0x87, 556, 556},  {"ˆ", 0x88, 333, 333},  {"‰", 0x89, 1000, 1000},
      {"Š", 0x8A, 667, 667},  {"‹", 0x8B, 333, 333},  {"Œ", 0x8C, 1000, 1000},
      {"Ž", 0x8E, 611, 611},  {"‘", 0x91, 222, 278},  {"’", 0x92, 222, 278},
      {"“", 0x93, 333, 500},  {"”", 0x94, 333, 500},  {"•", 0x95, 350, 350},
      {"–", 0x96, 556, 556},  {"—", 0x97, 1000, 1000}, {"˜", 0x98, 333, 333},
      {"™", 0x99, 1000, 1000}, {"š", 0x9A, 500, 556}, {"›", 0x9B, 333, 333},
      {"œ", 0x9C, 944, 944},  {"ž", 0x9E, 500, 500},  {"Ÿ", 0x9F, 667, 667},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winAnsi(c.text), std::string(1, char(c.code))) << c.text;
    EXPECT_DOUBLE_EQ(Width(c.text, false, 1000), c.regular) << c.text;
    EXPECT_DOUBLE_EQ(Width(c.text, true, 1000), c.bold) << c.text;
  }
  EXPECT_EQ(winAnsi("Šibenik, Žižkov, Œuvre, Ÿ"), "\x8Aibenik, \x8Ei\x9Ekov, \x8Cuvre, \x9F");
}

TEST(Width, ExamplesFromBothFaces) {
  EXPECT_DOUBLE_EQ(Width("A", false, 10), 6.67);
  EXPECT_DOUBLE_EQ(Width("A", true, 10), 7.22);
  EXPECT_DOUBLE_EQ(Width("Hello", false, 10), 22.78);
  EXPECT_NEAR(Width("Müller", false, 10), 27.22, 1e-9);
  // The bold face has metrics of its own: "r" is 389 there, not 333 widened.
  EXPECT_NEAR(Width("Müller", true, 10), 29.45, 1e-9);
  EXPECT_DOUBLE_EQ(Width("'`", false, 1000), 191 + 333);
  // €, the en dash and "?" (for a character WinAnsi lacks) are 556 wide; the ellipsis 1000.
  EXPECT_DOUBLE_EQ(Width("€–漢", false, 1000), 3 * 556);
  EXPECT_DOUBLE_EQ(Width("…", false, 1000), 1000);
  EXPECT_DOUBLE_EQ(Width("ÄÖÜß", false, 1000), 667 + 778 + 722 + 611);
  EXPECT_DOUBLE_EQ(Width("·›", false, 1000), 278 + 333);
  EXPECT_DOUBLE_EQ(Width("€", true, 1000), 556);
  EXPECT_DOUBLE_EQ(Width(" ", true, 1000), 278);
  EXPECT_DOUBLE_EQ(Width("", false, 10), 0);
  EXPECT_DOUBLE_EQ(Width("\xFF", false, 1000), 556);  // invalid byte counts as U+FFFD, drawn "?"
  EXPECT_DOUBLE_EQ(Width("\x01", false, 1000), 0);    // a control code draws nothing
}

// The widths must be those of Helvetica and Helvetica-Bold for every WinAnsi code; URW's Nimbus
// Sans is metric-compatible, and viewers measure the standard fonts with these metrics.
TEST(Width, MatchesNimbusSansMetrics) {
  // WinAnsi glyph names of the codes 32 to 255; "" marks codes without a glyph (the bullet).
  const char* names[224] = {
      "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand",
      "quotesingle", "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period",
      "slash", "zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine",
      "colon", "semicolon", "less", "equal", "greater", "question", "at", "A", "B", "C", "D",
      "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T", "U", "V",
      "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright", "asciicircum",
      "underscore", "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
      "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar",
      "braceright", "asciitilde", "",
      // 128-159
      "Euro", "", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
      "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", "", "Zcaron", "", "",
      "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
      "tilde", "trademark", "scaron", "guilsinglright", "oe", "", "zcaron", "Ydieresis",
      // 160-255
      "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
      "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen",
      "registered", "macron", "degree", "plusminus", "twosuperior", "threesuperior", "acute",
      "mu", "paragraph", "periodcentered", "cedilla", "onesuperior", "ordmasculine",
      "guillemotright", "onequarter", "onehalf", "threequarters", "questiondown", "Agrave",
      "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla", "Egrave",
      "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
      "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
      "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
      "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
      "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex",
      "idieresis", "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis",
      "divide", "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn",
      "ydieresis"};
  for (bool bold : {false, true}) {
    std::string afm = std::string("/usr/share/fonts/type1/urw-base35/NimbusSans-") +
                      (bold ? "Bold" : "Regular") + ".afm";
    std::ifstream f(afm);
    ASSERT_TRUE(f) << "missing " << afm << " (package fonts-urw-base35, installed by scripts/setup)";
    std::map<std::string, int> byName;
    std::string line;
    while (std::getline(f, line)) {
      if (line.rfind("C ", 0) != 0) continue;
      std::istringstream in(line);
      std::string tok, name;
      int wx = -1;
      while (in >> tok) {
        if (tok == "WX") in >> wx;
        if (tok == "N") in >> name;
      }
      byName[name] = wx;
    }
    for (int c = 32; c <= 255; c++) {
      std::string name = names[c - 32][0] ? names[c - 32] : "bullet";
      ASSERT_TRUE(byName.count(name)) << name;
      // Every character up to U+00FF is written as its own byte (U+0080 to U+009F too, which
      // then select the WinAnsi extras).
      std::string text;
      base::AppendRune(text, char32_t(c));
      ASSERT_EQ(winAnsi(text).back(), char(c)) << c;
      EXPECT_DOUBLE_EQ(Width(text, bold, 1000), byName[name])
          << (bold ? "bold " : "regular ") << "code " << c << " " << name;
    }
  }
}

TEST(Wrap, Lines) {
  struct Case {
    std::string text;
    double maxW;
    Lines want;
  } cases[] = {
      {"", 100, {""}},
      {"a\n\nb", 100, {"a", "", "b"}},
      {"   ", 100, {""}},
      {"  one\t two  ", 100, {"one two"}},
      {"one\u00A0two", 1000, {"one two"}},  // the no-break space separates words too
      // "aaa" is 16.68 wide at 10 pt; "aaa aaa" 36.14
      {"aaa aaa", 36.14, {"aaa aaa"}},
      {"aaa aaa", 36.13, {"aaa", "aaa"}},
      // a too-wide first word is cut into fitting parts; the rest continues the line
      {"aaaaaaa b", 16.68, {"aaa", "aaa", "a b"}},
      // after other words the current line is emitted first
      {"x aaaaaaa", 16.68, {"x", "aaa", "aaa", "a"}},
      // a single character wider than the width stays on its own line
      {"WW", 5, {"W", "W"}},
      {"W", 5, {"W"}},
      {"a\r\nb", 100, {"a", "b"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Wrap(c.text, false, 10, c.maxW), c.want) << c.text << " @ " << c.maxW;
  // Bold widths apply to words and blanks alike: "bb bb" bold is (4×611 + 278)/100 = 27.22.
  EXPECT_EQ(Wrap("bb bb", true, 10, 27.22), (Lines{"bb bb"}));
  EXPECT_EQ(Wrap("bb bb", true, 10, 27.21), (Lines{"bb", "bb"}));
}

TEST(Wrap, EveryLineFitsAndNothingIsLost) {
  std::string text = "Lorem ipsum dolor sit amet, Überschrift€ sehr-langes-Wort-ohne-Leerzeichen-"
                     "das-nicht-passt und noch ein paar Wörter – am Ende.";
  auto compact = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ') out += c;
    return out;
  };
  for (double w : {20.0, 35.5, 60.0, 120.0}) {
    std::string joined;
    for (const auto& l : Wrap(text, false, 8.5, w)) {
      EXPECT_TRUE(Width(l, false, 8.5) <= w || base::RuneCount(l) == 1) << l << " @ " << w;
      joined += l;
    }
    EXPECT_EQ(compact(joined), compact(text)) << w;
  }
}

TEST(Wrap, LongWordWithoutBlanks) {
  // 200,000 characters: a search that measures each candidate prefix again would not finish.
  std::string word(200000, 'a');
  word += "€";
  Lines lines = Wrap(word, false, 8.5, 100);
  // 100 pt hold 21 "a" at 8.5 pt (21 × 4.726 = 99.25).
  ASSERT_EQ(lines.size(), 200000 / 21 + 1);
  for (size_t i = 0; i + 1 < lines.size(); i++) ASSERT_EQ(lines[i], std::string(21, 'a'));
  EXPECT_EQ(lines.back(), std::string(200000 % 21, 'a') + "€");
}

TEST(TextString, LatinOneUnchangedOtherwiseUTF16) {
  EXPECT_EQ(textString("Bericht"), "Bericht");
  EXPECT_EQ(textString("Mitführliste für Zoll (Grenze) \\"),
            "Mitf\xFChrliste f\xFCr Zoll \\(Grenze\\) \\\\");
  // Latin-1 titles give the same bytes as before.
  std::string latin = "Geräte Übersicht ¡¿ ÿ ·";
  EXPECT_EQ(textString(latin), winAnsi(latin));

  using namespace std::string_literals;
  EXPECT_EQ(textString("A–€"), "\xFE\xFF\x00\x41\x20\x13\x20\xAC"s);
  // A byte 0D inside UTF-16 (č is 01 0D) is escaped, as are parentheses within code units.
  EXPECT_EQ(textString("č("), "\xFE\xFF\x01\\r\x00\\("s);
  EXPECT_EQ(textString("😀"), "\xFE\xFF\xD8\x3D\xDE\x00"s);
  // The soft hyphen and the no-break space differ in PDFDocEncoding; invalid UTF-8 is U+FFFD.
  EXPECT_EQ(textString("a\u00ADb"), "\xFE\xFF\x00\x61\x00\xAD\x00\x62"s);
  EXPECT_EQ(textString("\xFF"), "\xFE\xFF\xFF\xFD"s);
  EXPECT_EQ(textString("a\nb"), "\xFE\xFF\x00\x61\x00\\n\x00\x62"s);
}

}  // namespace
}  // namespace zarvek::pdf
