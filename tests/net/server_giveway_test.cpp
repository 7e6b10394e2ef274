// Downloads at the connection limit, judged by what their clients take: one whose client takes
// nothing gives way like an idle connection, one whose client reads outlasts newcomers that
// come and go. Written for both builds: under Wine the same file runs against Winsock, whose
// sends do not tell what the client took.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/server.h"
#include "net/socket.h"

namespace zarvek::net {
namespace {
namespace giveway {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
#if defined(_WIN32)
using Native = SOCKET;
#else
using Native = int;
#endif

// A server on a free loopback port, closed (and its connection threads ended) when it goes.
struct LimitedServer {
  Server srv;
  std::string host;
  uint16_t port = 0;
  std::thread th;

  LimitedServer(Handler h, int maxConns) {
    Listener l;
    EXPECT_EQ(Listen("127.0.0.1:0", l), "");
    host = l.addr;
    port = uint16_t(std::stoi(host.substr(host.rfind(':') + 1)));
    ServerLimits limits;
    limits.readHeader = 30s;
    limits.maxConns = maxConns;
    srv = NewServer(std::move(h), limits);
    th = std::thread([this, l = std::move(l)]() mutable { Serve(srv, l); });
  }
  ~LimitedServer() {
    Close(srv);
    th.join();
    for (auto end = Clock::now() + 10s; ActiveConnections(srv) > 0 && Clock::now() < end;)
      std::this_thread::sleep_for(5ms);
  }
};

// Waits (at most 20 s) until what holds.
template <class F>
bool eventually(F what) {
  for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (what()) return true;
  return what();
}

// A blocking client connection to port with a receive buffer of rcvbuf bytes (0: the
// system's, which grows as the client reads); kNone on failure.
sock::Handle connectTo(uint16_t port, int rcvbuf = 0) {
  sock::init();
  Native n = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (sock::Handle(n) == sock::kNone) return sock::kNone;
  sock::Handle s = sock::Handle(n);
  if (rcvbuf > 0) setsockopt(n, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&rcvbuf), sizeof rcvbuf);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(n, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    sock::close(s);
    return sock::kNone;
  }
  return s;
}

bool sendAll(sock::Handle s, std::string_view data) {
  while (!data.empty()) {
    long n = sock::sendSome(s, data.data(), data.size());
    if (n <= 0) return false;
    data.remove_prefix(size_t(n));
  }
  return true;
}

// Reads from s for at most 20 s until want says the bytes so far are whole; false when the
// server ends the connection (or the time runs out) first.
template <class F>
bool readUntil(sock::Handle s, std::string& got, F whole) {
  char buf[65536];
  for (auto end = Clock::now() + 20s; !whole(got);) {
    if (Clock::now() >= end) return false;
    int ready = sock::wait(s, false, 100);
    if (ready < 0) return false;
    if (ready == 0) continue;
    long n = sock::recvSome(s, buf, sizeof buf);
    if (n == 0 || (n < 0 && !sock::wouldBlock(sock::lastError()))) return false;
    if (n > 0) got.append(buf, size_t(n));
  }
  return true;
}

// Whether got holds a whole answer: its header and a body of Content-Length bytes.
bool wholeAnswer(const std::string& got) {
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t at = got.find("Content-Length: ");
  if (at == std::string::npos || at > end) return false;
  return got.size() >= end + 4 + std::stoull(got.substr(at + 16, end - at - 16));
}

// Sends a GET of path on s and reads its whole answer; "" when the connection ended first.
std::string roundTrip(sock::Handle s, const std::string& path) {
  std::string got;
  if (!sendAll(s, "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n") || !readUntil(s, got, wholeAnswer)) return "";
  return got;
}

// Whether the server ends s within 20 s: what its client still reads ends in the end of the
// stream or a reset.
bool endedByServer(sock::Handle s) {
  std::string got;
  return !readUntil(s, got, [](const std::string&) { return false; });
}

constexpr size_t kDownload = 16 << 20;  // far more than the system's buffers at both ends hold

// Answers "/gross" with kDownload bytes, reads the body of "/auf" (counting it in uploaded),
// and answers anything else with "ok".
Handler downloads(std::atomic<int64_t>* uploaded = nullptr) {
  return [uploaded](Answer& a, Request& r) {
    if (r.path == "/auf") {
      char buf[16384];
      std::string err;
      for (size_t n; (n = ReadBody(r, buf, sizeof buf, err)) > 0;) *uploaded += int64_t(n);
    }
    Write(a, r.path == "/gross" ? std::string(kDownload, 'd') : std::string("ok"));
  };
}

// With the limit full, a newcomer takes the place of a download whose client has taken nothing
// since its answer began, not that of an upload that keeps sending, however many bytes lie in
// the download's buffers: those are not its client's.
TEST(ServerGiveWay, DownloadWhoseClientTakesNothingGivesWay) {
  std::atomic<int64_t> uploaded{0};
  LimitedServer ts(downloads(&uploaded), 2);
  sock::Handle held = connectTo(ts.port, 2048);
  ASSERT_NE(held, sock::kNone);
  ASSERT_TRUE(sendAll(held, "GET /gross HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Its answer has begun and waits for the client.
  ASSERT_EQ(sock::wait(held, false, 20000), 1);
  ASSERT_TRUE(eventually([&] { return WaitingConnections(ts.srv) == 1; }));

  // An upload sends 8 KiB every 20 ms, about as much in a second as the download's buffers took
  // at once.
  sock::Handle up = connectTo(ts.port);
  ASSERT_NE(up, sock::kNone);
  ASSERT_TRUE(sendAll(up, "POST /auf HTTP/1.1\r\nHost: h\r\nContent-Length: 1000000000\r\n\r\n"));
  std::atomic<bool> stop{false};
  std::atomic<bool> upCut{false};
  std::thread uploader([&] {
    const std::string piece(8 << 10, 'u');
    while (!stop && !upCut) {
      if (!sendAll(up, piece)) upCut = true;
      std::this_thread::sleep_for(20ms);
    }
  });
  ASSERT_TRUE(eventually([&] { return uploaded >= (64 << 10); }));

  sock::Handle newcomer = connectTo(ts.port);
  ASSERT_NE(newcomer, sock::kNone);
  EXPECT_EQ(roundTrip(newcomer, "/").substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_TRUE(endedByServer(held));
  // The upload goes on.
  int64_t before = uploaded;
  EXPECT_TRUE(eventually([&] { return uploaded >= before + (64 << 10) || upCut; }));
  stop = true;
  uploader.join();
  EXPECT_FALSE(upCut) << "the upload was cut";
  for (sock::Handle s : {held, up, newcomer}) sock::close(s);
}

// Newcomers that send nothing fill the limit and come back as soon as they are cut, while a
// download whose client reads steadily, with short pauses, runs: it is never the one cut. (They
// come once its client has taken more than the system's buffers held at first: where Windows
// does not tell what the client took, only what it took beyond that shows.)
TEST(ServerGiveWay, ReadingDownloadOutlastsNewcomersThatComeAndGo) {
  LimitedServer ts(downloads(), 4);
  sock::Handle reader = connectTo(ts.port);
  ASSERT_NE(reader, sock::kNone);
  ASSERT_TRUE(sendAll(reader, "GET /gross HTTP/1.1\r\nHost: h\r\n\r\n"));

  std::atomic<bool> stop{false};
  std::atomic<int> cuts{0};
  std::vector<std::thread> holders;
  auto comeAndGo = [&] {
    while (!stop) {
      sock::Handle s = connectTo(ts.port);
      if (s == sock::kNone) continue;
      char c;
      while (!stop) {
        int w = sock::wait(s, false, 20);
        if (w < 0 || (w > 0 && sock::recvSome(s, &c, 1) <= 0)) {
          cuts++;
          break;
        }
      }
      sock::close(s);
    }
  };
  // Reads 512 KiB at a time, 60 ms apart, until the answer is whole; the newcomers come half-way.
  std::string got;
  bool whole = true;
  while (whole && !wholeAnswer(got)) {
    if (holders.empty() && got.size() >= kDownload / 2)
      for (int i = 0; i < 6; i++) holders.emplace_back(comeAndGo);
    std::this_thread::sleep_for(60ms);
    size_t want = got.size() + (512 << 10);
    whole = readUntil(reader, got, [&](const std::string& g) { return g.size() >= want || wholeAnswer(g); });
  }
  stop = true;
  for (auto& t : holders) t.join();
  sock::close(reader);
  EXPECT_GE(cuts.load(), 20) << "the newcomers did not come and go meanwhile";
  ASSERT_TRUE(whole) << "the download was cut after " << got.size() << " bytes";
  EXPECT_EQ(got.size() - got.find("\r\n\r\n") - 4, kDownload);
}

}  // namespace giveway
}  // namespace
}  // namespace zarvek::net
