// The engraving font's outlines as a table compiled into the program. The build writes it with
// scripts/fontgen.cpp from the TrueType font: every character that has an outline, with its
// segments in font units (y pointing up) as FreeType decomposes them unhinted, and the
// measures of "H". Nothing parses a font at run time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zarvek::geo::glyphs {

// Segment kinds and the coordinates each takes from the coordinate list: a move or line its end
// point (2), a quadratic curve its control and end point (4), a cubic one both controls and its
// end point (6).
enum Kind : unsigned char { Move = 0, Line = 1, Quad = 2, Cubic = 3 };

struct Glyph {
  char32_t ch;          // the character
  uint32_t seg, segs;   // its segments: kinds[seg .. seg + segs)
  uint32_t coord;       // its first coordinate in coords
};

struct Table {
  int32_t unitsPerEm;
  int32_t hTop;      // the top of the bounding box of "H" above the baseline
  int32_t hAdvance;  // the advance width of "H"
  const Glyph* glyphs;  // sorted by character
  size_t count;
  const unsigned char* kinds;
  const int32_t* coords;  // x, y pairs
};

extern const Table kEngraving;

}  // namespace zarvek::geo::glyphs
