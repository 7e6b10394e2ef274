// Where engraving may go on a tag: the flat rectangle inside the outline, the keep-out zones
// around the mounting holes, the usable rectangle left between them, and the hole checks.
#pragma once
#include <string>
#include <vector>

#include "geo/geometry.h"

namespace zarvek::geo {

// The axis-parallel rectangle, centred in the tag, that keeps the margin m from the outline
// ("free" outlines: found by bisection on eight probe points of the scaled bounding box).
Rect flatRect(const Format& f, double m);

// One keep-out circle per hole, in the order of Holes: the hole grown by the margin m.
std::vector<Zone> HoleZones(const Format& f, double m);

// The flat rectangle with the hole zones cut away (largest zones first), keeping the largest
// remaining piece each time; (0, 0, 0, 0) when nothing is left.
Rect Usable(const Format& f, double m);

// German warnings for holes whose centre lies outside the outline or whose web to the edge is
// thinner than max(1.5 * Thick, 2) mm. outline is Outline(f, 0).
std::vector<std::string> checkHoles(const Format& f, const std::vector<Pt>& outline);

// Empty when every hole of f lies wholly inside its outline and the holes leave a usable
// rectangle (margin m) wherever the flat rectangle has room; otherwise the German refusal
// naming the first hole that does not (or the holes together).
std::string HoleError(const Format& f, double m);

}  // namespace zarvek::geo
