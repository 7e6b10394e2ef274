// Text as filled polygons for the laser, in the built-in engraving font IBM Plex Mono Bold.
// Every character advances by the width of "H"; there is no kerning.
#pragma once
#include <string_view>
#include <vector>

#include "geo/geometry.h"

namespace zarvek::geo {

// Measures of the built-in font: units per em, and the cap height and advance of "H" as
// fractions of the em.
struct FontInfo {
  double UnitsPerEm = 0, CapEm = 0, AdvEm = 0;
};

// The measures of the built-in font, whose outlines are compiled into the program (nothing is
// parsed at run time). Safe on any number of threads.
const FontInfo& loadFont();

// The glyph outlines of text (UTF-8; an invalid byte is one U+FFFD) with capitals of cap
// height c, the pen starting at x on baseline y; glyphs extend towards smaller y. One polygon
// per contour, outer outlines and counters alike, to be filled even-odd. Characters the font
// lacks leave a gap of one advance. Safe on any number of threads.
std::vector<std::vector<Pt>> TextPolys(std::string_view text, double x, double y, double c);

// The distance the pen of TextPolys travels: characters (runes) x advance of "H" x c / cap
// height of "H", in mm.
double TextWidth(std::string_view text, double c);

// The licence of the built-in font (SIL Open Font License 1.1), shipped with the program.
std::string_view FontLicense();

}  // namespace zarvek::geo
