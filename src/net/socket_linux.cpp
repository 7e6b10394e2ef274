// The server's socket calls through BSD sockets.
#if !defined(_WIN32)
#include "net/socket.h"

#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarvek::net::sock {

// Negative, so callers wait without a time limit and rely on shutdown to end their blocked calls.
const int kWakeSliceMs = -1;

void init() {}

int lastError() { return errno; }

std::string errorText(int e) {
  std::string s = std::strerror(e);
  // strerror's text starts with a capital, as in "Connection refused"; lowering only the first
  // letter gives the lower-case wording errorText promises.
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

bool interrupted(int e) { return e == EINTR; }

bool wouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

bool connectionAborted(int e) { return e == ECONNABORTED; }

bool outOfResources(int e) { return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM; }

int wait(Handle s, bool write, int ms) {
  pollfd p{int(s), short(write ? POLLOUT : POLLIN), 0};
  int r = ::poll(&p, 1, ms);
  // poll returns the count of ready descriptors (0 or 1 here), or -1 with errno set. An error or
  // hang-up on s also counts as ready, so the caller meets it in its next recv or send.
  return r > 0 ? 1 : r;
}

long recvSome(Handle s, void* buf, size_t n) { return long(::recv(int(s), buf, n, 0)); }

// With MSG_NOSIGNAL, a send to a peer that has closed fails with EPIPE instead of raising SIGPIPE.
long sendSome(Handle s, const void* buf, size_t n) { return long(::send(int(s), buf, n, MSG_NOSIGNAL)); }

Handle acceptConn(Handle l, sockaddr_storage& peer) {
  socklen_t len = sizeof peer;
  // accept4 sets close-on-exec and non-blocking itself, so no program started from another thread
  // can inherit the descriptor before the flags are set.
  int fd = ::accept4(int(l), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return kNone;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  return fd;
}

Handle openListener(const sockaddr* sa, socklen_t len, int family, bool anyV6, std::string& err) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = "socket: " + errorText(errno);
    return kNone;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (anyV6) {
    // Clearing IPV6_V6ONLY lets an IPv6 wildcard socket take IPv4 peers as mapped addresses,
    // whatever the system default is.
    int zero = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
  }
  if (::bind(fd, sa, len) < 0) {
    err = "bind: " + errorText(errno);
    ::close(fd);
    return kNone;
  }
  // The kernel lowers a backlog above net.core.somaxconn to that limit.
  if (::listen(fd, 4096) < 0) {
    err = "listen: " + errorText(errno);
    ::close(fd);
    return kNone;
  }
  return fd;
}

int64_t unreadBytes(Handle s) {
  int n = 0;
  // A failed ioctl and an empty queue both give 0.
  return ::ioctl(int(s), FIONREAD, &n) == 0 && n > 0 ? n : 0;
}

int64_t unsentBytes(Handle s) {
  int n = 0;
  // SIOCOUTQ counts all bytes still in the send queue, including those sent but not yet
  // acknowledged.
  return ::ioctl(int(s), SIOCOUTQ, &n) == 0 && n > 0 ? n : 0;
}

void dropUnsentOnClose(Handle s) {
  linger l{1, 0};
  ::setsockopt(int(s), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void shutdownBoth(Handle s) { ::shutdown(int(s), SHUT_RDWR); }

void shutdownWrite(Handle s) { ::shutdown(int(s), SHUT_WR); }

void close(Handle s) { ::close(int(s)); }

}  // namespace zarvek::net::sock
#endif
