// Logos for the back of a tag, read from SVG files into plain geometry: closed polygons to
// fill and open polylines to stroke, in SVG user units after every transform.
#pragma once
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "geo/geometry.h"

namespace zarvek::geo {

// A parsed logo. Every fill has at least 3 points, every stroke at least 2; y points down.
struct Logo {
  std::vector<std::vector<Pt>> Fills;
  std::vector<std::vector<Pt>> Lines;
  bool operator==(const Logo&) const = default;
};

// The bounding rectangle over all points of Fills and Lines; all zeros for no points.
Rect Bounds(const Logo& l);

// Limits on outside SVG input: file size, points produced, element nesting.
inline constexpr size_t kMaxLogoBytes = 16 << 20;
inline constexpr size_t kMaxLogoPoints = 200000;
inline constexpr size_t kMaxLogoDepth = 256;
// The largest coordinate, in user units after every transform, that a logo may reach: generous
// for any drawing, and far below where its bounds, centre and scale stop being finite.
inline constexpr double kMaxLogoCoord = 1e6;

// The error texts of ParseLogo that callers may compare against.
inline constexpr std::string_view errLogoNoShapes =
    "Die SVG-Datei enthält keine Formen (Text bitte vorher in Pfade umwandeln).";
inline constexpr std::string_view errLogoUnreadable = "SVG-Datei nicht lesbar: ";

// ParseLogo's answer: the logo, or, when err is not empty, a German text for the user.
struct LogoResult {
  Logo logo;
  std::string err;
};

// The shapes of an SVG document (UTF-8; another declared encoding is refused). Paths, rect,
// circle, ellipse, line, polygon and polyline inside groups with transforms, fill and stroke
// from attributes or style; defs, clipPath, mask, symbol, title, metadata, style and hidden
// elements contribute nothing. Never fails on content: bad numbers read as 0. Fails on
// unreadable XML, on input over the size, point or depth limits, on a point beyond
// ±kMaxLogoCoord, and when nothing is drawn.
LogoResult ParseLogo(std::string_view svg);

// The value of a presentation property: the declaration in the style attribute when there is
// one (trimmed), else the plain attribute (untrimmed), else "".
std::string styleProp(const std::map<std::string, std::string, std::less<>>& attrs,
                      std::string_view name);

// A numeric attribute: trimmed, a trailing "px" removed, read as a float; anything that is not a
// plain number (units, percentages, non-finite values) reads as 0.
double numAttr(std::string_view text);

}  // namespace zarvek::geo
