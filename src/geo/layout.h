// The laid-out side of a tag (Plan) and the layout of its front: DataMatrix code, tag ID and
// label inside the usable rectangle. Layout never fails: every problem becomes a German
// warning or note inside the plan.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/geometry.h"

namespace zarvek::geo {

using Poly = std::vector<Pt>;

// One side of a tag. The lists stay absent (JSON null) until something is put into them.
struct Plan {
  std::optional<std::vector<Pt>> Outline;  // Outline(f, 0)
  std::optional<std::vector<Zone>> Holes;  // centre and radius D/2
  std::optional<std::vector<Zone>> Zones;  // keep-out zones, HoleZones with the margin
  Rect Flat;                               // flatRect with the margin
  Rect Usable;                             // Usable with the margin
  Rect Code;                               // code box: symbol plus one module of quiet zone
  double Module = 0;                       // mm; 0 without code
  int64_t Modules = 0;                     // symbol side without quiet zone
  Rect IDBox;
  Rect LabelBox;  // zero without label
  Rect LogoBox;   // back side only
  std::optional<std::vector<Poly>> Engrave;  // filled even-odd: code runs, tag ID, label
  std::optional<std::vector<Poly>> Lines;    // open strokes (back logo)
  std::optional<std::vector<std::string>> Warnings;
  std::optional<std::vector<std::string>> Notes;
  bool operator==(const Plan&) const = default;
};
template <class V> void fields(V& v, Plan& p) {
  v("outline", p.Outline);
  v("holes", p.Holes);
  v("zones", p.Zones);
  v("flat", p.Flat);
  v("usable", p.Usable);
  v("code", p.Code);
  v("module", p.Module);
  v("modules", p.Modules);
  v("id_box", p.IDBox);
  v("label_box", p.LabelBox);
  v("logo_box", p.LogoBox);
  v("engrave", p.Engrave);
  v("lines", p.Lines);
  v("warnings", p.Warnings);
  v("notes", p.Notes);
}

// Appends v to a list of a plan, making the list present.
template <class T> void addTo(std::optional<std::vector<T>>& list, T v) {
  if (!list) list.emplace();
  list->push_back(std::move(v));
}

// The part of a plan that both sides share: outline, holes, zones, flat and usable rectangle,
// hole warnings and the warning for an empty usable rectangle. Uses only r.Margin.
Plan basePlan(const Format& f, const Rules& r);

// Whether code and text sit side by side in the usable rectangle u: "portrait" never,
// "landscape" always, otherwise when u is wider than 1.25 times its height.
bool Landscape(const Format& f, const Rect& u);

// The largest code box edge that fits beside (side) or above the tag ID and label in u, with
// cap heights idCap and labelCap, gap g1 after the code and g2 before the label.
double codeRoom(const Rect& u, bool side, std::string_view tagID, std::string_view label, double idCap,
                double labelCap, double g1, double g2);

// True when the code, tag ID and label boxes of p, and every point it engraves as drawn (glyphs
// reach past their boxes: a comma below the baseline), lie inside its usable rectangle, to
// within the 0.05 mm that the layout's own area check allows. f is the format p was laid out
// for, whose laser offset moved the engraved points.
bool FitsUsable(const Plan& p, const Format& f);

// The front of a tag: the DataMatrix of content, the tag ID and the label (empty for none).
// r.MinModule is the minimum module in force; module > 0 forces the code to that module size
// (test patterns). Never fails.
Plan FrontPlan(const Format& f, std::string_view content, std::string_view tagID, std::string_view label,
               const Rules& r, double module);

}  // namespace zarvek::geo
