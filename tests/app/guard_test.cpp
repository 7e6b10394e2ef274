/*
 * Drives the request guard end to end. A fixture serves `guard` wrapped around a router of test
 * routes on a loopback port, and the tests send requests through the client library or curl,
 * checking status, body and headers byte for byte. The guard checks the Host header, then the
 * session cookie for paths under /api/ and the Origin of a POST. It turns an exception thrown by a
 * route into a JSON 500 while the connection stays usable. Log output is captured for the whole
 * fixture, and TearDown asserts it never holds the token or a start query. The last two tests
 * build Apps of their own for tokens, Quit and an empty token.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "../net/testutil.h"
#include "app/reply.h"
#include "app/server.h"
#include "base/log.h"
#include "net/client.h"
#include "net/multipart.h"

namespace zarvek::app {
namespace {

using namespace std::chrono_literals;
using net::testing::HaveProgram;
using net::testing::RunProgram;

// An App with a token, behind the guard with the start route, a few API routes and a catch-all,
// served on a free loopback port.
struct GuardFixture : ::testing::Test {
  App app;
  net::Server srv;
  std::string addr;
  std::thread th;
  // Everything the log capture receives, appended under logMu because server threads log while the
  // test thread reads.
  std::string logged;
  std::mutex logMu;
  // How many body bytes the upload route had read when it finished. It stays -1 until that route
  // runs, so a test can tell a request the guard refused from one the route handled.
  std::atomic<int64_t> uploadRead{-1};

  void SetUp() override {
    // Installed before the server starts so that faults of every request land in logged; the
    // lambda runs on server threads, hence the lock.
    base::SetLogCapture([this](std::string_view l) {
      std::lock_guard lk(logMu);
      logged += l;
    });
    // The token is drawn before Listen, which builds the start URL from it, as the check on
    // startURL shows.
    app.token = NewToken();
    Listening ls = Listen(app);
    ASSERT_EQ(ls.err, "");
    addr = ls.listener.addr;
    EXPECT_EQ(ls.startURL, "http://" + addr + "/start?t=" + app.token);
    auto m = std::make_shared<net::Router>();
    net::Handle(*m, "/start", [this](net::Answer& w, net::Request& r) { startRoute(app, w, r); });
    net::Handle(*m, "GET /api/state", [](net::Answer& w, net::Request&) { writeJSON(w, 200, Reply{{"version", J(std::string("1.2.0"))}}); });
    net::Handle(*m, "POST /api/ping", [](net::Answer& w, net::Request&) { writeJSON(w, 200, Reply{{"ok", J(true)}}); });
    net::Handle(*m, "GET /api/boom", [](net::Answer&, net::Request&) -> void { throw std::runtime_error("kaputt"); });
    net::Handle(*m, "GET /api/half", [](net::Answer& w, net::Request&) -> void {
      net::WriteHeader(w, 200);
      net::Write(w, "[");
      throw std::runtime_error("mittendrin");
    });
    net::Handle(*m, "GET /api/nan", [](net::Answer& w, net::Request&) {
      writeJSON(w, 200, Reply{{"ok", J(true)}, {"x", J(std::vector<double>{1, std::nan("")})}});
    });
    net::Handle(*m, "POST /api/upload", [this](net::Answer& w, net::Request& r) {
      // Caps the body at 1 MiB (1 << 20), below the 4 MiB file the upload test sends, so that
      // request ends in the 400 below.
      net::LimitBody(r, 1 << 20);
      net::MultipartReader mr;
      net::Part p;
      std::string err = net::NewMultipartReader(r, mr), data;
      if (err.empty() && net::NextPart(mr, p, err)) err = net::ReadPartAll(mr, data, 1 << 20);
      // Stored whether or not reading failed, so the upload test sees how far the body was read
      // even on a refusal.
      uploadRead = r.bodyRead;
      if (!err.empty()) return fail(w, 400, "Keine Datei erhalten (höchstens 200 MB).");
      writeJSON(w, 200, Reply{{"ok", J(true)}, {"size", J(int64_t(data.size()))}});
    });
    net::Handle(*m, "/", [](net::Answer& w, net::Request&) { net::Write(w, "ui"); });
    // The guard gets the listen address as well as the router; the wrong-host test shows it
    // compares the Host header with it.
    srv = net::NewServer(guard(app, m, addr), 30s);
    // The listener moves into the serving thread; Serve returns once TearDown closes srv, which
    // lets the join there finish.
    th = std::thread([this, l = std::move(ls.listener)]() mutable { net::Serve(srv, l); });
  }
  void TearDown() override {
    net::Close(srv);
    th.join();
    base::SetLogCapture(nullptr);
    // Nothing logged may carry the token or the start query.
    EXPECT_EQ(logged.find(app.token), std::string::npos) << logged;
    // Also catches a leaked start query carrying some other token.
    EXPECT_EQ(logged.find("t="), std::string::npos) << logged;
  }

  // Sends one request with a 5 s timeout. host, when given, replaces the Host header, which the
  // wrong-host test needs. A transport error fails the test, but the (empty) answer is still
  // returned.
  net::ClientAnswer fetch(const std::string& method, const std::string& path, std::vector<std::pair<std::string, std::string>> hdrs = {},
                          const std::string& host = "") {
    net::ClientRequest r;
    r.method = method;
    r.url = "http://" + addr + path;
    r.timeout = 5s;
    for (auto& [k, v] : hdrs) r.header.add(k, v);
    if (!host.empty()) r.header.set("Host", host);
    net::ClientAnswer a;
    EXPECT_EQ(net::Fetch(r, a), "");
    return a;
  }
  // The session cookie as /start sets it: name zarvek, value the App's token.
  std::pair<std::string, std::string> cookie() { return {"Cookie", "zarvek=" + app.token}; }
};

// Each Host reaches the same socket but is not the listen address: localhost with the same port, a
// foreign name, and the IP without port. All get a plain-text 403 without the CSP header, even
// with a valid cookie.
TEST_F(GuardFixture, WrongHostIsForbiddenBeforeAnything) {
  // rfind(':') keeps only the port, so "localhost:<port>" differs from addr just in the host name.
  for (std::string host : std::vector<std::string>{"localhost:" + addr.substr(addr.rfind(':') + 1), "evil.example", "127.0.0.1"}) {
    auto a = fetch("GET", "/api/state", {cookie()}, host);
    EXPECT_EQ(a.status, 403) << host;
    EXPECT_EQ(a.body, "forbidden\n");
    EXPECT_EQ(a.header.get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(a.header.get("X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(a.header.has("Content-Security-Policy"));
  }
}

TEST_F(GuardFixture, ApiNeedsTheSessionCookie) {
  const std::string want = "{\"error\":\"Sitzung ungültig – bitte Zarvek neu starten.\",\"ok\":false}\n";
  std::string wrong = app.token;
  // Flips only the last character between '0' and '1', so the wrong token has the right length and
  // differs in a single place.
  wrong.back() = wrong.back() == '0' ? '1' : '0';
  // No cookie, a token one character off, an empty value, and the right token under another cookie
  // name each must give the same JSON 401 with the security headers.
  for (auto hdrs : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {}, {{"Cookie", "zarvek=" + wrong}}, {{"Cookie", "zarvek="}}, {{"Cookie", "other=" + app.token}}}) {
    auto a = fetch("GET", "/api/state", hdrs);
    EXPECT_EQ(a.status, 401);
    EXPECT_EQ(a.body, want);
    EXPECT_EQ(a.header.get("Content-Security-Policy"),
              "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self'; connect-src 'self'");
    EXPECT_EQ(a.header.get("X-Frame-Options"), "DENY");
    EXPECT_EQ(a.header.get("Referrer-Policy"), "no-referrer");
  }
  auto ok = fetch("GET", "/api/state", {cookie()});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"version\":\"1.2.0\"}\n");
  // Outside "/api/" no cookie is needed.
  EXPECT_EQ(fetch("GET", "/app.css").body, "ui");
}

TEST_F(GuardFixture, ForeignOriginOnPostIsRefused) {
  // A POST with a valid cookie but a foreign Origin gets a JSON 403. The server's own origin or no
  // Origin passes, and a GET is not refused for its Origin.
  auto foreign = fetch("POST", "/api/ping", {cookie(), {"Origin", "http://evil.example"}});
  EXPECT_EQ(foreign.status, 403);
  EXPECT_EQ(foreign.body, "{\"error\":\"fremde Herkunft\",\"ok\":false}\n");
  EXPECT_EQ(fetch("POST", "/api/ping", {cookie(), {"Origin", "http://" + addr}}).status, 200);
  EXPECT_EQ(fetch("POST", "/api/ping", {cookie()}).status, 200);  // no Origin passes
  EXPECT_EQ(fetch("GET", "/api/state", {cookie(), {"Origin", "http://evil.example"}}).status, 200);
}

TEST_F(GuardFixture, StartSetsTheCookieWithCurl) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl not installed";
  // -D - writes the response headers to stdout and -o /dev/null drops the body, so r.out holds the
  // raw header block and exact header lines can be matched; --noproxy * keeps a proxy from the
  // environment out of the loopback request.
  auto r = RunProgram({"curl", "-sS", "--noproxy", "*", "-D", "-", "-o", "/dev/null", "http://" + addr + "/start?t=" + app.token});
  EXPECT_NE(r.out.find("HTTP/1.1 302 Found\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\r\nLocation: /\r\n"), std::string::npos);
  EXPECT_NE(r.out.find("\r\nSet-Cookie: zarvek=" + app.token + "; Path=/; HttpOnly; SameSite=Strict\r\n"), std::string::npos);
  // A cookie jar filled by /start opens the API.
  auto dir = std::filesystem::temp_directory_path() / ("zarvek-jar-" + std::to_string(getpid()));
  std::string jar = dir.string();
  // -L follows the 302 to / while -c stores the cookie and -b sends it, so the body is the
  // catch-all's "ui".
  auto s = RunProgram({"curl", "-sS", "--noproxy", "*", "-L", "-c", jar, "-b", jar, "http://" + addr + "/start?t=" + app.token});
  EXPECT_EQ(s.out, "ui");
  auto st = RunProgram({"curl", "-sS", "--noproxy", "*", "-b", jar, "http://" + addr + "/api/state"});
  EXPECT_EQ(st.out, "{\"version\":\"1.2.0\"}\n");
  std::filesystem::remove(dir);
}

TEST_F(GuardFixture, StartRefusesWrongTokens) {
  std::string oneOff = app.token;
  // Changes the eleventh character only, so the token keeps its length.
  oneOff[10] = oneOff[10] == 'a' ? 'b' : 'a';
  // A missing query, an empty t, a one-character change, the token with an extra character, and
  // the token under another parameter name each must give the 403 without a cookie.
  for (std::string q : std::vector<std::string>{"", "?t=", "?t=" + oneOff, "?t=" + app.token + "0", "?x=" + app.token}) {
    auto a = fetch("GET", "/start" + q);
    EXPECT_EQ(a.status, 403) << q;
    EXPECT_EQ(a.body, "Ungültiger Aufruf – bitte Zarvek neu starten.\n");
    EXPECT_FALSE(a.header.has("Set-Cookie"));
  }
  auto post = fetch("POST", "/start?t=" + app.token);  // any method
  // /start is registered without a method, so a POST with the right token also gets the redirect
  // and the cookie.
  EXPECT_EQ(post.status, 302);
  EXPECT_EQ(post.header.get("Set-Cookie"), "zarvek=" + app.token + "; Path=/; HttpOnly; SameSite=Strict");
}

TEST_F(GuardFixture, ThrowingRouteAnswers500AndTheNextRequestWorks) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl not installed";
  // Two requests over one kept-alive connection: the fault does not end it.
  auto r = RunProgram({"curl", "-sS", "-v", "--noproxy", "*", "-b", "zarvek=" + app.token, "http://" + addr + "/api/boom",
                       "http://" + addr + "/api/state"});
  // -v writes curl's trace. It shows the first answer's status line, and "Re-using existing
  // connection" proves the second URL went over the same connection.
  EXPECT_NE(r.out.find("< HTTP/1.1 500 Internal Server Error"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"error\":\"Interner Fehler – bitte erneut versuchen.\",\"ok\":false}\n"), std::string::npos);
  EXPECT_NE(r.out.find("{\"version\":\"1.2.0\"}"), std::string::npos);
  EXPECT_NE(r.out.find("Re-using existing connection"), std::string::npos);
  auto half = fetch("GET", "/api/half", {cookie()});
  EXPECT_EQ(half.status, 200);  // already begun: the status stays
  // The body is the "[" the route wrote followed by the JSON error, since once the header is out
  // the guard can only append.
  EXPECT_EQ(half.body, "[{\"error\":\"Interner Fehler – bitte erneut versuchen.\",\"ok\":false}\n");
  // A reply JSON cannot hold is an error of the route: 500 and a logged text, never an empty 200.
  auto nan = fetch("GET", "/api/nan", {cookie()});
  EXPECT_EQ(nan.status, 500);
  EXPECT_EQ(nan.body, "{\"error\":\"Interner Fehler – bitte erneut versuchen.\",\"ok\":false}\n");
  // Locks logMu because a server thread may still be appending log lines.
  std::lock_guard lk(logMu);
  // Matched with a leading space, so whatever precedes "Fehler bei" on the log line is not pinned.
  EXPECT_NE(logged.find(" Fehler bei /api/nan: json: unsupported value: NaN\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" Fehler bei /api/boom: kaputt\n"), std::string::npos) << logged;
  EXPECT_NE(logged.find(" Fehler bei /api/half: mittendrin\n"), std::string::npos);
}

// Calls the guarded handler directly, without a socket. The request's host equals the address
// given to guard, so it reaches the route, whose exception text contains the token; the logged
// fault must show "…" where the token stood.
TEST_F(GuardFixture, FaultTextNeverLogsTheToken) {
  App other;
  other.token = NewToken();
  auto m = std::make_shared<net::Router>();
  std::string tok = other.token;
  // tok is captured by value, so the route throws the same text the test then searches the log
  // for.
  net::Handle(*m, "/", [tok](net::Answer&, net::Request&) -> void { throw std::runtime_error("bad token " + tok); });
  net::Handler h = guard(other, m, "h:1");
  net::Request r;
  r.host = "h:1";
  r.method = "GET";
  r.path = r.rawPath = "/x";
  net::Answer a;
  h(a, r);
  EXPECT_EQ(a.status, 500);
  std::lock_guard lk(logMu);
  EXPECT_EQ(logged.find(tok), std::string::npos);
  EXPECT_NE(logged.find("Fehler bei /x: bad token …"), std::string::npos);
}

TEST_F(GuardFixture, AuthorisedApiRequestsStampTheIdleTime) {
  auto idle = [&] { return IdleSince(app); };
  // Lets the idle time grow past 60 ms first; neither a request outside /api/ nor an /api/ request
  // without the cookie may reset it.
  std::this_thread::sleep_for(60ms);
  fetch("GET", "/app.css");
  fetch("GET", "/api/state");  // no cookie: not authorised
  EXPECT_GE(idle(), 60ms);
  // Authorised, even though no route takes it: the idle time starts anew during the request
  // (the time since is taken before the time before it, whatever a busy machine delays).
  auto t0 = std::chrono::steady_clock::now();
  fetch("GET", "/api/unknown", {cookie()});
  auto since = idle();
  EXPECT_LE(since, std::chrono::steady_clock::now() - t0);
}

TEST_F(GuardFixture, UploadRefusedByTheGuardOrTheLimitIsNeverRead) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl not installed";
  auto dir = std::filesystem::temp_directory_path() / ("zarvek-up-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string big = (dir / "big.bin").string();
  // 4 MiB of 'x', four times the route's 1 MiB body limit.
  std::ofstream(big, std::ios::binary) << std::string(4 << 20, 'x');
  auto t0 = std::chrono::steady_clock::now();
  // Expect: 100-continue makes curl hold the body until the server replies, and after 10 s it
  // sends anyway; the 9 s bound below shows the server answered before that. -w appends the status
  // and the number of bytes curl uploaded.
  auto noCookie = RunProgram({"curl", "-sS", "--noproxy", "*", "-H", "Expect: 100-continue", "--expect100-timeout", "10",
                              "-w", "%{http_code} %{size_upload}", "-F", "file=@" + big, "http://" + addr + "/api/upload"});
  EXPECT_NE(noCookie.out.find("Sitzung ungültig"), std::string::npos) << noCookie.out;
  // "401 0": the guard answered and curl uploaded no byte of the file.
  EXPECT_NE(noCookie.out.find("401 0"), std::string::npos);
  EXPECT_EQ(uploadRead.load(), -1);  // the route never ran
  auto tooBig = RunProgram({"curl", "-sS", "--noproxy", "*", "-b", "zarvek=" + app.token, "-H", "Expect: 100-continue",
                            "--expect100-timeout", "10", "-w", "%{http_code} %{size_upload}", "-F", "file=@" + big,
                            "http://" + addr + "/api/upload"});
  // The route ran yet read no byte of the body (uploadRead 0), and curl uploaded none.
  EXPECT_NE(tooBig.out.find("{\"error\":\"Keine Datei erhalten (höchstens 200 MB).\",\"ok\":false}\n400 0"), std::string::npos)
      << tooBig.out;
  EXPECT_EQ(uploadRead.load(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 9s);  // no wait for curl's 10 s
  std::filesystem::remove_all(dir);
}

TEST_F(GuardFixture, HeadServesGetRoutesAndRangesAreIgnoredOutsideFiles) {
  // HEAD on a GET route answers with the GET headers and no body; 20 is the length of
  // {"version":"1.2.0"} plus its newline.
  auto head = fetch("HEAD", "/api/state", {cookie()});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header.get("Content-Length"), "20");
  // The Range header is ignored for route answers: a full 200, not a 206 of four bytes.
  auto ranged = fetch("GET", "/api/state", {cookie(), {"Range", "bytes=0-3"}});
  EXPECT_EQ(ranged.status, 200);
  EXPECT_EQ(ranged.body, "{\"version\":\"1.2.0\"}\n");
}

TEST(App, TokensQuitAndServeShutdown) {
  std::string a = NewToken(), b = NewToken();
  // Tokens are 48 lowercase hex characters, and two draws differ.
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(tokenMatches(a, a));
  EXPECT_FALSE(tokenMatches("", ""));  // an empty expected token admits nobody
  EXPECT_FALSE(tokenMatches(a, ""));

  App app;
  app.token = a;
  Listening ls = Listen(app);
  ASSERT_EQ(ls.err, "");
  std::string addr = ls.listener.addr;
  std::string serveErr = "running";
  // Serve runs with the App's own routes; serveErr starts as "running", so a Serve that never
  // returned could not pass as success.
  std::thread t([&] { serveErr = Serve(app, ls.listener); });
  net::ClientRequest req;
  req.url = ls.startURL;
  req.timeout = 5s;
  net::ClientAnswer ans;
  ASSERT_EQ(net::Fetch(req, ans), "");
  EXPECT_EQ(ans.status, 302);
  auto t0 = std::chrono::steady_clock::now();
  // The first request above went through /start; Quit is then called twice, and Done must be
  // closed after it.
  Quit(app);
  Quit(app);  // twice: no effect
  EXPECT_TRUE(base::Closed(*Done(app)));
  t.join();
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(serveErr, "");
  // Serve must return no sooner than 250 ms and within 3 s after Quit.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_NE(net::Fetch(req, ans), "");  // the listener is gone
}

TEST(App, EmptyTokenAdmitsNobody) {
  App app;  // no token drawn
  auto m = std::make_shared<net::Router>();
  net::Handle(*m, "/start", [&app](net::Answer& w, net::Request& r) { startRoute(app, w, r); });
  net::Handle(*m, "/", [](net::Answer& w, net::Request&) { net::Write(w, "x"); });
  net::Handler h = guard(app, m, "h:1");
  // Builds a raw HTTP/1.1 request with Connection: close and runs it through ServeBytes, whose
  // result is the raw response; substr keeps just the status line.
  auto call = [&](std::string target, std::string cookie) {
    std::string raw = "GET " + target + " HTTP/1.1\r\nHost: h:1\r\nConnection: close\r\n" +
                      (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") + "\r\n";
    return net::ServeBytes(h, raw);
  };
  EXPECT_EQ(call("/start?t=", "").substr(0, 22), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(call("/start", "").substr(0, 22), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(call("/api/x", "zarvek=").substr(0, 25), "HTTP/1.1 401 Unauthorized");
  // A quoted empty cookie value is refused like a bare empty one.
  EXPECT_EQ(call("/api/x", "zarvek=\"\"").substr(0, 25), "HTTP/1.1 401 Unauthorized");
}

}  // namespace
}  // namespace zarvek::app
