/*
 * Parses SVG path data, number lists, numbers and transform attributes into polylines and 2D
 * affine matrices. numberAt defines the number grammar that PathScan, nums and parseFloat share.
 * PathScan steps through the path data, and parsePath turns each command into points. Cubic curves
 * become 10 samples, quadratic curves 8, and arcs up to 48, one step per π/24 of sweep. Every
 * point is charged to a PointBudget. The mat values map a point as x' = a·x + c·y + e, y' = b·x +
 * d·y + f, and mul composes two of them so that the right-hand one applies first.
 */
#include "geo/svgpath.h"

#include <charconv>
#include <cmath>

#include "base/gomath.h"

namespace zarvek::geo {

namespace {

constexpr double kPi = 3.14159265358979323846;
// π/24: the angular step of flattened arcs.
constexpr double kArcStep = 0.13089969389957473;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isCmd(char c) {
  switch (c) {
    case 'M': case 'm': case 'L': case 'l': case 'H': case 'h': case 'V': case 'v':
    case 'C': case 'c': case 'S': case 's': case 'Q': case 'q': case 'T': case 't':
    case 'A': case 'a': case 'Z': case 'z':
      return true;
    default:
      return false;
  }
}

// Length of the number that starts at s[i]: [-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?; 0 when none
// starts there.
size_t numberAt(std::string_view s, size_t i) {
  // Example: "-.5e3x" matches 5 characters; in "1e" and "1e+" the exponent has no digits, so only
  // "1" matches; "1." matches 2.
  size_t n = s.size(), k = i;
  if (k < n && (s[k] == '+' || s[k] == '-')) k++;
  if (k < n && isDigit(s[k])) {
    while (k < n && isDigit(s[k])) k++;
    if (k < n && s[k] == '.') {
      k++;
      while (k < n && isDigit(s[k])) k++;
    }
  } else if (k + 1 < n && s[k] == '.' && isDigit(s[k + 1])) {
    k += 2;
    while (k < n && isDigit(s[k])) k++;
  } else {
    return 0;
  }
  if (k < n && (s[k] == 'e' || s[k] == 'E')) {
    size_t e = k + 1;
    if (e < n && (s[e] == '+' || s[e] == '-')) e++;
    if (e < n && isDigit(s[e])) {
      while (e < n && isDigit(s[e])) e++;
      k = e;
    }
  }
  return k - i;
}

// The value of a matched number; 0 when it lies outside the float range.
double numberValue(std::string_view t) {
  // std::from_chars rejects a leading '+', so it is stripped first. An out-of-range text makes
  // from_chars report an error, and the value reads as 0.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || !std::isfinite(v)) return 0;
  return v;
}

bool isSpaceRE(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The current position of a path-data scan: tokens are command letters and numbers, anything
// else between them is skipped.
struct PathScan {
  std::string_view s;
  size_t i = 0;

  // Moves to the start of the next token; false at the end of the text.
  bool skip() {
    while (i < s.size()) {
      // Every character that is neither a command letter nor the start of a number counts as a
      // separator, including commas and stray letters.
      if (isCmd(s[i]) || numberAt(s, i) > 0) return true;
      i++;
    }
    return false;
  }
  // The next token read as an argument: a number gives its value, anything else (a command
  // letter) is consumed and reads as 0, the end of the text reads as 0.
  double arg() {
    if (!skip()) return 0;
    size_t len = numberAt(s, i);
    if (len == 0) {
      i++;
      return 0;
    }
    double v = numberValue(s.substr(i, len));
    i += len;
    return v;
  }
  // An arc flag: a single "0" or "1" character, so that flags written without separators
  // ("0110 10") read one by one; any other token is read as an argument.
  bool flag() {
    if (!skip()) return false;
    // One character is consumed and the rest of a run such as "10" stays for the next read.
    if (s[i] == '0' || s[i] == '1') return s[i++] == '1';
    return arg() != 0;
  }
};

Pt cubicAt(Pt p0, Pt p1, Pt p2, Pt p3, double t) {
  double u = 1 - t;
  double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
  return {a * p0.X + b * p1.X + c * p2.X + d * p3.X, a * p0.Y + b * p1.Y + c * p2.Y + d * p3.Y};
}

Pt quadAt(Pt p0, Pt p1, Pt p2, double t) {
  double u = 1 - t;
  double a = u * u, b = 2 * u * t, c = t * t;
  return {a * p0.X + b * p1.X + c * p2.X, a * p0.Y + b * p1.Y + c * p2.Y};
}

}  // namespace

mat mul(const mat& l, const mat& r) {
  // The result is l·r: applying it equals applying r first and then l.
  return {l.a * r.a + l.c * r.b,       l.b * r.a + l.d * r.b,      l.a * r.c + l.c * r.d,
          l.b * r.c + l.d * r.d,       l.a * r.e + l.c * r.f + l.e, l.b * r.e + l.d * r.f + l.f};
}

Pt apply(const mat& m, Pt p) { return {m.a * p.X + m.c * p.Y + m.e, m.b * p.X + m.d * p.Y + m.f}; }

std::vector<double> nums(std::string_view s, size_t max) {
  std::vector<double> out;
  // The scan stops once max values are read; characters that start no number are skipped one at a
  // time.
  for (size_t i = 0; i < s.size() && out.size() < max;) {
    size_t len = numberAt(s, i);
    if (len == 0) {
      i++;
      continue;
    }
    out.push_back(numberValue(s.substr(i, len)));
    i += len;
  }
  return out;
}

double parseFloat(std::string_view s) {
  // A text that is one whole decimal number is read directly. Anything else has to be a
  // hexadecimal float, or it reads as 0.
  if (!s.empty() && numberAt(s, 0) == s.size()) return numberValue(s);
  // Hexadecimal: [+-]0x mantissa p exponent, the exponent being required.
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.size() < 3 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return 0;
  s.remove_prefix(2);
  // std::from_chars in hex format takes no "0x" prefix, and it would accept a second sign, so the
  // prefix is removed and a sign after it is refused. Example: "-0x1.8p1" reads as -3.
  if (s.find_first_of("pP") == std::string_view::npos || s[0] == '+' || s[0] == '-') return 0;
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::hex);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return 0;
  return neg ? -v : v;
}

mat parseTransform(std::string_view s) {
  static constexpr std::string_view names[] = {"matrix", "translate", "scale",
                                                "rotate", "skewX",     "skewY"};
  mat m;
  for (size_t i = 0; i < s.size();) {
    std::string_view name;
    size_t open = 0;
    for (std::string_view n : names) {
      // Only the first name that is a prefix at i is tried. If no '(' follows it, the scan moves
      // one character on.
      if (s.substr(i, n.size()) != n) continue;
      size_t j = i + n.size();
      while (j < s.size() && isSpaceRE(s[j])) j++;
      if (j < s.size() && s[j] == '(') {
        name = n;
        open = j;
      }
      break;
    }
    if (name.empty()) {
      i++;
      continue;
    }
    size_t close = s.find(')', open + 1);
    if (close == std::string_view::npos) break;  // no later function can be complete either
    std::vector<double> v = nums(s.substr(open + 1, close - open - 1));
    i = close + 1;
    mat t;
    if (name == "matrix") {
      // A function with too few arguments is skipped, but i has already moved past its ')'.
      if (v.size() < 6) continue;
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate") {
      if (v.empty()) continue;
      t = {1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0};
    } else if (name == "scale") {
      if (v.empty()) continue;
      t = {v[0], 0, 0, v.size() > 1 ? v[1] : v[0], 0, 0};
    } else if (name == "rotate") {
      if (v.empty()) continue;
      double a = v[0] * kPi / 180;
      t = {std::cos(a), std::sin(a), -std::sin(a), std::cos(a), 0, 0};
      if (v.size() >= 3)
        t = mul(mul(mat{1, 0, 0, 1, v[1], v[2]}, t), mat{1, 0, 0, 1, -v[1], -v[2]});
    } else if (name == "skewX") {
      if (v.empty()) continue;
      t = {1, 0, std::tan(v[0] * kPi / 180), 1, 0, 0};
    } else {
      if (v.empty()) continue;
      t = {1, std::tan(v[0] * kPi / 180), 0, 1, 0, 0};
    }
    // Multiplying on the right means that functions further right in the list act on the point
    // first, which is the SVG order.
    m = mul(m, t);
  }
  return m;
}

std::vector<Pt> arcSVG(bool large, bool sweep, double x0, double y0, double x1, double y1,
                       double rx, double ry, double rot) {
  // A zero radius makes the arc a straight line to its end point; equal end points add no points
  // at all.
  if (rx == 0 || ry == 0) return {{x1, y1}};
  if (x0 == x1 && y0 == y1) return {};
  double phi = rot * kPi / 180;
  double cp = std::cos(phi), sp = std::sin(phi);
  double dx = (x0 - x1) / 2, dy = (y0 - y1) / 2;
  double x1p = cp * dx + sp * dy, y1p = -sp * dx + cp * dy;
  rx = std::fabs(rx);
  ry = std::fabs(ry);
  double lambda = x1p * x1p / (rx * rx) + y1p * y1p / (ry * ry);
  // Radii too small to reach between the end points are scaled up by √lambda, so the ellipse
  // passes exactly through both.
  if (lambda > 1) {
    rx *= std::sqrt(lambda);
    ry *= std::sqrt(lambda);
  }
  double rx2 = rx * rx, ry2 = ry * ry;
  double num = rx2 * ry2 - rx2 * y1p * y1p - ry2 * x1p * x1p;
  double den = rx2 * y1p * y1p + ry2 * x1p * x1p;
  double s = std::sqrt(base::gmax(0, num / den));
  // When large equals sweep, the other of the two possible centres is taken.
  if (large == sweep) s = -s;
  double cxp = s * rx * y1p / ry, cyp = -s * ry * x1p / rx;
  double cx = cp * cxp - sp * cyp + (x0 + x1) / 2;
  double cy = sp * cxp + cp * cyp + (y0 + y1) / 2;
  double ux = (x1p - cxp) / rx, uy = (y1p - cyp) / ry;
  double vx = (-x1p - cxp) / rx, vy = (-y1p - cyp) / ry;
  double theta1 = std::atan2(uy, ux);
  double dtheta = std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
  // Sweep 0 forces a negative angle and sweep 1 a positive one, so the arc runs the right way
  // round.
  if (!sweep && dtheta > 0) dtheta -= 2 * kPi;
  if (sweep && dtheta < 0) dtheta += 2 * kPi;
  // |dtheta| is at most 2π, so at most 48 steps; a NaN (radii overflowing) gives 2.
  int64_t n = base::toIntOr(std::ceil(std::fabs(dtheta) / kArcStep), 0, 48, 2);
  if (n < 2) n = 2;
  std::vector<Pt> pts;
  pts.reserve(size_t(n));
  // j starts at 1, so the start point is left out and the last point is the end point. Example: a
  // half circle with dtheta = π gives 24 points.
  for (int64_t j = 1; j <= n; j++) {
    double t = theta1 + dtheta * double(j) / double(n);
    double ct = std::cos(t), st = std::sin(t);
    pts.push_back({cx + rx * ct * cp - ry * st * sp, cy + rx * ct * sp + ry * st * cp});
  }
  return pts;
}

std::vector<std::vector<Pt>> parsePath(std::string_view d, PointBudget& budget) {
  std::vector<std::vector<Pt>> out;
  std::vector<Pt> sub;
  Pt cur, start, ctl;
  char cmd = 0, prev = 0;
  PathScan sc{d};
  auto add = [&](Pt p) {
    if (!budget.take(1)) return false;
    sub.push_back(p);
    return true;
  };
  while (sc.skip()) {
    char c = d[sc.i];
    if (isCmd(c)) {
      sc.i++;
      cmd = c;
    } else {
      // A number repeats the previous command; it is that command's first argument.
      if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
        sc.i += numberAt(d, sc.i);
        continue;
      }
      if (cmd == 'M') cmd = 'L';
      if (cmd == 'm') cmd = 'l';
    }
    bool rel = cmd >= 'a' && cmd <= 'z';
    // Relative offsets come from the current point as it stands before this command.
    double ox = rel ? cur.X : 0, oy = rel ? cur.Y : 0;
    switch (cmd) {
      case 'M': case 'm': {
        double x = sc.arg() + ox;
        double y = sc.arg() + oy;
        // A subpath of one point, such as a lone moveto, is dropped.
        if (sub.size() > 1) out.push_back(std::move(sub));
        sub.clear();
        cur = start = {x, y};
        // When the budget runs out, the subpaths finished so far are returned and the one in
        // progress is discarded.
        if (!add(cur)) return out;
        break;
      }
      case 'L': case 'l': {
        double x = sc.arg() + ox;
        double y = sc.arg() + oy;
        cur = {x, y};
        if (!add(cur)) return out;
        break;
      }
      case 'H': case 'h':
        cur = {sc.arg() + ox, cur.Y};
        if (!add(cur)) return out;
        break;
      case 'V': case 'v':
        cur = {cur.X, sc.arg() + oy};
        if (!add(cur)) return out;
        break;
      case 'C': case 'c': case 'S': case 's': {
        Pt c1 = cur;
        if (cmd == 'C' || cmd == 'c') {
          double x1 = sc.arg() + ox;
          double y1 = sc.arg() + oy;
          c1 = {x1, y1};
        } else if (prev == 'C' || prev == 'c' || prev == 'S' || prev == 's') {
          c1 = {2 * cur.X - ctl.X, 2 * cur.Y - ctl.Y};
        }
        double x2 = sc.arg() + ox;
        double y2 = sc.arg() + oy;
        double x = sc.arg() + ox;
        double y = sc.arg() + oy;
        Pt c2{x2, y2}, end{x, y};
        if (!budget.take(10)) return out;
        // The ten samples run from t = 0.1 to 1, so the last one lands exactly on the end point.
        for (int k = 1; k <= 10; k++) sub.push_back(cubicAt(cur, c1, c2, end, double(k) / 10));
        ctl = c2;
        cur = end;
        break;
      }
      case 'Q': case 'q': case 'T': case 't': {
        Pt c1 = cur;
        if (cmd == 'Q' || cmd == 'q') {
          double x1 = sc.arg() + ox;
          double y1 = sc.arg() + oy;
          c1 = {x1, y1};
        } else if (prev == 'Q' || prev == 'q' || prev == 'T' || prev == 't') {
          c1 = {2 * cur.X - ctl.X, 2 * cur.Y - ctl.Y};
        }
        double x = sc.arg() + ox;
        double y = sc.arg() + oy;
        Pt end{x, y};
        if (!budget.take(8)) return out;
        for (int k = 1; k <= 8; k++) sub.push_back(quadAt(cur, c1, end, double(k) / 8));
        ctl = c1;
        cur = end;
        break;
      }
      case 'A': case 'a': {
        // Radii and rotation are never shifted by the relative offset; only the end point is.
        double rx = sc.arg();
        double ry = sc.arg();
        double rot = sc.arg();
        bool large = sc.flag();
        bool sweep = sc.flag();
        double x = sc.arg() + ox;
        double y = sc.arg() + oy;
        std::vector<Pt> arc = arcSVG(large, sweep, cur.X, cur.Y, x, y, rx, ry, rot);
        if (!budget.take(arc.size())) return out;
        sub.insert(sub.end(), arc.begin(), arc.end());
        cur = {x, y};
        break;
      }
      default: {  // Z, z
        if (!sub.empty()) {
          if (!add(start)) return out;
        }
        // After a closed subpath, the start point begins a new subpath. The next M, or the end of
        // the data, drops it if nothing else is added.
        if (sub.size() > 1) out.push_back(std::move(sub));
        sub.clear();
        cur = start;
        if (!add(start)) return out;
        break;
      }
    }
    prev = cmd;
  }
  if (sub.size() > 1) out.push_back(std::move(sub));
  return out;
}

std::vector<std::vector<Pt>> parsePath(std::string_view d) {
  // SIZE_MAX as the budget means this overload is effectively unlimited.
  PointBudget unlimited{SIZE_MAX};
  return parsePath(d, unlimited);
}

}  // namespace zarvek::geo
