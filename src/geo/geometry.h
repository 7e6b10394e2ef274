// The physical tag: geometry records that the store keeps and the UI edits as JSON, outlines of
// every shape, and small polygon helpers. Millimetres; origin at the centre of the tag's
// bounding rectangle; x right, y down; angles in radians from +x towards +y.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace zarvek::geo {

using base::json::omitempty;

struct Pt {
  double X = 0, Y = 0;
  bool operator==(const Pt&) const = default;
};
template <class V> void fields(V& v, Pt& p) {
  v("x", p.X);
  v("y", p.Y);
}

// An axis-parallel rectangle; (X0, Y0) top left, (X1, Y1) bottom right.
struct Rect {
  double X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  double W() const { return X1 - X0; }
  double H() const { return Y1 - Y0; }
  // Halved before adding, so that the centre of a finite rectangle is finite.
  Pt Center() const { return {X0 / 2 + X1 / 2, Y0 / 2 + Y1 / 2}; }
  // True when the width or the height is at most 0.01 mm.
  bool Empty() const { return W() <= 0.01 || H() <= 0.01; }
  // max(0, W) * max(0, H).
  double Area() const;
  bool operator==(const Rect&) const = default;
};
template <class V> void fields(V& v, Rect& r) {
  v("x0", r.X0);
  v("y0", r.Y0);
  v("x1", r.X1);
  v("y1", r.Y1);
}

// A circle: holes and the keep-out zones around them.
struct Zone {
  Pt C;
  double R = 0;
  bool operator==(const Zone&) const = default;
};
template <class V> void fields(V& v, Zone& z) {
  v("c", z.C);
  v("r", z.R);
}

// A mounting hole, placed relative to an edge of the bounding rectangle ("top", "bottom",
// "left", "right"), at the centre ("center") or at (X, Y) from the centre ("xy", any other).
struct Hole {
  double D = 0;
  std::string Ref;
  double Dist = 0;
  double X = 0, Y = 0;
  bool operator==(const Hole&) const = default;
};
template <class V> void fields(V& v, Hole& h) {
  v("d", h.D);
  v("ref", h.Ref);
  v("dist", h.Dist);
  v("x", h.X);
  v("y", h.Y);
}

// A manual correction of one element of the front layout; Size 0 = automatic.
struct Adjust {
  double DX = 0, DY = 0, Size = 0;
  bool operator==(const Adjust&) const = default;
};
template <class V> void fields(V& v, Adjust& a) {
  v("dx", a.DX);
  v("dy", a.DY);
  v("size", a.Size);
}

// The engraving limits of the settings.
struct Rules {
  double MinModule = 0, Margin = 0, IDCap = 0, LabelCap = 0;
  bool operator==(const Rules&) const = default;
};
template <class V> void fields(V& v, Rules& r) {
  v("min_module", r.MinModule);
  v("margin", r.Margin);
  v("id_cap", r.IDCap);
  v("label_cap", r.LabelCap);
}

// The geometry of one tag format. Shape: "rect", "dogtag", "circle", "oval", "free"; any other
// text is drawn as "rect".
struct Format {
  std::string Shape;
  double W = 0, H = 0, Radius = 0, Sagitta = 0, Thick = 0;
  std::vector<Hole> Holes;
  std::string Orientation;
  std::vector<Pt> Free;
  bool BackLogo = false;
  std::optional<Rect> LogoZone;
  Adjust Code, ID, Label;
  double OffsetX = 0, OffsetY = 0;
  bool operator==(const Format&) const = default;
};
template <class V> void fields(V& v, Format& f) {
  v("shape", f.Shape);
  v("w", f.W);
  v("h", f.H);
  v("radius", f.Radius);
  v("sagitta", f.Sagitta);
  v("thick", f.Thick);
  v("holes", f.Holes);
  v("orientation", f.Orientation);
  v("free", f.Free, omitempty);
  v("back_logo", f.BackLogo);
  v("logo_zone", f.LogoZone, omitempty);
  v("adj_code", f.Code);
  v("adj_id", f.ID);
  v("adj_label", f.Label);
  v("offset_x", f.OffsetX);
  v("offset_y", f.OffsetY);
}

// A holding fixture for the laser bed; Cols/Rows 0 = as many as fit.
struct Fixture {
  double WorkW = 0, WorkH = 0, Gap = 0, Margin = 0;
  int64_t Cols = 0, Rows = 0;
  double PlateThick = 0, PocketDepth = 0, Clearance = 0;
  bool operator==(const Fixture&) const = default;
};
template <class V> void fields(V& v, Fixture& f) {
  v("work_w", f.WorkW);
  v("work_h", f.WorkH);
  v("gap", f.Gap);
  v("margin", f.Margin);
  v("cols", f.Cols);
  v("rows", f.Rows);
  v("plate_thick", f.PlateThick);
  v("pocket_depth", f.PocketDepth);
  v("clearance", f.Clearance);
}

// The largest length or coordinate, in millimetres, that a format may hold (10 m): far beyond any
// tag, and far below where sums and products of coordinates stop being finite.
inline constexpr double kMaxCoord = 10000;

// The most holes, and the most points of a free outline, that a format may have: every hole
// becomes a pin and every outline point a wall of each pocket of a fixture.
inline constexpr size_t kMaxHoles = 10;
inline constexpr size_t kMaxFreePoints = 4096;

// Empty when f has at most kMaxHoles holes and kMaxFreePoints outline points, and every length
// and coordinate of f (size, radius, sagitta, thickness, holes, free outline, logo zone,
// adjustments, laser offset) is finite and within ±kMaxCoord; otherwise a German text naming
// the first field that is not.
std::string FormatRangeError(const Format& f);

// The fixture used wherever a format has none: 150 x 150, gap 6, margin 8, as many columns and
// rows as fit, plate 4, no pocket, clearance 0.15.
Fixture DefaultFixture();

// The centre of a hole of format f.
Pt HoleCenter(const Format& f, const Hole& h);

// The outline polygon of f grown outwards by o (negative o shrinks).
std::vector<Pt> Outline(const Format& f, double o);

// f as seen from the back: holes as "xy" holes at mirrored centres, the free outline mirrored
// with its winding kept, everything else unchanged.
Format Mirrored(const Format& f);

// Points along a circular arc, both ends included, with a chord error of at most 0.05 mm.
// Non-finite input gives no points; at most 4096 steps.
std::vector<Pt> arcPts(double cx, double cy, double r, double a0, double a1);

// The dogtag outline with arched ends of sagitta s (clamped to the half chord a) at y = -b and
// y = b, turned by a quarter so that the arches are the left and right ends when turned is set.
// A sagitta of 0 or less (after clamping) gives the plain rectangle.
std::vector<Pt> dogtagPts(bool turned, double a, double b, double s);

// The area centroid of a polygon; (0, 0) for a degenerate one.
Pt centroid(const std::vector<Pt>& poly);

// The bounding rectangle; (+inf, +inf, -inf, -inf) for no points.
Rect Bounds(const std::vector<Pt>& pts);

// Even-odd point-in-polygon test.
bool inPoly(const std::vector<Pt>& poly, double x, double y);

// Distance from p to the segment a-b.
double segDist(Pt p, Pt a, Pt b);

// Distance from (x, y) to the nearest edge of a closed polygon; +inf for no points.
double EdgeDist(const std::vector<Pt>& poly, double x, double y);

// A length with at most two decimals and no trailing zeros, with a decimal point
// (0.65 -> "0.65", 2.5 -> "2.5", 2 -> "2", -0.001 -> "-0").
std::string fmtMM(double v);

// fmtMM with a decimal comma, for German messages.
std::string dec(double v);

}  // namespace zarvek::geo
