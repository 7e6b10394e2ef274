// Scanners for the number, path-data and transform syntax of SVG files, turning them into
// plain geometry. Hand-written, linear in their input; nothing here fails: malformed text is
// read as far as it goes and bad numbers read as 0.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "geo/geometry.h"

namespace zarvek::geo {

// An affine map (a, b, c, d, e, f) as in SVG's matrix(): (x, y) -> (a·x + c·y + e, b·x + d·y + f).
struct mat {
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  bool operator==(const mat&) const = default;
};

// The product l · r: r is applied first.
mat mul(const mat& l, const mat& r);

// p mapped through m.
Pt apply(const mat& m, Pt p);

// Every number in s ("[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?", leftmost first) as a float, in
// order; whatever lies between numbers is skipped. A number out of float range reads as 0.
// Stops after max numbers.
std::vector<double> nums(std::string_view s, size_t max = SIZE_MAX);

// Go's strconv.ParseFloat of the whole text (decimal or hexadecimal form); text that is not a
// number, and infinities and NaN, read as 0.
double parseFloat(std::string_view s);

// The text of a transform attribute as one matrix: matrix, translate, scale, rotate, skewX
// and skewY, applied left to right as SVG does; functions with too few numbers are skipped.
mat parseTransform(std::string_view s);

// A limit on the number of points one outside document may produce. take(n) reserves n points
// and returns false (marking the budget spent) when fewer are left.
struct PointBudget {
  size_t left;
  bool spent = false;
  bool take(size_t n) {
    if (spent || n > left) {
      spent = true;
      return false;
    }
    left -= n;
    return true;
  }
};

// The subpaths of SVG path data as polylines (every command, curves flattened to 10 points per
// cubic and 8 per quadratic, arcs by arcSVG). A subpath closed with Z ends at its start point;
// a lone moveto yields nothing. Arc flags may be written without separators ("0110").
// Parsing stops where the budget runs out; the caller checks budget.spent.
std::vector<std::vector<Pt>> parsePath(std::string_view d, PointBudget& budget);

// The same without a limit of its own (the caller's input bounds the work).
std::vector<std::vector<Pt>> parsePath(std::string_view d);

// The points of the elliptical arc from (x0, y0) to (x1, y1) with radii rx, ry rotated by rot
// degrees, without the start point and ending at the end point; at most 48 points. A zero
// radius gives the end point alone, an arc back to its start gives none.
std::vector<Pt> arcSVG(bool large, bool sweep, double x0, double y0, double x1, double y1,
                       double rx, double ry, double rot);

}  // namespace zarvek::geo
