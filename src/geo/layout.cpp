/*
 * Plans the engraved front of a tag. basePlan gathers outline, holes, keep-out zones and the
 * usable rectangle of a format; FrontPlan then sizes a Data Matrix code and the tag ID and label
 * text to fit that rectangle, side by side or stacked, and collects warnings and notes. The code
 * becomes one rectangle per run of dark modules, the text becomes polygons from TextPolys, and the
 * laser offset is added to the engraved polygons last. FitsUsable checks a finished plan against
 * the usable rectangle by taking that offset off again.
 */
#include "geo/layout.h"

#include <fmt/format.h>

#include "base/gomath.h"
#include "core/datamatrix.h"
#include "geo/text.h"
#include "geo/usable.h"

namespace zarvek::geo {

using base::gmax;
using base::gmin;

namespace {

// The rectangle as a polygon: top left, top right, bottom right, bottom left.
Poly rectPoly(double x0, double y0, double x1, double y1) { return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}}; }

// Both sides above 0.01 mm.
bool visible(const Rect& b) { return b.W() > 0.01 && b.H() > 0.01; }

// Whether the drawn box b reaches out of the usable rectangle u by more than 0.05 mm on a side.
bool sticksOut(const Rect& b, const Rect& u) {
  // The 0.05 mm tolerance absorbs rounding; an invisible box, such as the unset label box of a tag
  // without label, never sticks out.
  return visible(b) && (b.X0 < u.X0 - 0.05 || b.Y0 < u.Y0 - 0.05 || b.X1 > u.X1 + 0.05 || b.Y1 > u.Y1 + 0.05);
}

std::string shrunk(std::string_view what, std::string_view text, double cap) {
  return fmt::format("{} „{}“ passt nicht in dieses Format: Versalhöhe auf {} mm verkleinert.", what, text,
                     dec(cap));
}

}  // namespace

Plan basePlan(const Format& f, const Rules& r) {
  double m = r.Margin;
  Plan p;
  std::vector<Pt> outline = Outline(f, 0);
  if (!outline.empty()) p.Outline = outline;
  // Hole warnings from checkHoles come before the empty-area warning.
  for (const Hole& h : f.Holes) addTo(p.Holes, Zone{HoleCenter(f, h), h.D / 2});
  for (const Zone& z : HoleZones(f, m)) addTo(p.Zones, z);
  p.Flat = flatRect(f, m);
  p.Usable = Usable(f, m);
  for (std::string& w : checkHoles(f, outline)) addTo(p.Warnings, std::move(w));
  if (p.Usable.Empty())
    addTo(p.Warnings, std::string("Keine nutzbare Fläche – Marke zu klein oder Bohrungen zu groß."));
  return p;
}

bool Landscape(const Format& f, const Rect& u) {
  if (f.Orientation == "portrait") return false;
  if (f.Orientation == "landscape") return true;
  // An explicit Orientation wins; otherwise a usable area of 30 x 20 (ratio 1.5) is landscape and
  // one of 24 x 20 (1.2) is portrait.
  return u.W() > 1.25 * u.H();
}

double codeRoom(const Rect& u, bool side, std::string_view tagID, std::string_view label, double idCap,
                double labelCap, double g1, double g2) {
  // Side by side the code square is bounded by the height and by the width left beside the wider
  // text and the gap g1; stacked, by the width and by the height left under both cap heights and
  // both gaps.
  if (side) return gmin(u.H(), u.W() - gmax(TextWidth(tagID, idCap), TextWidth(label, labelCap)) - g1);
  return gmin(u.W(), u.H() - idCap - g2 - labelCap - g1);
}

bool FitsUsable(const Plan& p, const Format& f) {
  if (sticksOut(p.Code, p.Usable) || sticksOut(p.IDBox, p.Usable) || sticksOut(p.LabelBox, p.Usable)) return false;
  // Where the points land on the tag: the laser offset only corrects the machine.
  const Rect& u = p.Usable;
  auto inside = [&](const std::optional<std::vector<Poly>>& polys) {
    if (!polys) return true;
    for (const Poly& poly : *polys)
      for (const Pt& q : poly) {
        // FrontPlan added the laser offset to these points, so it is subtracted here to test where
        // they land on the tag.
        double x = q.X - f.OffsetX, y = q.Y - f.OffsetY;
        if (!(x >= u.X0 - 0.05 && x <= u.X1 + 0.05 && y >= u.Y0 - 0.05 && y <= u.Y1 + 0.05)) return false;
      }
    return true;
  };
  return inside(p.Engrave) && inside(p.Lines);
}

Plan FrontPlan(const Format& f, std::string_view content, std::string_view tagID, std::string_view label,
               const Rules& r, double module) {
  Plan p = basePlan(f, r);
  const Rect U = p.Usable;
  const double uw = U.W(), uh = U.H();
  if (U.Empty()) return p;

  std::optional<core::Matrix> sym = core::DataMatrix(content);
  if (!sym) {
    addTo(p.Warnings, std::string(core::errTooLong));
    return p;
  }
  p.Modules = sym->N;
  // The symbol plus one quiet module on each side: N = 14 gives K = 16, so a 20 mm code has 1.25
  // mm modules.
  const double K = double(sym->N + 2);

  double idCap = f.ID.Size > 0 ? f.ID.Size : r.IDCap;
  double labelCap = f.Label.Size > 0 ? f.Label.Size : r.LabelCap;
  // The gaps scale with the cap heights but keep a floor; an empty label drops both its row and
  // its gap.
  double gapID = gmax(0.6, 0.35 * idCap);
  double gapLabel = gmax(0.5, 0.3 * labelCap);
  if (label.empty()) {
    labelCap = 0;
    gapLabel = 0;
  }
  const bool side = Landscape(f, U);
  auto room = [&](double a, double b, double g1, double g2) {
    return codeRoom(U, side, tagID, label, a, b, g1, g2);
  };
  double S = room(idCap, labelCap, gapID, gapLabel);

  // Smaller characters leave more room for the code; only when nothing is fixed by hand.
  const double minModule = gmax(r.MinModule, 0.65);
  // Shrinking is tried only when the room gives modules below minModule; k falls in steps of 0.025
  // until the module fits or k reaches about 0.6, and the ID gap then floors at 0.5 instead of
  // 0.6.
  if (f.Code.Size == 0 && f.ID.Size == 0 && f.Label.Size == 0 && module == 0 && minModule > S / K) {
    double k = 1.0;
    while (k > 0.6) {
      if (minModule > room(k * idCap, k * labelCap, k * gapID, k * gapLabel) / K) k -= 0.025;
      else break;
    }
    if (k < 0.999) {
      idCap = k * idCap;
      labelCap = k * labelCap;
      gapLabel = k * gapLabel;
      gapID = gmax(0.5, k * gapID);
      S = room(idCap, labelCap, gapID, gapLabel);
      addTo(p.Notes, fmt::format("Schrift für dieses Format verkleinert (Tag-ID {} mm), damit der Code groß genug wird.",
                                 dec(idCap)));
    }
  }

  double C = f.Code.Size > 0 ? f.Code.Size : S;
  // An explicit module wins over Code.Size, which wins over the computed room; the warning below
  // compares with r.MinModule, not the 0.65 floor.
  if (module > 0) C = K * module;
  if (C <= 0) {
    addTo(p.Warnings, std::string("Kein Platz für den Code neben ID und Label."));
    C = 0;
  }
  p.Module = C / K;
  if (p.Module > 0 && p.Module < r.MinModule - 1e-9)
    addTo(p.Warnings, fmt::format("Modulgröße {} mm liegt unter dem Mindestwert {} mm – Scannen auf Metall wird unzuverlässig.",
                                  dec(p.Module), dec(r.MinModule)));

  // A cap height squeezed to nothing or below (a code wider than the usable area leaves no
  // column for the text) stays at 0: no text rather than mirrored glyphs.
  auto fit = [&](double& cap, double room, double width, std::string_view what, std::string_view text) {
    // The cap is scaled by room/width: a text 24 mm wide in 18 mm of room at cap 3 gets cap 2.25.
    cap = cap * room / width;
    if (!(cap > 0)) cap = 0;
    addTo(p.Warnings, shrunk(what, text, cap));
  };
  double idW = TextWidth(tagID, idCap), lW = TextWidth(label, labelCap);
  Pt code, idAt, labelAt;  // code centre; pen start and baseline of both texts
  if (side) {
    double avail = uw - C - gapID;
    if (!tagID.empty() && idW > avail + 1e-6) fit(idCap, avail, idW, "Tag-ID", tagID);
    if (!label.empty() && lW > avail + 1e-6) fit(labelCap, avail, lW, "Label", label);
    idW = TextWidth(tagID, idCap);
    lW = TextWidth(label, labelCap);
    // The block of code, gap and wider text is centred horizontally; the ID and label are centred
    // vertically as a pair, with the ID baseline one cap height below the pair's top.
    double left = U.X0 + (uw - (C + gapID + gmax(idW, lW))) / 2;
    double midY = (U.Y0 + U.Y1) / 2;
    code = {left + C / 2, midY};
    double base = midY - (idCap + gapLabel + labelCap) / 2 + idCap;
    idAt = {left + C + gapID, base};
    labelAt = {left + C + gapID, base + gapLabel + labelCap};
  } else {
    if (!tagID.empty() && idW > uw + 1e-6) fit(idCap, uw, idW, "Tag-ID", tagID);
    if (!label.empty() && lW > uw + 1e-6) fit(labelCap, uw, lW, "Label", label);
    idW = TextWidth(tagID, idCap);
    lW = TextWidth(label, labelCap);
    // Code on top, then the ID gap, ID, label gap and label, centred vertically as one block; each
    // text is centred by its own width.
    double top = U.Y0 + (uh - (gapID + C + idCap + gapLabel + labelCap)) / 2;
    double midX = (U.X0 + U.X1) / 2;
    code = {midX, top + C / 2};
    double base = top + C + gapID + idCap;
    idAt = {midX - idW / 2, base};
    labelAt = {midX - lW / 2, base + gapLabel + labelCap};
  }

  // Manual corrections come after centring and the boxes follow them, so the sticks-out check
  // below sees the moved elements.
  code.X += f.Code.DX;
  code.Y += f.Code.DY;
  idAt.X += f.ID.DX;
  idAt.Y += f.ID.DY;
  labelAt.X += f.Label.DX;
  labelAt.Y += f.Label.DY;

  p.Code = {code.X - C / 2, code.Y - C / 2, code.X + C / 2, code.Y + C / 2};
  p.IDBox = {idAt.X, idAt.Y - idCap, idAt.X + idW, idAt.Y};
  if (!label.empty()) p.LabelBox = {labelAt.X, labelAt.Y - labelCap, labelAt.X + lW, labelAt.Y};

  // Each run of dark modules in a row becomes one rectangle.
  const double q = p.Module, x0 = p.Code.X0 + q, y0 = p.Code.Y0 + q;
  const int n = sym->N;
  for (int i = 0; i < n; i++) {
    for (int a = 0; a < n;) {
      if (!sym->Dark(i, a)) {
        a++;
        continue;
      }
      int b = a;
      while (b < n && sym->Dark(i, b)) b++;
      addTo(p.Engrave, rectPoly(x0 + a * q, y0 + i * q, x0 + b * q, y0 + (i + 1) * q));
      a = b;
    }
  }

  // A cap squeezed to 0 by fit draws no glyphs.
  if (idCap > 0)
    for (Poly& g : TextPolys(tagID, idAt.X, idAt.Y, idCap)) addTo(p.Engrave, std::move(g));
  if (!label.empty() && labelCap > 0)
    for (Poly& g : TextPolys(label, labelAt.X, labelAt.Y, labelCap)) addTo(p.Engrave, std::move(g));

  const std::pair<const char*, const Rect*> boxes[] = {{"Code", &p.Code}, {"Tag-ID", &p.IDBox}, {"Label", &p.LabelBox}};
  for (const auto& [name, b] : boxes) {
    if (sticksOut(*b, U))
      addTo(p.Warnings, std::string(name) + " ragt über die nutzbare Fläche hinaus (Mindestrand oder Sperrzone).");
  }

  const Rect &c = p.Code, &t = p.IDBox;
  // Strict comparisons, so a code and ID box that only touch do not count as overlapping.
  if (visible(c) && visible(t) && c.X0 < t.X1 && c.X1 > t.X0 && c.Y0 < t.Y1 && c.Y1 > t.Y0)
    addTo(p.Warnings, std::string("Code und Tag-ID überlappen."));

  // The laser's calibration offset moves what is engraved, not the boxes.
  if (f.OffsetX != 0 || f.OffsetY != 0) {
    for (auto* list : {&p.Engrave, &p.Lines}) {
      if (!*list) continue;
      for (Poly& poly : **list)
        for (Pt& pt : poly) {
          pt.X += f.OffsetX;
          pt.Y += f.OffsetY;
        }
    }
  }
  return p;
}

}  // namespace zarvek::geo
