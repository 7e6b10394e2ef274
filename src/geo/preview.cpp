/*
 * Builds SVG preview text by appending to one string, every number written by fixed3 with three
 * decimals. PreviewSVG takes its viewBox from the outline's bounds, widened to the photo
 * rectangle, plus 1 mm on each side. It then appends photo, plate, hatching, zones, engraving,
 * lines and logo box in that order; later elements are painted over earlier ones. SheetPreviewSVG
 * draws the work area first, then free slot outlines, then each placed tag shifted by its At.
 */
#include "geo/preview.h"

#include "base/gomath.h"

namespace zarvek::geo {

namespace {

// name="%.3f" with a leading blank.
void attr(std::string& b, std::string_view name, double v) {
  b += ' ';
  b += name;
  b += "=\"";
  fixed3(b, v);
  b += '"';
}

// A rectangle's x, y, width and height attributes.
void rectAttrs(std::string& b, const Rect& r) {
  attr(b, "x", r.X0);
  attr(b, "y", r.Y0);
  attr(b, "width", r.X1 - r.X0);
  attr(b, "height", r.Y1 - r.Y0);
}

// The closed outline followed by one circle per hole, all offset by at.
void plateData(std::string& b, const Plan& p, Pt at) {
  // Outline and hole circles go into one path, so the callers' evenodd fill leaves the holes
  // unpainted.
  if (p.Outline) ptsPath(b, *p.Outline, true, at.X, at.Y);
  if (p.Holes)
    for (const Zone& h : *p.Holes) circlePath(b, h.C.X + at.X, h.C.Y + at.Y, h.R);
}

void polysData(std::string& b, const std::optional<std::vector<Poly>>& polys, bool close, Pt at) {
  if (polys)
    for (const Poly& q : *polys) ptsPath(b, q, close, at.X, at.Y);
}

}  // namespace

// Two half arcs are needed because an SVG arc whose end equals its start draws nothing. For r = 2
// at (5, 5) this gives "M3.000 5.000a2.000 2.000 0 1 0 4.000 0a2.000 2.000 0 1 0 -4.000 0Z".
void circlePath(std::string& b, double x, double y, double r) {
  b += 'M';
  fixed3(b, x - r);
  b += ' ';
  fixed3(b, y);
  for (double d : {2 * r, -2 * r}) {
    b += 'a';
    fixed3(b, r);
    b += ' ';
    fixed3(b, r);
    b += " 0 1 0 ";
    fixed3(b, d);
    b += " 0";
  }
  b += 'Z';
}

std::string PreviewSVG(const Plan& p, bool zones, std::string_view photo, const Rect& photoRect) {
  // A plan without outline (the layout always makes one) is drawn around the origin.
  Rect box = p.Outline && !p.Outline->empty() ? Bounds(*p.Outline) : Rect{};
  bool withPhoto = !photo.empty();
  if (withPhoto) {
    box.X0 = base::gmin(box.X0, photoRect.X0);
    box.Y0 = base::gmin(box.Y0, photoRect.Y0);
    box.X1 = base::gmax(box.X1, photoRect.X1);
    box.Y1 = base::gmax(box.Y1, photoRect.Y1);
  }
  // One user unit maps to one millimetre because the width and height carry "mm". For an outline
  // spanning 0..30 by 0..10 the viewBox is "-1 -1 32 12" and the picture is 32 mm by 12 mm.
  double vw = box.W() + 2, vh = box.H() + 2;
  std::string b = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"";
  fixed3(b, box.X0 - 1);
  b += ' ';
  fixed3(b, box.Y0 - 1);
  b += ' ';
  fixed3(b, vw);
  b += ' ';
  fixed3(b, vh);
  b += "\" width=\"";
  fixed3(b, vw);
  b += "mm\" height=\"";
  fixed3(b, vh);
  b += "mm\">";
  if (withPhoto) {
    b += "<image href=\"" + xmlEsc(photo) + "\"";
    rectAttrs(b, photoRect);
    b += " preserveAspectRatio=\"none\" opacity=\"0.9\"/>";
  }
  // Pattern "h" is referenced by url(#h) in the zone hatching below.
  b += "<defs><pattern id=\"h\" width=\"0.8\" height=\"0.8\" patternUnits=\"userSpaceOnUse\" "
       "patternTransform=\"rotate(45)\"><line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"0.8\" stroke=\"#A3241C\" "
       "stroke-width=\"0.25\" opacity=\"0.55\"/></pattern></defs>";
  b += "<path fill=\"#C4C8CC\" fill-opacity=\"";
  // Over a photo the plate is made translucent so the photo shows through.
  b += withPhoto ? "0.55" : "1";
  b += "\" stroke=\"#6A7178\" stroke-width=\"0.2\" fill-rule=\"evenodd\" d=\"";
  plateData(b, p, {0, 0});
  b += "\"/>";
  if (zones) {
    // Outline and usable rectangle share one evenodd path, so only the area between them is
    // hatched.
    b += "<path fill=\"url(#h)\" fill-rule=\"evenodd\" d=\"";
    if (p.Outline) ptsPath(b, *p.Outline, true, 0, 0);
    const Rect& u = p.Usable;
    ptsPath(b, {{u.X0, u.Y0}, {u.X1, u.Y0}, {u.X1, u.Y1}, {u.X0, u.Y1}}, true, 0, 0);
    b += "\"/>";
    if (p.Zones)
      for (const Zone& z : *p.Zones) {
        b += "<circle";
        attr(b, "cx", z.C.X);
        attr(b, "cy", z.C.Y);
        attr(b, "r", z.R);
        b += " fill=\"none\" stroke=\"#A3241C\" stroke-width=\"0.12\" stroke-dasharray=\"0.4 0.3\"/>";
      }
    // An empty usable rectangle gets no frame.
    if (!u.Empty()) {
      b += "<rect";
      rectAttrs(b, u);
      b += " fill=\"none\" stroke=\"#E0201B\" stroke-width=\"0.2\"/>";
    }
  }
  // This flag also decides whether the logo box frame is drawn further down.
  bool engraved = p.Engrave && !p.Engrave->empty();
  if (engraved) {
    b += "<path fill=\"#2B2F33\" fill-rule=\"evenodd\" d=\"";
    polysData(b, p.Engrave, true, {0, 0});
    b += "\"/>";
  }
  if (p.Lines && !p.Lines->empty()) {
    b += "<path fill=\"none\" stroke=\"#2B2F33\" stroke-width=\"0.15\" d=\"";
    polysData(b, p.Lines, false, {0, 0});
    b += "\"/>";
  }
  // The dashed logo box appears only on a side with nothing engraved.
  if (zones && p.LogoBox.W() > 0 && !engraved) {
    b += "<rect";
    rectAttrs(b, p.LogoBox);
    b += " fill=\"none\" stroke=\"#6A7178\" stroke-width=\"0.15\" stroke-dasharray=\"0.6 0.4\"/>";
  }
  b += "</svg>";
  return b;
}

std::string SheetPreviewSVG(const Sheet& s, const std::vector<Placed>& free) {
  std::string b = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"-2 -2 ";
  fixed3(b, s.W + 4);
  b += ' ';
  fixed3(b, s.H + 4);
  b += "\"><rect x=\"0\" y=\"0\"";
  attr(b, "width", s.W);
  attr(b, "height", s.H);
  b += " fill=\"#ADB1B5\" stroke=\"#737A81\" stroke-width=\"0.5\" stroke-dasharray=\"2 1.5\"/>";
  // Free slots come before the tags so that placed tags are drawn over them.
  for (const Placed& f : free) {
    b += "<path fill=\"none\" stroke=\"#737A81\" stroke-width=\"0.35\" stroke-dasharray=\"1.2 0.8\" d=\"";
    if (f.Plan.Outline) ptsPath(b, *f.Plan.Outline, true, f.At.X, f.At.Y);
    b += "\"/>";
  }
  for (const Placed& t : s.Tags) {
    b += "<path fill=\"#C4C8CC\" stroke=\"#6A7178\" stroke-width=\"0.3\" fill-rule=\"evenodd\" d=\"";
    plateData(b, t.Plan, t.At);
    b += "\"/><path fill=\"#2B2F33\" fill-rule=\"evenodd\" d=\"";
    // Engraving is shifted by the same At as its plate, so both stay aligned.
    polysData(b, t.Plan.Engrave, true, t.At);
    b += "\"/>";
  }
  b += "</svg>";
  return b;
}

}  // namespace zarvek::geo
