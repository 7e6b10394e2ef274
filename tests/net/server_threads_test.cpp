// The server's connection threads: a thread whose connection has ended serves the next
// connection instead of ending, so that a new connection does not wait for a thread to start
// (under Wine that took 15 to 30 ms, and held a server to a few dozen fresh connections a
// second). Written for both builds: under Wine the same file runs against Winsock.
#include <gtest/gtest.h>

#include <string>

#include "loopback.h"
#include "net/server.h"
#include "net/socket.h"

namespace zarvek::net {
namespace {
namespace threads {

using namespace loopback;

// The body of a whole answer.
std::string bodyOf(const std::string& answer) {
  size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? "" : answer.substr(end + 4);
}

// Connections that come one after another, each once the one before has ended, are all served
// by the thread that served the first: each answer counts the requests its thread has served.
TEST(ServerThreads, ConnectionsOneAfterAnotherKeepTheirThread) {
  LimitedServer ts(
      [](Answer& a, Request&) {
        thread_local int served = 0;
        Write(a, std::to_string(++served));
      },
      4);
  for (int i = 1; i <= 6; i++) {
    SCOPED_TRACE(i);
    sock::Handle s = connectTo(ts.port);
    ASSERT_NE(s, sock::kNone);
    std::string got = roundTrip(s, "/");
    sock::close(s);
    EXPECT_EQ(bodyOf(got), std::to_string(i));
    ASSERT_TRUE(eventually([&] { return ActiveConnections(ts.srv) == 0; }));
  }
}

}  // namespace threads
}  // namespace
}  // namespace zarvek::net
