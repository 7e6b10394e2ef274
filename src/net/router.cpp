/*
 * Registers handlers under patterns made of an optional method and a path, and sends each request
 * to the most specific registered pattern that matches it. parsePattern turns a pattern into
 * segments: literals, single wildcards, or a multi wildcard that can only come last. Handle
 * rejects a pattern whose relation to a registered one is equivalent or overlapping, so the
 * matching routes can be ranked by specificity. Dispatch redirects to a cleaned path or one with a
 * trailing slash when that is what matches, and answers 405 when only the method differs.
 * Otherwise it stores the wildcard values on the request and calls the handler.
 */
#include "net/router.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

namespace zarvek::net {
namespace {

// Compares the sets of requests two patterns match. moreGeneral means the first matches all that
// the second does and more. overlaps means they share some requests but each also matches some the
// other does not.
enum class Rel { equivalent, moreGeneral, moreSpecific, disjoint, overlaps };

Rel inverse(Rel r) {
  if (r == Rel::moreGeneral) return Rel::moreSpecific;
  if (r == Rel::moreSpecific) return Rel::moreGeneral;
  return r;
}

// equivalent is neutral and disjoint absorbs everything. Opposite directions give overlaps: "GET
// /a/{x}" against "/a/b" combines moreSpecific (method) with moreGeneral (path).
Rel combine(Rel r1, Rel r2) {
  switch (r1) {
    case Rel::equivalent: return r2;
    case Rel::disjoint: return Rel::disjoint;
    case Rel::overlaps: return r2 == Rel::disjoint ? Rel::disjoint : Rel::overlaps;
    default:
      if (r2 == Rel::equivalent) return r1;
      if (r2 == inverse(r1)) return Rel::overlaps;
      return r2;
  }
}

// An empty method matches every method, and GET also serves HEAD. Any two other different methods
// are disjoint.
Rel compareMethods(const Route& a, const Route& b) {
  if (a.method == b.method) return Rel::equivalent;
  if (a.method.empty()) return Rel::moreGeneral;
  if (b.method.empty()) return Rel::moreSpecific;
  if (a.method == "GET" && b.method == "HEAD") return Rel::moreGeneral;
  if (b.method == "GET" && a.method == "HEAD") return Rel::moreSpecific;
  return Rel::disjoint;
}

Rel compareSegments(const PatternSegment& a, const PatternSegment& b) {
  if (a.multi && b.multi) return Rel::equivalent;
  if (a.multi) return Rel::moreGeneral;
  if (b.multi) return Rel::moreSpecific;
  if (a.wild && b.wild) return Rel::equivalent;
  // A single wildcard never matches the trailing-slash segment "/".
  if (a.wild) return b.s == "/" ? Rel::disjoint : Rel::moreGeneral;
  if (b.wild) return a.s == "/" ? Rel::disjoint : Rel::moreSpecific;
  return a.s == b.s ? Rel::equivalent : Rel::disjoint;
}

// back() relies on there being at least one segment, which parsePattern always adds. Patterns of
// different lengths can meet only through a multi wildcard at the end of the shorter one. For
// example, "/a/" against "/a/b/c" is moreGeneral.
Rel comparePaths(const Route& a, const Route& b) {
  const auto& s1 = a.segments;
  const auto& s2 = b.segments;
  bool m1 = s1.back().multi, m2 = s2.back().multi;
  if (s1.size() != s2.size() && !m1 && !m2) return Rel::disjoint;
  Rel rel = Rel::equivalent;
  size_t i = 0;
  for (; i < s1.size() && i < s2.size(); i++) {
    rel = combine(rel, compareSegments(s1[i], s2[i]));
    if (rel == Rel::disjoint) return rel;
  }
  if (i == s1.size() && i == s2.size()) return rel;
  if (s1.size() < s2.size() && m1) return combine(rel, Rel::moreGeneral);
  if (s2.size() < s1.size() && m2) return combine(rel, Rel::moreSpecific);
  return Rel::disjoint;
}

Rel compare(const Route& a, const Route& b) {
  Rel m = compareMethods(a, b);
  if (m == Rel::disjoint) return m;
  return combine(m, comparePaths(a, b));
}

bool methodMatches(const std::string& pat, std::string_view method) {
  return pat.empty() || pat == method || (pat == "GET" && method == "HEAD");
}

// A cleaned, escaped path as Go's router sees it: decoded segments, with a final "/" standing
// for a trailing slash ("/" itself is one such segment).
std::vector<std::string> pathSegments(std::string_view p) {
  std::vector<std::string> out;
  if (!p.empty() && p[0] == '/') p.remove_prefix(1);
  while (true) {
    size_t slash = p.find('/');
    std::string_view seg = p.substr(0, slash);
    auto dec = PathUnescape(seg);
    out.push_back(dec ? *dec : std::string(seg));
    if (slash == std::string_view::npos) break;
    p.remove_prefix(slash + 1);
  }
  // "/a/b/" gives a, b, "/", and "/" gives just "/". Splitting happens before decoding, so %2F
  // stays inside one segment. A segment that fails to decode is kept as it was.
  if (out.back().empty()) out.back() = "/";
  return out;
}

struct Match {
  const Route* route = nullptr;
  std::map<std::string, std::string> values;
  bool exact = true;  // no trailing multi, or one that matched nothing
};

// A multi wildcard needs at least one segment left, which may be the trailing "/". "/f/{p...}"
// against "/f/x/y/" captures "x/y/" and is not exact. Against "/f/" it captures "" and is exact.
bool matchPath(const Route& rt, const std::vector<std::string>& segs, Match& m) {
  m.values.clear();
  size_t i = 0;
  for (; i < rt.segments.size(); i++) {
    const PatternSegment& ps = rt.segments[i];
    if (ps.multi) {
      if (i >= segs.size()) return false;
      std::string rest;
      for (size_t k = i; k < segs.size(); k++) {
        if (segs[k] == "/") {
          rest += k > i ? "/" : "";
          break;
        }
        if (k > i) rest += '/';
        rest += segs[k];
      }
      if (!ps.s.empty()) m.values[ps.s] = rest;
      m.exact = segs[i] == "/";
      return true;
    }
    if (i >= segs.size()) return false;
    if (ps.wild) {
      if (segs[i] == "/") return false;
      m.values[ps.s] = segs[i];
    } else if (ps.s != segs[i]) {
      return false;
    }
  }
  m.exact = true;
  return i == segs.size();
}

// The most specific route matching method and path.
std::optional<Match> find(const Router& m, std::string_view method, std::string_view path) {
  auto segs = pathSegments(path);
  std::optional<Match> best;
  for (const Route& rt : m.routes) {
    if (!methodMatches(rt.method, method)) continue;
    Match cand;
    if (!matchPath(rt, segs, cand)) continue;
    cand.route = &rt;
    // A later route replaces the current best only if it is strictly more specific.
    if (!best || compare(rt, *best->route) == Rel::moreSpecific) best = std::move(cand);
  }
  return best;
}

// The first byte must be a letter or underscore; digits are allowed after it. All bytes of 0x80
// and above pass, and isalpha follows the current C locale.
bool validWildcardName(std::string_view n) {
  if (n.empty()) return false;
  for (size_t i = 0; i < n.size(); i++) {
    unsigned char c = static_cast<unsigned char>(n[i]);
    bool ok = c == '_' || std::isalpha(c) || (i > 0 && std::isdigit(c)) || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

// "GET /u/{id}/" gives method GET, then a literal u, the wildcard id, and an unnamed multi for the
// trailing slash. "/u/{$}" ends instead with a literal "/" and matches only "/u/".
Route parsePattern(std::string_view pattern) {
  Route rt;
  rt.pattern = std::string(pattern);
  std::string_view rest = pattern;
  size_t sp = rest.find_first_of(" \t");
  if (sp != std::string_view::npos) {
    rt.method = std::string(rest.substr(0, sp));
    rest = rest.substr(rest.find_first_not_of(" \t", sp));
    for (unsigned char c : rt.method)
      if (!std::isalnum(c) && !std::strchr("!#$%&'*+-.^_`|~", c))
        throw std::invalid_argument("bad method in pattern " + rt.pattern);
  }
  if (rest.empty() || rest[0] != '/')
    throw std::invalid_argument("pattern must begin with '/': " + rt.pattern);
  rest.remove_prefix(1);
  std::set<std::string> names;
  while (true) {
    if (rest.empty()) {
      // A trailing slash: the whole subtree.
      rt.segments.push_back({"", false, true});
      break;
    }
    size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    bool last = slash == std::string_view::npos;
    // A brace anywhere makes the segment a wildcard, which must fill the whole segment: "{x}" is
    // accepted, "a{x}" is rejected.
    if (seg.find('{') != std::string_view::npos || seg.find('}') != std::string_view::npos) {
      if (seg.size() < 3 || seg.front() != '{' || seg.back() != '}')
        throw std::invalid_argument("bad wildcard segment in pattern " + rt.pattern);
      std::string_view name = seg.substr(1, seg.size() - 2);
      if (name == "$") {
        if (!last) throw std::invalid_argument("{$} not at end of pattern " + rt.pattern);
        rt.segments.push_back({"/", false, false});
        break;
      }
      // The name must be longer than three characters, so "{...}" alone keeps the name "...",
      // which validWildcardName rejects.
      bool multi = name.size() > 3 && name.substr(name.size() - 3) == "...";
      if (multi) {
        if (!last) throw std::invalid_argument("{...} wildcard not at end of pattern " + rt.pattern);
        name = name.substr(0, name.size() - 3);
      }
      if (!validWildcardName(name)) throw std::invalid_argument("bad wildcard name in pattern " + rt.pattern);
      if (!names.insert(std::string(name)).second)
        throw std::invalid_argument("duplicate wildcard name in pattern " + rt.pattern);
      rt.segments.push_back({std::string(name), true, multi});
    } else {
      // Literal segments are unescaped so they compare equal to the decoded segments from
      // pathSegments.
      auto dec = PathUnescape(seg);
      if (!dec) throw std::invalid_argument("bad escape in pattern " + rt.pattern);
      rt.segments.push_back({*dec, false, false});
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  return rt;
}

}  // namespace

void Handle(Router& m, std::string_view pattern, Handler h) {
  Route rt = parsePattern(pattern);
  rt.handler = std::move(h);
  // Pairs where one pattern is more general than the other are allowed here; dispatch decides
  // between them.
  for (const Route& other : m.routes) {
    Rel r = compare(rt, other);
    if (r == Rel::equivalent || r == Rel::overlaps)
      throw std::invalid_argument("pattern " + rt.pattern + " conflicts with " + other.pattern);
  }
  m.routes.push_back(std::move(rt));
}

void Dispatch(const Router& m, Answer& a, Request& r) {
  std::string escaped = r.rawPath.empty() ? "/" : r.rawPath;
  std::string path = CleanPath(escaped);
  std::string query = r.rawQuery.empty() ? "" : "?" + r.rawQuery;
  auto found = find(m, r.method, path);
  // This applies when nothing matched, or only a multi wildcard that consumed extra segments. If
  // the path plus "/" then matches exactly, the client is redirected there with the query kept.
  // With only "/docs/" registered, "/docs" redirects to "/docs/".
  if ((!found || !found->exact) && path.back() != '/') {
    auto withSlash = find(m, r.method, path + "/");
    if (withSlash && withSlash->exact) {
      Redirect(a, r, path + "/" + query, 301);
      return;
    }
  }
  // Runs before any handler, so handlers are reached only when the raw path is already in its
  // cleaned form.
  if (path != escaped) {
    Redirect(a, r, path + query, 301);
    return;
  }
  // Routes whose path matches under another method build the Allow header. The set keeps it sorted
  // without duplicates, and GET adds HEAD. Routes with no method are skipped, because they would
  // already have matched in find.
  if (!found) {
    auto segs = pathSegments(path);
    std::set<std::string> allow;
    for (const Route& rt : m.routes) {
      Match tmp;
      if (!rt.method.empty() && matchPath(rt, segs, tmp)) {
        allow.insert(rt.method);
        if (rt.method == "GET") allow.insert("HEAD");
      }
    }
    if (!allow.empty()) {
      std::string list;
      for (const auto& s : allow) list += (list.empty() ? "" : ", ") + s;
      a.header.set("Allow", list);
      Error(a, "Method Not Allowed", 405);
      return;
    }
    NotFound(a);
    return;
  }
  r.pathValues = std::move(found->values);
  found->route->handler(a, r);
}

Handler RouterHandler(const Router& m) {
  // The lambda holds a reference to m, so the router must outlive the handler.
  return [&m](Answer& a, Request& r) { Dispatch(m, a, r); };
}

}  // namespace zarvek::net
