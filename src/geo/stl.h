// The holding fixture as a printable mesh in binary STL: a plate of the work area with one
// pocket per slot and a round locating pin per mounting hole, built directly from triangles.
#pragma once
#include <array>
#include <string>
#include <vector>

#include "geo/fixture.h"

namespace zarvek::geo {

// The binary STL file of fixture fx for format f (millimetres; x right, y and z up; plate
// from z = 0 to its thickness, 4 mm when none is set). Never fails: a format that fits
// nowhere gives a plain box of 12 triangles. A closed solid whose faces all face outwards when
// FixtureBuildError accepts fx and f.
std::string FixtureSTL(const Fixture& fx, const Format& f);

// Triangles (2D) filling the band between an inner and an outer ring that are star-shaped
// around c: both rings sorted by angle around c, stitched in one sweep. inner.size() +
// outer.size() triangles; none when a ring is empty. They turn counter-clockwise unless the sweep
// folds over (a ring that is not star-shaped, or a flat pocket close to a cell corner), which
// FixtureSTL checks before it uses them.
std::vector<std::array<Pt, 3>> zip(const std::vector<Pt>& inner, const std::vector<Pt>& outer, Pt c);

// pts without points closer than 1e-6 to the point kept before them, and without a last point
// that closes onto the first.
std::vector<Pt> dedupe(const std::vector<Pt>& pts);

}  // namespace zarvek::geo
