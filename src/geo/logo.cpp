#include "geo/logo.h"

#include <fmt/format.h>

#include <cmath>

#include "base/gomath.h"
#include "base/utf8.h"
#include "base/xml.h"
#include "geo/svgpath.h"

namespace zarvek::geo {

using base::gmax;
using base::gmin;

namespace {

constexpr double kPi = 3.14159265358979323846;

using Attrs = std::map<std::string, std::string, std::less<>>;

// One entry of the element stack: what an element passes on to its children. Fill and stroke
// are kept as what they decide, not as their text: copying a long inherited value into every
// descendant would let a crafted file take quadratic time.
struct frame {
  mat m;
  bool filled = true;    // the fill is not "none", "transparent", "white" or "#fff…"
  bool stroked = false;  // the stroke is not "none"
  bool hidden = false;
};

// Elements whose content is never drawn.
bool skipped(std::string_view n) {
  return n == "defs" || n == "clipPath" || n == "mask" || n == "symbol" || n == "title" ||
         n == "metadata" || n == "style";
}

// The name without its namespace prefix ("svg:path" -> "path").
std::string_view localName(std::string_view name) {
  size_t c = name.find(':');
  if (c != std::string_view::npos && c > 0 && c + 1 < name.size()) return name.substr(c + 1);
  return name;
}

double num(const Attrs& a, std::string_view key) {
  auto it = a.find(key);
  return it == a.end() ? 0 : numAttr(it->second);
}

std::string_view text(const Attrs& a, std::string_view key) {
  auto it = a.find(key);
  return it == a.end() ? std::string_view() : std::string_view(it->second);
}

bool filled(std::string_view fill) {
  if (fill == "none" || fill == "transparent" || fill == "white") return false;
  // Lowered, the value begins with "#fff" exactly when its first four bytes fold to it.
  return !base::EqualFold(fill.substr(0, 4), "#fff");
}

// The reader's state while it walks the document.
struct reader {
  std::vector<frame> stack;
  int skip = 0;
  PointBudget budget{kMaxLogoPoints};
  Logo logo;

  // The point lists of one drawing element in its own coordinates, and whether the element is
  // a closed shape.
  struct shape {
    std::vector<std::vector<Pt>> lists;
    bool closed = false;
    bool path = false;
  };

  shape shapeOf(std::string_view name, const Attrs& a) {
    shape s;
    if (name == "line") {
      if (budget.take(2))
        s.lists.push_back({{num(a, "x1"), num(a, "y1")}, {num(a, "x2"), num(a, "y2")}});
    } else if (name == "path") {
      s.lists = parsePath(text(a, "d"), budget);
      s.closed = s.path = true;
    } else if (name == "rect") {
      double w = num(a, "width"), h = num(a, "height");
      s.closed = true;
      if (!(w > 0 && h > 0)) return s;
      Format f;
      f.Shape = "rect";
      f.W = w;
      f.H = h;
      f.Radius = gmin(gmax(num(a, "rx"), num(a, "ry")), gmin(w, h) / 2);
      std::vector<Pt> pts = Outline(f, 0);
      double dx = num(a, "x") + w / 2, dy = num(a, "y") + h / 2;
      for (Pt& p : pts) p = {p.X + dx, p.Y + dy};
      if (budget.take(pts.size())) s.lists.push_back(std::move(pts));
    } else if (name == "circle") {
      double r = num(a, "r");
      s.closed = true;
      if (!(r > 0)) return s;
      std::vector<Pt> pts = arcPts(num(a, "cx"), num(a, "cy"), r, 0, 2 * kPi);
      if (budget.take(pts.size())) s.lists.push_back(std::move(pts));
    } else if (name == "ellipse") {
      double cx = num(a, "cx"), cy = num(a, "cy"), rx = num(a, "rx"), ry = num(a, "ry");
      s.closed = true;
      if (!(rx > 0 && ry > 0) || !budget.take(96)) return s;
      std::vector<Pt> pts;
      pts.reserve(96);
      for (int k = 0; k < 96; k++) {
        double t = double(k) * 2 * kPi / 96;
        pts.push_back({cx + rx * std::cos(t), cy + ry * std::sin(t)});
      }
      s.lists.push_back(std::move(pts));
    } else if (name == "polygon" || name == "polyline") {
      s.closed = name == "polygon";
      // One number more than the budget allows is enough to notice that it is spent.
      size_t room = budget.left > SIZE_MAX / 2 - 2 ? SIZE_MAX : 2 * budget.left + 2;
      std::vector<double> v = nums(text(a, "points"), room);
      if (!budget.take(v.size() / 2)) return s;
      std::vector<Pt> pts;
      pts.reserve(v.size() / 2);
      for (size_t i = 0; i + 1 < v.size(); i += 2) pts.push_back({v[i], v[i + 1]});
      s.lists.push_back(std::move(pts));
    }
    return s;
  }

  void draw(std::string_view name, const Attrs& a, const frame& fr) {
    shape s = shapeOf(name, a);
    for (auto& pts : s.lists) {
      // Points pushed out of float range by a transform are dropped, not drawn at infinity.
      std::vector<Pt> mapped;
      mapped.reserve(pts.size());
      for (Pt p : pts) {
        Pt q = apply(fr.m, p);
        if (std::isfinite(q.X) && std::isfinite(q.Y)) mapped.push_back(q);
      }
      if (mapped.size() < 2) continue;
      if (fr.filled && s.closed && mapped.size() > 2) {
        logo.Fills.push_back(std::move(mapped));
        continue;
      }
      if (!fr.stroked) continue;
      // A closed shape that is only stroked must end where it began, or it is cut open.
      if (s.closed && !s.path) {
        Pt first = mapped.front(), &last = mapped.back();
        if (std::fabs(last.X - first.X) <= 1e-9 && std::fabs(last.Y - first.Y) <= 1e-9) last = first;
        else mapped.push_back(first);
      }
      logo.Lines.push_back(std::move(mapped));
    }
  }

  // A start element and its attributes by local name (a later one replaces an earlier one).
  void enter(const base::XmlToken& t) {
    std::string_view name = localName(t.name);
    Attrs a;
    for (const base::XmlAttr& at : t.attrs) a.insert_or_assign(std::string(localName(at.name)), at.value);
    frame fr = stack.back();
    fr.m = mul(fr.m, parseTransform(text(a, "transform")));
    if (std::string f = styleProp(a, "fill"); !f.empty()) fr.filled = filled(f);
    if (std::string s = styleProp(a, "stroke"); !s.empty()) fr.stroked = s != "none";
    if (styleProp(a, "display") == "none" || styleProp(a, "visibility") == "hidden") fr.hidden = true;
    if (skipped(name)) skip++;
    stack.push_back(fr);
    if (skip < 1 && !fr.hidden && !budget.spent) draw(name, a, stack.back());
  }

  void leave(const base::XmlToken& t) {
    if (skipped(localName(t.name))) skip--;
    if (stack.size() > 1) stack.pop_back();
  }
};

}  // namespace

Rect Bounds(const Logo& l) {
  std::vector<Pt> all;
  for (const auto& p : l.Fills) all.insert(all.end(), p.begin(), p.end());
  for (const auto& p : l.Lines) all.insert(all.end(), p.begin(), p.end());
  if (all.empty()) return {};
  return Bounds(all);
}

std::string styleProp(const Attrs& attrs, std::string_view name) {
  auto st = attrs.find("style");
  if (st != attrs.end()) {
    std::string_view s = st->second;
    while (true) {
      size_t semi = s.find(';');
      std::string_view decl = s.substr(0, semi);
      size_t colon = decl.find(':');
      if (colon != std::string_view::npos && base::TrimSpace(decl.substr(0, colon)) == name)
        return std::string(base::TrimSpace(decl.substr(colon + 1)));
      if (semi == std::string_view::npos) break;
      s.remove_prefix(semi + 1);
    }
  }
  auto it = attrs.find(name);
  return it == attrs.end() ? std::string() : it->second;
}

double numAttr(std::string_view t) {
  t = base::TrimSpace(t);
  if (t.size() >= 2 && t.substr(t.size() - 2) == "px") t.remove_suffix(2);
  return parseFloat(t);
}

LogoResult ParseLogo(std::string_view svg) {
  LogoResult out;
  if (svg.size() > kMaxLogoBytes) {
    out.err = fmt::format("Die SVG-Datei ist zu groß (höchstens {} MB).", kMaxLogoBytes >> 20);
    return out;
  }
  reader rd;
  rd.stack.push_back(frame{mat{}, true, false, false});  // fill "black", stroke "none"
  // The whole document is read even once the point budget is spent, so that a malformed one
  // is reported as such.
  base::XmlReader xr(svg, kMaxLogoDepth);
  base::XmlToken t;
  while (base::NextXml(xr, t)) {
    if (t.kind == base::XmlKind::Start) rd.enter(t);
    else if (t.kind == base::XmlKind::End) rd.leave(t);
  }
  if (!xr.err.empty()) {
    out.err = std::string(errLogoUnreadable) + xr.err;
    return out;
  }
  if (rd.budget.spent) {
    out.err = fmt::format("Die SVG-Datei enthält zu viele Punkte (höchstens {}).", kMaxLogoPoints);
    return out;
  }
  if (rd.logo.Fills.empty() && rd.logo.Lines.empty()) {
    out.err = std::string(errLogoNoShapes);
    return out;
  }
  if (Rect b = Bounds(rd.logo); !(std::fabs(b.X0) <= kMaxLogoCoord && std::fabs(b.X1) <= kMaxLogoCoord &&
                                  std::fabs(b.Y0) <= kMaxLogoCoord && std::fabs(b.Y1) <= kMaxLogoCoord)) {
    out.err = "Die SVG-Datei enthält Koordinaten außerhalb von ±1.000.000 – bitte die Zeichnung kleiner anlegen.";
    return out;
  }
  out.logo = std::move(rd.logo);
  return out;
}

}  // namespace zarvek::geo
