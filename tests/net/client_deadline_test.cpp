// The client's time limits against servers that keep it waiting: one that sends its answer a
// byte at a time, one whose body stops coming, one that stops reading an upload. Written for
// both builds: the same file runs against libcurl on Linux and, under Wine, against WinHTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/client.h"
#include "net/server.h"
#include "net/socket.h"

namespace zarvek::net {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// A server on a loopback port for one connection, written on the bare sockets so that it can
// hold back any byte of its answer. It stops (and closes the connection) when it goes.
struct SlowServer {
  enum class Mode {
    TrickleHeader,  // the answer's header one byte at a time: it takes more than 10 s in all
    StallBody,      // the header and a first part of the body, then nothing
    TrickleBody,    // the header at once, then the body one byte at a time
    StopReading,    // reads the request's header, then no more of its body
  };
  static constexpr auto kGap = 100ms;  // between two bytes that trickle
  static constexpr const char* kTrickledBody = "0123456789";

  Mode mode;
  Listener listener;
  std::string addr;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  std::thread th;

  explicit SlowServer(Mode m) : mode(m) {
    EXPECT_EQ(Listen("127.0.0.1:0", listener), "");
    addr = listener.addr;
    th = std::thread([this] { run(); });
  }
  ~SlowServer() {
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    cv.notify_all();
    th.join();
  }
  std::string url() const { return "http://" + addr + "/v1/status"; }

  // Waits for d or the end of the test; false at the end.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, d, [this] { return stop; });
  }
  bool stopping() {
    std::lock_guard lk(mu);
    return stop;
  }
  bool sendAll(sock::Handle c, std::string_view s) {
    while (!s.empty()) {
      long n = sock::sendSome(c, s.data(), s.size());
      if (n <= 0) return false;
      s.remove_prefix(size_t(n));
    }
    return true;
  }
  // Sends s one byte at a time, kGap apart.
  void trickle(sock::Handle c, std::string_view s) {
    for (char b : s)
      if (!sendAll(c, std::string_view(&b, 1)) || !pause(kGap)) return;
  }

  void run() {
    sock::Handle c = sock::kNone;
    while (c == sock::kNone && !stopping()) {
      if (sock::wait(listener.fd, false, 50) != 1) continue;
      sockaddr_storage peer;
      c = sock::acceptConn(listener.fd, peer);
    }
    if (c == sock::kNone) return;
    // The request's header (and whatever of its body comes with it).
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos && !stopping()) {
      int w = sock::wait(c, false, 50);
      if (w < 0) break;
      if (w == 0) continue;
      long n = sock::recvSome(c, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    switch (mode) {
      case Mode::TrickleHeader:
        trickle(c, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nX-Pad: " +
                       std::string(40, 'a') + "\r\n\r\n{\"ok\":true}");
        break;
      case Mode::StallBody:
        if (sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'))) pause(60s);
        break;
      case Mode::TrickleBody:
        if (sendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")) trickle(c, kTrickledBody);
        break;
      case Mode::StopReading:
        pause(60s);
        break;
    }
    sock::shutdownBoth(c);
    sock::close(c);
  }
};

// A body of known length made of zeros, read piece by piece.
ClientRequest upload(const std::string& url, int64_t size) {
  ClientRequest r;
  r.method = "PUT";
  r.url = url;
  r.bodySize = size;
  auto left = std::make_shared<int64_t>(size);
  r.bodyReader = [left](char* buf, size_t max) -> int64_t {
    size_t n = size_t(std::min<int64_t>(*left, int64_t(max)));
    std::memset(buf, 0, n);
    *left -= int64_t(n);
    return int64_t(n);
  };
  return r;
}

// The time-out covers the whole exchange: a server that sends a byte now and then cannot
// stretch it, whether the request carries a body read in pieces or none.
TEST(ClientDeadline, TrickledAnswerEndsAtTheTimeout) {
  for (bool withBody : {false, true}) {
    SCOPED_TRACE(withBody ? "upload read in pieces" : "plain request");
    SlowServer srv(SlowServer::Mode::TrickleHeader);
    ClientRequest r;
    r.url = srv.url();
    if (withBody) r = upload(srv.url(), 1000);
    r.timeout = 1s;
    ClientAnswer a;
    auto t0 = SteadyClock::now();
    EXPECT_EQ(Fetch(r, a), "i/o timeout");
    auto took = SteadyClock::now() - t0;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4s);  // the whole answer takes more than 10 s
    EXPECT_EQ(a.status, 0);
  }
}

// Without a whole time-out, a transfer ends once nothing has moved for the stall time: a body
// that stops coming, an upload that the server stops reading.
TEST(ClientDeadline, StalledTransferEndsAfterTheStallTime) {
  for (SlowServer::Mode mode : {SlowServer::Mode::StallBody, SlowServer::Mode::StopReading}) {
    bool down = mode == SlowServer::Mode::StallBody;
    SCOPED_TRACE(down ? "download" : "upload");
    SlowServer srv(mode);
    // The upload is far larger than what the connection's buffers take up.
    ClientRequest r = down ? ClientRequest{} : upload(srv.url(), int64_t(256) << 20);
    r.url = srv.url();
    r.stall = 1s;
    int64_t sunk = 0;
    r.bodySink = [&sunk](std::string_view piece) {
      sunk += int64_t(piece.size());
      return true;
    };
    ClientAnswer a;
    auto t0 = SteadyClock::now();
    EXPECT_EQ(Fetch(r, a), "i/o timeout");
    auto took = SteadyClock::now() - t0;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 5s);
    EXPECT_EQ(a.status, 0);
    if (down) {
#ifdef _WIN32
      // The Windows build asks WinHTTP for whole buffers; under Wine a read ends only when its
      // buffer is full or the body ends, so the bytes before the stall may stay in the read
      // that was given up.
      EXPECT_TRUE(sunk == 0 || sunk == 1000) << sunk;
#else
      EXPECT_EQ(sunk, 1000);
#endif
    }
  }
}

// A transfer that keeps moving is not cut by the stall time, however long it takes in all.
TEST(ClientDeadline, SlowButMovingBodyIsNotAStall) {
  SlowServer srv(SlowServer::Mode::TrickleBody);
  ClientRequest r;
  r.url = srv.url();
  r.stall = 500ms;  // the body takes 1 s in all, a byte every 100 ms
  ClientAnswer a;
  ASSERT_EQ(Fetch(r, a), "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, SlowServer::kTrickledBody);
}

}  // namespace
}  // namespace zarvek::net
