/*
 * Computes holding fixtures for tags: a grid of slots on the work area, pockets enlarged by the
 * clearance with pins at the holes, plate and pocket depth, and the German messages that refuse a
 * fixture or format that cannot be built. Slots and FixtureBuildError share one counting rule
 * through grid, so the build check sees the same positions that FixtureSheet draws and FixtureSCAD
 * cuts. FixtureSCAD writes OpenSCAD source with y flipped, because slots run y down.
 */
#include "geo/fixture.h"

#include <cmath>

#include "base/gomath.h"
#include "base/numfmt.h"
#include "geo/polygon.h"
#include "geo/stl.h"

namespace zarvek::geo {

using base::gmax;
using base::gmin;

namespace {

// A grid count: the given one, else as many as fit; never more than kMaxGridSide.
int64_t count(int64_t given, double room, double pitch) {
  // A given count is taken as it is, only capped, even when it does not fit; FixtureBuildError
  // then catches pockets that reach past the work area.
  if (given > 0) return std::min(given, kMaxGridSide);
  // Written negated so that a NaN pitch also gives 0.
  if (!(pitch > 0)) return 0;
  return base::toIntOr(std::floor(room / pitch), -1, kMaxGridSide, room > 0 ? kMaxGridSide : 0);
}

struct gridSize {
  int64_t cols = 0, rows = 0;
};

// Columns and rows of the grid of f on fx (see Slots).
gridSize grid(const Fixture& fx, const Rect& box) {
  // n tags take n·w + (n−1)·Gap, so room adds one Gap and pitch is w + Gap. Example: WorkW 100,
  // Margin 5, Gap 2 and a tag 20 wide give (100−10+2)/22 = 4.18, so 4 columns.
  return {count(fx.Cols, fx.WorkW - 2 * fx.Margin + fx.Gap, box.W() + fx.Gap),
          count(fx.Rows, fx.WorkH - 2 * fx.Margin + fx.Gap, box.H() + fx.Gap)};
}

// The share of the tag's thickness that an automatic pocket takes.
constexpr double kPocketShare = 0.6;

// A length for a message asking for at least (rounded up) or at most (rounded down) v.
std::string atLeast(double v) { return dec(std::ceil(v * 100 - 1e-6) / 100); }
std::string atMost(double v) { return dec(std::floor(v * 100 + 1e-6) / 100); }

}  // namespace

PlateDepth plateDepth(const Fixture& fx, const Format& f) {
  double plate = fx.PlateThick > 0 ? fx.PlateThick : 4;
  // The automatic depth is 60% of the thickness but at least 0.4 mm: a 2 mm tag gets 1.2 mm.
  double depth = fx.PocketDepth > 0 ? fx.PocketDepth : gmax(0.4, kPocketShare * f.Thick);
  // Pocket is capped to leave 1 mm of plate under it; Asked keeps the uncapped depth for the build
  // check.
  return {plate, gmin(depth, plate - 1), depth};
}

Fixture DefaultFixtureFor(const Format& f) {
  Fixture fx = DefaultFixture();
  double depth = plateDepth(fx, f).Asked;
  // The plate is depth + 1 rounded up to 0.1 mm: depth 1.2 gives 2.2.
  double plate = std::ceil((depth + 1) * 10 - 1e-9) / 10;
  if (plate - depth < 1) plate += 0.1;  // the allowance for rounding above left a hair less than 1 mm
  // The default plate only grows; it never goes below DefaultFixture's.
  if (plate > fx.PlateThick) fx.PlateThick = plate;
  return fx;
}

std::string ThickError(const Format& f) {
  // Depth may reach kMaxPlate − 1, so the thickest format allowed is (kMaxPlate − 1) /
  // kPocketShare.
  if (DefaultFixtureFor(f).PlateThick <= kMaxPlate) return "";
  return "Dicke bitte höchstens " + atMost((kMaxPlate - 1) / kPocketShare) +
         " mm angeben: für dickere Marken lässt sich keine Halte-Vorrichtung bauen (Platte höchstens " +
         dec(kMaxPlate) + " mm).";
}

// A pin is 0.15 mm under the hole radius, but at least 0.4: a 3 mm hole gets a pin of radius 1.35.
double pinRadius(const Hole& h) { return gmax(0.4, h.D / 2 - 0.15); }

std::string FixtureBuildError(const Fixture& fx, const Format& f) {
  if (std::string err = FixtureRangeError(fx); !err.empty()) return err;
  PlateDepth pd = plateDepth(fx, f);
  double plate = pd.Plate, depth = pd.Asked;
  // Written negated so that a NaN plate or depth also fails.
  if (!(plate - depth >= 1)) {
    // Pocket depth is blamed only when the user set it and a plate over 1 mm leaves room for a
    // smaller one; otherwise a thicker plate is asked for.
    if (fx.PocketDepth > 0 && plate > 1)
      return "Taschentiefe bitte höchstens " + atMost(plate - 1) +
             " mm angeben: unter den Taschen muss mindestens 1 mm Platte bleiben.";
    return "Plattendicke bitte mindestens " + atLeast(depth + 1) + " mm angeben: Taschentiefe " + dec(depth) +
           " mm und darunter mindestens 1 mm Platte.";
  }
  std::vector<Pt> slots = Slots(fx, f);
  // With no slot no pocket is cut, so nothing further is checked.
  if (slots.empty()) return "";
  std::vector<Pt> pocket = dedupe(pocketShape(f, fx.Clearance));
  // A free outline grown by the clearance can cross itself; the format's own outline fault, if
  // there is one, is named first.
  if (!simplePolygon(pocket)) {
    if (std::string err = FreeOutlineError(f); !err.empty()) return err;
    return "Spiel je Seite bitte kleiner angeben: die Tasche dieser Kontur überschneidet sich sonst selbst.";
  }
  for (size_t i = 0; i < f.Holes.size(); i++) {
    Pt c = HoleCenter(f, f.Holes[i]);
    // Each pin must lie inside the pocket with its whole radius, within 1e-9 for rounding.
    if (!inPoly(pocket, c.X, c.Y) || !(EdgeDist(pocket, c.X, c.Y) >= pinRadius(f.Holes[i]) - 1e-9))
      return "Bohrung " + std::to_string(i + 1) +
             ": der Stift stünde außerhalb der Tasche – bitte Ø und Lage der Bohrung im Format prüfen.";
  }
  gridSize g = grid(fx, Bounds(Outline(f, 0)));
  // A wall between pockets matters only with more than one column or row.
  if ((g.cols > 1 || g.rows > 1) && !pocketsApart(fx))
    return "Abstand zwischen Marken bitte mindestens " + atLeast(2 * fx.Clearance + kMinWall) +
           " mm angeben (2 × Spiel je Seite + 0,2 mm), damit zwischen den Taschen eine Wand stehen bleibt.";
  // The outermost pockets, against the edges of the work area (y down, as the slots).
  Rect pb = Bounds(pocket);
  const Pt &first = slots.front(), &last = slots.back();
  const double least = kMinWall - 1e-9;
  // Only the first and last slot, the top-left and bottom-right of the row-major grid, are checked
  // against kMinWall at the edges.
  bool wide = first.X + pb.X0 < least || fx.WorkW - (last.X + pb.X1) < least;
  bool high = first.Y + pb.Y0 < least || fx.WorkH - (last.Y + pb.Y1) < least;
  // When the user gave the count, too many columns or rows is blamed; with automatic counts the
  // margin is.
  if (wide && fx.Cols > 0)
    return "Zu viele Spalten: die Taschen reichen über das Arbeitsfeld hinaus – bitte weniger Spalten oder ein "
           "breiteres Arbeitsfeld angeben.";
  if (high && fx.Rows > 0)
    return "Zu viele Zeilen: die Taschen reichen über das Arbeitsfeld hinaus – bitte weniger Zeilen oder ein "
           "höheres Arbeitsfeld angeben.";
  if (wide || high)
    return "Rand bitte mindestens " + atLeast(fx.Clearance + kMinWall) +
           " mm angeben (Spiel je Seite + 0,2 mm), damit die Taschen im Arbeitsfeld bleiben.";
  return "";
}

std::string FixtureRangeError(const Fixture& fx) {
  auto in = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  if (!(fx.WorkW >= 10 && fx.WorkH >= 10)) return "Das Arbeitsfeld muss mindestens 10 × 10 mm groß sein.";
  if (!(fx.WorkW <= 3000 && fx.WorkH <= 3000)) return "Das Arbeitsfeld darf höchstens 3000 × 3000 mm groß sein.";
  if (!in(fx.Gap, 0, 50)) return "Abstand zwischen Marken bitte zwischen 0 und 50 mm angeben.";
  if (!in(fx.Margin, 0, 100)) return "Rand bitte zwischen 0 und 100 mm angeben.";
  if (!in(fx.PlateThick, 0, kMaxPlate)) return "Plattendicke bitte zwischen 0 und 50 mm angeben.";
  if (!in(fx.PocketDepth, 0, kMaxPlate)) return "Taschentiefe bitte zwischen 0 und 50 mm angeben.";
  if (!in(fx.Clearance, 0, 2)) return "Spiel je Seite bitte zwischen 0 und 2 mm angeben.";
  return "";
}

std::vector<Pt> Slots(const Fixture& fx, const Format& f) {
  Rect b = Bounds(Outline(f, 0));
  double w = b.W(), h = b.H();
  auto [cols, rows] = grid(fx, b);
  if (cols <= 0 || rows <= 0) return {};
  double nc = double(cols), nr = double(rows);
  // Centres the grid block: the free width is split evenly, then shifted so that the centre of the
  // outline's bounds, not its origin, lands mid-cell. Example: WorkW 100 and 4 columns 20 wide
  // with Gap 2 span 86, leaving 7 on each side.
  double x0 = (fx.WorkW - (nc * w + (nc - 1) * fx.Gap)) / 2 + w / 2 - (b.X0 + b.X1) / 2;
  double y0 = (fx.WorkH - (nr * h + (nr - 1) * fx.Gap)) / 2 + h / 2 - (b.Y0 + b.Y1) / 2;
  std::vector<Pt> out;
  out.reserve(size_t(cols * rows));
  for (int64_t i = 0; i < rows; i++)
    for (int64_t k = 0; k < cols; k++) out.push_back({x0 + double(k) * (w + fx.Gap), y0 + double(i) * (h + fx.Gap)});
  return out;
}

std::vector<Pt> pocketShape(const Format& f, double clearance) {
  Format g = f;
  // A rounded rectangle's corner radius grows with the clearance too; sharp corners with radius 0
  // stay sharp.
  if (g.Shape == "rect" && g.Radius > 0) g.Radius += clearance;
  return Outline(g, clearance);
}

Sheet FixtureSheet(const Fixture& fx, const Format& f) {
  Sheet s;
  s.W = fx.WorkW;
  s.H = fx.WorkH;
  s.Title = "Halte-Vorrichtung";
  Placed work;
  // The first placed item is the work-area border at the origin; the pockets follow in slot order.
  work.Plan.Outline = std::vector<Pt>{{0, 0}, {fx.WorkW, 0}, {fx.WorkW, fx.WorkH}, {0, fx.WorkH}};
  s.Tags.push_back(std::move(work));
  std::vector<Pt> pocket = pocketShape(f, fx.Clearance);
  for (const Pt& at : Slots(fx, f)) {
    Placed p;
    p.Plan.Outline = pocket;
    for (const Hole& h : f.Holes) addTo(p.Plan.Holes, Zone{HoleCenter(f, h), pinRadius(h)});
    p.At = at;
    s.Tags.push_back(std::move(p));
  }
  return s;
}

std::string FixtureSCAD(const Fixture& fx, const Format& f) {
  auto f3 = [](double v) { return base::FormatFixed(v, 3); };
  PlateDepth pd = plateDepth(fx, f);
  std::string b;
  b += "// Zarvek – Halte-Vorrichtung, Arbeitsfeld " + fmtMM(fx.WorkW) + " × " + fmtMM(fx.WorkH) + " mm\n";
  b += "plate = [" + fmtMM(fx.WorkW) + ", " + fmtMM(fx.WorkH) + ", " + fmtMM(pd.Plate) + "];\n";
  b += "pocket_depth = " + fmtMM(pd.Pocket) + ";\n";
  b += "$fn = 48;\n\n";
  b += "module pocket() {\n  polygon(points = [";
  std::vector<Pt> pocket = pocketShape(f, fx.Clearance);
  for (size_t i = 0; i < pocket.size(); i++) {
    if (i > 0) b += ", ";
    // Y is negated for OpenSCAD's y-up axes; slot positions are flipped against WorkH below.
    b += "[" + f3(pocket[i].X) + ", " + f3(-pocket[i].Y) + "]";
  }
  b += "]);\n}\n\n";
  std::vector<Pt> slots = Slots(fx, f);
  b += "difference() {\n  cube(plate);\n";
  for (const Pt& s : slots)
    b += "  translate([" + f3(s.X) + ", " + f3(fx.WorkH - s.Y) +
         ", plate[2] - pocket_depth]) linear_extrude(pocket_depth + 1) pocket();\n";
  b += "}\n";
  // Pins start 0.2 mm below the pocket floor and reach 0.1 mm under the tag's thickness above it,
  // at least 0.5 mm.
  std::string pinH = fmtMM(gmax(0.5, f.Thick - 0.1) + 0.2);
  for (const Pt& s : slots)
    for (const Hole& h : f.Holes) {
      Pt c = HoleCenter(f, h);
      b += "translate([" + f3(c.X + s.X) + ", " + f3(fx.WorkH - (c.Y + s.Y)) +
           ", plate[2] - pocket_depth - 0.2]) cylinder(d = " + fmtMM(2 * pinRadius(h)) + ", h = " + pinH +
           ");\n";
    }
  return b;
}

}  // namespace zarvek::geo
