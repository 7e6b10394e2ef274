#include "geo/fixture.h"

#include <cmath>

#include "base/gomath.h"
#include "base/numfmt.h"

namespace zarvek::geo {

using base::gmax;

namespace {

// A grid count: the given one, else as many as fit; never more than kMaxGridSide.
int64_t count(int64_t given, double room, double pitch) {
  if (given > 0) return std::min(given, kMaxGridSide);
  if (!(pitch > 0)) return 0;
  return base::toIntOr(std::floor(room / pitch), -1, kMaxGridSide, room > 0 ? kMaxGridSide : 0);
}

}  // namespace

std::string FixtureRangeError(const Fixture& fx) {
  auto in = [](double v, double lo, double hi) { return v >= lo && v <= hi; };
  if (!(fx.WorkW >= 10 && fx.WorkH >= 10)) return "Das Arbeitsfeld muss mindestens 10 × 10 mm groß sein.";
  if (!(fx.WorkW <= 3000 && fx.WorkH <= 3000)) return "Das Arbeitsfeld darf höchstens 3000 × 3000 mm groß sein.";
  if (!in(fx.Gap, 0, 50)) return "Abstand zwischen Marken bitte zwischen 0 und 50 mm angeben.";
  if (!in(fx.Margin, 0, 100)) return "Rand bitte zwischen 0 und 100 mm angeben.";
  if (!in(fx.PlateThick, 0, 50)) return "Plattendicke bitte zwischen 0 und 50 mm angeben.";
  if (!in(fx.PocketDepth, 0, 50)) return "Taschentiefe bitte zwischen 0 und 50 mm angeben.";
  if (!in(fx.Clearance, 0, 2)) return "Spiel je Seite bitte zwischen 0 und 2 mm angeben.";
  return "";
}

std::vector<Pt> Slots(const Fixture& fx, const Format& f) {
  Rect b = Bounds(Outline(f, 0));
  double w = b.W(), h = b.H();
  int64_t cols = count(fx.Cols, fx.WorkW - 2 * fx.Margin + fx.Gap, w + fx.Gap);
  int64_t rows = count(fx.Rows, fx.WorkH - 2 * fx.Margin + fx.Gap, h + fx.Gap);
  if (cols <= 0 || rows <= 0) return {};
  double nc = double(cols), nr = double(rows);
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
  if (g.Shape == "rect" && g.Radius > 0) g.Radius += clearance;
  return Outline(g, clearance);
}

Sheet FixtureSheet(const Fixture& fx, const Format& f) {
  Sheet s;
  s.W = fx.WorkW;
  s.H = fx.WorkH;
  s.Title = "Halte-Vorrichtung";
  Placed work;
  work.Plan.Outline = std::vector<Pt>{{0, 0}, {fx.WorkW, 0}, {fx.WorkW, fx.WorkH}, {0, fx.WorkH}};
  s.Tags.push_back(std::move(work));
  std::vector<Pt> pocket = pocketShape(f, fx.Clearance);
  for (const Pt& at : Slots(fx, f)) {
    Placed p;
    p.Plan.Outline = pocket;
    for (const Hole& h : f.Holes) addTo(p.Plan.Holes, Zone{HoleCenter(f, h), gmax(0.4, h.D / 2 - 0.15)});
    p.At = at;
    s.Tags.push_back(std::move(p));
  }
  return s;
}

std::string FixtureSCAD(const Fixture& fx, const Format& f) {
  auto f3 = [](double v) { return base::FormatFixed(v, 3); };
  double depth = fx.PocketDepth > 0 ? fx.PocketDepth : gmax(0.4, 0.6 * f.Thick);
  std::string b;
  b += "// Zarvek – Halte-Vorrichtung, Arbeitsfeld " + fmtMM(fx.WorkW) + " × " + fmtMM(fx.WorkH) + " mm\n";
  b += "plate = [" + fmtMM(fx.WorkW) + ", " + fmtMM(fx.WorkH) + ", " + fmtMM(fx.PlateThick) + "];\n";
  b += "pocket_depth = " + fmtMM(depth) + ";\n";
  b += "$fn = 48;\n\n";
  b += "module pocket() {\n  polygon(points = [";
  std::vector<Pt> pocket = pocketShape(f, fx.Clearance);
  for (size_t i = 0; i < pocket.size(); i++) {
    if (i > 0) b += ", ";
    b += "[" + f3(pocket[i].X) + ", " + f3(-pocket[i].Y) + "]";
  }
  b += "]);\n}\n\n";
  std::vector<Pt> slots = Slots(fx, f);
  b += "difference() {\n  cube(plate);\n";
  for (const Pt& s : slots)
    b += "  translate([" + f3(s.X) + ", " + f3(fx.WorkH - s.Y) +
         ", plate[2] - pocket_depth]) linear_extrude(pocket_depth + 1) pocket();\n";
  b += "}\n";
  std::string pinH = fmtMM(gmax(0.5, f.Thick - 0.1) + 0.2);
  for (const Pt& s : slots)
    for (const Hole& h : f.Holes) {
      Pt c = HoleCenter(f, h);
      b += "translate([" + f3(c.X + s.X) + ", " + f3(fx.WorkH - (c.Y + s.Y)) +
           ", plate[2] - pocket_depth - 0.2]) cylinder(d = " + fmtMM(gmax(0.8, h.D - 0.3)) + ", h = " + pinH +
           ");\n";
    }
  return b;
}

}  // namespace zarvek::geo
