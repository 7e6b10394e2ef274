/*
 * Implements the tag geometry: the range check of a format, the default fixture, hole centres, the
 * outline polygon of each shape and small polygon and number helpers. Outline dispatches on Shape
 * and builds every curved shape from arcPts, the dogtag through dogtagPts and a grown free outline
 * through centroid. Mirrored relies on HoleCenter to turn each hole into an "xy" hole. fmtMM and
 * dec only format lengths for messages.
 */
#include "geo/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "base/gomath.h"
#include "base/numfmt.h"

namespace zarvek::geo {

using base::gmax;
using base::gmin;

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr int64_t kMaxArcSteps = 4096;
}  // namespace

double Rect::Area() const { return gmax(0, W()) * gmax(0, H()); }

std::string FormatRangeError(const Format& f) {
  // Written as a negated "<=" so that NaN also counts as out of range, since every comparison with
  // NaN is false; infinities fail the bound as well.
  auto out = [](double v) { return !(std::fabs(v) <= kMaxCoord); };
  auto err = [](std::string_view field) { return std::string(field) + ": Wert außerhalb von ±10 m."; };
  const std::pair<const char*, double> sizes[] = {
      {"Breite", f.W}, {"Höhe", f.H}, {"Eckradius", f.Radius}, {"Wölbung", f.Sagitta}, {"Dicke", f.Thick}};
  for (const auto& [name, v] : sizes)
    if (out(v)) return err(name);
  // The count limits are checked before the per-hole and per-point loops, so an overlong list is
  // reported by its count rather than by a bad coordinate in it.
  if (f.Holes.size() > kMaxHoles) return "Bitte höchstens 10 Bohrungen angeben.";
  if (f.Free.size() > kMaxFreePoints) return "Die freie Kontur darf höchstens 4096 Punkte haben.";
  for (const Hole& h : f.Holes)
    if (out(h.D) || out(h.Dist) || out(h.X) || out(h.Y)) return err("Bohrung");
  for (const Pt& p : f.Free)
    if (out(p.X) || out(p.Y)) return err("Freie Kontur");
  if (f.LogoZone && (out(f.LogoZone->X0) || out(f.LogoZone->Y0) || out(f.LogoZone->X1) || out(f.LogoZone->Y1)))
    return err("Logo-Bereich");
  for (const Adjust* a : {&f.Code, &f.ID, &f.Label})
    if (out(a->DX) || out(a->DY) || out(a->Size)) return err("Feinkorrektur");
  if (out(f.OffsetX) || out(f.OffsetY)) return err("Laser-Versatz");
  return "";
}

Fixture DefaultFixture() {
  Fixture f;
  f.WorkW = 150;
  f.WorkH = 150;
  f.Gap = 6;
  f.Margin = 8;
  f.Cols = 0;
  f.Rows = 0;
  f.PlateThick = 4;
  f.PocketDepth = 0;
  f.Clearance = 0.15;
  return f;
}

// Dist is measured inwards from the named edge with y pointing down: for H = 40, "top" with Dist 5
// gives y = 5 - 20 = -15. "center" ignores X and Y; any other Ref takes (X, Y) as it stands.
Pt HoleCenter(const Format& f, const Hole& h) {
  if (h.Ref == "top") return {h.X, h.Dist - f.H / 2};
  if (h.Ref == "bottom") return {h.X, f.H / 2 - h.Dist};
  if (h.Ref == "left") return {h.Dist - f.W / 2, h.Y};
  if (h.Ref == "right") return {f.W / 2 - h.Dist, h.Y};
  if (h.Ref == "center") return {0, 0};
  return {h.X, h.Y};
}

std::vector<Pt> arcPts(double cx, double cy, double r, double a0, double a1) {
  if (!std::isfinite(cx) || !std::isfinite(cy) || !std::isfinite(r) || !std::isfinite(a0) ||
      !std::isfinite(a1))
    return {};
  // theta is the step angle whose chord deviates 0.05 mm from the arc, 2·acos(1 - 0.05/r), written
  // via asin. For r = 10 it is about 0.2 rad, so a full circle gets 32 steps; radii below 0.05 are
  // lifted to 0.05, which gives theta = pi.
  double theta = 2 * (kPi / 2 - std::asin(gmax(-1, 1 - 0.05 / gmax(r, 0.05))));
  double steps = std::ceil(std::fabs(a1 - a0) / theta);
  int64_t n = base::toIntOr(steps, 0, kMaxArcSteps, kMaxArcSteps);
  // At least two steps, so even a zero-length arc yields three points.
  n = std::max<int64_t>(2, n);
  std::vector<Pt> pts;
  pts.reserve(size_t(n + 1));
  for (int64_t i = 0; i <= n; i++) {
    double a = a0 + double(i) * (a1 - a0) / double(n);
    pts.push_back({cx + r * std::cos(a), cy + r * std::sin(a)});
  }
  return pts;
}

std::vector<Pt> dogtagPts(bool turned, double a, double b, double s) {
  std::vector<Pt> pts;
  // An arch higher than the half chord would no longer meet the straight sides.
  if (s > 0) s = gmin(s, std::fabs(a));
  if (!(s > 0)) {
    // Flat ends (also a zero half chord, which leaves no room for an arch): the arches
    // degenerate into the straight ends of a rectangle.
    pts = {{-a, -b}, {a, -b}, {a, b}, {-a, b}};
  } else {
    // R is the radius of the circle through the arch ends and its apex, from a² + (R - s)² = R²: a
    // = 10, s = 2 gives R = 26. The centre at (0, R - b) puts the apex at y = -b and the ends s
    // inwards at x = ±a; the first arch runs from -a to +a and the second, mirrored at y = b, runs
    // back, so the points keep one winding.
    double R = (a * a + s * s) / (2 * s);
    double phi = std::asin(gmin(1, a / R));
    pts = arcPts(0, R - b, R, -kPi / 2 - phi, -kPi / 2 + phi);
    auto second = arcPts(0, b - R, R, kPi / 2 - phi, kPi / 2 + phi);
    pts.insert(pts.end(), second.begin(), second.end());
  }
  // (x, y) -> (-y, x) is a quarter turn; this is why Outline passes the half height as a when W >=
  // H, so that the arches end up at x = ±c.
  if (turned)
    for (auto& p : pts) p = {-p.Y, p.X};
  return pts;
}

// Shoelace sums: a2 is twice the signed area, hence the division by 3·a2 instead of 6·A.
Pt centroid(const std::vector<Pt>& poly) {
  double a2 = 0, cx = 0, cy = 0;
  size_t n = poly.size();
  for (size_t i = 0; i < n; i++) {
    const Pt& p = poly[i];
    const Pt& q = poly[(i + 1) % n];
    double cross = p.X * q.Y - q.X * p.Y;
    a2 += cross;
    cx += (p.X + q.X) * cross;
    cy += (p.Y + q.Y) * cross;
  }
  if (std::fabs(a2) < 1e-9) return {0, 0};
  return {cx / (3 * a2), cy / (3 * a2)};
}

std::vector<Pt> Outline(const Format& f, double o) {
  double c = f.W / 2 + o, d = f.H / 2 + o;
  // A "free" shape with fewer than three points falls through to the rounded rectangle below.
  if (f.Shape == "free" && f.Free.size() > 2) {
    if (o == 0) return f.Free;
    Pt ctr = centroid(f.Free);
    std::vector<Pt> pts;
    pts.reserve(f.Free.size());
    // Each point moves by o along the ray from the centroid; a point on the centroid stays put.
    for (const Pt& p : f.Free) {
      double dx = p.X - ctr.X, dy = p.Y - ctr.Y, len = std::hypot(dx, dy);
      if (len == 0) pts.push_back(p);
      else pts.push_back({p.X + dx / len * o, p.Y + dy / len * o});
    }
    return pts;
  }
  if (f.Shape == "oval") {
    std::vector<Pt> pts;
    pts.reserve(180);
    // A fixed 180 points with half axes c and d, without the chord bound of arcPts.
    for (int k = 0; k < 180; k++) {
      double a = double(k) * 2 * kPi / 180;
      pts.push_back({c * std::cos(a), d * std::sin(a)});
    }
    return pts;
  }
  if (f.Shape == "circle") return arcPts(0, 0, c, 0, 2 * kPi);
  if (f.Shape == "dogtag") {
    // The default sagitta is 15 % of the shorter side: W = 50, H = 30 gives 4.5.
    double s = f.Sagitta > 0 ? f.Sagitta : 0.15 * gmin(f.W, f.H);
    if (f.W >= f.H) return dogtagPts(true, d, c, s);
    return dogtagPts(false, c, d, s);
  }
  // The corner radius grows with o so grown corners stay concentric, and is capped at the shorter
  // half side; Radius 0 or less keeps sharp corners even when grown.
  double R = gmin(f.Radius + o, gmin(c, d));
  if (f.Radius <= 0) R = 0;
  if (!(R > 0.001)) return {{-c, -d}, {c, -d}, {c, d}, {-c, d}};
  std::vector<Pt> pts;
  auto add = [&](std::vector<Pt> arc) { pts.insert(pts.end(), arc.begin(), arc.end()); };
  // Quarter arcs from the top right corner round to the top left; the straight sides are the gaps
  // between consecutive arcs.
  add(arcPts(c - R, -d + R, R, -kPi / 2, 0));
  add(arcPts(c - R, d - R, R, 0, kPi / 2));
  add(arcPts(-c + R, d - R, R, kPi / 2, kPi));
  add(arcPts(-c + R, -d + R, R, kPi, 3 * kPi / 2));
  return pts;
}

Format Mirrored(const Format& f) {
  Format m = f;
  m.Holes.clear();
  for (const Hole& h : f.Holes) {
    Pt c = HoleCenter(f, h);
    m.Holes.push_back(Hole{h.D, "xy", 0, -c.X, c.Y});
  }
  m.Free.clear();
  // Negating x reverses the winding, so the points are taken in reverse order to restore it.
  for (size_t i = f.Free.size(); i-- > 0;) m.Free.push_back({-f.Free[i].X, f.Free[i].Y});
  return m;
}

Rect Bounds(const std::vector<Pt>& pts) {
  double inf = std::numeric_limits<double>::infinity();
  Rect r{inf, inf, -inf, -inf};
  for (const Pt& p : pts) {
    r.X0 = gmin(r.X0, p.X);
    r.Y0 = gmin(r.Y0, p.Y);
    r.X1 = gmax(r.X1, p.X);
    r.Y1 = gmax(r.Y1, p.Y);
  }
  return r;
}

bool inPoly(const std::vector<Pt>& poly, double x, double y) {
  bool in = false;
  size_t n = poly.size();
  // The first test guarantees pj.Y != pi.Y, so the division never divides by zero; no points gives
  // false.
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const Pt& pi = poly[i];
    const Pt& pj = poly[j];
    if ((y < pj.Y) != (y < pi.Y) && x < (pj.X - pi.X) * (y - pi.Y) / (pj.Y - pi.Y) + pi.X) in = !in;
  }
  return in;
}

double segDist(Pt p, Pt a, Pt b) {
  double dx = b.X - a.X, dy = b.Y - a.Y;
  double l2 = dx * dx + dy * dy;
  double t = 0;
  // t is the projection of p onto the segment, clamped to [0, 1]; a zero-length segment gives the
  // distance to a.
  if (l2 > 0) t = gmax(0, gmin(1, ((p.X - a.X) * dx + (p.Y - a.Y) * dy) / l2));
  return std::hypot(p.X - a.X - t * dx, p.Y - a.Y - t * dy);
}

double EdgeDist(const std::vector<Pt>& poly, double x, double y) {
  double best = std::numeric_limits<double>::infinity();
  size_t n = poly.size();
  for (size_t i = 0; i < n; i++) best = gmin(best, segDist({x, y}, poly[i], poly[(i + 1) % n]));
  return best;
}

std::string fmtMM(double v) {
  std::string s = base::FormatFixed(v, 2);
  if (s.size() <= 1) return s;
  // Zeros are trimmed only after a decimal point, so "10" keeps its zero.
  if (s.find('.') != std::string::npos) {
    while (s.size() > 1 && s.back() == '0') s.pop_back();
    if (s.size() > 1 && s.back() == '.') s.pop_back();
  }
  return s;
}

std::string dec(double v) {
  std::string s = fmtMM(v);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

}  // namespace zarvek::geo
