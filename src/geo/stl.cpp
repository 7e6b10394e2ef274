#include "geo/stl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>

#include "base/gomath.h"
#include "geo/polygon.h"

namespace zarvek::geo {

using base::gmax;
using base::gmin;

namespace {

constexpr double kPi = 3.14159265358979323846;

struct P3 {
  double X, Y, Z;
};
using Tri = std::array<P3, 3>;

P3 at(Pt p, double z) { return {p.X, p.Y, z}; }

// A ring sorted by angle around c: the indices of its points, closed by the first once more at
// +2π, with their angles.
struct ring {
  std::vector<uint32_t> idx;
  std::vector<double> ang;
  // True when the angle order is the ring's own order turned round: then a sweep's triangles
  // are bounded by the ring as it runs.
  bool inOrder() const {
    size_t n = idx.size() - 1;
    for (size_t k = 0; k < n; k++)
      if (idx[k + 1] % n != (idx[k] + 1) % n) return false;
    return true;
  }
};

ring byAngle(const std::vector<Pt>& src, Pt c) {
  std::vector<std::pair<double, uint32_t>> v;
  v.reserve(src.size() + 1);
  for (uint32_t i = 0; i < src.size(); i++) v.push_back({std::atan2(src[i].Y - c.Y, src[i].X - c.X), i});
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  v.push_back({v.front().first + 2 * kPi, v.front().second});
  ring r;
  for (auto& [a, i] : v) {
    r.ang.push_back(a);
    r.idx.push_back(i);
  }
  return r;
}

// The zip sweep as index triples into inner followed by outer; sound when both rings are in
// angle order (ordered) and every triangle turns counter-clockwise.
struct zipped {
  std::vector<TriIdx> tris;
  bool ordered = false;
};

zipped zipIdx(const std::vector<Pt>& inner, const std::vector<Pt>& outer, Pt c) {
  zipped z;
  if (inner.empty() || outer.empty()) return z;
  ring in = byAngle(inner, c), ou = byAngle(outer, c);
  uint32_t off = uint32_t(inner.size());
  size_t i = 0, j = 0, ni = in.idx.size() - 1, no = ou.idx.size() - 1;
  z.tris.reserve(ni + no);
  while (i < ni || j < no) {
    bool advInner = i < ni && (j >= no || in.ang[i + 1] <= ou.ang[j + 1]);
    if (advInner) {
      z.tris.push_back({in.idx[i], off + ou.idx[j], in.idx[i + 1]});
      i++;
    } else {
      z.tris.push_back({in.idx[i], off + ou.idx[j], off + ou.idx[j + 1]});
      j++;
    }
  }
  z.ordered = in.inOrder() && ou.inOrder();
  return z;
}

std::vector<Pt> joined(const std::vector<Pt>& a, const std::vector<Pt>& b) {
  std::vector<Pt> out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A triangulation found once and tried again on the next ring of the same number of points: the
// rings of a fixture are copies of one pocket, so that one search serves all of them.
struct reuse {
  size_t n = 0;
  std::vector<TriIdx> tris;
  template <class Make>
  const std::vector<TriIdx>& get(const std::vector<Pt>& pts, size_t ringSize, Make make) {
    if (tris.empty() || n != ringSize || !allCounterClockwise(pts, tris)) {
      tris = make();
      n = ringSize;
    }
    return tris;
  }
};

// p without the points that fall onto the point kept before them once written as 32-bit floats.
std::vector<Pt> distinct32(const std::vector<Pt>& p) {
  auto same = [](Pt a, Pt b) { return float(a.X) == float(b.X) && float(a.Y) == float(b.Y); };
  std::vector<Pt> out;
  for (const Pt& q : p)
    if (out.empty() || !same(q, out.back())) out.push_back(q);
  if (out.size() > 1 && same(out.front(), out.back())) out.pop_back();
  return out;
}

// v replaced by a value seen before that lies within 1e-6 of it, so that cells that meet share
// the very same edge coordinates.
double snap(double v, std::vector<double>& seen) {
  for (double s : seen)
    if (std::fabs(s - v) < 1e-6) return s;
  seen.push_back(v);
  return v;
}

void put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out += char((v >> (8 * i)) & 0xFF);
}

// v rounded to the nearest 32-bit float; beyond the float range, an infinity.
void putFloat(std::string& out, double v) {
  float f = std::fabs(v) >= 0x1.ffffffp127 ? std::copysign(std::numeric_limits<float>::infinity(), float(v > 0 ? 1 : -1))
                                           : float(v);
  uint32_t u;
  std::memcpy(&u, &f, 4);
  put32(out, u);
}

// A coordinate rounded to six decimals, halves away from zero.
double round6(double v) { return std::round(v * 1e6) / 1e6; }

struct keyHash {
  size_t operator()(const std::pair<double, double>& k) const {
    return std::hash<double>()(k.first) * 1000003u ^ std::hash<double>()(k.second);
  }
};

}  // namespace

std::vector<Pt> dedupe(const std::vector<Pt>& pts) {
  std::vector<Pt> out;
  for (const Pt& p : pts)
    if (out.empty() || std::hypot(p.X - out.back().X, p.Y - out.back().Y) >= 1e-6) out.push_back(p);
  if (out.size() > 1 && std::hypot(out.front().X - out.back().X, out.front().Y - out.back().Y) < 1e-6) out.pop_back();
  return out;
}

std::vector<std::array<Pt, 3>> zip(const std::vector<Pt>& inner, const std::vector<Pt>& outer, Pt c) {
  std::vector<Pt> pts = joined(inner, outer);
  std::vector<std::array<Pt, 3>> out;
  for (const TriIdx& t : zipIdx(inner, outer, c).tris) out.push_back({pts[t[0]], pts[t[1]], pts[t[2]]});
  return out;
}

std::string FixtureSTL(const Fixture& fx, const Format& f) {
  const double W = fx.WorkW, H = fx.WorkH;
  const PlateDepth pd = plateDepth(fx, f);
  const double T = pd.Plate;
  const double E = T - pd.Pocket;

  Rect box = Bounds(Outline(f, 0));
  double w = box.W(), h = box.H(), c = fx.Clearance;
  double cw, ch;
  if (pocketsApart(fx)) {
    cw = w + fx.Gap;
    ch = h + fx.Gap;
  } else {
    cw = w + 2 * c + 0.2;
    ch = h + 2 * c + 0.2;
  }

  std::vector<Tri> tris;
  auto flat = [&](const std::vector<Pt>& pts, const std::vector<TriIdx>& t2, double z) {
    for (const TriIdx& t : t2) tris.push_back({at(pts[t[0]], z), at(pts[t[1]], z), at(pts[t[2]], z)});
  };

  // 1, 2: slots and their pocket rings, counter-clockwise seen from above, without points that
  // the 32-bit file would merge.
  std::vector<Pt> slots = Slots(fx, f);
  std::vector<Pt> pocket = pocketShape(f, fx.Clearance);
  const Pt P[4] = {{0, 0}, {W, 0}, {W, H}, {0, H}};
  std::vector<std::vector<Pt>> rings;
  rings.reserve(slots.size());
  for (const Pt& s : slots) {
    std::vector<Pt> r;
    r.reserve(pocket.size());
    for (const Pt& p : pocket) r.push_back({p.X + s.X, H - (p.Y + s.Y)});
    r = distinct32(dedupe(r));
    if (area2(r) < 0) std::reverse(r.begin(), r.end());
    rings.push_back(std::move(r));
  }

  // 3: the top face of each cell around its pocket. A cell is cut back to the block's limit
  // (0.01 inside the work area) where the gap would carry it past the plate, and cells that
  // meet share their edge values. The zip sweep serves where it is sound (the pocket
  // star-shaped around the cell centre); other pockets, such as concave free outlines, get a
  // triangulation of the cell with the pocket as a hole.
  double inf = std::numeric_limits<double>::infinity();
  Rect blk{inf, inf, -inf, -inf};
  std::vector<Pt> corners;
  std::vector<double> seenX, seenY;
  reuse bandOnce;
  for (size_t k = 0; k < slots.size(); k++) {
    Pt C{slots[k].X + (box.X0 + box.X1) / 2, H - (slots[k].Y + (box.Y0 + box.Y1) / 2)};
    Rect cr{gmax(snap(C.X - cw / 2, seenX), 0.01), gmax(snap(C.Y - ch / 2, seenY), 0.01),
            gmin(snap(C.X + cw / 2, seenX), W - 0.01), gmin(snap(C.Y + ch / 2, seenY), H - 0.01)};
    std::vector<Pt> cell = {{cr.X0, cr.Y0}, {cr.X1, cr.Y0}, {cr.X1, cr.Y1}, {cr.X0, cr.Y1}};
    const std::vector<Pt>& ring = rings[k];
    std::vector<Pt> pts = joined(ring, cell);
    zipped z = zipIdx(ring, cell, C);
    if (z.ordered && allCounterClockwise(pts, z.tris)) {
      flat(pts, z.tris, T);
    } else {
      std::vector<Pt> band = joined(cell, ring);
      flat(band, bandOnce.get(band, ring.size(), [&] { return bandTriangles(cr, ring); }), T);
    }
    for (const Pt& q : cell) {
      corners.push_back(q);
      blk.X0 = gmin(blk.X0, q.X);
      blk.Y0 = gmin(blk.Y0, q.Y);
      blk.X1 = gmax(blk.X1, q.X);
      blk.Y1 = gmax(blk.Y1, q.Y);
    }
  }

  // 4: the block of cells, held just inside the work area.
  if (slots.empty()) blk = {W / 2, H / 2, W / 2, H / 2};
  blk.X0 = gmax(blk.X0, 0.01);
  blk.Y0 = gmax(blk.Y0, 0.01);
  blk.X1 = gmin(blk.X1, W - 0.01);
  blk.Y1 = gmin(blk.Y1, H - 0.01);
  corners.push_back({blk.X0, blk.Y0});
  corners.push_back({blk.X1, blk.Y0});
  corners.push_back({blk.X1, blk.Y1});
  corners.push_back({blk.X0, blk.Y1});

  // 5: the cell corners on the block's border, each once. The rounded value only finds equal
  // points; the corner itself is kept, so that the frame meets the cells' own triangles exactly.
  std::vector<Pt> border;
  std::unordered_set<std::pair<double, double>, keyHash> seen;
  for (const Pt& q : corners) {
    Pt r{round6(q.X), round6(q.Y)};
    bool onEdge = std::fabs(r.X - blk.X0) < 1e-5 || std::fabs(r.X - blk.X1) < 1e-5 ||
                  std::fabs(r.Y - blk.Y0) < 1e-5 || std::fabs(r.Y - blk.Y1) < 1e-5;
    if (onEdge && seen.insert({r.X, r.Y}).second) border.push_back(q);
  }

  // 6: the top face of the frame around the block; where the sweep folds (a block far off the
  // centre of the work area), the frame with the block as a hole.
  if (!slots.empty()) {
    std::vector<Pt> work = {P[0], P[1], P[2], P[3]};
    std::vector<Pt> pts = joined(border, work);
    zipped z = zipIdx(border, work, blk.Center());
    if (allCounterClockwise(pts, z.tris)) {
      flat(pts, z.tris, T);
    } else {
      std::vector<Pt> hole;
      for (uint32_t i : byAngle(border, blk.Center()).idx) hole.push_back(border[i]);
      hole.pop_back();
      flat(joined(work, hole), bandTriangles({0, 0, W, H}, hole), T);
    }
  } else {
    tris.push_back({at(P[0], T), at(P[1], T), at(P[2], T)});
    tris.push_back({at(P[0], T), at(P[2], T), at(P[3], T)});
  }

  // 7, 8: bottom and outer walls.
  tris.push_back({at(P[0], 0), at(P[2], 0), at(P[1], 0)});
  tris.push_back({at(P[0], 0), at(P[3], 0), at(P[2], 0)});
  for (int k = 0; k < 4; k++) {
    Pt a = P[k], b = P[(k + 1) % 4];
    tris.push_back({at(a, 0), at(b, 0), at(b, T)});
    tris.push_back({at(a, 0), at(b, T), at(a, T)});
  }

  // 9: pocket walls and floors: a fan from the centroid where that is sound (a pocket
  // star-shaped around it), else the pocket's own triangulation.
  reuse floorOnce;
  for (const auto& r : rings) {
    for (size_t i = 0; i < r.size(); i++) {
      Pt a = r[i], b = r[(i + 1) % r.size()];
      tris.push_back({at(a, E), at(a, T), at(b, T)});
      tris.push_back({at(a, E), at(b, T), at(b, E)});
    }
    std::vector<Pt> pts = r;
    pts.push_back(centroid(r));
    std::vector<TriIdx> fan;
    uint32_t n = uint32_t(r.size());
    for (uint32_t i = 0; i < n; i++) fan.push_back({n, i, (i + 1) % n});
    if (!allCounterClockwise(pts, fan)) {
      fan = floorOnce.get(r, r.size(), [&] {
        std::vector<uint32_t> order(r.size());
        for (uint32_t i = 0; i < n; i++) order[i] = i;
        return earClip(r, order);
      });
    }
    flat(pts, fan, E);
  }

  // 10: pins, closed prisms of 32 sides reaching 0.2 mm into the floor.
  const double bottom = E - 0.2, top = E + gmax(0.5, f.Thick - 0.1);
  for (const Pt& s : slots)
    for (const Hole& hole : f.Holes) {
      Pt hc = HoleCenter(f, hole);
      Pt Q{hc.X + s.X, H - (hc.Y + s.Y)};
      double r = pinRadius(hole);
      for (int k = 0; k < 32; k++) {
        double a1 = double(k) * 2 * kPi / 32, a2 = double(k + 1) * 2 * kPi / 32;
        Pt p1{Q.X + r * std::cos(a1), Q.Y + r * std::sin(a1)};
        Pt p2{Q.X + r * std::cos(a2), Q.Y + r * std::sin(a2)};
        tris.push_back({at(p1, bottom), at(p2, bottom), at(p2, top)});
        tris.push_back({at(p1, bottom), at(p2, top), at(p1, top)});
        tris.push_back({at(Q, top), at(p1, top), at(p2, top)});
        tris.push_back({at(Q, bottom), at(p2, bottom), at(p1, bottom)});
      }
    }

  std::string out;
  out.reserve(84 + 50 * tris.size());
  static constexpr char header[] = "Zarvek Halte-Vorrichtung (mm)";
  out.append(header, sizeof header - 1);
  out.append(80 - (sizeof header - 1), '\0');
  put32(out, uint32_t(tris.size()));
  for (const Tri& t : tris) {
    double ux = t[1].X - t[0].X, uy = t[1].Y - t[0].Y, uz = t[1].Z - t[0].Z;
    double vx = t[2].X - t[0].X, vy = t[2].Y - t[0].Y, vz = t[2].Z - t[0].Z;
    double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (len != 0) {
      nx /= len;
      ny /= len;
      nz /= len;
    }
    putFloat(out, nx);
    putFloat(out, ny);
    putFloat(out, nz);
    for (const P3& p : t) {
      putFloat(out, p.X);
      putFloat(out, p.Y);
      putFloat(out, p.Z);
    }
    out += '\0';
    out += '\0';
  }
  return out;
}

}  // namespace zarvek::geo
