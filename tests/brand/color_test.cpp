// Colours of the theme and the stylesheet made from them.
#include "brand/color.h"

#include <gtest/gtest.h>

#include "brand/theme.h"

namespace zarvek::brand {
namespace {

// Each case pairs an input with the normalised colour expected back, upper-case with a leading
// "#", or nullptr when parseColor must return an empty optional; the last inputs would carry extra
// CSS into the stylesheet if they were taken.
TEST(Color, ParseAcceptsSixHexDigitsOnly) {
  struct {
    const char* in;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"#e8952a", "#E8952A"},
      {"  #e8952a \t", "#E8952A"},
      {"E8952A", "#E8952A"},
      {"\xc2\xa0#0a5Cff\xe3\x80\x80", "#0A5CFF"},  // Unicode white space around it
      {"#E8952", nullptr},
      {"E8952A0", nullptr},
      {"##E8952A", nullptr},
      {"#+8952A", nullptr},
      {"0xE895", nullptr},
      {"#E8952G", nullptr},
      {"#E89 2A", nullptr},
      {"", nullptr},
      {"#", nullptr},
      {"red", nullptr},
      {"#000;}b", nullptr},
      {"#E8952A;} body{display:none", nullptr},
  };
  for (const auto& c : cases) {
    auto got = parseColor(c.in);
    if (c.want) {
      ASSERT_TRUE(got) << c.in;
      EXPECT_EQ(*got, c.want) << c.in;
    } else {
      // value_or("") prints what a wrongly accepted input turned into, so a failure shows both
      // sides.
      EXPECT_FALSE(got) << c.in << " -> " << got.value_or("");
    }
  }
}

// The expected values match each channel of a times 1-t plus b times t, rounded to the nearest
// integer: for #E8952A toward black at 0.45, 0xE8 = 232 gives 232 × 0.55 = 127.6, so 128 = 0x80,
// and 0x95 gives 82 = 0x52, 0x2A gives 23 = 0x17.
TEST(Color, MixWeighsTheSecondColourByT) {
  EXPECT_EQ(Mix("#000000", "#FFFFFF", 0.5), "#808080");
  EXPECT_EQ(Mix("#123456", "#ABCDEF", 0), "#123456");
  EXPECT_EQ(Mix("#123456", "#ABCDEF", 1), "#ABCDEF");
  EXPECT_EQ(Mix("123456", "ABCDEF", 1), "#ABCDEF");  // the "#" is optional
  EXPECT_EQ(Mix("#1B1E21", "#25292D", 0.5), "#202427");
  EXPECT_EQ(Mix("#E8952A", "#000000", 0.45), "#805217");
  EXPECT_EQ(Mix("#3A3F45", "#E9E7E2", 0.12), "#4F5358");
}

// Only two results occur here, #1B1E21 or #FFFFFF; the lighter inputs such as white and the
// default accent get the dark one.
TEST(Color, TextOnTheAccentIsWhiteOrDark) {
  EXPECT_EQ(onAccent("#E8952A"), "#1B1E21");
  EXPECT_EQ(onAccent("#FFFFFF"), "#1B1E21");
  EXPECT_EQ(onAccent("#000000"), "#FFFFFF");
  EXPECT_EQ(onAccent("#0A5CFF"), "#FFFFFF");
  EXPECT_EQ(onAccent("#A3241C"), "#FFFFFF");
  EXPECT_EQ(onAccent("#F0A845"), "#1B1E21");
}

// A null theme yields an empty sheet, while a Theme with no Base entries still yields every
// variable, from the defaults.
TEST(Stylesheet, NoThemeGivesNothingAndAnEmptyBaseTheDefaults) {
  EXPECT_EQ(CSS(nullptr), "");
  Theme t;
  EXPECT_EQ(CSS(&t),
            "/* Firmen-Design aus dem Orvallo-Designer */\n"
            ":root { --sb: #202427; --sb-field: #25292D; --sb-field-line: #4F5358; --sb-hover: #303439; "
            "--sb-line: #3A3F45; --sb-text: #E9E7E2; --sb-muted: #A4AAB0; --accent: #E8952A; "
            "--accent-text: #F0A845; --on-accent: #1B1E21; --link: #805217; }\n");
}

// Invalid "line" and "accent3" values are dropped, so --sb-line keeps #3A3F45, and the unknown
// "unused" key adds nothing. Derived values follow the new base: --sb #808080 is bg and surface
// mixed at 0.5, --sb-field-line #35393F is #3A3F45 toward text #111111 at 0.12, and --link #06338C
// is #0A5CFF toward black at 0.45, as in the Mix cases.
TEST(Stylesheet, BaseColoursReplaceTheDefaultsAndNothingElseGetsIn) {
  Theme t;
  t.Base = {{"bg", "#000000"},      {"surface", "#FFFFFF"}, {"accent", "#0A5CFF"},
            {"text", "#111111"},    {"unused", "#222222"},
            // Not made by the pack reader, but the sheet takes only colours whatever it is given.
            {"line", "#000; } * { display:none"}, {"accent3", "url(https://x.invalid/)"}};
  std::string css = CSS(&t);
  EXPECT_EQ(css,
            "/* Firmen-Design aus dem Orvallo-Designer */\n"
            ":root { --sb: #808080; --sb-field: #FFFFFF; --sb-field-line: #35393F; --sb-hover: #9D9FA2; "
            "--sb-line: #3A3F45; --sb-text: #111111; --sb-muted: #A4AAB0; --accent: #0A5CFF; "
            "--accent-text: #F0A845; --on-accent: #FFFFFF; --link: #06338C; }\n");
}

}  // namespace
}  // namespace zarvek::brand
