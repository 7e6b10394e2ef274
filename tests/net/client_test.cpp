/*
 * Tests Fetch, the HTTP client, against local TestServers and checks ProxyFor's choice of proxy.
 * In the fixture a Router sends each path to a handler, and most handlers write what they received
 * into the shared Seen under its mutex, which the test thread locks before reading. The handler
 * for /slow holds its answer until TearDown sets Seen's flag and wakes it, so one server can
 * exercise time-outs without hanging the run. The proxy tests change environment variables only
 * through EnvGuard, which puts every one back when the test ends. The TLS tests make a throw-away
 * certificate with openssl in a directory named after the process id.
 */
#include "net/client.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "net/router.h"
#include "testutil.h"

namespace zarvek::net {
namespace {

using testing::TestServer;
using namespace std::chrono_literals;

// Sets environment variables for one test and restores them afterwards.
struct EnvGuard {
  // Each variable's value from before the change, or nullopt when it was unset, so that restoring
  // can unset it again.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  // A null v unsets the variable. The old value is saved before any change, so setting the same
  // name twice saves two entries.
  void set(const std::string& k, const char* v) {
    const char* old = std::getenv(k.c_str());
    saved.emplace_back(k, old ? std::optional<std::string>(old) : std::nullopt);
    if (v) setenv(k.c_str(), v, 1);
    else unsetenv(k.c_str());
  }
  // Restores in reverse order. For a name set twice, the value it had before the test is written
  // last and wins.
  ~EnvGuard() {
    for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }
};

// Shared by the server's handler threads and the test thread. Every field is read and written
// under mu.
struct Seen {
  std::mutex mu;
  std::string target, host, auth, method, body;
  int64_t length = 0;  // the declared body length, -1 for a chunked body
  std::condition_variable ended;
  bool ending = false;  // the test is over: /slow answers
};

// self is the server's address. /elsewhere keeps only its port, after the last colon, and names
// the host localhost, so the redirect reaches the same server under another host name.
void routes(Router* m, Seen& seen, const std::string& self) {
  Handle(*m, "/ok", [](Answer& a, Request&) {
    a.header.set("X-Test", "yes");
    Write(a, "fine");
  });
  Handle(*m, "/big", [](Answer& a, Request&) { Write(a, std::string(200000, 'b')); });
  // Answers only when the test is over (or after 30 s): far beyond any time-out it meets.
  Handle(*m, "/slow", [&seen](Answer& a, Request&) {
    {
      // The predicate returns at once if the test has already ended, so a notify sent before this
      // wait is not lost. Otherwise the wait gives up after 30 s.
      std::unique_lock lk(seen.mu);
      seen.ended.wait_for(lk, 30s, [&seen] { return seen.ending; });
    }
    Write(a, "late");
  });
  Handle(*m, "/missing", [](Answer& a, Request&) { Error(a, "weg", 404); });
  Handle(*m, "/r302", [](Answer& a, Request& r) { Redirect(a, r, "/echo", 302); });
  Handle(*m, "/r307", [](Answer& a, Request& r) { Redirect(a, r, "/echo", 307); });
  Handle(*m, "/loop", [](Answer& a, Request& r) { Redirect(a, r, "/loop", 302); });
  Handle(*m, "/elsewhere", [self](Answer& a, Request& r) {
    Redirect(a, r, "http://localhost:" + self.substr(self.rfind(':') + 1) + "/echo", 302);
  });
  Handle(*m, "/ftp", [](Answer& a, Request& r) { Redirect(a, r, "ftp://127.0.0.1/x", 302); });
  // Records every request that comes here, /put and /echo in these tests. The body is cleared
  // first, so a request without a body leaves it empty. At most 1 MiB of the body is read.
  Handle(*m, "/", [&seen](Answer& a, Request& r) {
    std::lock_guard lk(seen.mu);
    seen.target = r.target;
    seen.host = r.host;
    seen.auth = std::string(r.header.get("Authorization"));
    seen.method = r.method;
    seen.length = r.contentLength;
    seen.body.clear();
    ReadAll(r, seen.body, 1 << 20);
    Write(a, "echo");
  });
}

struct ClientFixture : ::testing::Test {
  Seen seen;
  Router router;
  std::unique_ptr<TestServer> ts;
  void SetUp() override {
    // The router needs the server's own address for the cross-host redirect.
    ts = std::make_unique<TestServer>([this](Answer& a, Request& r) { Dispatch(router, a, r); });
    // Routes are added after the server exists because /elsewhere needs its address. Requests only
    // come once a test body runs, after SetUp.
    routes(&router, seen, ts->addr);
  }
  // ending is set under the lock before the notify. A /slow handler that has not started waiting
  // yet then sees it through the predicate instead of waiting 30 s.
  void TearDown() override {
    {
      std::lock_guard lk(seen.mu);
      seen.ending = true;
    }
    seen.ended.notify_all();
    ts.reset();
  }
  // A generous 30 s time-out, so that only the tests that lower it meet one.
  ClientRequest get(const std::string& path) {
    ClientRequest r;
    r.url = ts->url(path);
    r.timeout = 30s;
    return r;
  }
};

TEST_F(ClientFixture, AnswersWithStatusHeadersAndBody) {
  ClientAnswer a;
  ASSERT_EQ(Fetch(get("/ok"), a), "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.statusText, "200 OK");
  EXPECT_EQ(a.header.get("x-test"), "yes");
  EXPECT_EQ(a.body, "fine");
  ASSERT_EQ(Fetch(get("/missing"), a), "");  // an error status is an answer, not a failure
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.statusText, "404 Not Found");
  // The 404 body is the text given to Error plus a newline.
  EXPECT_EQ(a.body, "weg\n");
}

TEST_F(ClientFixture, SendsMethodBodyAndHeaders) {
  ClientRequest r = get("/put");
  r.method = "PUT";
  r.body = "payload";
  r.header.set("Authorization", "Bearer abc");
  ClientAnswer a;
  ASSERT_EQ(Fetch(r, a), "");
  std::lock_guard lk(seen.mu);
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.body, "payload");
  EXPECT_EQ(seen.auth, "Bearer abc");
}

// /big sends 200000 bytes. With a cap of 1000, exactly 1000 are kept and truncated is set. A cap
// equal to the size keeps everything and is not a truncation.
TEST_F(ClientFixture, BodyCapCutsWithoutError) {
  ClientRequest r = get("/big");
  r.maxBody = 1000;
  ClientAnswer a;
  ASSERT_EQ(Fetch(r, a), "");
  EXPECT_EQ(a.body.size(), 1000u);
  EXPECT_TRUE(a.truncated);
  r.maxBody = 200000;
  ASSERT_EQ(Fetch(r, a), "");
  EXPECT_EQ(a.body.size(), 200000u);
  EXPECT_FALSE(a.truncated);
}

// /slow holds its answer for up to 30 s, so only the 200 ms time-out can end the exchange. The 5 s
// bound shows it did.
TEST_F(ClientFixture, TimeoutCoversTheWholeExchange) {
  ClientRequest r = get("/slow");
  r.timeout = 200ms;
  ClientAnswer a;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(r, a), "i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(a.status, 0);
}

// A body read piece by piece goes out in chunks; the time spent waiting for its pieces does
// not count against the time-out, the time spent waiting for the server does.
TEST_F(ClientFixture, BodyReadInPiecesIsChunkedAndOnlyTheExchangeIsTimed) {
  ClientRequest r = get("/put");
  r.method = "PUT";
  r.timeout = 1s;
  std::vector<std::string> pieces{"pay", "load"};
  size_t next = 0;
  r.bodyReader = [&](char* buf, size_t max) -> int64_t {
    if (next == pieces.size()) return 0;
    // The two pieces sleep 1.2 s in all, longer than the 1 s time-out, and Fetch must still
    // succeed.
    std::this_thread::sleep_for(600ms);  // two of these outlast the time-out
    const std::string& p = pieces[next++];
    EXPECT_LE(p.size(), max);
    std::memcpy(buf, p.data(), p.size());
    return int64_t(p.size());
  };
  ClientAnswer a;
  ASSERT_EQ(Fetch(r, a), "");
  EXPECT_EQ(a.status, 200);
  {
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.method, "PUT");
    EXPECT_EQ(seen.body, "payload");
    // -1 is the length recorded for a chunked body.
    EXPECT_EQ(seen.length, -1);
  }

  // A reader that gives up ends the request with an error.
  r.bodyReader = [](char*, size_t) -> int64_t { return -1; };
  // A reader that returns -1 makes Fetch fail with no answer kept.
  EXPECT_NE(Fetch(r, a), "");
  EXPECT_EQ(a.status, 0);

  // A server that keeps the answer back still runs out of time.
  ClientRequest slow = get("/slow");
  slow.method = "PUT";
  slow.timeout = 200ms;
  bool sent = false;
  // Sends one byte, then reports the end of the body. The upload finishes quickly, and only the
  // wait for /slow can run out.
  slow.bodyReader = [&](char* buf, size_t) -> int64_t {
    if (sent) return 0;
    sent = true;
    buf[0] = 'x';
    return 1;
  };
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(slow, a), "i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST_F(ClientFixture, RedirectsOnlyWhenAsked) {
  ClientAnswer a;
  // Without maxRedirects set, the 302 itself comes back as the answer.
  ASSERT_EQ(Fetch(get("/r302"), a), "");
  EXPECT_EQ(a.status, 302);
  ClientRequest post = get("/r302");
  post.method = "POST";
  post.body = "x";
  post.maxRedirects = 10;
  ASSERT_EQ(Fetch(post, a), "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.url, ts->url("/echo"));
  {
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.method, "GET");  // 302 turns a POST into a GET without body
    EXPECT_EQ(seen.body, "");
  }
  ClientRequest keep = get("/r307");
  keep.method = "POST";
  keep.body = "kept";
  keep.maxRedirects = 10;
  ASSERT_EQ(Fetch(keep, a), "");
  {
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.body, "kept");
  }
  ClientRequest loop = get("/loop");
  loop.maxRedirects = 10;
  // /loop redirects to itself, so the 10-redirect limit is what ends it.
  EXPECT_EQ(Fetch(loop, a), "stopped after 10 redirects");
  ClientRequest ftp = get("/ftp");
  ftp.maxRedirects = 10;
  EXPECT_EQ(Fetch(ftp, a), "unsupported protocol scheme \"ftp\"");
}

TEST_F(ClientFixture, CredentialsDroppedWhenTheHostChanges) {
  ClientRequest same = get("/r302");
  same.maxRedirects = 10;
  same.header.set("Authorization", "Token t1");
  ClientAnswer a;
  ASSERT_EQ(Fetch(same, a), "");
  {
    std::lock_guard lk(seen.mu);
    EXPECT_EQ(seen.auth, "Token t1");
  }
  ClientRequest other = get("/elsewhere");
  other.maxRedirects = 10;
  other.header.set("Authorization", "Token t1");
  ASSERT_EQ(Fetch(other, a), "");
  EXPECT_EQ(a.status, 200);
  {
    std::lock_guard lk(seen.mu);
    // The redirect reached the server under the name localhost, a host other than the one first
    // asked.
    EXPECT_EQ(seen.host.rfind("localhost:", 0), 0u);
    EXPECT_EQ(seen.auth, "");
  }

  // The same host on another port may be another program: no credentials either.
  std::string otherAuth = "unset";
  // Starts true, so the check passes only if the other server saw a request carrying neither
  // header.
  bool otherHad = true;
  std::mutex mu;
  TestServer port([&](Answer& a, Request& r) {
    std::lock_guard lk(mu);
    otherHad = r.header.has("Authorization") || r.header.has("Cookie");
    otherAuth = std::string(r.header.get("Authorization"));
    Write(a, "other");
  });
  // Registered while the server runs. The "/" catch-all would otherwise take this path.
  Handle(router, "/otherport", [&port](Answer& a, Request& r) { Redirect(a, r, port.url("/x"), 302); });
  ClientRequest hop = get("/otherport");
  hop.maxRedirects = 10;
  hop.header.set("Authorization", "Token t1");
  hop.header.set("Cookie", "c=1");
  ASSERT_EQ(Fetch(hop, a), "");
  EXPECT_EQ(a.body, "other");
  std::lock_guard lk(mu);
  EXPECT_FALSE(otherHad) << otherAuth;
}

TEST_F(ClientFixture, HeadersThatCannotBeSentAreRefusedBeforeSending) {
  ClientRequest r = get("/");
  // A CR LF inside a value would start a new header line, so Fetch refuses the request before
  // sending anything.
  r.header.set("Authorization", "Token t1\r\nX-Injected: yes");
  ClientAnswer a;
  EXPECT_EQ(Fetch(r, a), "net/http: invalid header field value for \"Authorization\"");
  EXPECT_EQ(a.status, 0);
  ClientRequest n = get("/");
  n.header.list.emplace_back("Bad Name", "v");
  EXPECT_EQ(Fetch(n, a), "net/http: invalid header field name \"Bad Name\"");
  {
    std::lock_guard lk(seen.mu);
    // The fixture is fresh for each test, so an empty target means neither refused request reached
    // the server.
    EXPECT_EQ(seen.target, "");  // nothing reached the server
  }
  ClientRequest tab = get("/");
  // A tab inside a value is accepted.
  tab.header.set("X-Tab", "a\tb");
  EXPECT_EQ(Fetch(tab, a), "");
  EXPECT_EQ(a.status, 200);
}

TEST(Client, ErrorsAreShortAndWithoutTheAddress) {
  std::string addr;
  {
    // The listener is closed when this block ends. The port then has nobody listening, and
    // connecting to it is refused.
    Listener l;
    ASSERT_EQ(Listen("127.0.0.1:0", l), "");
    addr = l.addr;
  }
  ClientRequest r;
  r.url = "http://" + addr + "/secret/path?t=token";
  r.timeout = 2s;
  ClientAnswer a;
  std::string err = Fetch(r, a);
  EXPECT_EQ(err, "dial tcp: connect: connection refused");
  r.url = "ftp://example.org/";
  EXPECT_EQ(Fetch(r, a), "unsupported protocol scheme \"ftp\"");
  // The .invalid domain never resolves. The error must not echo the query with its token.
  r.url = "http://host.invalid/x?token=1";
  err = Fetch(r, a);
  EXPECT_EQ(err.find("token"), std::string::npos) << err;
  EXPECT_NE(err, "");
}

TEST(Client, TlsChecksCanBeSkipped) {
  if (!testing::HaveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
  // The directory is named after the process id, so runs in parallel do not share files.
  auto dir = std::filesystem::temp_directory_path() / ("zarvek-client-tls-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "c.pem").string(), key = (dir / "k.pem").string();
  testing::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                       "-days", "2", "-subj", "/CN=backup", "-keyout", key, "-out", cert});
  {
    TestServer ts([](Answer& a, Request&) { Write(a, "{\"ok\":true}"); }, 30s, cert, key);
    ClientRequest r;
    r.url = "https://" + ts.addr + "/v1/status";
    r.timeout = 30s;
    ClientAnswer a;
    std::string err = Fetch(r, a);
    EXPECT_EQ(err.rfind("tls: failed to verify certificate: ", 0), 0u) << err;
    // The error must not contain the server's address.
    EXPECT_EQ(err.find(ts.addr), std::string::npos) << err;
    r.insecure = true;
    ASSERT_EQ(Fetch(r, a), "");
    EXPECT_EQ(a.body, "{\"ok\":true}");
  }
  std::filesystem::remove_all(dir);
}

TEST(Client, TrustsAGivenCertificateFileAndCanRefuseAllButHttps) {
  if (!testing::HaveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
  auto dir = std::filesystem::temp_directory_path() / ("zarvek-client-ca-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string cert = (dir / "c.pem").string(), key = (dir / "k.pem").string();
  auto made = testing::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                   "-nodes", "-days", "2", "-subj", "/CN=portal", "-addext",
                                   "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
  ASSERT_EQ(made.code, 0) << made.out;
  {
    TestServer plain([](Answer& a, Request&) { Write(a, "plain"); }, 30s);
    std::string plainURL = plain.url("/x");
    TestServer ts(
        [plainURL](Answer& a, Request& r) {
          if (r.path == "/down") Redirect(a, r, plainURL, 302);
          else Write(a, "secure");
        },
        30s, cert, key);
    ClientRequest r;
    r.url = "https://" + ts.addr + "/x";
    r.timeout = 30s;
    r.caFile = cert;
    ClientAnswer a;
    ASSERT_EQ(Fetch(r, a), "");
    EXPECT_EQ(a.body, "secure");

    // The file replaces the system's list: another certificate does not verify.
    ClientRequest other = r;
    // The usual system bundle on Linux; the check runs only where that file exists.
    other.caFile = "/etc/ssl/certs/ca-certificates.crt";
    if (std::filesystem::exists(other.caFile)) {
      std::string err = Fetch(other, a);
      EXPECT_EQ(err.rfind("tls: failed to verify certificate: ", 0), 0u) << err;
    }

    r.httpsOnly = true;
    r.maxRedirects = 10;
    ASSERT_EQ(Fetch(r, a), "");
    // The https request itself succeeds, but following its redirect to plain http is refused.
    r.url = "https://" + ts.addr + "/down";  // a redirect to plain http is not followed
    EXPECT_EQ(Fetch(r, a), "unsupported protocol scheme \"http\"");
    r.url = plainURL;
    EXPECT_EQ(Fetch(r, a), "unsupported protocol scheme \"http\"");
    r.httpsOnly = false;
    ASSERT_EQ(Fetch(r, a), "");
    EXPECT_EQ(a.body, "plain");
  }
  std::filesystem::remove_all(dir);
}

TEST(Client, ProxyRulesAsGo) {
  EnvGuard env;
  env.set("HTTPS_PROXY", "proxy.example:3128");
  env.set("https_proxy", nullptr);
  env.set("HTTP_PROXY", "http://hp.example:8080");
  env.set("http_proxy", nullptr);
  // The entries are an exact host (which also covers its subdomains), a CIDR range, a leading-dot
  // name (subdomains only) and a host with a port.
  env.set("NO_PROXY", "skip.example, 10.0.0.0/8,.sub.example,port.example:444");
  env.set("no_proxy", nullptr);
  env.set("REQUEST_METHOD", nullptr);
  struct {
    const char* url;
    const char* want;
  } cases[] = {
      {"https://other.example/x", "http://proxy.example:3128"},
      {"http://other.example/x", "http://hp.example:8080"},
      {"https://skip.example/", ""},
      {"https://a.skip.example/", ""},
      {"https://sub.example/", "http://proxy.example:3128"},  // ".sub.example" covers subdomains only
      {"https://x.sub.example/", ""},
      {"https://10.1.2.3/", ""},
      {"https://11.1.2.3/", "http://proxy.example:3128"},
      {"https://port.example:444/", ""},
      {"https://port.example/", "http://proxy.example:3128"},
      {"http://127.0.0.1:9/", ""},  // never for loopback
      {"http://localhost:9/", ""},
      {"http://[::1]:9/", ""},
  };
  for (auto& c : cases) EXPECT_EQ(ProxyFor(c.url), c.want) << c.url;
  // With REQUEST_METHOD set, HTTP_PROXY is ignored and plain http goes direct.
  env.set("REQUEST_METHOD", "GET");  // CGI: HTTP_PROXY is not trusted
  EXPECT_EQ(ProxyFor("http://other.example/x"), "");
}

TEST(Client, ProxyIsUsedButNotForLoopback) {
  Seen seen;
  TestServer proxy([&](Answer& a, Request& r) {
    std::lock_guard lk(seen.mu);
    seen.target = r.target;
    seen.host = r.host;
    Write(a, "via proxy");
  });
  EnvGuard env;
  env.set("HTTP_PROXY", ("http://" + proxy.addr).c_str());
  env.set("http_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  env.set("no_proxy", nullptr);
  env.set("REQUEST_METHOD", nullptr);
  ClientRequest r;
  r.url = "http://zarvek.invalid/x?y=1";
  r.timeout = 30s;
  ClientAnswer a;
  ASSERT_EQ(Fetch(r, a), "");
  EXPECT_EQ(a.body, "via proxy");
  {
    std::lock_guard lk(seen.mu);
    // Through the proxy the request target is the whole URL, and Host names the real destination.
    EXPECT_EQ(seen.target, "http://zarvek.invalid/x?y=1");
    EXPECT_EQ(seen.host, "zarvek.invalid");
  }
  r.url = proxy.url("/direct");
  ASSERT_EQ(Fetch(r, a), "");
  std::lock_guard lk(seen.mu);
  // A loopback URL bypasses HTTP_PROXY, so the proxy server sees an ordinary path as its target.
  EXPECT_EQ(seen.target, "/direct");
}

}  // namespace
}  // namespace zarvek::net
