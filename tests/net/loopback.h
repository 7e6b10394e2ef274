// A server of the net package on a free loopback port and bare client connections to it, for
// the server's tests that run in both builds (on Linux and, against Winsock, under Wine).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "net/server.h"
#include "net/socket.h"

namespace zarvek::net::loopback {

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
inline bool eventually(F what) {
  for (auto end = Clock::now() + 20s; Clock::now() < end; std::this_thread::sleep_for(5ms))
    if (what()) return true;
  return what();
}

// A blocking client connection to port with a receive buffer of rcvbuf bytes (0: the
// system's, which grows as the client reads); kNone on failure.
inline sock::Handle connectTo(uint16_t port, int rcvbuf = 0) {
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

inline bool sendAll(sock::Handle s, std::string_view data) {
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
inline bool readUntil(sock::Handle s, std::string& got, F whole) {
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
inline bool wholeAnswer(const std::string& got) {
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  size_t at = got.find("Content-Length: ");
  if (at == std::string::npos || at > end) return false;
  return got.size() >= end + 4 + std::stoull(got.substr(at + 16, end - at - 16));
}

// Sends a GET of path on s and reads its whole answer; "" when the connection ended first.
inline std::string roundTrip(sock::Handle s, const std::string& path) {
  std::string got;
  if (!sendAll(s, "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n") || !readUntil(s, got, wholeAnswer)) return "";
  return got;
}

// Whether the server ends s within 20 s: what its client still reads ends in the end of the
// stream or a reset.
inline bool endedByServer(sock::Handle s) {
  std::string got;
  return !readUntil(s, got, [](const std::string&) { return false; });
}

}  // namespace zarvek::net::loopback
