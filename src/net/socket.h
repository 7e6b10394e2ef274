// The server's socket calls, one thin function each, with a Linux form (BSD sockets) and a
// Windows form (Winsock). Internal to the net package. Errors are the platform's own codes
// (errno or WSAGetLastError), worded by errorText.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace zarvek::net::sock {

// A socket: a descriptor, or a SOCKET in the Windows build.
using Handle = intptr_t;
inline constexpr Handle kNone = -1;

// Blocked calls that another thread must be able to end are, in the Windows build, waits of
// at most this many milliseconds between which the caller looks whether it should stop
// (shutdown does not wake a blocked Winsock call there). -1: shutdown wakes them (Linux).
extern const int kWakeSliceMs;

// Prepares the socket library once (Winsock's start); the Linux form does nothing.
void init();

// The code of the last failed socket call of this thread.
int lastError();

// Go's wording of a socket error code: "connection refused", "address already in use".
std::string errorText(int e);

// Whether a failed call was only interrupted and may be repeated at once.
bool interrupted(int e);

// Whether a failed recv or send on a connection found nothing to read or no room to write
// (connections never block in a call: they wait for readiness instead).
bool wouldBlock(int e);

// Whether a failed accept only lost that one connection (it was aborted before the accept).
bool connectionAborted(int e);

// Whether a failed accept lacked resources for a moment (too many open files, no buffers).
bool outOfResources(int e);

// Waits until s can be read (or written, with write) for at most ms milliseconds (-1: no
// limit). Returns 1 when it can, 0 when the time ran out, -1 on an error (lastError).
int wait(Handle s, bool write, int ms);

// One recv / send call; -1 on an error (lastError). send never raises a signal.
long recvSome(Handle s, void* buf, size_t n);
long sendSome(Handle s, const void* buf, size_t n);

// Accepts a connection on the listener l (not inherited by started programs), non-blocking,
// with no delay for small writes and keep-alive on. kNone on an error (lastError).
Handle acceptConn(Handle l, sockaddr_storage& peer);

// Bytes that arrived on connection s and wait to be read.
int64_t unreadBytes(Handle s);

// Bytes written to connection s that its peer has not acknowledged yet. Where Windows does not
// tell them (before Windows 10 1703, and in Wine), an estimate: all bytes written until a write
// first found no room, and as many as then from that write on.
int64_t unsentBytes(Handle s);

// Makes the close of s abortive: what s has not sent yet is dropped at once and the peer gets
// a reset, instead of the system trying to deliver it long after the close.
void dropUnsentOnClose(Handle s);

// A listening socket bound to sa (kNone and the error in err: "socket: ...", "bind: ...",
// "listen: ..."). With anyV6 the socket takes IPv4 too.
Handle openListener(const sockaddr* sa, socklen_t len, int family, bool anyV6, std::string& err);

// Ends reading and writing (both) or only writing of s; closes s.
void shutdownBoth(Handle s);
void shutdownWrite(Handle s);
void close(Handle s);

}  // namespace zarvek::net::sock
