// The HTTP/1.1 server: one thread per connection, requests of a connection one after another
// (Go's model), a thread whose connection ended serving the next one that comes soon after.
// The header is read under a time-out; the body is left to the handler, so a handler chooses
// its own body limit after seeing the header, and "Expect: 100-continue" is answered only when
// the handler starts reading the body.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/http.h"

namespace zarvek::net {

// An open TCP listening socket. Move-only; closes its socket when destroyed.
struct Listener {
  intptr_t fd = -1;  // the socket (a SOCKET in the Windows build)
  std::string addr;  // bound address as text: "127.0.0.1:43567", "[::]:8790"

  Listener() = default;
  Listener(Listener&& o) noexcept;
  Listener& operator=(Listener&& o) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();
};

// Opens a TCP listener on address ("127.0.0.1:0" for a port chosen by the system, ":8790"
// for every interface). Returns "" or Go's form of the error ("listen tcp ...: bind: ...").
std::string Listen(std::string_view address, Listener& out);

struct ServerCore;  // shared by the accept loop, the connection threads and Close

struct Server {
  std::shared_ptr<ServerCore> core;
};

// What a server grants each client. Zero means no limit.
struct ServerLimits {
  // From the first byte of a request (for the first request of a connection: from its accept,
  // TLS handshake included) until its header is complete.
  std::chrono::milliseconds readHeader{0};
  // How long a kept-alive connection may wait for its next request.
  std::chrono::milliseconds idle{0};
  // Open connections at most. A connection beyond it takes the place of one that waits for
  // its client: for a request (its own first one included), for the next bytes of a request
  // body, or for the client to take the answer. The one made to give way is the one whose
  // client has not moved for the longest time; a connection whose client moved real bytes in
  // the last second or two (16 KiB or more) gives way only when all others wait and move such
  // bytes too, and then the one that moved the fewest. When every connection runs a request, or
  // each one that waits moves such bytes while others run a request, the new one gets 503 and
  // is closed. An answer cut this way, or by the progress limit, is dropped with a reset rather
  // than left to the system to deliver.
  int maxConns = 0;
  // How long a read of a request (header or body) or a write of its answer may wait for the
  // client to move; a client that keeps sending or taking bytes may take as long as it needs.
  std::chrono::milliseconds progress{0};
};

// How a server shares the files the process may open with its connections.
struct FileShare {
  int maxConns = 0;       // connections at most, however many files the process may open
  int filesPerConn = 0;   // descriptors one connection may hold at once: its socket and what its requests open
  int reservedFiles = 0;  // descriptors the rest of the program keeps: standard streams, libraries, its own files
  int minConns = 0;       // connections at least, however few files the process may open
};

// The connections a server may hold at once (ServerLimits.maxConns) so that each can hold all
// it may hold beside the server's own descriptors (its listener, the connections it answers
// with 503 or that still close after giving way) and the program's reserve: share.maxConns, or
// fewer where the process's limit on open files leaves less room, never fewer than
// share.minConns. The Windows build, which has no such limit, holds no more connections than
// its threads can serve under load (see kWindowsMaxConns).
int ConnectionLimit(const FileShare& share);

// Raises the process's limit on open files (its soft limit) as far as the system lets the
// process raise it; does nothing where the platform has no such limit. The programs the
// process starts keep the limit it had (base::RaiseFileLimit).
void RaiseFileLimit();

// The number of files the process may open (its soft limit); -1 where the platform sets no
// such limit (Windows) or none is set for the process.
int64_t FileLimit();

// A server that runs h for every request. A handler must not throw; if it does anyway, the
// exception is logged and the connection is closed without an answer. A handler that sets
// "Connection: close" has the connection closed after its answer, without waiting for the
// rest of an unread body.
Server NewServer(Handler h, const ServerLimits& limits);
// The same with only a limit on reading a request's header.
Server NewServer(Handler h, std::chrono::milliseconds readHeaderTimeout);

// Accepts connections on l until Close; l is closed when Serve returns. Returns "" after
// Close, else the accept error.
std::string Serve(Server& s, Listener& l);

// As Serve, over TLS 1.2 or later with a PEM certificate chain and private key. Returns the
// loading error ("open cert.pem: no such file or directory", "tls: private key does not
// match public key", ...) before serving.
std::string ServeTLS(Server& s, Listener& l, const std::string& certFile, const std::string& keyFile);

// Whether this build can serve TLS: the Linux build can; the Windows build cannot (it has no
// OpenSSL; a reverse proxy in front of it provides HTTPS there).
bool CanServeTLS();

// Closes the listener and cuts every open connection (requests in progress are cut). Later
// Serve calls return at once. Safe from any thread, also before Serve.
void Close(Server& s);

// Number of connections still being served, those answering 503 included, and once the
// server is closed also of the connection threads that have not ended yet (for tests).
int ActiveConnections(const Server& s);

// Number of open connections that wait for their client (for a request, its body or the
// reading of an answer) and so would give way to a new one at the limit (for tests).
int WaitingConnections(const Server& s);

// Runs one connection's request loop over the given bytes, as if a client had sent them and
// then closed its side, and returns what the server wrote. Shares the parsing and answering
// path of real connections; for tests and fuzzing.
std::string ServeBytes(const Handler& h, std::string_view input);

}  // namespace zarvek::net
