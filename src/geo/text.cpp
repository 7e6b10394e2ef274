/*
 * Turns UTF-8 text into polylines from a glyph table compiled into the program. Each rune is found
 * by binary search over glyphs sorted by code point. Its segment kinds are replayed against the
 * shared coordinate array, with curves flattened in fixed steps. Each contour becomes one polygon.
 * loadFont derives the em measures once from the same table. TextWidth uses those measures to give
 * the pen travel without building outlines, and FontLicense reads the licence text from the
 * embedded files.
 */
#include "geo/text.h"

#include <algorithm>

#include "base/embed.h"
#include "base/utf8.h"
#include "geo/glyphs.h"

namespace zarvek::embedded {
extern const base::EmbedTable engravefont;
}

namespace zarvek::geo {

namespace {

constexpr std::string_view kLicenseFile = "LICENSE-IBMPlexMono.txt";

const glyphs::Table& table() { return glyphs::kEngraving; }

// The glyph of a character, or null when the font has no outline for it.
const glyphs::Glyph* glyphOf(char32_t ch) {
  const glyphs::Table& t = table();
  const glyphs::Glyph* end = t.glyphs + t.count;
  // lower_bound needs the glyphs sorted ascending by ch; it yields the first glyph not below ch,
  // so the equality test below separates a hit from a neighbour.
  const glyphs::Glyph* g = std::lower_bound(t.glyphs, end, ch, [](const glyphs::Glyph& a, char32_t c) { return a.ch < c; });
  return g != end && g->ch == ch ? g : nullptr;
}

}  // namespace

const FontInfo& loadFont() {
  // A function-local static is initialised once, thread-safely. CapEm and AdvEm are hTop and
  // hAdvance divided by the units per em.
  static const FontInfo info{double(table().unitsPerEm), double(table().hTop) / double(table().unitsPerEm),
                             double(table().hAdvance) / double(table().unitsPerEm)};
  return info;
}

std::vector<std::vector<Pt>> TextPolys(std::string_view text, double x, double y, double c) {
  const FontInfo& f = loadFont();
  // s scales the em so capitals become c tall, and u turns font units into sheet units. For
  // example, with 1000 units per em, CapEm 0.7 and c 7: s is 10, u is 0.01, and a 700-unit cap
  // height becomes 7.
  double s = c / f.CapEm, u = s / f.UnitsPerEm, adv = f.AdvEm * s;
  double pen = x;
  std::vector<std::vector<Pt>> out;
  std::vector<Pt> cur;
  auto flush = [&] {
    // A contour of two points or fewer cannot enclose area and is dropped. clear() puts the
    // moved-from vector back into a known empty state.
    if (cur.size() > 2) out.push_back(std::move(cur));
    cur.clear();
  };
  for (size_t i = 0; i < text.size();) {
    base::DecodedRune r = base::DecodeRune(text, i);
    i += r.size;
    // A rune without a glyph emits nothing, but the pen still advances below.
    if (const glyphs::Glyph* g = glyphOf(r.rune)) {
      // A font point (y up) on the sheet: font units scaled, y turned to point down.
      const int32_t* co = table().coords + g->coord;
      auto next = [&] {
        // co walks the glyph's coordinate pairs, two ints per point, in segment order.
        Pt p{pen + double(co[0]) * u, y + -double(co[1]) * u};
        co += 2;
        return p;
      };
      Pt p0;
      for (uint32_t seg = g->seg; seg < g->seg + g->segs; seg++) {
        switch (table().kinds[seg]) {
          case glyphs::Move:
            flush();
            p0 = next();
            cur.push_back(p0);
            break;
          case glyphs::Line:
            p0 = next();
            cur.push_back(p0);
            break;
          case glyphs::Quad: {
            Pt p1 = next(), p2 = next();
            // t runs from 1/6 to 1 and skips 0 because p0 is already in cur. At t = 1 the weights
            // give exactly p2.
            for (int k = 1; k <= 6; k++) {
              double t = double(k) / 6, mt = 1 - t;
              double a = mt * mt, b = 2 * mt * t, d = t * t;
              cur.push_back({a * p0.X + b * p1.X + d * p2.X, a * p0.Y + b * p1.Y + d * p2.Y});
            }
            p0 = p2;
            break;
          }
          case glyphs::Cubic: {
            Pt p1 = next(), p2 = next(), p3 = next();
            for (int k = 1; k <= 8; k++) {
              double t = double(k) / 8, mt = 1 - t;
              double a = mt * mt * mt, b = 3 * mt * mt * t, d = 3 * mt * t * t, e = t * t * t;
              cur.push_back({a * p0.X + b * p1.X + d * p2.X + e * p3.X,
                             a * p0.Y + b * p1.Y + d * p2.Y + e * p3.Y});
            }
            p0 = p3;
            break;
          }
        }
      }
      // Closes the glyph's last contour so that no contour spans two characters.
      flush();
    }
    pen += adv;
  }
  return out;
}

double TextWidth(std::string_view text, double c) {
  const FontInfo& f = loadFont();
  // This is the rune count times adv as TextPolys computes it, AdvEm · c / CapEm.
  return double(base::RuneCount(text)) * f.AdvEm * c / f.CapEm;
}

std::string_view FontLicense() {
  auto lic = base::FindEmbedded(embedded::engravefont, kLicenseFile);
  return lic ? *lic : std::string_view();
}

}  // namespace zarvek::geo
