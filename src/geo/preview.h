// On-screen pictures of a tag side and of a laser sheet for the browser UI: a grey plate with
// its holes cut out, the engraving in dark grey, and on request margins and keep-out zones.
// Each is one line of SVG text without XML declaration.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "geo/sheet.h"

namespace zarvek::geo {

// One tag side. With zones set, the margin band is hatched and the keep-out zones, the usable
// rectangle and (for a back side without logo) the logo box are drawn. photo, when not empty,
// is an image reference (a data URL) shown under a translucent plate in photoRect (tag
// coordinates). The engraving fill "#2B2F33" appears exactly when Engrave is not empty.
std::string PreviewSVG(const Plan& p, bool zones, std::string_view photo, const Rect& photoRect);

// A sheet: the work area, the free slots as dashed outlines (only their outlines are used),
// then every placed tag as plate and engraving.
std::string SheetPreviewSVG(const Sheet& s, const std::vector<Placed>& free);

// Appends one closed circle subpath of two relative half arcs, starting at the leftmost point.
void circlePath(std::string& b, double x, double y, double r);

}  // namespace zarvek::geo
