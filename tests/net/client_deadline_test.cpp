// The client's time limits against servers that keep it waiting: one that sends its answer a
// byte at a time, one whose body stops coming, one that stops reading an upload. Written for
// both builds: the same file runs against libcurl on Linux and, under Wine, against WinHTTP.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "net/client.h"
#include "raw_peer.h"

namespace zarvek::net {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::RawPeer;

constexpr auto kGap = 100ms;  // between two bytes that trickle
constexpr const char* kTrickledBody = "0123456789";
const std::string kStatusAnswer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\nX-Pad: " +
                                  std::string(40, 'a') + "\r\n\r\n{\"ok\":true}";

// What the peers of these tests do once the request's header came.
void trickleHeader(RawPeer::Conn& c) { c.trickle(kStatusAnswer, kGap); }  // more than 10 s in all
void stallBody(RawPeer::Conn& c) {  // the header and a first part of the body, then nothing
  if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'))) c.peer.pause(60s);
}
void trickleBody(RawPeer::Conn& c) {  // the header at once, then the body one byte at a time
  if (c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n")) c.trickle(kTrickledBody, kGap);
}
void stopReading(RawPeer::Conn& c) { c.peer.pause(60s); }  // no more of the request's body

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
    RawPeer srv(trickleHeader);
    ClientRequest r;
    r.url = srv.url();
    if (withBody) r = upload(srv.url(), 1000);
    r.timeout = 1s;
    ClientAnswer a;
    auto t0 = SteadyClock::now();
    EXPECT_EQ(Fetch(r, a), "i/o timeout");
    auto took = SteadyClock::now() - t0;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 8s);  // the whole answer takes more than 10 s
    EXPECT_EQ(a.status, 0);
  }
}

// Without a whole time-out, a transfer ends once nothing has moved for the stall time: a body
// that stops coming, an upload that the server stops reading.
TEST(ClientDeadline, StalledTransferEndsAfterTheStallTime) {
  for (bool down : {true, false}) {
    SCOPED_TRACE(down ? "download" : "upload");
    RawPeer srv(down ? stallBody : stopReading);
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
    EXPECT_LT(took, 8s);  // the peer holds back the rest for a minute
    EXPECT_EQ(a.status, 0);
    if (down) {
      EXPECT_EQ(sunk, 1000);
    }
  }
}

// A transfer that keeps moving is not cut by the stall time, however long it takes in all.
TEST(ClientDeadline, SlowButMovingBodyIsNotAStall) {
  RawPeer srv(trickleBody);
  ClientRequest r;
  r.url = srv.url();
  r.stall = 500ms;  // the body takes 1 s in all, a byte every 100 ms
  ClientAnswer a;
  ASSERT_EQ(Fetch(r, a), "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, kTrickledBody);
}

// An answer whose body never ends: chunks as fast as the connection takes them (each read
// finds its bytes waiting), or a whole chunk now and then. Either way the exchange ends at its
// time-out, and the peer gives up after 8 s so that a client that does not stop meets the end
// of its body instead of hanging the test.
const std::string kEndlessHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
struct EndlessBody {
  const char* name;
  std::string chunk;
  std::chrono::milliseconds gap;
};
const EndlessBody kEndlessBodies[] = {
    {"chunks at full speed", "10000\r\n" + std::string(0x10000, 'x') + "\r\n", 0ms},
    {"a whole chunk every 200 ms", "1\r\nx\r\n", 200ms},
};
void endlessBody(RawPeer::Conn& c, const EndlessBody& b) {
  if (!c.send(kEndlessHead)) return;
  auto until = SteadyClock::now() + 8s;
  c.endless([&] { return SteadyClock::now() < until ? b.chunk : std::string(); }, b.gap);
}

TEST(ClientDeadline, EndlessBodyEndsAtTheTimeout) {
  for (const EndlessBody& b : kEndlessBodies) {
    SCOPED_TRACE(b.name);
    RawPeer srv([&b](RawPeer::Conn& c) { endlessBody(c, b); });
    ClientRequest r;
    r.url = srv.url();
    r.timeout = 1s;
    r.bodySink = [](std::string_view) { return true; };
    ClientAnswer a;
    auto t0 = SteadyClock::now();
    EXPECT_EQ(Fetch(r, a), "i/o timeout");
    EXPECT_LT(SteadyClock::now() - t0, 6s);  // before the peer's own end at 8 s
    EXPECT_EQ(a.status, 0);
  }
}

// An exchange given up lets go of its connection at once, even while the server goes on
// sending: a header line that never ends, or a body whose chunks never end.
TEST(ClientDeadline, GivenUpExchangeEndsItsConnection) {
  const RawPeer::Script peers[] = {
      [](RawPeer::Conn& c) {
        if (c.send("HTTP/1.1 200 OK\r\nX-Endless: ")) c.endless([] { return "a"; }, kGap);
      },
      [](RawPeer::Conn& c) {
        if (c.send(kEndlessHead)) c.endless([] { return "1\r\nx\r\n"; }, kGap);
      },
  };
  for (const RawPeer::Script& peer : peers) {
    SCOPED_TRACE(&peer == &peers[0] ? "endless header" : "endless body");
    RawPeer srv(peer);
    ClientRequest r;
    r.url = srv.url();
    r.timeout = 1s;
    ClientAnswer a;
    EXPECT_EQ(Fetch(r, a), "i/o timeout");
    EXPECT_TRUE(srv.clientGoneWithin(15s)) << "the connection is still open 15 s after the exchange was given up";
  }
}

}  // namespace
}  // namespace zarvek::net
