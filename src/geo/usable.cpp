#include "geo/usable.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/gomath.h"

namespace zarvek::geo {

using base::gmax;
using base::gmin;

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

// The largest rectangle of the scaled bounding box of a free outline whose eight probe points
// (corners and edge midpoints) lie inside with at least the margin to every edge.
Rect freeFlat(const std::vector<Pt>& poly, double m) {
  Rect b = Bounds(poly);
  double cx = (b.X0 + b.X1) / 2, cy = (b.Y0 + b.Y1) / 2;
  double hw = b.W() / 2, hh = b.H() / 2;
  double lo = 0, hi = 1;
  for (int i = 0; i < 30; i++) {
    double u = (lo + hi) / 2;
    const Pt probes[8] = {
        {cx - hw * u, cy - hh * u}, {cx + hw * u, cy - hh * u}, {cx + hw * u, cy + hh * u},
        {cx - hw * u, cy + hh * u}, {cx, cy - hh * u},          {cx, cy + hh * u},
        {cx - hw * u, cy},          {cx + hw * u, cy},
    };
    bool ok = true;
    for (const Pt& p : probes) {
      if (!inPoly(poly, p.X, p.Y) || EdgeDist(poly, p.X, p.Y) < m) {
        ok = false;
        break;
      }
    }
    if (ok) lo = u;
    else hi = u;
  }
  return {cx - hw * lo, cy - hh * lo, cx + hw * lo, cy + hh * lo};
}

// The web of metal between hole h and the outline: the distance of its centre to the nearest
// edge less its radius; -infinity when the centre lies outside.
double web(const Format& f, const std::vector<Pt>& outline, const Hole& h) {
  Pt c = HoleCenter(f, h);
  if (!inPoly(outline, c.X, c.Y)) return -std::numeric_limits<double>::infinity();
  return EdgeDist(outline, c.X, c.Y) - h.D / 2;
}

}  // namespace

Rect flatRect(const Format& f, double m) {
  double c = f.W / 2, d = f.H / 2;
  if (f.Shape == "circle") {
    double e = (c - m) / kSqrt2;
    return {-e, -e, e, e};
  }
  if (f.Shape == "oval") {
    double a = (c - m) / kSqrt2, b = (d - m) / kSqrt2;
    return {-a, -b, a, b};
  }
  if (f.Shape == "dogtag") {
    double s = f.Sagitta > 0 ? f.Sagitta : 0.15 * gmin(f.W, f.H);
    if (f.W >= f.H) return {-c + s + m, -d + m, c - s - m, d - m};
    return {-c + m, -d + s + m, c - m, d - s - m};
  }
  if (f.Shape == "free" && f.Free.size() > 2) return freeFlat(f.Free, m);
  // A rounded corner pushes the rectangle's corner inwards until it lies on the corner arc
  // drawn at distance m.
  double i = m;
  if (m < f.Radius) {
    double R = f.Radius;
    i = gmax(m, R - (R - m) / kSqrt2);
  }
  return {-c + i, -d + i, c - i, d - i};
}

std::vector<Zone> HoleZones(const Format& f, double m) {
  std::vector<Zone> zones;
  zones.reserve(f.Holes.size());
  for (const Hole& h : f.Holes) zones.push_back({HoleCenter(f, h), h.D / 2 + m});
  return zones;
}

Rect Usable(const Format& f, double m) {
  Rect u = flatRect(f, m);
  std::vector<Zone> zones = HoleZones(f, m);
  std::stable_sort(zones.begin(), zones.end(), [](const Zone& a, const Zone& b) { return a.R > b.R; });
  for (const Zone& z : zones) {
    // The point of u nearest to the centre; written out rather than clamped, since u may be
    // inverted and then has no valid clamp range.
    double nx = gmax(u.X0, gmin(z.C.X, u.X1));
    double ny = gmax(u.Y0, gmin(z.C.Y, u.Y1));
    if (std::hypot(z.C.X - nx, z.C.Y - ny) >= z.R) continue;
    double x = z.C.X, y = z.C.Y, r = z.R;
    const Rect candidates[4] = {
        {u.X0, y + r, u.X1, u.Y1},  // below the zone
        {u.X0, u.Y0, u.X1, y - r},  // above
        {x + r, u.Y0, u.X1, u.Y1},  // right
        {u.X0, u.Y0, x - r, u.Y1},  // left
    };
    Rect best{0, 0, 0, 0};
    double bestArea = 0;
    for (const Rect& c : candidates) {
      double a = c.Area();
      if (a > bestArea) {
        best = c;
        bestArea = a;
      }
    }
    u = best;
  }
  return u;
}

std::vector<std::string> checkHoles(const Format& f, const std::vector<Pt>& outline) {
  std::vector<std::string> warnings;
  double recommended = gmax(1.5 * f.Thick, 2);
  for (size_t i = 0; i < f.Holes.size(); i++) {
    double w = web(f, outline, f.Holes[i]);
    if (w == -std::numeric_limits<double>::infinity()) {
      warnings.push_back(fmt::format("Bohrung {} liegt außerhalb der Marke.", i + 1));
      continue;
    }
    if (recommended > w)
      warnings.push_back(fmt::format("Bohrung {} sitzt zu nah am Rand: Steg {} mm, empfohlen mindestens {} mm.",
                                     i + 1, dec(w), dec(recommended)));
  }
  return warnings;
}

std::string HoleError(const Format& f, double m) {
  std::vector<Pt> outline = Outline(f, 0);
  for (size_t i = 0; i < f.Holes.size(); i++)
    if (!(web(f, outline, f.Holes[i]) >= -1e-9))
      return fmt::format("Bohrung {} reicht über den Rand der Marke hinaus – bitte Ø und Lage prüfen.", i + 1);
  // A tag too small for the margin has no room with or without holes; the layout says so.
  if (flatRect(f, m).Empty() || !Usable(f, m).Empty()) return "";
  for (size_t i = 0; i < f.Holes.size(); i++) {
    Format one = f;
    one.Holes = {f.Holes[i]};
    if (Usable(one, m).Empty())
      return fmt::format("Bohrung {} lässt keine nutzbare Fläche für die Gravur – bitte einen kleineren Ø angeben.",
                         i + 1);
  }
  return "Die Bohrungen lassen zusammen keine nutzbare Fläche für die Gravur – bitte kleinere Ø oder eine andere Lage "
         "angeben.";
}

}  // namespace zarvek::geo
