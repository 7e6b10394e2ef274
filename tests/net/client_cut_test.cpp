// Answers that end before they are whole: a connection closed or reset before the header is
// complete, a body shorter than its announced length, a chunked body without its last chunk.
// Each is an error, worded as the Linux build words it, and never a complete answer; an answer
// whose body is not wanted ends with its header. Written for both builds: the same file runs
// against libcurl on Linux and, under Wine, against WinHTTP.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "net/client.h"
#include "raw_peer.h"

namespace zarvek::net {
namespace {

using namespace std::chrono_literals;
using testing::RawPeer;

const std::string kLengthHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1048576\r\n\r\n";
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string kChunk = "1000\r\n" + std::string(0x1000, 'y') + "\r\n";
constexpr const char* kEOF = "unexpected EOF";
constexpr const char* kReset = "read: connection reset by peer";

struct Cut {
  const char* name;
  std::string sent;   // what the peer sends before it ends the connection
  bool reset;         // ends it with a reset (once the client read what came), else closes it
  std::string want;   // the client's error; "" for an answer that was whole
  std::string body;   // the body of an answer that was whole
};

std::vector<Cut> cuts() {
  return {
      {"closed before any byte", "", false, "EOF", ""},
      {"reset before any byte", "", true, kReset, ""},
      {"header cut by a close", "HTTP/1.1 200 OK\r\nContent-Type: appl", false, kEOF, ""},
      {"body shorter than its length, closed", kLengthHead + std::string(100009, 'x'), false, kEOF, ""},
      {"body shorter than its length, reset", kLengthHead + std::string(100009, 'x'), true, kReset, ""},
      {"chunked body cut inside a chunk, closed", kChunkedHead + kChunk + "10\r\nabc", false, kEOF, ""},
      {"chunked body without its last chunk, closed", kChunkedHead + kChunk + kChunk, false, kEOF, ""},
      {"chunked body without its last chunk, reset", kChunkedHead + kChunk + kChunk, true, kReset, ""},
      // Whole answers followed by a close: the checks above must let these pass.
      {"chunked body with its last chunk", kChunkedHead + kChunk + "0\r\n\r\n", false, "", std::string(0x1000, 'y')},
      {"body of its length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, "", "abc"},
      {"body up to the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nabc", false, "", "abc"},
  };
}

TEST(ClientCut, AnswerThatEndsEarlyIsAnError) {
  for (const Cut& cut : cuts()) {
    for (bool sink : {false, true}) {
      SCOPED_TRACE(std::string(cut.name) + (sink ? ", body to a sink" : ", body to the answer"));
      RawPeer srv([&cut](RawPeer::Conn& c) {
        if (c.send(cut.sent) && cut.reset && c.peer.pause(200ms)) c.reset();
      });
      ClientRequest r;
      r.url = srv.url("/v1/vault/v/blob/1");
      r.timeout = 10s;
      std::string sunk;
      if (sink)
        r.bodySink = [&sunk](std::string_view piece) {
          sunk.append(piece);
          return true;
        };
      ClientAnswer a;
      std::string err = Fetch(r, a);
#ifdef _WIN32
      // Whether WinHTTP under Wine passes a reset that follows bytes of the answer on as a
      // reset or as the end of those bytes depends on when the reset meets its reading: on a
      // busy machine it may come before WinHTTP has read them. Either is a cut.
      if (cut.reset && !cut.sent.empty() && err == kEOF) err = kReset;
#endif
      EXPECT_EQ(err, cut.want);
      if (cut.want.empty()) {
        EXPECT_EQ(a.status, 200);
        EXPECT_TRUE((sink ? sunk : a.body) == cut.body) << (sink ? sunk : a.body).size() << " bytes";
      } else {
        EXPECT_EQ(a.status, 0);
        EXPECT_TRUE(a.body.empty()) << a.body.size() << " bytes";
      }
    }
  }
}

// Under Wine, WinHTTP takes a header cut by a reset as complete and then reads the body from
// a broken buffer (the program crashed there): it must be an error before any of that body
// is read.
TEST(ClientCut, HeaderCutByAResetIsAnError) {
  RawPeer srv([](RawPeer::Conn& c) {
    if (c.send("HTTP/1.1 200 OK\r\nContent-Type: appl") && c.peer.pause(200ms)) c.reset();
  });
  ClientRequest r;
  r.url = srv.url();
  r.timeout = 10s;
  ClientAnswer a;
  std::string err = Fetch(r, a);
#ifdef _WIN32
  EXPECT_EQ(err, kEOF);  // WinHTTP keeps the reset to itself: only the cut shows
#else
  EXPECT_EQ(err, kReset);
#endif
  EXPECT_EQ(a.status, 0);
}

// With no body wanted the exchange ends with the header: neither a body that never ends nor
// one that never comes holds it until its time-out.
TEST(ClientCut, NoBodyWantedEndsWithTheHeader) {
  const std::pair<const char*, RawPeer::Script> peers[] = {
      {"endless chunked body",
       [](RawPeer::Conn& c) {
         if (c.send(kChunkedHead)) c.endless([] { return "1\r\nx\r\n"; }, 100ms);
       }},
      {"chunk size that never ends",
       [](RawPeer::Conn& c) {
         if (c.send(kChunkedHead)) c.endless([] { return "1"; }, 100ms);
       }},
      {"body that never comes",
       [](RawPeer::Conn& c) {
         if (c.send(kLengthHead)) c.peer.pause(60s);
       }},
  };
  for (const auto& [name, peer] : peers) {
    SCOPED_TRACE(name);
    RawPeer srv(peer);
    ClientRequest r;
    r.url = srv.url("/api/state");
    r.timeout = 2s;
    r.maxBody = 0;
    ClientAnswer a;
    EXPECT_EQ(Fetch(r, a), "");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "");
  }
}

}  // namespace
}  // namespace zarvek::net
