/*
 * Unit tests of the net HTTP helpers: header canonicalisation, query parsing, path and query
 * escaping, path cleaning, cookie reading and formatting, body limits, and the Answer status,
 * error and redirect helpers. Each test builds a Request or Answer by hand, or through
 * testing::RequestWithBody, and checks the exact strings the helpers give back, so these expected
 * values pin the wire format.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace zarvek::net {
namespace {

// Keys are stored canonically (upper case at the start and after each hyphen) but looked up in any
// case. add keeps both "x-foo-bar" values, set collapses them to one, and a key holding a space is
// left unchanged by CanonicalHeaderKey.
TEST(Headers, CanonicalCaseInsensitive) {
  Headers h;
  h.add("content-type", "a");
  h.add("X-FOO-bar", "1");
  h.add("x-foo-bar", "2");
  EXPECT_EQ(h.list[0].first, "Content-Type");
  EXPECT_EQ(h.list[1].first, "X-Foo-Bar");
  EXPECT_EQ(h.get("CONTENT-TYPE"), "a");
  EXPECT_EQ(h.values("x-foo-bar").size(), 2u);
  h.set("X-Foo-Bar", "3");
  EXPECT_EQ(h.values("x-foo-bar").size(), 1u);
  EXPECT_EQ(h.get("x-foo-bar"), "3");
  h.del("x-foo-bar");
  EXPECT_FALSE(h.has("X-Foo-Bar"));
  EXPECT_EQ(CanonicalHeaderKey("bad key"), "bad key");
}

// Each raw query is looked up for one key. The first value wins ("abc" for t), and both + and %20
// decode to a space. A pair with a bad escape or a semicolon is dropped without spoiling its
// neighbours, a bare key gives "", and the empty pairs of "&&" are skipped.
TEST(Query, GoParseQueryRules) {
  struct Case {
    const char* raw;
    const char* key;
    const char* want;
  } cases[] = {
      {"t=abc&t=def", "t", "abc"},
      {"a=1+2%20x", "a", "1 2 x"},
      {"a=%zz&b=2", "a", ""},      // bad escape: pair skipped
      {"a=%zz&b=2", "b", "2"},
      {"a=1;b=2&c=3", "a", ""},    // semicolon: pair skipped
      {"a=1;b=2&c=3", "c", "3"},
      {"flag", "flag", ""},
      {"&&x=%C3%BC", "x", "\xC3\xBC"},
      {"download=1", "download", "1"},
  };
  for (const auto& c : cases) {
    Request r;
    r.rawQuery = c.raw;
    // Streaming raw into the failure message names which case broke, since several cases share one
    // raw string.
    EXPECT_EQ(QueryValue(r, c.key), c.want) << c.raw;
  }
}

// PathEscape keeps $&+:=@ and the unreserved -_.~ but escapes space, /, ;, comma, ? and each byte
// of a non-ASCII character. PathUnescape keeps + literal and rejects a truncated or non-hex
// escape, while QueryUnescape turns + into a space.
TEST(Escaping, PathAndQuery) {
  EXPECT_EQ(PathEscape("a b/c;d,e?f$&+:=@-_.~ü"), "a%20b%2Fc%3Bd%2Ce%3Ff$&+:=@-_.~%C3%BC");
  EXPECT_EQ(QueryEscape("a b&c=d/ü"), "a+b%26c%3Dd%2F%C3%BC");
  EXPECT_EQ(PathUnescape("a%2Fb+c").value(), "a/b+c");
  EXPECT_FALSE(PathUnescape("a%2").has_value());
  EXPECT_FALSE(PathUnescape("%g0").has_value());
  EXPECT_EQ(QueryUnescape("a+b").value(), "a b");
}

// Empty input becomes "/" and a relative path gains a leading slash. Repeated slashes collapse,
// and a trailing slash survives ("//x//y/" gives "/x/y/"). A trailing "." drops without leaving a
// slash ("/a/./b/." gives "/a/b"), and ".." above the root stays at "/".
TEST(CleanPath, GoRules) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"", "/"}, {"/", "/"}, {"a", "/a"}, {"/a/../b", "/b"}, {"//x//y/", "/x/y/"},
               {"/a/./b/.", "/a/b"}, {"/../..", "/"}, {"/a/b/../", "/a/"}};
  for (auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// Only the first valid cookie of the name counts, with its quotes removed. A cookie whose value
// holds a backslash is skipped and later headers are searched. Names match exactly: neither
// "zarvekx" nor "ZARVEK" matches.
TEST(Cookies, ReadsFirstValidCookie) {
  Request r;
  r.header.add("Cookie", "other=1; zarvek=\"tok\"; zarvek=second");
  EXPECT_EQ(CookieValue(r, "zarvek").value(), "tok");
  Request bad;
  bad.header.add("Cookie", "zarvek=a\\b");  // backslash is not allowed: cookie skipped
  bad.header.add("Cookie", "zarvek=ok");
  EXPECT_EQ(CookieValue(bad, "zarvek").value(), "ok");
  Request none;
  none.header.add("Cookie", "zarvekx=1; ZARVEK=2");
  EXPECT_FALSE(CookieValue(none, "zarvek").has_value());
}

TEST(Cookies, FormatsInGoAttributeOrder) {
  // Fields in order are name, value, path, domain, maxAge, httpOnly, secure and sameSite. A zero
  // maxAge writes no Max-Age, while the -1 in d writes "Max-Age=0". A value with a space is
  // quoted, and the ';' is dropped from the path.
  Cookie c{"zarvek", "0123abcd", "/", "", 0, true, false, "Strict"};
  EXPECT_EQ(FormatCookie(c), "zarvek=0123abcd; Path=/; HttpOnly; SameSite=Strict");
  Cookie d{"n", "a b", "/x;y", "example.org", -1, false, true, "Lax"};
  EXPECT_EQ(FormatCookie(d), "n=\"a b\"; Path=/xy; Domain=example.org; Max-Age=0; Secure; SameSite=Lax");
  Cookie bad;
  bad.name = "bad name";
  EXPECT_EQ(FormatCookie(bad), "");
}

// A declared length above the limit fails the first read before pull is ever called, and marks
// bodyFailed.
TEST(Body, LimitRefusesDeclaredOversizeWithoutReading) {
  bool pulled = false;
  Request r;
  r.contentLength = 100;
  r.pull = [&](char*, size_t, std::string&) -> size_t {
    pulled = true;
    return 0;
  };
  LimitBody(r, 10);
  char buf[8];
  std::string err;
  EXPECT_EQ(ReadBody(r, buf, sizeof buf, err), 0u);
  EXPECT_EQ(err, "http: request body too large");
  EXPECT_FALSE(pulled);
  EXPECT_TRUE(r.bodyFailed);
}

// With an unknown length (-1), bytes flow up to the limit and the error comes only past it, so 20
// of the 25 bytes arrive. A body of exactly the limit reads without error.
TEST(Body, LimitOnChunkedBodyFailsPastTheLimit) {
  auto r = testing::RequestWithBody(std::string(25, 'x'), 4);
  r.contentLength = -1;
  LimitBody(r, 20);
  std::string out;
  EXPECT_EQ(ReadAll(r, out, 1000), "http: request body too large");
  EXPECT_EQ(out.size(), 20u);
  auto ok = testing::RequestWithBody(std::string(20, 'x'), 3);
  ok.contentLength = -1;
  LimitBody(ok, 20);
  std::string all;
  EXPECT_EQ(ReadAll(ok, all, 1000), "");
  EXPECT_EQ(all.size(), 20u);
  EXPECT_FALSE(ok.bodyFailed);
}

// Unlike LimitBody, the max of ReadAll cuts the body silently: "" with only 4 bytes.
TEST(Body, ReadAllCutsAtMaxWithoutError) {
  auto r = testing::RequestWithBody("0123456789");
  std::string out;
  EXPECT_EQ(ReadAll(r, out, 4), "");
  EXPECT_EQ(out, "0123");
}

// The first Write fixes status 200, so the later WriteHeader(500) has no effect. Error adds a
// newline to the message and sets a plain-text type with nosniff.
TEST(Answer, StatusIsFixedOnce) {
  Answer a;
  Write(a, "x");
  WriteHeader(a, 500);
  EXPECT_EQ(a.status, 200);
  Answer e;
  Error(e, "forbidden", 403);
  EXPECT_EQ(e.status, 403);
  EXPECT_EQ(e.body, "forbidden\n");
  EXPECT_EQ(e.header.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(e.header.get("X-Content-Type-Options"), "nosniff");
}

// A GET redirect gets a small HTML body naming the status text. A relative target is resolved
// against the directory of the request path and cleaned ("/a/b" with "c/../d?x=1" gives
// "/a/d?x=1"). Non-ASCII is escaped, and a POST gets neither a body nor a Content-Type.
TEST(Answer, RedirectAsGo) {
  Request r;
  r.method = "GET";
  r.path = "/start";
  Answer a;
  Redirect(a, r, "/", 302);
  EXPECT_EQ(a.status, 302);
  EXPECT_EQ(a.header.get("Location"), "/");
  EXPECT_EQ(a.body, "<a href=\"/\">Found</a>.\n\n");
  Answer rel;
  r.path = "/a/b";
  Redirect(rel, r, "c/../d?x=1", 301);
  EXPECT_EQ(rel.header.get("Location"), "/a/d?x=1");
  Answer post;
  r.method = "POST";
  Redirect(post, r, "https://example.org/ü", 303);
  EXPECT_EQ(post.header.get("Location"), "https://example.org/%C3%BC");
  EXPECT_EQ(post.body, "");
  EXPECT_FALSE(post.header.has("Content-Type"));
}

}  // namespace
}  // namespace zarvek::net
