// Simple polygons and their triangulation, for meshes whose faces are not star-shaped around a
// centre (concave free outlines, pockets off the centre of their cell).
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "geo/geometry.h"

namespace zarvek::geo {

using TriIdx = std::array<uint32_t, 3>;

// Twice the signed area of the closed polygon: positive when it runs counter-clockwise in a
// coordinate system with y upward.
double area2(const std::vector<Pt>& poly);

// True when poly is a simple polygon of non-zero area: at least three points, no edge of zero
// length, and no two edges that cross, touch or overlap, except neighbours at their common point.
bool simplePolygon(const std::vector<Pt>& poly);

// "" when f is no "free" shape or its outline (consecutive repeated points aside) is a simple
// polygon; else the German refusal naming the free outline.
std::string FreeOutlineError(const Format& f);

// Triangles, as index triples into pts each turning counter-clockwise (y upward), that cover
// the polygon visiting pts[order[0]], pts[order[1]], ... counter-clockwise. The polygon may
// meet itself along a bridge (a cut that joins a hole to the outer boundary, walked once each
// way). order.size() - 2 triangles for a simple polygon; fewer when it is not one.
std::vector<TriIdx> earClip(const std::vector<Pt>& pts, const std::vector<uint32_t>& order);

// The region between the axis-parallel rectangle r (outside) and the hole ring, which runs
// counter-clockwise, is simple and lies strictly inside r, as triangles: index triples into
// the points r's corners (x0,y0), (x1,y0), (x1,y1), (x0,y1) followed by the hole's points. The
// hole is joined by a cut from its point of largest x to the corner (x1, y1), which it cannot
// cross. y upward.
std::vector<TriIdx> bandTriangles(const Rect& r, const std::vector<Pt>& hole);

// True when every triangle (index triples into pts) turns strictly counter-clockwise (y upward).
bool allCounterClockwise(const std::vector<Pt>& pts, const std::vector<TriIdx>& tris);

}  // namespace zarvek::geo
