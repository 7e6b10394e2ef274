// A server on a loopback port for the client's tests, written on the bare sockets so that its
// answer can hold back, cut or reset any byte. It takes one connection, reads the request's
// header and hands the connection to a script; it stops (and closes the connection) when it
// goes. Written for both builds, as the tests that use it run against libcurl on Linux and,
// under Wine, against WinHTTP.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "net/server.h"
#include "net/socket.h"

namespace zarvek::net::testing {

struct RawPeer {
  // The connection, as the script sees it.
  struct Conn {
    RawPeer& peer;
    sock::Handle c;
    std::string request;  // the request's header (and whatever of its body came with it)
    bool ended = false;   // reset() ended it already

    // Sends s whole; false once the client is gone (which the peer then records) or the test
    // ends. The accepted connection does not block: a full send buffer is a client that reads
    // slower than the peer sends, not one that went, so the peer waits for room.
    bool send(std::string_view s) {
      while (!s.empty()) {
        long n = sock::sendSome(c, s.data(), s.size());
        if (n < 0 && sock::wouldBlock(sock::lastError())) {
          if (peer.stopping()) return false;
          if (sock::wait(c, true, 50) >= 0) continue;
        }
        if (n <= 0) {
          peer.sawClientGo();
          return false;
        }
        s.remove_prefix(size_t(n));
      }
      return true;
    }
    // Sends s one byte at a time, gap apart; false once the client is gone or the test ends.
    bool trickle(std::string_view s, std::chrono::milliseconds gap) {
      for (char b : s)
        if (!send(std::string_view(&b, 1)) || !peer.pause(gap)) return false;
      return true;
    }
    // Sends what next() gives, gap apart, until the client is gone, the test ends or next()
    // gives nothing.
    void endless(const std::function<std::string()>& next, std::chrono::milliseconds gap) {
      for (std::string piece; !(piece = next()).empty() && send(piece) && peer.pause(gap);) {
      }
    }
    // Ends the connection with a reset instead of an orderly close.
    void reset() {
      linger l{1, 0};
      setsockopt(c, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
      sock::close(c);
      ended = true;
    }
  };
  using Script = std::function<void(Conn&)>;

  Script script;
  Listener listener;
  std::string addr;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool clientGone = false;
  std::thread th;

  explicit RawPeer(Script s) : script(std::move(s)) {
    EXPECT_EQ(Listen("127.0.0.1:0", listener), "");
    addr = listener.addr;
    th = std::thread([this] { run(); });
  }
  ~RawPeer() {
    {
      std::lock_guard lk(mu);
      stop = true;
    }
    cv.notify_all();
    th.join();
  }
  std::string url(std::string_view path = "/v1/status") const { return "http://" + addr + std::string(path); }

  // Waits for d or the end of the test; false at the end.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lk(mu);
    return !cv.wait_for(lk, d, [this] { return stop; });
  }
  bool stopping() {
    std::lock_guard lk(mu);
    return stop;
  }
  void sawClientGo() {
    std::lock_guard lk(mu);
    clientGone = true;
    cv.notify_all();
  }
  // Whether the script found the client gone (a send failed) within limit.
  bool clientGoneWithin(std::chrono::milliseconds limit) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, limit, [this] { return clientGone; });
  }

  void run() {
    sock::Handle c = sock::kNone;
    while (c == sock::kNone && !stopping()) {
      if (sock::wait(listener.fd, false, 50) != 1) continue;
      sockaddr_storage peer;
      c = sock::acceptConn(listener.fd, peer);
    }
    if (c == sock::kNone) return;
    Conn conn{*this, c, ""};
    char buf[4096];
    while (conn.request.find("\r\n\r\n") == std::string::npos && !stopping()) {
      int w = sock::wait(c, false, 50);
      if (w < 0) break;
      if (w == 0) continue;
      long n = sock::recvSome(c, buf, sizeof buf);
      if (n <= 0) break;
      conn.request.append(buf, size_t(n));
    }
    script(conn);
    if (conn.ended) return;
    sock::shutdownBoth(c);
    sock::close(c);
  }
};

}  // namespace zarvek::net::testing
