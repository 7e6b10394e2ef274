/*
 * Turns a Sheet of placed tag plans into text for two outputs: a layered SVG document and an ASCII
 * DXF file. Both writers walk the placed tags in order and add each tag's offset to every point of
 * its engrave polygons, lines, outline and holes, then draw the sheet's marks as two 4 mm strokes.
 * SVG keeps the sheet's y-down coordinates; DXF flips every y as H minus y. The contour flag adds
 * the outline and hole layers and the marks. Single builds a one-tag sheet with a 2 mm margin.
 */
#include "geo/sheet.h"

#include "base/numfmt.h"
#include "base/utf8.h"

namespace zarvek::geo {

namespace {

const std::vector<Poly> noPolys;
const std::vector<Zone> noZones;
const std::vector<Pt> noPts;

// A plan member that is absent reads as a shared empty vector, so callers loop over it without a
// null check; the reference stays valid for the whole program.
const std::vector<Poly>& engraveOf(const Plan& p) { return p.Engrave ? *p.Engrave : noPolys; }
const std::vector<Poly>& linesOf(const Plan& p) { return p.Lines ? *p.Lines : noPolys; }
const std::vector<Zone>& holesOf(const Plan& p) { return p.Holes ? *p.Holes : noZones; }
const std::vector<Pt>& outlineOf(const Plan& p) { return p.Outline ? *p.Outline : noPts; }

// One DXF group: the code line and the value line.
void group(std::string& b, int code, std::string_view value) {
  // Each DXF group is two lines: the integer code, then the value, each ending in a line feed.
  b += base::FormatInt(code);
  b += '\n';
  b += value;
  b += '\n';
}

// Every DXF coordinate is written with four decimals.
void real(std::string& b, int code, double v) { group(b, code, base::FormatFixed(v, 4)); }

// A polyline on layer l; every point offset by at and turned over to y up.
void polyline(std::string& b, std::string_view l, const std::vector<Pt>& pts, bool closed, Pt at, double h) {
  // The header carries a zero base point; the real positions are in the VERTEX records that
  // follow, and SEQEND ends the sequence.
  group(b, 0, "POLYLINE");
  group(b, 8, l);
  group(b, 66, "1");
  real(b, 10, 0);
  real(b, 20, 0);
  real(b, 30, 0);
  group(b, 70, closed ? "1" : "0");
  for (const Pt& p : pts) {
    group(b, 0, "VERTEX");
    group(b, 8, l);
    real(b, 10, p.X + at.X);
    // Example: with h = 100, p.Y = 10 and at.Y = 5, the vertex is written at y = 85.
    real(b, 20, h - (p.Y + at.Y));
    real(b, 30, 0);
  }
  group(b, 0, "SEQEND");
  group(b, 8, l);
}

// The start tag of an SVG layer.
void layer(std::string& b, std::string_view id, std::string_view paint) {
  // The id is written as both the element id and the layer label; paint is inserted without
  // escaping, and every caller passes a fixed attribute literal.
  b += "<g id=\"";
  b += id;
  b += "\" inkscape:groupmode=\"layer\" inkscape:label=\"";
  b += id;
  b += "\" ";
  b += paint;
  b += ">\n";
}

// XML 1.0 allows tab, line feed, carriage return and U+0020 upwards, except the surrogates
// and U+FFFE, U+FFFF.
bool xmlChar(char32_t r) {
  // Below U+0020 only the three whitespace controls are allowed.
  if (r < 0x20) return r == '\t' || r == '\n' || r == '\r';
  return !(r >= 0xD800 && r <= 0xDFFF) && r != 0xFFFE && r != 0xFFFF && r <= 0x10FFFF;
}

}  // namespace

void fixed3(std::string& b, double v) { b += base::FormatFixed(v, 3); }

// Example: pts (0,0), (1,2) with dx = 1, dy = 0 and close set give "M1.000 0.000L2.000 2.000Z".
// Empty pts add nothing, or just "Z" when close is set.
void ptsPath(std::string& b, const std::vector<Pt>& pts, bool close, double dx, double dy) {
  for (size_t i = 0; i < pts.size(); i++) {
    b += i == 0 ? 'M' : 'L';
    fixed3(b, pts[i].X + dx);
    b += ' ';
    fixed3(b, pts[i].Y + dy);
  }
  if (close) b += 'Z';
}

std::string xmlEsc(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    auto [r, n] = base::DecodeRune(t, i);
    // A one-byte kRuneError marks an undecodable byte. A U+FFFD that is really encoded in the text
    // takes three bytes and is copied unchanged.
    if (r == base::kRuneError && n == 1) {
      base::AppendRune(out, base::kRuneError);  // an invalid byte
    } else if (!xmlChar(r)) {
      base::AppendRune(out, base::kRuneError);
    } else if (r == '&') {
      out += "&amp;";
    } else if (r == '<') {
      out += "&lt;";
    } else if (r == '>') {
      out += "&gt;";
    } else if (r == '"') {
      // The apostrophe is not escaped, so the result is meant for text and double-quoted
      // attributes.
      out += "&quot;";
    } else {
      // Every other allowed character is copied as its original bytes.
      out.append(t.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string SVG(const Sheet& s, bool contour) {
  std::string b;
  b += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  b += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:inkscape=\"http://www.inkscape.org/namespaces/inkscape\" width=\"";
  // Width and height are given in mm, and the viewBox uses the same numbers, so one user unit is
  // one millimetre.
  b += fmtMM(s.W) + "mm\" height=\"" + fmtMM(s.H) + "mm\" viewBox=\"0 0 " + fmtMM(s.W) + " " + fmtMM(s.H) + "\">\n";
  b += "<title>" + xmlEsc(s.Title) + "</title>\n";

  layer(b, "Gravur", "fill=\"#000000\" fill-rule=\"evenodd\" stroke=\"none\"");
  for (const Placed& t : s.Tags) {
    const auto& engrave = engraveOf(t.Plan);
    // All engrave polygons of a tag go into a single path, so under the even-odd rule a polygon
    // lying inside another cuts a hole in it.
    if (!engrave.empty()) {
      b += "<path d=\"";
      for (const Poly& p : engrave) ptsPath(b, p, true, t.At.X, t.At.Y);
      b += "\"/>\n";
    }
    const auto& lines = linesOf(t.Plan);
    if (!lines.empty()) {
      b += "<path fill=\"none\" stroke=\"#000000\" stroke-width=\"0.1\" d=\"";
      for (const Poly& p : lines) ptsPath(b, p, false, t.At.X, t.At.Y);
      b += "\"/>\n";
    }
  }
  b += "</g>\n";

  if (contour) {
    layer(b, "Referenzkontur", "fill=\"none\" stroke=\"#0000FF\" stroke-width=\"0.05\"");
    for (const Placed& t : s.Tags) {
      b += "<path d=\"";
      // Each tag gets a path here even when its outline is empty; that path's d attribute is then
      // empty.
      ptsPath(b, outlineOf(t.Plan), true, t.At.X, t.At.Y);
      b += "\"/>\n";
    }
    b += "</g>\n";
    layer(b, "Bohrungen", "fill=\"none\" stroke=\"#FF0000\" stroke-width=\"0.05\"");
    for (const Placed& t : s.Tags)
      for (const Zone& h : holesOf(t.Plan)) {
        b += "<circle cx=\"";
        fixed3(b, h.C.X + t.At.X);
        b += "\" cy=\"";
        fixed3(b, h.C.Y + t.At.Y);
        b += "\" r=\"";
        fixed3(b, h.R);
        b += "\"/>\n";
      }
    // Marks are not tied to any tag and use sheet coordinates; they share the hole layer, which is
    // closed just below.
    for (const Pt& m : s.Marks) {
      b += "<path d=\"";
      ptsPath(b, {{m.X - 2, m.Y}, {m.X + 2, m.Y}}, false, 0, 0);
      ptsPath(b, {{m.X, m.Y - 2}, {m.X, m.Y + 2}}, false, 0, 0);
      b += "\"/>\n";
    }
    b += "</g>\n";
  }
  b += "</svg>\n";
  return b;
}

std::string DXF(const Sheet& s, bool contour) {
  std::string b;
  group(b, 0, "SECTION");
  group(b, 2, "HEADER");
  group(b, 9, "$ACADVER");
  // The header's extents span the whole sheet from (0,0) to (W,H).
  group(b, 1, "AC1009");
  group(b, 9, "$INSUNITS");
  group(b, 70, "4");
  group(b, 9, "$EXTMIN");
  real(b, 10, 0);
  real(b, 20, 0);
  group(b, 9, "$EXTMAX");
  real(b, 10, s.W);
  real(b, 20, s.H);
  group(b, 0, "ENDSEC");

  group(b, 0, "SECTION");
  group(b, 2, "TABLES");
  group(b, 0, "TABLE");
  group(b, 2, "LAYER");
  // This is the layer count, and it matches the three entries that follow.
  group(b, 70, "3");
  const std::pair<const char*, const char*> layers[] = {{"GRAVUR", "7"}, {"KONTUR", "5"}, {"BOHRUNG", "1"}};
  for (const auto& [name, colour] : layers) {
    group(b, 0, "LAYER");
    group(b, 2, name);
    group(b, 70, "0");
    group(b, 62, colour);
    group(b, 6, "CONTINUOUS");
  }
  group(b, 0, "ENDTAB");
  group(b, 0, "ENDSEC");

  group(b, 0, "SECTION");
  group(b, 2, "ENTITIES");
  for (const Placed& t : s.Tags) {
    for (const Poly& p : engraveOf(t.Plan)) polyline(b, "GRAVUR", p, true, t.At, s.H);
    for (const Poly& p : linesOf(t.Plan)) polyline(b, "GRAVUR", p, false, t.At, s.H);
    // Without contour, each tag adds only its engraving and skips its outline and holes.
    if (!contour) continue;
    polyline(b, "KONTUR", outlineOf(t.Plan), true, t.At, s.H);
    for (const Zone& h : holesOf(t.Plan)) {
      group(b, 0, "CIRCLE");
      group(b, 8, "BOHRUNG");
      real(b, 10, h.C.X + t.At.X);
      // Circle centres get the same y flip as polyline vertices.
      real(b, 20, s.H - (h.C.Y + t.At.Y));
      real(b, 30, 0);
      real(b, 40, h.R);
    }
  }
  if (contour) {
    for (const Pt& m : s.Marks) {
      // The zero offset leaves each mark in sheet coordinates; polyline still flips the y.
      polyline(b, "BOHRUNG", {{m.X - 2, m.Y}, {m.X + 2, m.Y}}, false, {0, 0}, s.H);
      polyline(b, "BOHRUNG", {{m.X, m.Y - 2}, {m.X, m.Y + 2}}, false, {0, 0}, s.H);
    }
  }
  group(b, 0, "ENDSEC");
  group(b, 0, "EOF");
  return b;
}

Sheet Single(const Plan& p, std::string_view title) {
  const auto& outline = outlineOf(p);
  // A plan without an outline (never made by the layout) gets an empty 4 x 4 mm sheet.
  Rect box = outline.empty() ? Rect{} : Bounds(outline);
  Sheet s;
  // Example: an outline bounded by (10,5)–(60,25) gives a 54 × 24 mm sheet. The tag is placed at
  // (-8,-3), so the box starts at (2,2).
  s.W = box.W() + 4;
  s.H = box.H() + 4;
  s.Tags.push_back(Placed{p, {2 - box.X0, 2 - box.Y0}, ""});
  s.Title = std::string(title);
  return s;
}

}  // namespace zarvek::geo
