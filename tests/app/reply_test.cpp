/*
 * Tests the JSON reply helpers without a server: fail and writeJSON fill an Answer in memory,
 * readJSON decodes a body pulled from a string, and attachment, urlEscape, sendFile and queryOf
 * are checked against exact strings. PasswordBody and its fields template describe the one field
 * readJSON may fill, and withBody builds a Request that serves a string through its pull callback.
 */
#include "app/reply.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarvek::app {
namespace {

struct PasswordBody {
  // Starts as "unchanged" so a test can see whether readJSON wrote it.
  std::string password = "unchanged";
};
template <class V>
void fields(V& v, PasswordBody& b) {
  v("password", b.password);
}

// The shared pair holds the body and the read offset, so copies of the Request share one position;
// contentLength is set to the body's size.
net::Request withBody(std::string body) {
  net::Request r;
  r.contentLength = int64_t(body.size());
  auto s = std::make_shared<std::pair<std::string, size_t>>(std::move(body), 0);
  r.pull = [s](char* buf, size_t n, std::string&) -> size_t {
    // Each call copies at most n bytes. For a 10-byte body read with n = 4, the calls return 4, 4,
    // 2 and then 0, which ends the body.
    size_t k = std::min(n, s->first.size() - s->second);
    std::copy_n(s->first.data() + s->second, k, buf);
    s->second += k;
    return k;
  };
  return r;
}

TEST(Reply, FailIsByteExact) {
  net::Answer a;
  fail(a, 423, "Der Bestand ist gesperrt – bitte Passwort eingeben.");
  EXPECT_EQ(a.status, 423);
  EXPECT_EQ(a.body, "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n");
  EXPECT_EQ(a.header.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(a.header.get("Cache-Control"), "no-store");
}

TEST(Reply, WriteJSONSortsEscapesAndCompactsReadyJSON) {
  net::Answer a;
  writeJSON(a, 200,
            Reply{{"ok", J(true)},
                  {"rev", J(int64_t(7))},
                  {"db", base::json::Raw{"{ \"name\" : \"<A & B>\u2028\",\n \"n\": [1, 2] }"}},
                  {"result", base::json::Raw{"null"}}});
  EXPECT_EQ(a.body, "{\"db\":{\"name\":\"\\u003cA \\u0026 B\\u003e\\u2028\",\"n\":[1,2]},\"ok\":true,\"result\":null,\"rev\":7}\n");
}

TEST(Reply, ValueJSONCannotHoldIsAnErrorNotAnEmptyAnswer) {
  // Thrown before the answer begins, so that the request guard can still answer 500.
  EXPECT_THROW(J(std::nan("")), base::json::UnsupportedValue);
  net::Answer a;
  // -HUGE_VAL is negative infinity, which JSON cannot hold either.
  EXPECT_THROW(writeJSON(a, 200, std::vector<double>{1, -HUGE_VAL}), base::json::UnsupportedValue);
  // An empty Raw is no JSON value and is refused like NaN.
  EXPECT_THROW(writeJSON(a, 200, Reply{{"ok", J(true)}, {"x", base::json::Raw{}}}), base::json::UnsupportedValue);
  EXPECT_FALSE(net::Started(a));
  EXPECT_EQ(a.body, "");
}

TEST(Reply, ReadJSONCapsTheNumberOfValues) {
  // 32 MiB of empty objects would cost many times their size as a tree: refused once the
  // request holds more values than any form sends.
  std::string body = "{\"password\":\"x\",\"more\":[";
  // kMaxJSONValues empty objects on top of the other values; this body is refused and b keeps its
  // old value.
  for (size_t i = 0; i < kMaxJSONValues; i++) body += i ? ",{}" : "{}";
  body += "]}";
  PasswordBody b;
  auto over = withBody(body);
  EXPECT_EQ(readJSON(over, b), "Ungültige Anfrage");
  EXPECT_EQ(b.password, "unchanged");
  body = "{\"password\":\"x\",\"more\":[";
  for (size_t i = 0; i < kMaxJSONValues - 3; i++) body += i ? ",{}" : "{}";
  body += "]}";
  auto within = withBody(body);
  EXPECT_EQ(readJSON(within, b), "");
  EXPECT_EQ(b.password, "x");
}

TEST(Reply, ReadJSONRules) {
  PasswordBody b;
  auto empty = withBody("");
  // An empty body is no error and leaves the target untouched.
  EXPECT_EQ(readJSON(empty, b), "");
  EXPECT_EQ(b.password, "unchanged");
  auto ok = withBody("{\"password\":\"geheim123\",\"other\":1}");
  EXPECT_EQ(readJSON(ok, b), "");
  EXPECT_EQ(b.password, "geheim123");
  auto bad = withBody("{\"password\":");
  EXPECT_EQ(readJSON(bad, b), "Ungültige Anfrage");
  auto wrongType = withBody("{\"password\":5}");
  EXPECT_EQ(readJSON(wrongType, b), "Ungültige Anfrage");
}

TEST(Reply, ReadJSONReadsExactly32MiB) {
  std::string head = "{\"password\":\"x\"}";
  // Pads the document with spaces to exactly kMaxJSONBody bytes; trailing whitespace still
  // decodes.
  std::string whole = head + std::string(size_t(kMaxJSONBody) - head.size(), ' ');
  PasswordBody b;
  auto exact = withBody(whole);
  EXPECT_EQ(readJSON(exact, b), "");
  EXPECT_EQ(b.password, "x");
  // One byte more: the document is cut inside the string and no longer decodes.
  std::string longer = "{\"password\":\"" + std::string(size_t(kMaxJSONBody) - 14, 'y') + "\"}";
  ASSERT_EQ(longer.size(), size_t(kMaxJSONBody) + 1);
  auto cut = withBody(longer);
  EXPECT_EQ(readJSON(cut, b), "Ungültige Anfrage");
}

TEST(Reply, AttachmentAndUrlEscape) {
  // In the quoted name each non-ASCII character and the slash become '_'; filename* carries the
  // UTF-8 bytes percent-encoded, with the slash also as '_'.
  EXPECT_EQ(attachment("Prüf/Bericht.pdf"), "attachment; filename=\"Pr_f_Bericht.pdf\"; filename*=UTF-8''Pr%C3%BCf_Bericht.pdf");
  EXPECT_EQ(attachment("äöü"), "attachment; filename=\"___\"; filename*=UTF-8''%C3%A4%C3%B6%C3%BC");
  // Quote, backslash, newline and DEL become '_' in the quoted name; in filename* DEL is kept as
  // %7F.
  EXPECT_EQ(attachment("a\"b\\c\nd\x7f"), "attachment; filename=\"a_b_c_d_\"; filename*=UTF-8''a_b_c_d%7F");
  // The invalid byte 0xff becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(attachment("x\xff.csv"), "attachment; filename=\"x_.csv\"; filename*=UTF-8''x%EF%BF%BD.csv");
  EXPECT_EQ(urlEscape("a b"), "a%20b");
  EXPECT_EQ(urlEscape("AZaz09-_.~"), "AZaz09-_.~");
  EXPECT_EQ(urlEscape("/+%"), "%2F%2B%25");
}

TEST(Reply, SendFileSetsTheDownloadHeaders) {
  net::Answer w;
  sendFile(w, "bogen-Maß-vorderseite.svg", "image/svg+xml", "<svg/>");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "<svg/>");
  EXPECT_EQ(w.header.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(w.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(w.header.get("Content-Disposition"),
            "attachment; filename=\"bogen-Ma_-vorderseite.svg\"; filename*=UTF-8''bogen-Ma%C3%9F-vorderseite.svg");
}

TEST(Reply, QueryTakesTheFirstValue) {
  net::Request r;
  // ids appears twice and the first value wins, commas included; a key without '=' maps to "".
  r.rawQuery = "ids=1,2&ids=3&all=1&x";
  auto q = queryOf(r);
  EXPECT_EQ(q["ids"], "1,2");
  EXPECT_EQ(q["all"], "1");
  EXPECT_EQ(q["x"], "");
}

}  // namespace
}  // namespace zarvek::app
