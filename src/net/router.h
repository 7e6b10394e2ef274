// A request router with the pattern rules of Go 1.22's ServeMux: "[METHOD ]/path" where a
// segment may be "{name}" (one segment), the last one "{name...}" (the rest of the path) or
// "{$}" (the path ends with this slash); a pattern ending in "/" takes the whole subtree. The
// most specific matching pattern wins; a GET pattern also serves HEAD; a pattern without a
// method serves every method.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace zarvek::net {

struct PatternSegment {
  std::string s;  // literal (decoded), wildcard name, or "/" for a trailing-slash literal
  bool wild = false;
  bool multi = false;
};

struct Route {
  std::string pattern;  // as registered
  std::string method;   // "" = every method
  std::vector<PatternSegment> segments;
  Handler handler;
};

struct Router {
  std::vector<Route> routes;
};

// Registers h for pattern. Throws std::invalid_argument for a malformed pattern or one that
// conflicts with a registered pattern (both match some request and neither is more specific).
void Handle(Router& m, std::string_view pattern, Handler h);

// Hands r to the handler of the most specific matching pattern, with r.pathValues set.
// Without a match it answers as Go does: 301 to the cleaned path or to the path with a
// trailing slash, 405 with Allow when only other methods match, else 404.
void Dispatch(const Router& m, Answer& a, Request& r);

// A handler that dispatches on m; m must outlive it.
Handler RouterHandler(const Router& m);

}  // namespace zarvek::net
