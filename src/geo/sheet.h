// Laser sheets: laid-out tag sides placed on a page, written as a layered SVG document or as a
// DXF file (R12, ASCII) for the laser program.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "geo/layout.h"

namespace zarvek::geo {

// One tag side on a sheet: the plan in tag coordinates and the offset added to all of it.
struct Placed {
  geo::Plan Plan;
  Pt At;
  std::string Note;  // free note; no writer outputs it
};

// A page of placed sides in millimetres, origin top left, y down. Marks get a cross of 4 mm.
struct Sheet {
  double W = 0, H = 0;
  std::vector<Placed> Tags;
  std::vector<Pt> Marks;
  std::string Title;  // SVG only
};

// The sheet as an SVG document with the layers "Gravur" (Engrave filled even-odd, Lines
// stroked) and, with contour set, "Referenzkontur" (outlines) and "Bohrungen" (holes, marks).
std::string SVG(const Sheet& s, bool contour);

// The sheet as a DXF R12 file with the layers GRAVUR, KONTUR and BOHRUNG; y turned upwards.
// Without contour only the engraving is written.
std::string DXF(const Sheet& s, bool contour);

// A sheet holding plan p alone, its outline's box 2 mm from every edge; no marks.
Sheet Single(const Plan& p, std::string_view title);

// Appends SVG path data for pts offset by (dx, dy): "M%.3f %.3f", then "L%.3f %.3f" per further
// point, and "Z" when close is set.
void ptsPath(std::string& b, const std::vector<Pt>& pts, bool close, double dx, double dy);

// t escaped for XML text and attribute values: & < > and " as entities; bytes that are not
// valid UTF-8 and characters XML forbids (control characters but tab, line feed and carriage
// return; U+FFFE, U+FFFF) become U+FFFD.
std::string xmlEsc(std::string_view t);

// "%.3f" of v, appended.
void fixed3(std::string& b, double v);

}  // namespace zarvek::geo
