// Answers every connection on the thread that accepted it, with a fixed 200, and closes it:
// the most fresh connections a second that the platform's sockets take in, with nothing of the
// server's own (no thread per connection, no limits). The anchor of
// bench/server_connections.sh, built for both platforms (under Wine it gives Wine's ceiling).
//
//   accept_answer ADDRESS     (prints the address it listens on, then serves until killed)
#include <cstdio>
#include <string>

#include "net/server.h"
#include "net/socket.h"

namespace sock = zarvek::net::sock;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: accept_answer ADDRESS\n");
    return 2;
  }
  zarvek::net::Listener l;
  if (std::string err = zarvek::net::Listen(argv[1], l); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  std::printf("%s\n", l.addr.c_str());
  std::fflush(stdout);
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
  while (true) {
    sockaddr_storage peer{};
    sock::Handle c = sock::acceptConn(l.fd, peer);
    if (c == sock::kNone) continue;
    // The request's header, then the answer; the client reads it to the end of the stream.
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      long n = sock::recvSome(c, buf, sizeof buf);
      if (n > 0) got.append(buf, size_t(n));
      else if (n < 0 && sock::wouldBlock(sock::lastError()) && sock::wait(c, false, 1000) > 0) continue;
      else break;
    }
    for (size_t at = 0; at < answer.size();) {
      long n = sock::sendSome(c, answer.data() + at, answer.size() - at);
      if (n > 0) at += size_t(n);
      else if (n < 0 && sock::wouldBlock(sock::lastError()) && sock::wait(c, true, 1000) > 0) continue;
      else break;
    }
    sock::shutdownWrite(c);
    sock::close(c);
  }
}
