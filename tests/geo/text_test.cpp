/*
 * Checks text outlines built from a compiled-in glyph table: font measures, widths counted per
 * character, where each glyph is placed, even-odd contours and curve flattening. FreeType reading
 * the embedded font file serves as the reference: one test compares every glyph's segments with
 * the compiled table, another counts segments to predict how many points flattening yields. A
 * digest over all outlines of planes 0 to 2 pins the exact output, and further tests cover calls
 * from several threads and non-finite sizes.
 */
#include "geo/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_BBOX_H
#include FT_OUTLINE_H
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

#include "base/embed.h"
#include "base/utf8.h"
#include "geo/glyphs.h"

// The TrueType font itself, built into the tests only.
namespace zarvek::embedded {
// The FreeType reader below looks up the font file in this table by name.
extern const base::EmbedTable engravettf;
}

namespace zarvek::geo {
namespace {

using Polys = std::vector<std::vector<Pt>>;

TEST(Text, FontMeasures) {
  // loadFont returns a reference to shared measures; AdvEm is the fixed advance and CapEm the
  // capital height, both as fractions of the em.
  const FontInfo& f = loadFont();
  EXPECT_EQ(f.UnitsPerEm, 1000);
  EXPECT_DOUBLE_EQ(f.CapEm, 0.698);
  EXPECT_DOUBLE_EQ(f.AdvEm, 0.6);
  EXPECT_NE(FontLicense().find("SIL Open Font License"), std::string_view::npos);
  EXPECT_NE(FontLicense().find("IBM"), std::string_view::npos);
}

TEST(Text, WidthCountsRunes) {
  // The size is the capital height, so one em is 2 / 0.698 and each character advances 0.6 em: 7 *
  // 0.6 * 2 / 0.698 is about 12.0344.
  EXPECT_NEAR(TextWidth("00042-2", 2), 12.0344, 1e-4);
  EXPECT_DOUBLE_EQ(TextWidth("00042-2", 2), 7 * 0.6 * 2 / 0.698);
  EXPECT_EQ(TextWidth("", 2), 0);
  // Ä, € and the emoji take 2, 3 and 4 bytes but one advance each.
  EXPECT_DOUBLE_EQ(TextWidth("Ä€😀", 2), TextWidth("abc", 2));  // runes, not bytes
  EXPECT_DOUBLE_EQ(TextWidth("\xff\xfe", 2), TextWidth("ab", 2));  // one per invalid byte
  EXPECT_TRUE(TextPolys("", 0, 0, 2).empty());
}

TEST(Text, CapitalHSpansTheCapHeight) {
  // Y grows downward: the baseline is y 0 and the top of the capital is at -size.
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
  // A has an outer contour and its counter as the second contour; the centre of the counter's
  // bounds is tested against both.
  Polys a = TextPolys("A", 0, 0, 10);
  ASSERT_EQ(a.size(), 2u);
  Rect inner = Bounds(a[1]);
  Pt c = inner.Center();
  int inside = 0;
  // A count of 2 means the point lies inside both contours, which even-odd fill leaves unfilled.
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

// Compares with a tolerance of 1e-9 because adding a width to every X adds rounding.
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
  // The last polygon is the single contour of H; the seven i's give the rest.
  Polys last(eight.end() - 1, eight.end());
  expectSame(last, shifted(h, TextWidth("iiiiiii", 2)));
  // A character the font lacks is blank space of one advance.
  for (std::string gap : {"\xF0\x9F\x98\x80", "\xE4\xB8\x80"}) {
    // The missing glyph draws nothing, so only two contours remain and the second H sits two
    // advances right of the first.
    Polys p = TextPolys("H" + gap + "H", 3, 5, 2);
    ASSERT_EQ(p.size(), 2u) << gap;
    expectSame({p[1]}, shifted(h, 2 * TextWidth("H", 2)));
  }
  // An invalid byte is one replacement character.
  EXPECT_EQ(TextPolys("\xff", 0, 0, 2), TextPolys("\xEF\xBF\xBD", 0, 0, 2));
}

// FreeType on the font file, for comparison with the compiled-in outlines.
struct FreeType {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  FreeType() {
    // The font bytes stay owned by the table, which FT_New_Memory_Face needs to outlive the face.
    auto data = base::FindEmbedded(embedded::engravettf, "IBMPlexMono-Bold.ttf");
    EXPECT_TRUE(data);
    FT_Init_FreeType(&lib);
    FT_New_Memory_Face(lib, reinterpret_cast<const FT_Byte*>(data->data()), FT_Long(data->size()), 0, &face);
  }
  // The face is released before the library that created it.
  ~FreeType() {
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
  }
};

// The compiled-in table holds every character FreeType finds in the font, with the same
// segments and coordinates, and the same measures of "H".
TEST(Text, CompiledOutlinesAreThoseFreeTypeReads) {
  FreeType ft;
  const glyphs::Table& t = glyphs::kEngraving;
  EXPECT_EQ(t.unitsPerEm, ft.face->units_per_EM);
  struct Segs {
    std::vector<int> kinds;
    std::vector<long> coords;
  };
  // Each callback records one segment kind from the glyphs enum and appends its points, control
  // points first, in the order the compiled table stores them.
  FT_Outline_Funcs fn{};
  fn.move_to = [](const FT_Vector* p, void* u) {
    auto& s = *static_cast<Segs*>(u);
    s.kinds.push_back(glyphs::Move);
    s.coords.insert(s.coords.end(), {p->x, p->y});
    return 0;
  };
  fn.line_to = [](const FT_Vector* p, void* u) {
    auto& s = *static_cast<Segs*>(u);
    s.kinds.push_back(glyphs::Line);
    s.coords.insert(s.coords.end(), {p->x, p->y});
    return 0;
  };
  fn.conic_to = [](const FT_Vector* c, const FT_Vector* p, void* u) {
    auto& s = *static_cast<Segs*>(u);
    s.kinds.push_back(glyphs::Quad);
    s.coords.insert(s.coords.end(), {c->x, c->y, p->x, p->y});
    return 0;
  };
  fn.cubic_to = [](const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* p, void* u) {
    auto& s = *static_cast<Segs*>(u);
    s.kinds.push_back(glyphs::Cubic);
    s.coords.insert(s.coords.end(), {c1->x, c1->y, c2->x, c2->y, p->x, p->y});
    return 0;
  };
  size_t n = 0;
  FT_UInt gi = 0;
  for (FT_ULong ch = FT_Get_First_Char(ft.face, &gi); gi != 0; ch = FT_Get_Next_Char(ft.face, ch, &gi)) {
    // Unscaled, unhinted loading gives raw font units, the same integers the table holds.
    ASSERT_EQ(FT_Load_Glyph(ft.face, gi, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP), 0);
    Segs want;
    ASSERT_EQ(FT_Outline_Decompose(&ft.face->glyph->outline, &fn, &want), 0);
    ASSERT_LT(n, t.count);
    // Table glyphs must follow the character order FreeType walks, so one counter n indexes both.
    const glyphs::Glyph& g = t.glyphs[n++];
    ASSERT_EQ(g.ch, ch);
    Segs got;
    got.kinds.assign(t.kinds + g.seg, t.kinds + g.seg + g.segs);
    // The number of coordinates is taken from FreeType's side; the glyph record supplies only the
    // start offset.
    got.coords.assign(t.coords + g.coord, t.coords + g.coord + want.coords.size());
    EXPECT_EQ(got.kinds, want.kinds) << ch;
    EXPECT_EQ(got.coords, want.coords) << ch;
    // hTop and hAdvance must equal the top of H's box and its advance, both in font units.
    if (ch == 'H') {
      FT_BBox box;
      FT_Outline_Get_BBox(&ft.face->glyph->outline, &box);
      EXPECT_EQ(t.hTop, box.yMax);
      EXPECT_EQ(t.hAdvance, ft.face->glyph->metrics.horiAdvance);
    }
  }
  EXPECT_EQ(n, t.count);
  // Makes sure the loop walked a full font rather than passing on a face that failed to load.
  EXPECT_GT(n, 500u);
}

// The outlines of every character of the Unicode planes 0 to 2 at once, as one digest of the
// bits of every coordinate: the values the program gave when it still read the font with
// FreeType at run time.
TEST(Text, SameOutlinesAsWhenReadAtRunTime) {
  // The string holds every code point from the space up to the end of plane 2, surrogates left
  // out.
  std::string all;
  for (char32_t r = 0x20; r < 0x30000; r++)
    if (r < 0xD800 || r > 0xDFFF) base::AppendRune(all, r);
  Polys p = TextPolys(all, 1.25, 3.5, 2.5);
  // The digest xors each byte of a value into h and multiplies by a fixed constant, eight bytes
  // per value, low byte first.
  uint64_t h = 1469598103934665603u;
  auto mix = [&](uint64_t v) {
    for (int i = 0; i < 8; i++) {
      h ^= (v >> (8 * i)) & 0xFF;
      h *= 1099511628211u;
    }
  };
  size_t points = 0;
  // Polygon count and each polygon's size are mixed too, so moving a point between polygons also
  // changes h.
  mix(p.size());
  for (const auto& poly : p) {
    mix(poly.size());
    for (const Pt& q : poly) {
      uint64_t x, y;
      // memcpy takes the bit pattern of the double, so a change in the last bit of any coordinate
      // changes h.
      std::memcpy(&x, &q.X, 8);
      std::memcpy(&y, &q.Y, 8);
      mix(x);
      mix(y);
      points++;
    }
  }
  EXPECT_EQ(p.size(), 2164u);
  EXPECT_EQ(points, 93356u);
  EXPECT_EQ(h, 0x5d765ec64bd1a440u);
}

// Segment counts of one glyph straight from FreeType: {lines, quadratic, cubic} per contour.
struct Counts {
  int lines = 0, quads = 0, cubics = 0;
};
// Loads one glyph unscaled and returns one Counts per contour, since each contour starts with
// move_to.
std::vector<Counts> segmentCounts(char32_t ch) {
  FreeType ft;
  FT_Load_Glyph(ft.face, FT_Get_Char_Index(ft.face, ch), FT_LOAD_NO_SCALE);
  FT_Face face = ft.face;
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
      // A contour with l lines, q quadratics and c cubics gives 1 + l + 6q + 8c points: the start,
      // one per line, six per quadratic and eight per cubic.
      EXPECT_EQ(p[i].size(), size_t(1 + counts[i].lines + 6 * counts[i].quads + 8 * counts[i].cubics)) << s;
      quads += counts[i].quads;
    }
    // Each of these characters must have quadratics, or the factor 6 would go unchecked.
    EXPECT_GT(quads, 0) << s;
  }
}

// Eight threads each call TextPolys twenty times and must match the result computed first on the
// main thread, so concurrent first use of the font must give identical output.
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
  // NaN, infinity, negative, zero and huge sizes still give one contour for H plus those of 0, so
  // the contour count never depends on the size; TextWidth only has to return.
  for (double c : {nan, double(INFINITY), -2.0, 0.0, 1e308}) {
    Polys p = TextPolys("H0", 0, 0, c);
    EXPECT_EQ(p.size(), 1 + TextPolys("0", 0, 0, 2).size());
    (void)TextWidth("H0", c);
  }
}

}  // namespace
}  // namespace zarvek::geo
