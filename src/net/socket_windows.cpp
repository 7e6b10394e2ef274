// The server's socket calls through Winsock.
#ifdef _WIN32
// SIO_TCP_INFO is declared for Windows 10 1703 and later; where the system lacks it, the call
// fails at run time and the estimate below serves.
#define NTDDI_VERSION 0x0A000003
#include "net/socket.h"

#include <windows.h>
#include <mstcpip.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace zarvek::net::sock {

namespace {

SOCKET raw(Handle s) { return SOCKET(s); }

// What each connection's sends handed to the system, for unsentBytes. How much of it the peer
// has acknowledged, SIO_TCP_INFO tells where the system has it (not before Windows 10 1703,
// nor in Wine). Elsewhere a send that finds no room tells something: by then the system's
// buffers, and the window the peer offers, are full, and each byte that a later send hands
// over took the place of one the peer had taken.
struct Sends {
  int64_t total = 0;  // bytes handed over
  int64_t fill = -1;  // bytes handed over when a send first found no room; -1 before
};
std::mutex sendsMu;
std::unordered_map<SOCKET, Sends> sends;
// Whether SIO_TCP_INFO answers: -1 not known yet, 0 no, 1 yes.
std::atomic<int> tcpInfo{-1};
// The send buffer of a connection where SIO_TCP_INFO does not answer, and the listeners that
// hand it on to their connections (see acceptConn).
constexpr int kEstimatedSendBuffer = 256 << 10;
std::unordered_set<SOCKET> sizedListeners;

// The bytes the peer of s has acknowledged, from SIO_TCP_INFO; -1 where the system does not
// tell. Retransmitted bytes are taken off, whether or not the system counts them as sent.
int64_t ackedBytes(SOCKET s) {
  if (tcpInfo.load() == 0) return -1;
  TCP_INFO_v0 info{};
  DWORD version = 0, got = 0;
  if (WSAIoctl(s, SIO_TCP_INFO, &version, sizeof version, &info, sizeof info, &got, nullptr, nullptr) != 0) {
    int e = WSAGetLastError();
    if (e == WSAEOPNOTSUPP || e == WSAEINVAL) tcpInfo = 0;
    return -1;
  }
  tcpInfo = 1;
  return int64_t(info.BytesOut) - int64_t(info.BytesRetrans) - int64_t(info.BytesInFlight);
}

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
  long sent = send(raw(s), static_cast<const char*>(buf), int(std::min<size_t>(n, 1 << 30)), 0);
  int e = sent < 0 ? WSAGetLastError() : 0;
  if (sent > 0 || e == WSAEWOULDBLOCK) {
    std::lock_guard lk(sendsMu);
    Sends& c = sends[raw(s)];
    if (sent > 0) c.total += sent;
    else if (c.fill < 0) c.fill = c.total;
  }
  if (sent < 0) WSASetLastError(e);
  return sent;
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
  // Where the system does not tell what the peer took, a wait to write is the only sign that
  // the peer takes bytes, and it ends once a third of the send buffer is free. Left to grow
  // (under Wine to megabytes), that buffer lets a client that reads steadily, but slower than
  // it drains a third of it in a second, look like one that takes nothing: a small fixed
  // buffer ends the waits of such a client often. It is set on the listener too, once, so
  // that later connections inherit it without a call of their own.
  if (tcpInfo.load() == -1) ackedBytes(s);
  bool firstOfListener;
  {
    std::lock_guard lk(sendsMu);
    sends.erase(s);  // of a closed socket whose handle the system gives out again
    firstOfListener = tcpInfo.load() == 0 && sizedListeners.insert(raw(l)).second;
  }
  if (firstOfListener) {
    int bytes = kEstimatedSendBuffer;
    for (SOCKET t : {s, raw(l)}) setsockopt(t, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
  }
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

// Without SIO_TCP_INFO: until a send has found no room, all that was handed over may still
// wait in the buffers; from then on they are taken to hold as much as they held then (the peer
// took what later sends handed over).
int64_t unsentBytes(Handle s) {
  Sends c;
  {
    std::lock_guard lk(sendsMu);
    auto it = sends.find(raw(s));
    if (it == sends.end()) return 0;
    c = it->second;
  }
  if (int64_t acked = ackedBytes(raw(s)); acked >= 0) return std::clamp<int64_t>(c.total - acked, 0, c.total);
  return c.fill < 0 ? c.total : std::min(c.total, c.fill);
}

void dropUnsentOnClose(Handle s) {
  linger l{1, 0};
  setsockopt(raw(s), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
}

void shutdownBoth(Handle s) { shutdown(raw(s), SD_BOTH); }

void shutdownWrite(Handle s) { shutdown(raw(s), SD_SEND); }

void close(Handle s) {
  {
    std::lock_guard lk(sendsMu);
    sends.erase(raw(s));
    sizedListeners.erase(raw(s));
  }
  closesocket(raw(s));
}

}  // namespace zarvek::net::sock
#endif
