#include "geo/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/embed.h"

namespace zarvek::embedded {
extern const base::EmbedTable engravefont;
}

namespace zarvek::geo {
namespace {

using Polys = std::vector<std::vector<Pt>>;

TEST(Text, FontMeasures) {
  const FontInfo& f = loadFont();
  EXPECT_EQ(f.UnitsPerEm, 1000);
  EXPECT_DOUBLE_EQ(f.CapEm, 0.698);
  EXPECT_DOUBLE_EQ(f.AdvEm, 0.6);
  EXPECT_NE(FontLicense().find("SIL Open Font License"), std::string_view::npos);
  EXPECT_NE(FontLicense().find("IBM"), std::string_view::npos);
}

TEST(Text, WidthCountsRunes) {
  EXPECT_NEAR(TextWidth("00042-2", 2), 12.0344, 1e-4);
  EXPECT_DOUBLE_EQ(TextWidth("00042-2", 2), 7 * 0.6 * 2 / 0.698);
  EXPECT_EQ(TextWidth("", 2), 0);
  EXPECT_DOUBLE_EQ(TextWidth("Ä€😀", 2), TextWidth("abc", 2));  // runes, not bytes
  EXPECT_DOUBLE_EQ(TextWidth("\xff\xfe", 2), TextWidth("ab", 2));  // one per invalid byte
  EXPECT_TRUE(TextPolys("", 0, 0, 2).empty());
}

TEST(Text, CapitalHSpansTheCapHeight) {
  Polys h = TextPolys("H", 0, 0, 2);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].size(), 13u);  // 12 corners and the closing point
  double top = 0, bottom = -1;
  for (const Pt& p : h[0]) {
    top = std::min(top, p.Y);
    bottom = std::max(bottom, p.Y);
  }
  EXPECT_NEAR(top, -2, 1e-12);
  EXPECT_NEAR(bottom, 0, 1e-12);
}

// Even-odd: a point in the counter of "A" lies inside both contours.
TEST(Text, CountersStayOpen) {
  Polys a = TextPolys("A", 0, 0, 10);
  ASSERT_EQ(a.size(), 2u);
  Rect inner = Bounds(a[1]);
  Pt c = inner.Center();
  int inside = 0;
  for (const auto& poly : a) inside += inPoly(poly, c.X, c.Y);
  EXPECT_EQ(inside, 2);
  EXPECT_EQ(TextPolys("o", 0, 0, 2).size(), 2u);
}

// Moves every point of polys by dx.
Polys shifted(Polys p, double dx) {
  for (auto& poly : p)
    for (Pt& pt : poly) pt.X += dx;
  return p;
}

void expectSame(const Polys& a, const Polys& b) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++) {
    ASSERT_EQ(a[i].size(), b[i].size());
    for (size_t k = 0; k < a[i].size(); k++) {
      EXPECT_NEAR(a[i][k].X, b[i][k].X, 1e-9);
      EXPECT_NEAR(a[i][k].Y, b[i][k].Y, 1e-9);
    }
  }
}

TEST(Text, PenAdvancesByTheWidthOfH) {
  Polys h = TextPolys("H", 3, 5, 2);
  // The eighth character starts where the width of seven ends.
  Polys eight = TextPolys("iiiiiiiH", 3, 5, 2);
  Polys last(eight.end() - 1, eight.end());
  expectSame(last, shifted(h, TextWidth("iiiiiii", 2)));
  // A character the font lacks is blank space of one advance.
  for (std::string gap : {"\xF0\x9F\x98\x80", "\xE4\xB8\x80"}) {
    Polys p = TextPolys("H" + gap + "H", 3, 5, 2);
    ASSERT_EQ(p.size(), 2u) << gap;
    expectSame({p[1]}, shifted(h, 2 * TextWidth("H", 2)));
  }
  // An invalid byte is one replacement character.
  EXPECT_EQ(TextPolys("\xff", 0, 0, 2), TextPolys("\xEF\xBF\xBD", 0, 0, 2));
}

// Segment counts of one glyph straight from FreeType: {lines, quadratic, cubic} per contour.
struct Counts {
  int lines = 0, quads = 0, cubics = 0;
};
std::vector<Counts> segmentCounts(char32_t ch) {
  auto data = base::FindEmbedded(embedded::engravefont, "IBMPlexMono-Bold.ttf");
  EXPECT_TRUE(data);
  FT_Library lib;
  FT_Init_FreeType(&lib);
  FT_Face face;
  FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()), FT_Long(data->size()), 0, &face);
  FT_Load_Glyph(face, FT_Get_Char_Index(face, ch), FT_LOAD_NO_SCALE);
  std::vector<Counts> out;
  FT_Outline_Funcs fn{};
  fn.move_to = [](const FT_Vector*, void* u) {
    static_cast<std::vector<Counts>*>(u)->push_back({});
    return 0;
  };
  fn.line_to = [](const FT_Vector*, void* u) {
    static_cast<std::vector<Counts>*>(u)->back().lines++;
    return 0;
  };
  fn.conic_to = [](const FT_Vector*, const FT_Vector*, void* u) {
    static_cast<std::vector<Counts>*>(u)->back().quads++;
    return 0;
  };
  fn.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) {
    static_cast<std::vector<Counts>*>(u)->back().cubics++;
    return 0;
  };
  FT_Outline_Decompose(&face->glyph->outline, &fn, &out);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
  return out;
}

TEST(Text, CurvesAreFlattenedWithSixPointsPerQuadratic) {
  for (char32_t ch : {U'0', U'O', U'S', U'&'}) {
    auto counts = segmentCounts(ch);
    std::string s(1, char(ch));
    Polys p = TextPolys(s, 0, 0, 2);
    ASSERT_EQ(p.size(), counts.size()) << s;
    int quads = 0;
    for (size_t i = 0; i < p.size(); i++) {
      EXPECT_EQ(p[i].size(), size_t(1 + counts[i].lines + 6 * counts[i].quads + 8 * counts[i].cubics)) << s;
      quads += counts[i].quads;
    }
    EXPECT_GT(quads, 0) << s;
  }
}

TEST(Text, SameResultOnManyThreads) {
  Polys want = TextPolys("KRV 00042-2 Ä", 1, 2, 3);
  std::vector<Polys> got(8);
  std::vector<std::thread> ts;
  for (size_t i = 0; i < got.size(); i++)
    ts.emplace_back([&got, i] {
      for (int k = 0; k < 20; k++) got[i] = TextPolys("KRV 00042-2 Ä", 1, 2, 3);
    });
  for (auto& t : ts) t.join();
  for (const Polys& g : got) EXPECT_EQ(g, want);
}

TEST(Text, NonFiniteSizesDoNotFail) {
  double nan = std::nan("");
  for (double c : {nan, double(INFINITY), -2.0, 0.0, 1e308}) {
    Polys p = TextPolys("H0", 0, 0, c);
    EXPECT_EQ(p.size(), 1 + TextPolys("0", 0, 0, 2).size());
    (void)TextWidth("H0", c);
  }
}

}  // namespace
}  // namespace zarvek::geo
