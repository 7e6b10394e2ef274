#include "net/server.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

#include "base/log.h"
#include "net/multipart.h"
#include "net/router.h"
#include "testutil.h"

namespace zarvek::net {
namespace {

using testing::HaveProgram;
using testing::RunProgram;
using testing::RunResult;
using testing::TestServer;
using namespace std::chrono_literals;

Handler echo() {
  return [](Answer& a, Request& r) {
    std::string body;
    std::string err = ReadAll(r, body, 1 << 20);
    Write(a, r.method + " " + r.path + " q=" + r.rawQuery + " host=" + r.host + " body=" + body + (err.empty() ? "" : " err=" + err));
  };
}

// --- The parsing and answering path, fed with raw bytes. ---

TEST(ServeBytes, KeepAlivePipeliningAndHead) {
  std::string out = ServeBytes(echo(),
                               "GET /a%20b?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                               "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc"
                               "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nxy\r\n1\r\nz\r\n0\r\n\r\n"
                               "HEAD /h HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("GET /a b q=x=1 host=h body="), std::string::npos) << out;
  EXPECT_NE(out.find("POST /p q= host=h body=abc"), std::string::npos);
  EXPECT_NE(out.find("POST /c q= host=h body=xyz"), std::string::npos);
  // HEAD: the length of what GET would send, no body, and the connection closes.
  size_t head = out.rfind("HTTP/1.1 200 OK");
  std::string last = out.substr(head);
  EXPECT_NE(last.find("Content-Length: 23\r\n"), std::string::npos) << last;
  EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos);
  EXPECT_EQ(last.substr(last.size() - 4), "\r\n\r\n");
  EXPECT_EQ(std::count(out.begin(), out.end(), 'H') > 0, true);
}

TEST(ServeBytes, MalformedRequestsGet400Or431) {
  struct {
    std::string in;
    const char* status;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "400"},                                     // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},               // two Hosts
      {"GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n", "400"},                       // bad escape
      {"GET x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},                          // not a path
      {"GARBAGE\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(1100000, 'a') + "\r\n\r\n", "431"},
      {"POST / HTTP/1.1\r\nHost: a\r\nExpect: something\r\n\r\n", "417"},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", "400"},
  };
  for (auto& c : cases) {
    std::string out = ServeBytes(echo(), c.in);
    EXPECT_EQ(out.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << c.in.substr(0, 60);
  }
  std::string options = ServeBytes([](Answer&, Request&) { FAIL() << "handler must not run"; },
                                   "OPTIONS * HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(options.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(options.find("Content-Length: 0\r\n"), std::string::npos);
  // HTTP/1.0 needs no Host, and closes unless asked to keep alive.
  std::string old = ServeBytes(echo(), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(old.substr(0, 15), "HTTP/1.0 200 OK");
  EXPECT_NE(old.find("Connection: close"), std::string::npos);
}

TEST(ServeBytes, OneHugeHeaderValueIs431) {
  // Over 64 KiB in one field, though far below the 1 MiB header limit: an answer, not a cut
  // connection; a large value the parser can hold is served.
  std::string big = ServeBytes(echo(), "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(70000, 'a') + "\r\n\r\n");
  EXPECT_EQ(big.substr(0, 12), "HTTP/1.1 431") << big.substr(0, 80);
  EXPECT_NE(big.find("Connection: close"), std::string::npos);
  std::string fits = ServeBytes(echo(), "GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(60000, 'a') + "\r\n\r\n");
  EXPECT_EQ(fits.substr(0, 15), "HTTP/1.1 200 OK");
  // The same in a trailer of a chunked body: the body read fails, the connection closes.
  std::string trailer = ServeBytes(echo(), "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "1\r\nx\r\n0\r\nT: " + std::string(70000, 'a') + "\r\n\r\n"
                                           "GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(trailer.find("err="), std::string::npos) << trailer.substr(0, 200);
  EXPECT_EQ(trailer.find("GET /next"), std::string::npos);
}

TEST(ServeBytes, TransferEncodingOtherThanChunkedIsRefused) {
  // Anything but one "chunked" would leave the body's end unknown, so that the body could be
  // read as the next request: 501 for codings the server does not decode, 400 for a value
  // that is no list of codings; the connection closes either way.
  struct {
    std::string te;
    const char* status;
  } cases[] = {
      {"Transfer-Encoding: chunked\r\n", "200"},
      {"Transfer-Encoding: Chunked \r\n", "200"},
      {"Transfer-Encoding: gzip, chunked\r\n", "501"},
      {"Transfer-Encoding: chunked, gzip\r\n", "501"},
      {"Transfer-Encoding: xchunked\r\n", "501"},
      {"Transfer-Encoding: gzip\r\n", "501"},
      {"Transfer-Encoding: chunked;x=1\r\n", "501"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "501"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "400"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", "400"},
      {"Transfer-Encoding: \r\n", "400"},
      {"Transfer-Encoding: ,\r\n", "400"},
      {"Transfer-Encoding: chunked/1\r\n", "400"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.te);
    std::string out = ServeBytes(echo(), "POST /p HTTP/1.1\r\nHost: h\r\n" + c.te +
                                             "\r\n5\r\nhello\r\n0\r\n\r\n"
                                             "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(out.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << out.substr(0, 200);
    if (std::string(c.status) == "200") {
      EXPECT_NE(out.find("body=hello"), std::string::npos);
      EXPECT_NE(out.find("GET /smuggled"), std::string::npos);  // the next request, properly framed
      continue;
    }
    EXPECT_NE(out.find("Connection: close"), std::string::npos);
    EXPECT_EQ(out.find("smuggled"), std::string::npos);
    EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos);  // one answer only
  }
}

TEST(ServeBytes, ContinueOnlyWhenTheBodyIsRead) {
  Handler refuse = [](Answer& a, Request&) { Error(a, "nein", 401); };
  std::string req = "POST /u HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\nhello";
  std::string out = ServeBytes(refuse, req);
  EXPECT_EQ(out.find("100 Continue"), std::string::npos);
  EXPECT_EQ(out.substr(0, 25), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(out.find("Connection: close"), std::string::npos);  // the body was never read
  std::string ok = ServeBytes(echo(), req);
  EXPECT_EQ(ok.substr(0, 25), "HTTP/1.1 100 Continue\r\n\r\n");
  EXPECT_NE(ok.find("body=hello"), std::string::npos);
}

TEST(ServeBytes, AnswerHeadersAreSortedSanitisedAndSniffed) {
  Handler h = [](Answer& a, Request&) {
    a.header.set("X-B", "1\r\nInjected: yes");
    a.header.set("X-A", "2");
    Write(a, "<html><body>x");
  };
  std::string out = ServeBytes(h, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_NE(out.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos) << out;
  EXPECT_LT(out.find("X-A: 2"), out.find("X-B: 1  Injected: yes"));
  EXPECT_EQ(out.find("\r\nInjected"), std::string::npos);
}

TEST(ServeBytes, ThrowingHandlerClosesWithoutAnswer) {
  std::string logged;
  base::SetLogCapture([&](std::string_view l) { logged += l; });
  Handler h = [](Answer&, Request&) { throw std::runtime_error("boom"); };
  std::string out = ServeBytes(h, "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n");
  base::SetLogCapture(nullptr);
  EXPECT_EQ(out, "");
  EXPECT_NE(logged.find("http: panic serving 192.0.2.1:1234: boom"), std::string::npos);
}

// --- Real connections. ---

struct Curl {
  CURL* h = curl_easy_init();
  std::string body;
  std::vector<std::string> headers;
  Curl() {
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
      static_cast<Curl*>(ud)->body.append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* ud) {
      static_cast<Curl*>(ud)->headers.emplace_back(p, s * n);
      return s * n;
    });
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  }
  ~Curl() { curl_easy_cleanup(h); }
  long get(const std::string& url) {
    body.clear();
    headers.clear();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(h) != CURLE_OK) return -1;
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }
};

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') n++;
    closedir(d);
  }
  return n;
}

TEST(Server, LoadKeepAliveEightClientsNoLeakedThreads) {
  int before = threadCount();
  std::atomic<int> served{0};
  std::mutex mu;
  std::set<std::string> peers;
  {
    TestServer ts([&](Answer& a, Request& r) {
      served++;
      {
        std::lock_guard lk(mu);
        peers.insert(r.remoteAddr);
      }
      Write(a, "ok");
    });
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; c++) {
      clients.emplace_back([&] {
        Curl cu;
        for (int i = 0; i < 500; i++)
          if (cu.get(ts.url("/ping")) == 200 && cu.body == "ok") good++;
      });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(good.load(), 4000);
    EXPECT_EQ(served.load(), 4000);
    EXPECT_EQ(peers.size(), 8u);  // every client kept its one connection
    EXPECT_TRUE(ts.idle());       // closed connections end their threads
  }
  // The threads that waited for a next connection end once the server is closed: the last
  // steps of their ending (after they last touch the server) may still run for a moment.
  auto end = std::chrono::steady_clock::now() + 10s;
  while (threadCount() > before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_LE(threadCount(), before);
}

TEST(Server, CloseCutsOpenConnectionsAndEndsServe) {
  std::atomic<bool> entered{false};
  auto ts = std::make_unique<TestServer>([&](Answer& a, Request& r) {
    entered = true;
    std::string b;
    ReadAll(r, b, 1 << 20);  // blocks: the client never sends the body
    Write(a, "late");
  });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(ts->addr.substr(ts->addr.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::string req = "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n";
  ASSERT_EQ(write(fd, req.data(), req.size()), ssize_t(req.size()));
  for (auto until = std::chrono::steady_clock::now() + 30s; !entered && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(entered);
  auto t0 = std::chrono::steady_clock::now();
  Close(ts->srv);
  ts->th.join();
  EXPECT_TRUE(ts->idle(3s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(ts->serveErr, "");
  char c;
  EXPECT_LE(read(fd, &c, 1), 0);  // cut without an answer
  close(fd);
  ts->th = std::thread([] {});
}

TEST(Server, ReadHeaderTimeoutClosesSlowClients) {
  TestServer ts(echo(), 300ms);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(ts.addr.substr(ts.addr.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  // Timed from before the connection exists: the server's limit cannot have started earlier.
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::string part = "GET / HTTP/1.1\r\nHo";
  ASSERT_GT(write(fd, part.data(), part.size()), 0);
  char buf[100];
  EXPECT_EQ(read(fd, buf, sizeof buf), 0);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  close(fd);
}

// A plain TCP connection to a test server, with a receive time-out; with rcvbuf > 0 its
// receive buffer is fixed at that size (else the system grows it as the client reads). -1 on
// failure.
int dial(const TestServer& ts, int rcvbuf = 0) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(ts.addr.substr(ts.addr.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    close(fd);
    return -1;
  }
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Whether got holds a whole answer: the header and a body of Content-Length bytes.
bool wholeAnswer(const std::string& got) {
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t cl = got.find("Content-Length: ");
  return got.size() >= end + 4 + (cl == std::string::npos || cl > end ? 0 : size_t(std::stoul(got.substr(cl + 16, 20))));
}

// Sends a GET of path and reads its answer (the header and a body of Content-Length bytes).
std::string roundTrip(int fd, const std::string& path) {
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  if (write(fd, req.data(), req.size()) != ssize_t(req.size())) return "";
  std::string got;
  char buf[4096];
  while (!wholeAnswer(got)) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, size_t(n));
  }
  return got;
}

// Whether the server has closed fd: a read gives the end of the stream (or a reset).
bool closedByServer(int fd) {
  char c;
  ssize_t n = read(fd, &c, 1);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

TEST(Server, IdleLimitClosesKeptAliveConnections) {
  TestServer ts(echo(), ServerLimits{30s, 1s});
  int fd = dial(ts);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(roundTrip(fd, "/a").substr(0, 15), "HTTP/1.1 200 OK");
  // Within the limit the connection serves the next request.
  std::this_thread::sleep_for(100ms);
  // Timed from before that request: the idle time cannot have begun earlier.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(roundTrip(fd, "/b").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(closedByServer(fd));
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 6s);
  close(fd);
  EXPECT_TRUE(ts.idle());
}

// At the connection limit a new connection takes the place of the one that has waited longest
// for a request; when every connection runs a request, the new one gets 503.
TEST(Server, ConnectionLimitMakesWaitingConnectionsGiveWay) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0};
  TestServer ts(
      [&](Answer& a, Request& r) {
        if (r.path == "/langsam") {
          running++;
          std::unique_lock lk(mu);
          cv.wait(lk, [&] { return release; });
        }
        Write(a, "ok");
      },
      ServerLimits{30s, 0ms, 4});
  std::vector<int> waiting;
  for (int i = 0; i < 4; i++) {
    waiting.push_back(dial(ts));
    EXPECT_EQ(roundTrip(waiting.back(), "/").substr(0, 15), "HTTP/1.1 200 OK");
    std::this_thread::sleep_for(10ms);
  }
  // A fifth client is served; the first, idle the longest, was cut for it.
  EXPECT_EQ(Curl().get(ts.url("/")), 200);
  EXPECT_TRUE(closedByServer(waiting[0]));
  for (size_t i = 1; i < waiting.size(); i++) EXPECT_EQ(roundTrip(waiting[i], "/").substr(0, 15), "HTTP/1.1 200 OK");
  for (int fd : waiting) close(fd);
  EXPECT_TRUE(ts.idle());

  // Four requests running: nothing may be cut, the next connection gets 503.
  std::vector<std::thread> slow;
  for (int i = 0; i < 4; i++) slow.emplace_back([&] { EXPECT_EQ(Curl().get(ts.url("/langsam")), 200); });
  for (auto until = std::chrono::steady_clock::now() + 30s; running < 4 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(running.load(), 4);
  Curl refused;
  EXPECT_EQ(refused.get(ts.url("/")), 503);
  EXPECT_EQ(refused.body, "503 Service Unavailable");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& t : slow) t.join();
  EXPECT_EQ(Curl().get(ts.url("/")), 200);

  // Four requests running that end a moment after a newcomer came (on a busy machine those
  // just taken in are on their way to their first wait for a while): the newcomer waits for
  // the room they leave instead of being refused.
  running = 0;
  release = false;
  slow.clear();
  for (int i = 0; i < 4; i++) slow.emplace_back([&] { EXPECT_EQ(Curl().get(ts.url("/langsam")), 200); });
  for (auto until = std::chrono::steady_clock::now() + 30s; running < 4 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(running.load(), 4);
  int newcomer = 0;
  std::thread late([&] { newcomer = Curl().get(ts.url("/")); });
  std::this_thread::sleep_for(100ms);
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  late.join();
  for (auto& t : slow) t.join();
  EXPECT_EQ(newcomer, 200);
}

// Connections whose handlers wait for body bytes give way at the connection limit like idle
// ones, also without a progress limit.
TEST(Server, ConnectionsWaitingForTheirBodyGiveWay) {
  std::atomic<int> reading{0};
  TestServer ts(
      [&](Answer& a, Request& r) {
        reading++;
        std::string b;
        ReadAll(r, b, 1 << 20);
        Write(a, "ok");
      },
      ServerLimits{30s, 0ms, 2});
  std::vector<int> held;
  for (int i = 0; i < 2; i++) {
    held.push_back(dial(ts));
    std::string req = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab";
    ASSERT_EQ(write(held.back(), req.data(), req.size()), ssize_t(req.size()));
  }
  for (int i = 0; i < 2000 && reading < 2; i++) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(reading.load(), 2);
  // Until a handler's read waits for the client, its connection runs and may not be cut.
  for (int i = 0; i < 2000 && WaitingConnections(ts.srv) < 2; i++) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(WaitingConnections(ts.srv), 2);
  EXPECT_EQ(Curl().get(ts.url("/")), 200);
  // One of them gave way (the one whose wait began first).
  pollfd p[2] = {{held[0], POLLIN, 0}, {held[1], POLLIN, 0}};
  ASSERT_GE(poll(p, 2, 5000), 1);
  EXPECT_TRUE(closedByServer(p[0].revents ? held[0] : held[1]));
  for (int fd : held) close(fd);
}

// Holders of every kind fill the connection limit and come back as soon as they are cut: a
// transfer that moves real bytes, with short pauses of its own, is never the one made to give
// way, whether the client sends a body or reads an answer.
TEST(Server, MovingTransfersOutlastHoldersThatComeAndGo) {
  // The server waits for the download's client through most of it: the client's receive
  // buffer is fixed at 64 KiB, and the download is at least twice as large as the server's
  // send buffer may grow (the system's maximum, 4 MiB on Debian). With the system's own
  // receive buffer, which grows as the client reads, all of it might lie in the buffers before
  // the holders come, and the test would not see how the download fares at the limit.
  constexpr size_t kPiece = 512 << 10;
  constexpr int kReceiveBuffer = 64 << 10;
  size_t sendMax = 4 << 20;
  if (std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem"); wmem) {
    size_t least = 0, initial = 0;
    wmem >> least >> initial >> sendMax;
  }
  const int kPieces = std::max(16, int((2 * sendMax + kPiece - 1) / kPiece));
  constexpr auto kPause = 60ms;
  TestServer ts(
      [&](Answer& a, Request& r) {
        std::string b;
        ReadAll(r, b, 1 << 24);
        if (r.path == "/down") Write(a, std::string(kPiece * kPieces, 'd'));
        else Write(a, std::to_string(b.size()));
      },
      ServerLimits{30s, 0ms, 8});
  const struct {
    const char* request;
    bool trickle;  // sends one more byte of its body now and then
  } holders[] = {
      {"", false},                                                                  // silent
      {"GET / HTTP/1.1\r\nHo", false},                                              // half a header
      {"POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nab", false},  // body held back
      {"POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab", false},
      {"POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n", true},      // trickling
      {"GET /klein HTTP/1.1\r\nHost: h\r\n\r\n", false},                           // kept alive, idle
  };
  // Holders that come back at once, from start until stop.
  struct Holders {
    std::atomic<bool> stop{false};
    std::atomic<int> cuts{0};
    std::vector<std::thread> threads;
    ~Holders() {
      stop = true;
      for (auto& t : threads) t.join();
    }
  };
  auto start = [&](Holders& hs) {
    for (int i = 0; i < 16; i++)
      hs.threads.emplace_back([&, h = holders[i % std::size(holders)]] {
        while (!hs.stop) {
          int fd = dial(ts);
          if (fd < 0) continue;
          send(fd, h.request, std::strlen(h.request), MSG_NOSIGNAL);
          while (!hs.stop) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) > 0) {
              char buf[4096];
              if (recv(fd, buf, sizeof buf, 0) <= 0) {
                hs.cuts++;
                break;
              }
            }
            if (h.trickle) send(fd, "x", 1, MSG_NOSIGNAL);
          }
          close(fd);
        }
      });
    // Until they have come and gone a few times, the limit is not surely full of them.
    for (int i = 0; i < 2000 && hs.cuts < 20; i++) std::this_thread::sleep_for(5ms);
    return hs.cuts.load();
  };

  for (bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    // The transfer is under way when the holders come.
    int fd = dial(ts, upload ? 0 : kReceiveBuffer);
    ASSERT_GE(fd, 0);
    const std::string piece(kPiece, 'u');
    std::string req = upload ? "POST /up HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kPiece * kPieces) +
                                   "\r\n\r\n" + piece
                             : "GET /down HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    std::string got;
    std::vector<char> buf(kPiece);
    // Reads up to a piece of the answer (all of it at its end); false once the server ends.
    auto readPiece = [&] {
      ssize_t n = 1;
      for (size_t at = 0; at < kPiece && !wholeAnswer(got) && (n = recv(fd, buf.data(), kPiece - at, 0)) > 0;
           at += size_t(n))
        got.append(buf.data(), size_t(n));
      return n > 0;
    };
    if (!upload) readPiece();
    Holders hs;
    int before = start(hs);
    ASSERT_GE(before, 20);
    if (upload) {
      for (int i = 1; i < kPieces; i++) {
        std::this_thread::sleep_for(kPause);
        ASSERT_EQ(send(fd, piece.data(), piece.size(), MSG_NOSIGNAL), ssize_t(piece.size())) << "piece " << i;
      }
      while (!wholeAnswer(got) && readPiece()) {
      }
    } else {
      while (!wholeAnswer(got)) {
        std::this_thread::sleep_for(kPause);
        if (!readPiece()) break;
      }
    }
    close(fd);
    EXPECT_GE(hs.cuts - before, 20) << "the holders did not come and go meanwhile";
    ASSERT_EQ(got.substr(0, 15), "HTTP/1.1 200 OK") << got.substr(0, 200);
    std::string answer = got.substr(got.find("\r\n\r\n") + 4);
    if (upload) EXPECT_EQ(answer, std::to_string(kPiece * kPieces));
    else EXPECT_TRUE(answer.size() == kPiece * kPieces && std::count(answer.begin(), answer.end(), 'd') == ssize_t(answer.size()))
        << answer.size() << " bytes";
  }
}

// A handler that asks for the connection to end has it closed after its answer, without a
// wait for the small body that the client holds back.
TEST(Server, ConnectionCloseFromTheHandlerLeavesTheBodyUnread) {
  TestServer ts([](Answer& a, Request&) {
    a.header.set("Connection", "close");
    Error(a, "nein", 401);
  });
  int fd = dial(ts);
  ASSERT_GE(fd, 0);
  std::string req = "POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc";
  ASSERT_EQ(write(fd, req.data(), req.size()), ssize_t(req.size()));
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  EXPECT_EQ(n, 0) << "the server kept the connection";
  close(fd);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 401") << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
}

TEST(Server, LargeDeclaredBodyIsNotWaitedForAfterTheAnswer) {
  // The handler refuses without reading; the client declared 10 MB but holds the rest back
  // until it sees an answer. The answer must come at once and the connection close.
  TestServer ts([](Answer& a, Request&) { Error(a, "zu groß", 413); });
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(ts.addr.substr(ts.addr.rfind(':') + 1))));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string req = "PUT /u HTTP/1.1\r\nHost: h\r\nContent-Length: 10000000\r\n\r\nabc";
  ASSERT_GT(write(fd, req.data(), req.size()), 0);
  std::string got;
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  close(fd);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 413") << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
}

TEST(Server, CurlProgramUploadOverLimitIsRefusedUnread) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl not installed";
  std::atomic<int64_t> bodyBytes{-1};
  TestServer ts([&](Answer& a, Request& r) {
    LimitBody(r, 1 << 20);
    MultipartReader mr;
    Part p;
    std::string err = NewMultipartReader(r, mr);
    std::string data;
    if (err.empty() && NextPart(mr, p, err)) err = ReadPartAll(mr, data, 1 << 20);
    bodyBytes = r.bodyRead;
    if (!err.empty()) {
      Error(a, "Keine Datei erhalten", 400);
      return;
    }
    Write(a, p.fileName + ":" + std::to_string(data.size()));
  });
  auto dir = std::filesystem::temp_directory_path() / ("zarvek-net-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string big = (dir / "big.bin").string(), small = (dir / "small.txt").string();
  {
    std::ofstream(big, std::ios::binary) << std::string(8 << 20, 'x');
    std::ofstream(small, std::ios::binary) << "hello";
  }
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = RunProgram({"curl", "-sS", "--noproxy", "*", "-H", "Expect: 100-continue", "--expect100-timeout", "10",
                     "-w", "\n%{http_code} %{size_upload}", "-F", "file=@" + big, ts.url("/api/upload")});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);  // no wait for the 100-continue time-out
  EXPECT_NE(r.out.find("Keine Datei erhalten\n\n400 0"), std::string::npos) << r.out;
  EXPECT_EQ(bodyBytes.load(), 0);
  RunResult ok = RunProgram({"curl", "-sS", "--noproxy", "*", "-w", " %{http_code}", "-F", "file=@" + small, ts.url("/api/upload")});
  EXPECT_EQ(ok.out, "small.txt:5 200");
  std::filesystem::remove_all(dir);
}

TEST(Server, CurlProgramHeadAndKeepAlive) {
  if (!HaveProgram("curl")) GTEST_SKIP() << "curl not installed";
  TestServer ts([](Answer& a, Request&) { Write(a, "0123456789"); });
  RunResult head = RunProgram({"curl", "-sS", "--noproxy", "*", "-I", ts.url("/x")});
  EXPECT_NE(head.out.find("Content-Length: 10"), std::string::npos) << head.out;
  RunResult two = RunProgram({"curl", "-sS", "-v", "--noproxy", "*", ts.url("/a"), ts.url("/b")});
  EXPECT_NE(two.out.find("0123456789"), std::string::npos);
  EXPECT_NE(two.out.find("Re-using existing connection"), std::string::npos) << two.out;
}

// --- TLS. ---

struct Pem {
  std::filesystem::path dir;
  std::string cert, key, otherKey;
  Pem() {
    dir = std::filesystem::temp_directory_path() / ("zarvek-tls-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    cert = (dir / "cert.pem").string();
    key = (dir / "key.pem").string();
    otherKey = (dir / "other.pem").string();
    RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    RunProgram({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", otherKey});
  }
  ~Pem() { std::filesystem::remove_all(dir); }
};

TEST(Server, TlsServesCurlAndRefusesTls11) {
  if (!HaveProgram("openssl") || !HaveProgram("curl")) GTEST_SKIP() << "openssl or curl not installed";
  Pem pem;
  TestServer ts([](Answer& a, Request& r) { Write(a, r.tls ? "secure" : "plain"); }, 30s, pem.cert, pem.key);
  std::string url = "https://" + ts.addr + "/";
  RunResult ok = RunProgram({"curl", "-sS", "--noproxy", "*", "--cacert", pem.cert, url});
  EXPECT_EQ(ok.out, "secure");
  EXPECT_EQ(ok.code, 0);
  RunResult untrusted = RunProgram({"curl", "-sS", "--noproxy", "*", url});
  EXPECT_NE(untrusted.code, 0);
  RunResult old = RunProgram({"openssl", "s_client", "-connect", ts.addr, "-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "");
  EXPECT_NE(old.code, 0) << old.out;
  RunResult modern = RunProgram({"openssl", "s_client", "-connect", ts.addr, "-tls1_2", "-CAfile", pem.cert}, "");
  EXPECT_EQ(modern.code, 0) << modern.out;
  EXPECT_NE(modern.out.find("Verify return code: 0 (ok)"), std::string::npos);
}

TEST(Server, TlsLoadErrorsAreClear) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
  Pem pem;
  auto serveWith = [](const std::string& cert, const std::string& key) {
    Listener l;
    EXPECT_EQ(Listen("127.0.0.1:0", l), "");
    Server s = NewServer(echo(), 1s);
    return ServeTLS(s, l, cert, key);
  };
  EXPECT_EQ(serveWith("/nonexistent/cert.pem", pem.key), "open /nonexistent/cert.pem: no such file or directory");
  EXPECT_EQ(serveWith(pem.cert, pem.otherKey), "tls: private key does not match public key");
  EXPECT_EQ(serveWith(pem.key, pem.key).rfind("tls: failed to load certificate " + pem.key, 0), 0u);
  EXPECT_EQ(serveWith(pem.cert, pem.cert).rfind("tls: failed to load private key " + pem.cert, 0), 0u);
}

TEST(Listen, AddressesAndErrors) {
  Listener a;
  ASSERT_EQ(Listen("127.0.0.1:0", a), "");
  EXPECT_EQ(a.addr.rfind("127.0.0.1:", 0), 0u);
  Listener b;
  EXPECT_EQ(Listen(a.addr, b), "listen tcp " + a.addr + ": bind: address already in use");
  Listener c;
  EXPECT_EQ(Listen("127.0.0.1", c), "listen tcp 127.0.0.1: missing port in address");
  Server s = NewServer(echo(), 1s);
  Close(s);
  EXPECT_EQ(Serve(s, a), "");  // closed before serving: returns at once
  EXPECT_EQ(a.fd, -1);
}

}  // namespace
}  // namespace zarvek::net
