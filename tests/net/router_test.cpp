/*
 * Checks how the router picks a handler: method-qualified and plain patterns, named and trailing
 * wildcards, the 404, 405 and 301 fallbacks, and patterns refused at registration. Each test
 * registers tagged handlers with Handle, then sends requests through call, which fills in a
 * Request and runs Dispatch. The test reads which handler ran, and what its wildcards captured,
 * from the answer's body.
 */
#include "net/router.h"

#include <gtest/gtest.h>

namespace zarvek::net {
namespace {

// The body is the name followed by " key=value" for each path value, so "file id=abc" shows both
// which pattern won and what it captured.
Handler tag(std::string name) {
  return [name](Answer& a, Request& r) {
    std::string s = name;
    for (auto& [k, v] : r.pathValues) s += " " + k + "=" + v;
    Write(a, s);
  };
}

// Splits the target at the first '?': rawPath is the part before it, rawQuery the part after. path
// is the decoded rawPath, or rawPath itself when PathUnescape yields no value.
Answer call(const Router& m, std::string method, std::string target) {
  Request r;
  r.method = method;
  r.target = target;
  size_t q = target.find('?');
  r.rawPath = target.substr(0, q);
  if (q != std::string::npos) r.rawQuery = target.substr(q + 1);
  r.path = PathUnescape(r.rawPath).value_or(r.rawPath);
  Answer a;
  Dispatch(m, a, r);
  return a;
}

TEST(Router, PrecedenceAsGoServeMux) {
  Router m;
  Handle(m, "/start", tag("start"));
  Handle(m, "/theme.css", tag("theme"));
  Handle(m, "/", tag("ui"));
  Handle(m, "GET /api/state", tag("state"));
  Handle(m, "POST /api/op", tag("op"));
  Handle(m, "GET /api/file/{id}", tag("file"));
  Handle(m, "GET /api/file/special", tag("special"));
  Handle(m, "GET /api/report/{kind}", tag("report"));
  Handle(m, "POST /api/report/table", tag("table"));
  Handle(m, "GET /static/{rest...}", tag("static"));
  // Every status here is 200 because "/" catches whatever no other pattern matches.
  struct {
    const char* method;
    const char* target;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/api/state", 200, "state"},
      {"HEAD", "/api/state", 200, "state"},          // GET serves HEAD
      {"POST", "/api/state", 200, "ui"},             // other methods fall to the catch-all
      {"DELETE", "/start", 200, "start"},            // no method: every method
      {"GET", "/api/file/abc", 200, "file id=abc"},
      {"GET", "/api/file/a%2Fb", 200, "file id=a/b"},  // a segment is decoded after splitting
      {"GET", "/api/file/special", 200, "special"},  // exact beats pattern
      {"GET", "/api/file/abc/x", 200, "ui"},
      {"GET", "/api/report/costs", 200, "report kind=costs"},
      {"POST", "/api/report/table", 200, "table"},
      {"GET", "/api/report/table", 200, "report kind=table"},
      {"GET", "/static/js/core.js", 200, "static rest=js/core.js"},
      {"GET", "/nothing/here", 200, "ui"},
      {"PUT", "/", 200, "ui"},
  };
  for (auto& c : cases) {
    Answer a = call(m, c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(a.body, c.body) << c.method << " " << c.target;
  }
}

// There is no "/" catch-all here, so unmatched paths get the plain 404 body.
TEST(Router, NotFoundMethodNotAllowedAndRedirects) {
  Router m;
  Handle(m, "/v1/status", tag("status"));
  Handle(m, "/v1/vault/", tag("vault"));
  Handle(m, "GET /v1/only", tag("only"));
  Handle(m, "GET /exact/{$}", tag("exact"));
  EXPECT_EQ(call(m, "GET", "/nope").status, 404);
  EXPECT_EQ(call(m, "GET", "/nope").body, "404 page not found\n");
  Answer na = call(m, "POST", "/v1/only");
  EXPECT_EQ(na.status, 405);
  EXPECT_EQ(na.header.get("Allow"), "GET, HEAD");
  // Only "/v1/vault/" is registered, so the path without its slash is redirected to it, and the
  // query is kept.
  Answer slash = call(m, "PUT", "/v1/vault?x=1");
  EXPECT_EQ(slash.status, 301);
  EXPECT_EQ(slash.header.get("Location"), "/v1/vault/?x=1");
  EXPECT_EQ(call(m, "PUT", "/v1/vault/abc/versions").body, "vault");
  // The path "/v1/../v1//status" is cleaned to "/v1/status" and redirected to it, not served
  // directly.
  Answer clean = call(m, "GET", "/v1/../v1//status");
  EXPECT_EQ(clean.status, 301);
  EXPECT_EQ(clean.header.get("Location"), "/v1/status");
  EXPECT_EQ(call(m, "GET", "/exact/").body, "exact");
  EXPECT_EQ(call(m, "GET", "/exact/more").status, 404);
}

// "/{p}/b" overlaps "GET /a/{x}" because "/a/b" matches both and neither is more specific. A
// different method makes a pattern disjoint.
TEST(Router, ConflictsAndBadPatternsThrow) {
  Router m;
  Handle(m, "GET /a/{x}", tag("x"));
  EXPECT_THROW(Handle(m, "GET /a/{y}", tag("y")), std::invalid_argument);       // equivalent
  EXPECT_THROW(Handle(m, "/{p}/b", tag("p")), std::invalid_argument);           // overlaps
  EXPECT_NO_THROW(Handle(m, "POST /a/{y}", tag("post")));                      // disjoint methods
  Router bad;
  for (const char* p : {"no-slash", "/a/{x", "/a/{x...}/b", "/a/{$}/b", "/{a}/{a}", "/{1x}"})
    EXPECT_THROW(Handle(bad, p, tag("")), std::invalid_argument) << p;
}

}  // namespace
}  // namespace zarvek::net
