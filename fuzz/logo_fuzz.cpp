// Users upload SVG logos: the reader must never crash, and whatever it accepts must hold only
// finite points, within the limits, with at least 3 points per fill and 2 per stroke.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "geo/logo.h"
#include "geo/svgpath.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  zarvek::geo::LogoResult r = zarvek::geo::ParseLogo(s);
  if (r.err.empty() == (r.logo.Fills.empty() && r.logo.Lines.empty())) __builtin_trap();
  size_t total = 0;
  for (const auto& list : {&r.logo.Fills, &r.logo.Lines})
    for (const auto& poly : *list) {
      if (poly.size() < (list == &r.logo.Fills ? 3u : 2u)) __builtin_trap();
      total += poly.size();
      for (const auto& p : poly)
        if (!std::isfinite(p.X) || !std::isfinite(p.Y)) __builtin_trap();
    }
  // Closing stroked shapes adds at most one point per stroke beyond the budget.
  if (total > zarvek::geo::kMaxLogoPoints + r.logo.Lines.size()) __builtin_trap();
  // The path and transform scanners on the raw bytes as well.
  zarvek::geo::parsePath(s.substr(0, 1 << 16));
  zarvek::geo::parseTransform(s);
  return 0;
}
