// The server's socket calls through Winsock.
#ifdef _WIN32
#include "net/socket.h"

#include <windows.h>

#include <mutex>

namespace zarvek::net::sock {

namespace {

SOCKET raw(Handle s) { return SOCKET(s); }

}  // namespace

const int kWakeSliceMs = 200;

void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA d;
    WSAStartup(MAKEWORD(2, 2), &d);
  });
}

int lastError() { return WSAGetLastError(); }

std::string errorText(int e) {
  switch (e) {
    case WSAEADDRINUSE: return "address already in use";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    case WSAEACCES: return "permission denied";
    case WSAECONNREFUSED: return "connection refused";
    case WSAECONNRESET: return "connection reset by peer";
    case WSAECONNABORTED: return "software caused connection abort";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAEMFILE: return "too many open files";
    case WSAENOBUFS: return "no buffer space available";
    case WSAEAFNOSUPPORT: return "address family not supported by protocol";
    case WSAENOTSOCK: return "use of closed network connection";
    default: return "winsock error " + std::to_string(e);
  }
}

bool interrupted(int e) { return e == WSAEINTR; }

bool wouldBlock(int e) { return e == WSAEWOULDBLOCK; }

bool connectionAborted(int e) { return e == WSAECONNABORTED || e == WSAECONNRESET; }

bool outOfResources(int e) { return e == WSAEMFILE || e == WSAENOBUFS; }

int wait(Handle s, bool write, int ms) {
  WSAPOLLFD p{raw(s), short(write ? POLLWRNORM : POLLRDNORM), 0};
  int r = WSAPoll(&p, 1, ms);
  return r > 0 ? 1 : r;
}

long recvSome(Handle s, void* buf, size_t n) {
  return recv(raw(s), static_cast<char*>(buf), int(std::min<size_t>(n, 1 << 30)), 0);
}

long sendSome(Handle s, const void* buf, size_t n) {
  return send(raw(s), static_cast<const char*>(buf), int(std::min<size_t>(n, 1 << 30)), 0);
}

Handle acceptConn(Handle l, sockaddr_storage& peer) {
  int len = sizeof peer;
  SOCKET s = accept(raw(l), reinterpret_cast<sockaddr*>(&peer), &len);
  if (s == INVALID_SOCKET) return kNone;
  // Programs started later (browsers, PowerShell) must not hold the connection open.
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  return Handle(s);
}

Handle openListener(const sockaddr* sa, socklen_t len, int family, bool anyV6, std::string& err) {
  init();
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    err = "socket: " + errorText(WSAGetLastError());
    return kNone;
  }
  // No other program may bind the same port beside this one (Windows' SO_REUSEADDR would let
  // it).
  BOOL one = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (anyV6) {
    DWORD zero = 0;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&zero), sizeof zero);
  }
  if (bind(s, sa, len) == SOCKET_ERROR) {
    err = "bind: " + errorText(WSAGetLastError());
    closesocket(s);
    return kNone;
  }
  if (listen(s, SOMAXCONN) == SOCKET_ERROR) {
    err = "listen: " + errorText(WSAGetLastError());
    closesocket(s);
    return kNone;
  }
  return Handle(s);
}

int64_t unreadBytes(Handle s) {
  u_long n = 0;
  return ioctlsocket(raw(s), FIONREAD, &n) == 0 ? int64_t(n) : 0;
}

// Winsock has no count of unacknowledged bytes that every version offers.
int64_t unsentBytes(Handle) { return 0; }

void dropUnsentOnClose(Handle s) {
  linger l{1, 0};
  setsockopt(raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void shutdownBoth(Handle s) { shutdown(raw(s), SD_BOTH); }

void shutdownWrite(Handle s) { shutdown(raw(s), SD_SEND); }

void close(Handle s) { closesocket(raw(s)); }

}  // namespace zarvek::net::sock
#endif
