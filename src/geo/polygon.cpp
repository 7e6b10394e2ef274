#include "geo/polygon.h"

#include <algorithm>
#include <cmath>

namespace zarvek::geo {

namespace {

// Twice the signed area of the triangle a, b, c: positive when it turns counter-clockwise.
double orient(Pt a, Pt b, Pt c) { return (b.X - a.X) * (c.Y - a.Y) - (b.Y - a.Y) * (c.X - a.X); }

int sign(double v) { return (v > 0) - (v < 0); }

// p lies on the segment a-b, given that the three are collinear.
bool within(Pt a, Pt b, Pt p) {
  return std::min(a.X, b.X) <= p.X && p.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= p.Y &&
         p.Y <= std::max(a.Y, b.Y);
}

// The segments a-b and c-d have a point in common.
bool meet(Pt a, Pt b, Pt c, Pt d) {
  int d1 = sign(orient(c, d, a)), d2 = sign(orient(c, d, b));
  int d3 = sign(orient(a, b, c)), d4 = sign(orient(a, b, d));
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  return (d1 == 0 && within(c, d, a)) || (d2 == 0 && within(c, d, b)) || (d3 == 0 && within(a, b, c)) ||
         (d4 == 0 && within(a, b, d));
}

}  // namespace

double area2(const std::vector<Pt>& poly) {
  double s = 0;
  for (size_t i = 0; i < poly.size(); i++) {
    const Pt& a = poly[i];
    const Pt& b = poly[(i + 1) % poly.size()];
    s += a.X * b.Y - b.X * a.Y;
  }
  return s;
}

bool simplePolygon(const std::vector<Pt>& poly) {
  size_t n = poly.size();
  if (n < 3 || area2(poly) == 0) return false;
  for (size_t i = 0; i < n; i++) {
    Pt a = poly[i], b = poly[(i + 1) % n], c = poly[(i + 2) % n];
    if (a == b) return false;
    // Neighbouring edges share b; they must not fold back onto each other.
    if (orient(a, b, c) == 0 && ((b.X - a.X) * (c.X - b.X) + (b.Y - a.Y) * (c.Y - b.Y)) < 0) return false;
  }
  if (n == 3) return true;
  // Every other pair of edges, swept by their left ends: only edges whose x ranges overlap.
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  auto lo = [&](size_t e) { return std::min(poly[e].X, poly[(e + 1) % n].X); };
  auto hi = [&](size_t e) { return std::max(poly[e].X, poly[(e + 1) % n].X); };
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lo(a) < lo(b); });
  for (size_t s = 0; s < n; s++) {
    size_t e = order[s];
    double end = hi(e);
    for (size_t t = s + 1; t < n && lo(order[t]) <= end; t++) {
      size_t g = order[t];
      if (g == (e + 1) % n || e == (g + 1) % n) continue;
      if (meet(poly[e], poly[(e + 1) % n], poly[g], poly[(g + 1) % n])) return false;
    }
  }
  return true;
}

std::string FreeOutlineError(const Format& f) {
  if (f.Shape != "free" || f.Free.size() < 3) return "";
  // Repeated points are no fault: the outline is drawn through them.
  std::vector<Pt> pts;
  for (const Pt& p : f.Free)
    if (pts.empty() || !(p == pts.back())) pts.push_back(p);
  while (pts.size() > 1 && pts.front() == pts.back()) pts.pop_back();
  if (simplePolygon(pts)) return "";
  return "Die freie Kontur darf sich nicht selbst überschneiden und muss eine Fläche umschließen.";
}

std::vector<TriIdx> earClip(const std::vector<Pt>& pts, const std::vector<uint32_t>& order) {
  std::vector<TriIdx> out;
  size_t n = order.size();
  if (n < 3) return out;
  out.reserve(n - 2);
  std::vector<size_t> prev(n), next(n);
  for (size_t i = 0; i < n; i++) {
    prev[i] = (i + n - 1) % n;
    next[i] = (i + 1) % n;
  }
  auto at = [&](size_t i) { return pts[order[i]]; };
  // i is an ear when its corner turns left and no other remaining point lies in or on its
  // triangle; points at the triangle's own corners (the two ends of a bridge) do not count.
  auto ear = [&](size_t i) {
    Pt a = at(prev[i]), b = at(i), c = at(next[i]);
    if (!(orient(a, b, c) > 0)) return false;
    for (size_t k = next[next[i]]; k != prev[i]; k = next[k]) {
      Pt p = at(k);
      if (p == a || p == b || p == c) continue;
      if (orient(a, b, p) >= 0 && orient(b, c, p) >= 0 && orient(c, a, p) >= 0) return false;
    }
    return true;
  };
  size_t left = n, i = 0, tried = 0;
  while (left > 3 && tried < left) {
    if (ear(i)) {
      out.push_back({order[prev[i]], order[i], order[next[i]]});
      next[prev[i]] = next[i];
      prev[next[i]] = prev[i];
      i = prev[i];
      left--;
      tried = 0;
    } else {
      i = next[i];
      tried++;
    }
  }
  if (left == 3 && orient(at(prev[i]), at(i), at(next[i])) > 0)
    out.push_back({order[prev[i]], order[i], order[next[i]]});
  return out;
}

std::vector<TriIdx> bandTriangles(const Rect& r, const std::vector<Pt>& hole) {
  std::vector<Pt> pts = {{r.X0, r.Y0}, {r.X1, r.Y0}, {r.X1, r.Y1}, {r.X0, r.Y1}};
  pts.insert(pts.end(), hole.begin(), hole.end());
  if (hole.empty()) return earClip(pts, {0, 1, 2, 3});
  // The hole's rightmost point (the highest of equals) sees the corner (x1, y1): everything of
  // the hole lies at or left of it, and the way to the corner runs right of it.
  uint32_t m = 0;
  for (uint32_t k = 1; k < hole.size(); k++)
    if (hole[k].X > hole[m].X || (hole[k].X == hole[m].X && hole[k].Y > hole[m].Y)) m = k;
  std::vector<uint32_t> order = {2, 3, 0, 1, 2};
  uint32_t n = uint32_t(hole.size());
  for (uint32_t s = 0; s <= n; s++) order.push_back(4 + (m + n - s % n) % n);  // the hole backwards
  return earClip(pts, order);
}

bool allCounterClockwise(const std::vector<Pt>& pts, const std::vector<TriIdx>& tris) {
  for (const TriIdx& t : tris)
    if (!(orient(pts[t[0]], pts[t[1]], pts[t[2]]) > 0)) return false;
  return true;
}

}  // namespace zarvek::geo
