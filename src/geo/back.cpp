/*
 * Builds the back of a tag from the mirrored format's base plan. When a logo is wanted and given,
 * it is fitted into a target box by one uniform scale about the box centre. NoteRefusedLogo adds
 * the reason when a logo was not used.
 */
#include "geo/back.h"

#include "base/gomath.h"

namespace zarvek::geo {

Plan BackPlan(const Logo* logo, const Rules& r, const Format& f) {
  Plan p = basePlan(Mirrored(f), r);
  if (!f.BackLogo || logo == nullptr) return p;

  Rect t = p.Usable;
  if (f.LogoZone && f.LogoZone->W() > 0.01 && f.LogoZone->H() > 0.01) t = *f.LogoZone;
  p.LogoBox = t;
  // LogoBox is set to the target before these early returns, so a degenerate logo still reports
  // the box it was meant for.
  if (t.Empty()) return p;
  Rect b = Bounds(*logo);
  if (b.W() <= 0.01 || b.H() <= 0.01) return p;

  // The smaller ratio keeps the aspect: a 20×10 logo in a 30×30 box scales by 1.5 to 30×15.
  double s = base::gmin(t.W() / b.W(), t.H() / b.H());
  Pt bc = b.Center(), tc = t.Center();
  // The front's calibration offset, seen from the back.
  double dx = -f.OffsetX, dy = f.OffsetY;
  auto place = [&](const std::vector<Pt>& src) {
    Poly out;
    out.reserve(src.size());
    for (Pt q : src) out.push_back({(q.X - bc.X) * s + tc.X + dx, (q.Y - bc.Y) * s + tc.Y + dy});
    return out;
  };
  for (const auto& poly : logo->Fills) addTo(p.Engrave, place(poly));
  for (const auto& line : logo->Lines) addTo(p.Lines, place(line));
  double w = b.W() * s, h = b.H() * s;
  p.LogoBox = {tc.X - w / 2, tc.Y - h / 2, tc.X + w / 2, tc.Y + h / 2};
  return p;
}

void NoteRefusedLogo(Plan& p, const Format& f, std::string_view reason) {
  if (!f.BackLogo || reason.empty()) return;
  addTo(p.Notes, "Logo nicht verwendet: " + std::string(reason));
}

}  // namespace zarvek::geo
