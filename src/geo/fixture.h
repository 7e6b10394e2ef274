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

// The thickest plate, and the deepest pocket, a fixture may have (mm).
inline constexpr double kMaxPlate = 50;

// Empty when every value of fx lies in a range a laser bed and a 3D printer can use (work area
// 10 to 3000 mm a side, gap 0 to 50, margin 0 to 100, plate thickness and pocket depth 0 to
// kMaxPlate, clearance 0 to 2 mm); otherwise a German text naming the first field that does not.
// Beyond these, pockets and meshes grow without useful bound.
std::string FixtureRangeError(const Fixture& fx);

// The least plate, in millimetres, that stays between two pockets and between a pocket and the
// edge of the work area.
inline constexpr double kMinWall = 0.2;

// True when the gap leaves kMinWall between the pockets of neighbouring tags.
inline bool pocketsApart(const Fixture& fx) { return fx.Gap >= 2 * fx.Clearance + kMinWall; }

// The plate thickness and pocket depth of both fixture models: the plate PlateThick, 4 mm when
// that is 0 or less; the pocket PocketDepth when above 0, else 60 % of the tag's thickness but
// at least 0.4 mm, and never so deep that less than 1 mm of plate stays under it; Asked is the
// pocket depth before that limit.
struct PlateDepth {
  double Plate = 0, Pocket = 0, Asked = 0;
};
PlateDepth plateDepth(const Fixture& fx, const Format& f);

// The fixture a new format f gets: DefaultFixture, its plate made thick enough that the
// automatic pocket for f's thickness keeps 1 mm of plate under it (rounded up to 0.1 mm). Its
// plate exceeds kMaxPlate exactly when ThickError refuses f.
Fixture DefaultFixtureFor(const Format& f);

// Empty when a fixture can hold a tag of f's thickness in its automatic pocket within
// kMaxPlate; otherwise the German refusal naming the thickness ("Dicke").
std::string ThickError(const Format& f);

// The radius of the locating pin that a fixture stands in a pocket at hole h: a little less than
// the hole's, at least 0.4 mm.
double pinRadius(const Hole& h);

// Empty when the fixture models of fx for f are sound solids as set: at least 1 mm of plate
// under the pockets, pockets that are simple outlines, every pin inside its pocket, kMinWall of
// plate between neighbouring pockets and between the pockets and the edge of the work area
// (FixtureRangeError included), so that nothing reaches past the work area; otherwise a German
// text naming the first field that is not.
std::string FixtureBuildError(const Fixture& fx, const Format& f);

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
// slot and a pin per hole, of the plateDepth of the STL model.
std::string FixtureSCAD(const Fixture& fx, const Format& f);

}  // namespace zarvek::geo
