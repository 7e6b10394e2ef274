// Holding fixtures for the laser bed: the grid of tag places, the pocket outline, and the
// fixture as a laser sheet and as an OpenSCAD script. The printable mesh is in stl.h.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "geo/sheet.h"

namespace zarvek::geo {

// The most columns, and the most rows, a grid may have, however they are given.
inline constexpr int64_t kMaxGridSide = 100;

// Empty when every value of fx lies in a range a laser bed and a 3D printer can use (work area
// 10 to 3000 mm a side, gap 0 to 50, margin 0 to 100, plate thickness and pocket depth 0 to 50,
// clearance 0 to 2 mm); otherwise a German text naming the first field that does not. Beyond
// these, pockets and meshes grow without useful bound.
std::string FixtureRangeError(const Fixture& fx);

// The places of the tag centre on the work area (origin top left, y down), row by row from the
// top, left to right: Cols/Rows when above 0, else as many as fit inside the margin; each count
// limited to kMaxGridSide. The grid of outline boxes is centred in the work area. Empty when a
// count is 0 or less, or when an automatic count cannot be computed (tag plus gap not positive).
std::vector<Pt> Slots(const Fixture& fx, const Format& f);

// The pocket outline in tag coordinates: the tag outline grown by clearance, a rounded "rect"
// also getting the clearance added to its radius.
std::vector<Pt> pocketShape(const Format& f, double clearance);

// The fixture as a sheet "Halte-Vorrichtung": the work area, one pocket outline per slot with
// locating pins (radius max(0.4, D/2 - 0.15)) at the holes. Written with the contour switch on.
Sheet FixtureSheet(const Fixture& fx, const Format& f);

// The fixture as an OpenSCAD script (UTF-8, x right, y and z up): a plate with one pocket per
// slot and a pin per hole.
std::string FixtureSCAD(const Fixture& fx, const Format& f);

}  // namespace zarvek::geo
