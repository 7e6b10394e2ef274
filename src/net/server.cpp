#include "net/server.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <vector>

// TLS for the backup server comes from OpenSSL, which only the Linux build has.
#if !defined(_WIN32)
#include <sys/resource.h>

#include <boost/asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/filesys.h"
#include "base/log.h"
#include "base/process.h"
#include "net/mediatype.h"
#include "net/socket.h"

namespace zarvek::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Clock = std::chrono::steady_clock;

struct ServerCore {
  Handler handler;
  ServerLimits limits;
#if !defined(_WIN32)
  std::shared_ptr<asio::ssl::context> tls;
#endif

  std::mutex mu;
  std::condition_variable cv;
  bool closed = false;
  std::atomic<bool> stop{false};  // closed, for waits that look between their slices
  sock::Handle listenFd = sock::kNone;
  // One open connection: running a request, or waiting for its client since its client last
  // moved (its accept, the end of its last answer, the start of a wait within a request, or
  // bytes of its answer taken during that wait), having moved so many bytes lately; a
  // connection made to give way is cut and left alone.
  struct Conn {
    bool busy = false;
    bool evicted = false;
    Clock::time_point waitingSince;
    int64_t movedLately = 0;
    int64_t unsent = -1;  // waiting to write: the bytes its client had not taken then; else -1
  };
  std::map<sock::Handle, Conn> conns;
  int active = 0;
  int refusing = 0;  // threads answering 503
  // A connection taken in, for a connection thread: served, or answered 503 (refuse).
  struct Job {
    sock::Handle fd;
    std::string peer;
    Clock::time_point accepted;
    bool refuse = false;
  };
  // Connection threads whose connection has ended wait a while for the next one instead of
  // ending: jobs handed to them, and how many of them wait for one not yet handed over.
  std::deque<Job> jobs;
  int idleThreads = 0;
  std::condition_variable jobCv;
};

namespace {

constexpr size_t kMaxHeaderBytes = (1 << 20) + 4096;  // 1 MiB for the fields, and room for the request line
constexpr int64_t kMaxPostHandlerRead = 256 << 10;     // unread body drained to keep a connection
constexpr size_t kBodyReadSize = 64 << 10;             // room for each read of a request body
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr int kMaxRefusing = 16;                       // connections answered 503 at a time
// Connections made to give way that may still be closing while new ones are let in: their
// threads let go of them in parallel, so that the server takes newcomers faster than one at a
// time, and the sockets and files they still hold stay within the server's share.
constexpr int kMaxClosing = 8;
constexpr auto kRefuseTime = std::chrono::seconds(2);  // for the handshake and the 503
// A connection whose client sent, or took of its answer, at least kMovingBytes within the
// last one to two kPaceSlice moves real bytes: while it waits briefly (less than a slice) for
// its client, others give way before it.
constexpr auto kPaceSlice = std::chrono::seconds(1);
constexpr int64_t kMovingBytes = 16 << 10;
// How long a newcomer at the limit waits for a connection that may give way before it is
// refused, looking again in slices of this length.
constexpr auto kRoomWait = std::chrono::seconds(1);
constexpr auto kRoomSlice = std::chrono::milliseconds(25);
// A connection thread whose connection has ended waits this long for the next one, and at
// most this many wait: starting a thread costs far more than handing it a connection (under
// Wine 15 to 30 ms, which held a server to a few dozen fresh connections a second).
constexpr auto kThreadIdle = std::chrono::seconds(10);
constexpr int kMaxIdleThreads = 32;
// Connections at most in the Windows build, whatever a server's share of files would allow
// (Windows sets no limit on open files): each is a thread that wakes every kWakeSliceMs to
// look whether it must stop, and under Wine every wake is a call to its server process. A
// backup server held there by downloads that never read, all of them let in, answered its
// status within 10 s beside 250 of them (a backup took twice as long as alone), but left 6 of
// 17 status requests unanswered beside 500, and with 900 to 1,500 it ran 700 to 830 threads,
// its status unanswered and a backup taking 40 to 80 times as long. 200 stays below that.
constexpr int kWindowsMaxConns = 200;

// A TLS peer that ends the connection without closing the TLS session first.
#if !defined(_WIN32)
bool tlsTruncated(const beast::error_code& ec) { return ec == asio::ssl::error::stream_truncated; }
#else
bool tlsTruncated(const beast::error_code&) { return false; }
#endif

// Notes that connection fd runs a request (busy), or that it waits for its client from now on,
// its client having moved movedLately bytes in the last slices and, in a wait to write, not yet
// taken unsent bytes (else -1); false when the connection has been made to give way (or the
// server closes).
bool markBusy(ServerCore* core, sock::Handle fd, bool busy, int64_t movedLately = 0, int64_t unsent = -1) {
  if (!core) return true;
  std::lock_guard lk(core->mu);
  auto it = core->conns.find(fd);
  if (it == core->conns.end() || it->second.evicted || core->closed) return false;
  ServerCore::Conn& c = it->second;
  c.busy = busy;
  if (!busy) {
    c.waitingSince = Clock::now();
    c.movedLately = movedLately;
    c.unsent = unsent;
  }
  return true;
}

// Whether connection fd has been made to give way (or the server closes).
bool givenWay(ServerCore* core, sock::Handle fd) {
  std::lock_guard lk(core->mu);
  auto it = core->conns.find(fd);
  return core->closed || it == core->conns.end() || it->second.evicted;
}

// The bytes a client moved lately, counted in two slices of kPaceSlice: the current one and
// the one before it.
struct Pace {
  Clock::time_point sliceStart{};
  int64_t slice = 0;
  int64_t before = 0;
  int64_t counted = 0;  // of the client's total so far

  // Adds what the client has moved by now in all (total), and gives the bytes of the current
  // and the previous slice.
  int64_t lately(int64_t total, Clock::time_point now) {
    if (now - sliceStart >= kPaceSlice) {
      before = now - sliceStart < 2 * kPaceSlice ? slice : 0;
      slice = 0;
      sliceStart = now;
    }
    slice += total - counted;
    counted = total;
    return slice + before;
  }
};

// A non-blocking socket as a Beast/Asio synchronous stream, with an optional deadline for
// reads and writes (used for the header and the TLS handshake) and a progress limit: a client
// that sends or takes nothing for that long loses its connection, one that keeps moving is
// never cut.
struct FdStream {
  using executor_type = asio::io_context::executor_type;
  using lowest_layer_type = FdStream;

  asio::io_context* ioc;
  sock::Handle fd;
  const std::atomic<bool>* stop = nullptr;  // the server's close, where the platform must look
  bool hasDeadline = false;
  Clock::time_point deadline{};
  // The longest wait for the peer to move, zero for none; off while a kept-alive connection
  // waits for its next request (the idle limit holds there).
  std::chrono::milliseconds progress{0};
  bool progressOn = true;
  // While set (body reads, the answer), a wait for the peer counts as waiting for the
  // connection limit, so that a client that holds back its body or its reading gives way to
  // others like an idle one.
  ServerCore* core = nullptr;
  bool peerWait = false;
  int64_t received = 0;  // bytes read from the client
  int64_t sent = 0;      // bytes written to it
  Pace pace{};
  // A write ended while it waited for the client (cut, out of time, or the server closing):
  // what the client did not take is dropped when the connection closes.
  bool writeCut = false;

  executor_type get_executor() { return ioc->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

  void setDeadline(Clock::time_point t) {
    hasDeadline = true;
    deadline = t;
  }
  void clearDeadline() { hasDeadline = false; }

  // What the client moved in the last slices: the bytes it sent and those of the answer it has
  // acknowledged (bytes still in the system's buffers are not taken yet).
  int64_t movedLately() { return pace.lately(received + sent - sock::unsentBytes(fd), Clock::now()); }

  // Whether a call may no longer be made: the deadline has passed, or the server closes where
  // the platform's calls cannot see it.
  bool expired(beast::error_code& ec) {
    if (hasDeadline && Clock::now() >= deadline) {
      ec = asio::error::timed_out;
      return true;
    }
    if (sock::kWakeSliceMs >= 0 && stop && stop->load()) {
      ec = asio::error::operation_aborted;
      return true;
    }
    return false;
  }

  // Waits, after a call found the socket not ready, until it is, within the deadline and the
  // progress limit; while the peer is awaited the connection counts as waiting (see peerWait).
  bool await(bool write, beast::error_code& ec) {
    if (!peerWait || !core) return waitReady(write, ec);
    bool ok = markBusy(core, fd, false, movedLately(), write ? sock::unsentBytes(fd) : -1) && waitReady(write, ec);
    if (!markBusy(core, fd, true) || !ok) {
      if (!ec) ec = asio::error::operation_aborted;  // made to give way
      return false;
    }
    return true;
  }

  // Waits until the socket is ready, at most until the deadline and for the progress limit.
  // A write whose client takes bytes meanwhile has made progress even while the socket does
  // not look writable yet (it does only once a third of its buffer is free). Where shutdown
  // cannot wake a blocked call, the wait goes in slices and ends once the server closes or the
  // connection has been made to give way.
  bool waitReady(bool write, beast::error_code& ec) {
    const bool sliced = sock::kWakeSliceMs >= 0 && stop;
    const bool stalls = progressOn && progress.count() > 0;
    Clock::time_point stall = Clock::now() + progress;
    int64_t unsent = write && stalls ? sock::unsentBytes(fd) : 0;
    while (true) {
      Clock::time_point now = Clock::now();
      if (stalls && now >= stall && write) {
        int64_t left = sock::unsentBytes(fd);
        if (left < unsent) {
          stall = now + progress;
          unsent = left;
        }
      }
      long long ms = -1;
      bool limited = hasDeadline || stalls;
      if (limited) {
        Clock::time_point limit = hasDeadline && stalls ? std::min(deadline, stall) : hasDeadline ? deadline : stall;
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
        if (ms <= 0) {
          ec = asio::error::timed_out;
          return false;
        }
        ms = std::min<long long>(ms, 1 << 30);
      }
      if (sliced) {
        if (stop->load() || (core && givenWay(core, fd))) {
          ec = asio::error::operation_aborted;
          return false;
        }
        ms = ms < 0 ? sock::kWakeSliceMs : std::min<long long>(ms, sock::kWakeSliceMs);
      }
      int r = sock::wait(fd, write, int(ms));
      if (r > 0) return true;
      if (r < 0 && !sock::interrupted(sock::lastError())) {
        ec = beast::error_code(sock::lastError(), beast::system_category());
        return false;
      }
    }
  }

  // One recv or send of up to n bytes, waiting for the socket while it is not ready.
  size_t transfer(bool write, void* data, size_t n, beast::error_code& ec) {
    ec = {};
    while (true) {
      if (expired(ec)) break;
      long got = write ? sock::sendSome(fd, data, n) : sock::recvSome(fd, data, n);
      if (got > 0) {
        (write ? sent : received) += got;
        // Bytes of a request's header show a client that moves, not one that holds its
        // connection: its wait starts afresh.
        if (!write && !peerWait && core) markBusy(core, fd, false, movedLately());
        return size_t(got);
      }
      if (got == 0) {  // the end of the stream (a send of some bytes never gives 0)
        ec = asio::error::eof;
        return 0;
      }
      int e = sock::lastError();
      if (sock::interrupted(e)) continue;
      if (!sock::wouldBlock(e)) {
        ec = beast::error_code(e, beast::system_category());
        return 0;
      }
      if (!await(write, ec)) break;
    }
    if (write) writeCut = true;
    return 0;
  }

  template <class MB>
  size_t read_some(const MB& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() > 0) return transfer(false, b.data(), b.size(), ec);
    }
    return 0;
  }
  template <class MB>
  size_t read_some(const MB& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class CB>
  size_t write_some(const CB& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b = *it;
      if (b.size() > 0) return transfer(true, const_cast<void*>(b.data()), b.size(), ec);
    }
    return 0;
  }
  template <class CB>
  size_t write_some(const CB& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  // Half-closes and reads what the peer still sends for a short while, so that unread request
  // bytes do not turn the close into a reset that destroys the answer on its way.
  void lingerClose() {
    sock::shutdownWrite(fd);
    setDeadline(Clock::now() + kLinger);
    char buf[16384];
    beast::error_code ec;
    while (true) {
      read_some(asio::buffer(buf), ec);
      if (ec) break;
    }
    clearDeadline();
  }
};

// Bytes in, bytes out: a connection for ServeBytes.
struct MemStream {
  using executor_type = asio::io_context::executor_type;
  using lowest_layer_type = MemStream;
  asio::io_context* ioc;
  std::string_view in;
  std::string out;

  executor_type get_executor() { return ioc->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  bool progressOn = true;  // unused: the bytes are all there
  bool peerWait = false;
  void setDeadline(Clock::time_point) {}
  void clearDeadline() {}
  void lingerClose() {}
  int64_t movedLately() { return 0; }

  template <class MB>
  size_t read_some(const MB& buffers, beast::error_code& ec) {
    ec = {};
    if (in.empty()) {
      ec = asio::error::eof;
      return 0;
    }
    size_t n = asio::buffer_copy(buffers, asio::buffer(in.data(), std::min<size_t>(in.size(), 997)));
    in.remove_prefix(n);
    return n;
  }
  template <class MB>
  size_t read_some(const MB& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class CB>
  size_t write_some(const CB& buffers, beast::error_code& ec) {
    ec = {};
    size_t n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer b = *it;
      out.append(static_cast<const char*>(b.data()), b.size());
      n += b.size();
    }
    return n;
  }
  template <class CB>
  size_t write_some(const CB& buffers) {
    beast::error_code ec;
    return write_some(buffers, ec);
  }
};

std::string httpDate() {
  base::CivilTime t = base::BreakDown(std::chrono::system_clock::now(), true);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[t.weekday], t.day, months[t.month - 1],
                int(t.year), t.hour, t.minute, t.second);
  return buf;
}

bool validFieldName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

bool bodyAllowed(int status) { return !((status >= 100 && status < 200) || status == 204 || status == 304); }

// The status line and header block of an answer.
std::string headerBlock(const Answer& a, int status, int version, int64_t length, bool keepAlive, bool head) {
  std::string s = version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char code[8];
  std::snprintf(code, sizeof code, "%03d", status);
  s += code;
  s += ' ';
  std::string_view text = StatusText(status);
  s += text.empty() ? "status code " + std::to_string(status) : std::string(text);
  s += "\r\n";
  std::vector<std::pair<std::string, std::string>> hs = a.header.list;
  std::stable_sort(hs.begin(), hs.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  bool haveLength = false;
  for (auto& [k, v] : hs) {
    if (!validFieldName(k)) continue;
    if (k == "Connection" || k == "Transfer-Encoding") continue;
    if (k == "Content-Length") {
      // The handler may declare the length of a HEAD answer it does not write.
      if (!head || !bodyAllowed(status)) continue;
      haveLength = true;
    }
    std::string val = v;
    for (char& c : val)
      if (c == '\r' || c == '\n') c = ' ';
    s += k + ": " + val + "\r\n";
  }
  if (!a.header.has("Date")) s += "Date: " + httpDate() + "\r\n";
  if (bodyAllowed(status) && !haveLength) s += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!keepAlive) s += "Connection: close\r\n";
  else if (version == 10) s += "Connection: keep-alive\r\n";
  s += "\r\n";
  return s;
}

template <class Stream>
bool writeAll(Stream& s, std::string_view data, beast::error_code& ec) {
  asio::write(s, asio::buffer(data.data(), data.size()), ec);
  return !ec;
}

template <class Stream>
void writeSimple(Stream& s, int status, std::string_view body) {
  std::string msg = "HTTP/1.1 " + std::to_string(status) + " " + std::string(StatusText(status)) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n" + std::string(body);
  beast::error_code ec;
  writeAll(s, msg, ec);
}

// 0 when the request's Transfer-Encoding is absent or exactly one "chunked" (any case), as Go
// accepts it; 400 when a value is not a list of transfer codings; 501 for any other coding or
// list of codings, which the server does not decode.
template <class Fields>
int transferEncodingRefusal(const Fields& msg) {
  int values = 0;
  bool chunkedAlone = false;
  for (const auto& f : msg) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    values++;
    std::string_view v = f.value();
    bool token = false;
    for (unsigned char c : v) {
      bool tchar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
      if (c == 0 || !(tchar || std::strchr(" \t,;=\"", c) != nullptr)) return 400;
      token = token || tchar;
    }
    if (!token) return 400;
    size_t b = v.find_first_not_of(" \t"), e = v.find_last_not_of(" \t");
    std::string_view t = v.substr(b, e - b + 1);
    chunkedAlone = t.size() == 7 && beast::iequals(t, "chunked");
  }
  if (values == 0) return 0;
  return values == 1 && chunkedAlone ? 0 : 501;
}

bool validHostHeader(std::string_view h) {
  for (unsigned char c : h) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::strchr("!$%&'()*+,-.:;=[]_~", c) != nullptr || c >= 0x80;
    if (!ok || c == 0) return false;
  }
  return true;
}

// Sends the bytes [offset, offset+length) of a file. False when the file cannot deliver them.
template <class Stream>
bool sendFile(Stream& s, const FileBody& f, beast::error_code& ec) {
  base::File file;
  if (base::OpenRead(f.path, file) || base::SeekFile(file, f.offset)) return false;
  std::vector<char> buf(1 << 16);
  int64_t left = f.length;
  while (left > 0) {
    size_t n = 0;
    if (base::ReadSome(file, buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))), n) || n == 0)
      return false;
    if (!writeAll(s, std::string_view(buf.data(), n), ec)) return false;
    left -= int64_t(n);
  }
  return true;
}

// Whether the handler asked for the connection to end after its answer (Go's
// "Connection: close" set by a handler): then the rest of an unread body is not waited for.
bool closeAsked(const Answer& a) {
  for (std::string_view v : a.header.values("Connection")) {
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view t = v.substr(0, comma);
      size_t b = t.find_first_not_of(" \t"), e = t.find_last_not_of(" \t");
      if (b != std::string_view::npos && beast::iequals(t.substr(b, e - b + 1), "close")) return true;
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  return false;
}

// One connection across its requests. Raw carries the deadline, the waits and the lingering
// close; s is Raw itself or a TLS stream over it.
template <class Raw, class Stream>
struct ConnIO {
  ServerCore* core;  // null for ServeBytes
  const ServerLimits& limits;
  sock::Handle fd;
  Raw& raw;
  Stream& s;
  beast::flat_buffer buf{};  // bytes read beyond the requests so far
  bool linger = false;       // end with a lingering close: an answer may still be on its way
};

using RequestParser = bhttp::request_parser<bhttp::buffer_body>;

bool closing(ServerCore* core) {
  if (!core) return false;
  std::lock_guard lk(core->mu);
  return core->closed;
}

// Answers a request that cannot be served with a short plain text, after which the connection
// ends (its next bytes cannot be trusted to start a request).
template <class C>
void refuse(C& c, int status) {
  std::string text = status == 501 ? "Unsupported transfer encoding"
                                   : std::to_string(status) + " " + std::string(StatusText(status));
  writeSimple(c.s, status, text);
  c.linger = true;
}

// Waits for the next request of a kept-alive connection, as long as the idle limit lets it.
// False when none comes.
template <class C>
bool awaitNextRequest(C& c) {
  if (c.buf.size() > 0) return true;  // it came with the last one
  if (c.limits.idle.count() > 0) c.raw.setDeadline(Clock::now() + c.limits.idle);
  c.raw.progressOn = false;
  beast::error_code ec;
  size_t n = c.s.read_some(c.buf.prepare(4096), ec);
  c.raw.progressOn = true;
  c.raw.clearDeadline();
  if (ec) return false;
  c.buf.commit(n);
  return true;
}

// Reads a request's header within the read-header limit (for the first request of a
// connection the limit runs from its accept). False when the connection ends: the client left
// or took too long, or its header was refused.
template <class C>
bool readHeader(C& c, RequestParser& p, bool first) {
  if (c.limits.readHeader.count() > 0 && !first) c.raw.setDeadline(Clock::now() + c.limits.readHeader);
  p.header_limit(std::uint32_t(kMaxHeaderBytes));
  p.body_limit(boost::none);
  beast::error_code ec;
  try {
    bhttp::read_header(c.s, c.buf, p, ec);
  } catch (const std::length_error&) {
    // A single field beyond what the parser can store (64 KiB), though the whole header is
    // within its limit.
    ec = bhttp::error::header_limit;
  }
  c.raw.clearDeadline();
  if (!ec) return true;
  if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::timed_out ||
      ec == asio::error::operation_aborted || tlsTruncated(ec))
    return false;
  refuse(c, ec == bhttp::error::header_limit ? 431 : 400);
  return false;
}

// The path and query of req.target: an absolute path with an optional query, the absolute form
// sent to proxies (whose host, into urlHost, names the request's host), or "*" for OPTIONS.
// False when the target is none of these or its path does not decode.
bool parseTarget(Request& req, std::string& urlHost) {
  std::string_view target = req.target;
  if (target.substr(0, 7) == "http://" || target.substr(0, 8) == "https://") {
    size_t start = target.find("://") + 3;
    size_t end = target.find_first_of("/?", start);
    urlHost = std::string(target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
    if (urlHost.empty() || target[0] != '/') return false;
  }
  if (target == "*" && req.method == "OPTIONS") {
    req.rawPath = "*";
  } else if (target.empty() || target[0] != '/') {
    return false;
  } else {
    size_t q = target.find('?');
    req.rawPath = std::string(target.substr(0, q));
    if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  }
  auto path = PathUnescape(req.rawPath);
  if (!path) return false;
  req.path = *path;
  return true;
}

// Fills req from a complete header. Returns 0, or the status with which the request is
// refused: 400 or 501 for a body whose framing the server does not know, 417 for an
// expectation other than "100-continue", 400 for a target or Host that cannot be served.
int readRequest(const RequestParser& p, Request& req, bool& expectContinue) {
  const auto& msg = p.get();
  // With an unknown framing nothing after this header could be read as a request.
  if (int refused = transferEncodingRefusal(msg); refused != 0) return refused;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  req.version = int(msg.version());
  for (const auto& f : msg) req.header.list.emplace_back(CanonicalHeaderKey(f.name_string()), std::string(f.value()));
  std::string urlHost;
  bool bad = !parseTarget(req, urlHost);
  auto hosts = req.header.values("Host");
  if (hosts.size() > 1 || (req.version >= 11 && hosts.empty()) || (!hosts.empty() && !validHostHeader(hosts[0])))
    bad = true;
  if (!hosts.empty()) req.host = std::string(hosts[0]);
  if (!urlHost.empty()) req.host = urlHost;
  if (std::string_view expect = req.header.get("Expect"); !expect.empty()) {
    if (!beast::iequals(expect, "100-continue") || req.version < 11) return 417;
    expectContinue = true;
  }
  if (bad) return 400;
  if (auto cl = p.content_length()) req.contentLength = int64_t(*cl);
  else if (p.chunked()) req.contentLength = -1;
  else req.contentLength = 0;
  return 0;
}

// The body of one request as the handler pulls it.
template <class C>
struct Body {
  C& c;
  RequestParser& p;
  bool expectContinue = false;  // the client waits for "100 Continue" before it sends the body
  bool sentContinue = false;
  bool failed = false;  // a read failed: the rest of the body is unknown
};

// Up to n bytes of the body into out (0 at its end). "100 Continue" goes out with the first
// read; a wait for the client's bytes counts as waiting.
template <class C>
size_t pullBody(Body<C>& b, char* out, size_t n, std::string& err) {
  if (b.p.is_done()) return 0;
  if (b.failed) {
    err = "http: invalid Read on closed Body";
    return 0;
  }
  if (b.expectContinue && !b.sentContinue) {
    b.sentContinue = true;
    beast::error_code wec;
    if (!writeAll(b.c.s, "HTTP/1.1 100 Continue\r\n\r\n", wec)) {
      b.failed = true;
      err = "http: " + wec.message();
      return 0;
    }
  }
  // The parser reads from the socket only as much as the buffer has room for: left at the size
  // the header needed, a large body would arrive in reads of 512 bytes, each with its own wait.
  if (b.c.buf.capacity() - b.c.buf.size() < kBodyReadSize) b.c.buf.reserve(b.c.buf.size() + kBodyReadSize);
  auto& body = b.p.get().body();
  body.data = out;
  body.size = n;
  body.more = true;
  beast::error_code rec;
  b.c.raw.peerWait = true;
  try {
    bhttp::read(b.c.s, b.c.buf, b.p, rec);
  } catch (const std::length_error&) {
    rec = bhttp::error::header_limit;  // a trailer field beyond what the parser can store
  }
  b.c.raw.peerWait = false;
  if (rec == bhttp::error::need_buffer) rec = {};
  if (rec) {
    b.failed = true;
    err = rec == bhttp::error::partial_message || rec == asio::error::eof ? "unexpected EOF" : "http: " + rec.message();
    return 0;
  }
  return n - body.size;
}

// Runs the handler; false when it threw (logged: the connection then ends without an answer).
bool runHandler(const Handler& handler, Answer& ans, Request& req, const std::string& peer) {
  try {
    if (req.rawPath == "*") WriteHeader(ans, 200);  // "OPTIONS *" asks about the server itself
    else handler(ans, req);
    return true;
  } catch (const std::exception& e) {
    base::Log("http: panic serving " + peer + ": " + e.what());
  } catch (...) {
    base::Log("http: panic serving " + peer + ": unknown exception");
  }
  return false;
}

// Whether the connection serves another request after this answer. A small rest of the body
// that the handler left unread is drained for it; a large one is not waited for.
template <class C>
bool keepAlive(C& c, Body<C>& body, const Request& req, const Answer& ans) {
  bool keep = body.p.get().keep_alive() && !req.bodyFailed && !body.failed && !closeAsked(ans) && !closing(c.core);
  if (!keep || body.p.is_done()) return keep;
  // The client still holds the body back; the connection cannot be reused.
  if (body.expectContinue && !body.sentContinue) return false;
  // The client may never send a large declared rest while it waits for the answer.
  if (req.contentLength >= 0 && req.contentLength - req.bodyRead >= kMaxPostHandlerRead) return false;
  char scratch[16384];
  int64_t drained = 0;
  std::string err;
  while (!body.p.is_done() && drained <= kMaxPostHandlerRead) {
    size_t n = pullBody(body, scratch, sizeof scratch, err);
    if (!err.empty() || n == 0) break;
    drained += int64_t(n);
  }
  return body.p.is_done();
}

// Writes the answer: its header block, then its body (with the held texts in their places, or
// from its file), each wait for the client counting as waiting. False when the connection
// failed; keep turns false when the file could not deliver what the header announced.
template <class C>
bool writeAnswer(C& c, Answer& ans, const Request& req, bool& keep) {
  bool head = req.method == "HEAD";
  int status = ans.status ? ans.status : 200;
  if (!ans.file && BodySize(ans) > 0 && !ans.header.has("Content-Type") && bodyAllowed(status))
    ans.header.set("Content-Type", DetectContentType(ans.held.empty() ? ans.body : BodyText(ans)));
  int64_t length = ans.file ? ans.file->length : int64_t(BodySize(ans));
  std::string hdr = headerBlock(ans, status, req.version, length, keep, head);
  beast::error_code ec;
  bool sendBody = !head && bodyAllowed(status);
  c.raw.peerWait = true;
  if (sendBody && !ans.file) {
    // Sent without joining the pieces first.
    std::vector<asio::const_buffer> bufs{asio::buffer(hdr)};
    size_t from = 0;
    for (const Answer::Held& h : ans.held) {
      bufs.push_back(asio::buffer(ans.body.data() + from, h.at - from));
      bufs.push_back(asio::buffer(h.text.data(), h.text.size()));
      from = h.at;
    }
    bufs.push_back(asio::buffer(ans.body.data() + from, ans.body.size() - from));
    asio::write(c.s, bufs, ec);
  } else {
    writeAll(c.s, hdr, ec);
    if (!ec && sendBody && ans.file && !sendFile(c.s, *ans.file, ec)) keep = false;
  }
  c.raw.peerWait = false;
  return !ec;
}

// Ends the connection: closes a TLS session, and lingers where an answer may still be on its
// way.
template <class Raw, class Stream>
void endConn(ConnIO<Raw, Stream>& c) {
  // Ending the connection waits only for the client: it may give way meanwhile.
  markBusy(c.core, c.fd, false);
  if constexpr (!std::is_same_v<Raw, Stream>) {
    // Tell the peer that the TLS session ends, without waiting long for its answer.
    c.raw.setDeadline(Clock::now() + kLinger);
    beast::error_code ec;
    c.s.shutdown(ec);
    c.raw.clearDeadline();
  }
  if (c.linger) c.raw.lingerClose();
}

// The request loop of one connection: read the request (header, target, Host, expectation),
// let the handler pull the body and answer, decide whether the connection is kept, write the
// answer.
template <class Raw, class Stream>
void connLoop(ServerCore* core, const Handler& handler, const ServerLimits& limits, sock::Handle fd, Raw& raw,
              Stream& s, bool tls, const std::string& peer) {
  using C = ConnIO<Raw, Stream>;
  C c{core, limits, fd, raw, s};
  for (bool first = true; !closing(core); first = false) {
    if (!first && !awaitNextRequest(c)) break;
    RequestParser p;
    if (!readHeader(c, p, first) || !markBusy(core, fd, true)) break;
    Request req;
    Body<C> body{c, p};
    if (int refused = readRequest(p, req, body.expectContinue); refused != 0) {
      refuse(c, refused);
      break;
    }
    req.remoteAddr = peer;
    req.tls = tls;
    req.pull = [&body](char* out, size_t n, std::string& err) { return pullBody(body, out, n, err); };
    Answer ans;
    if (!runHandler(handler, ans, req, peer)) {
      c.linger = true;
      break;
    }
    bool keep = keepAlive(c, body, req, ans);
    if (!writeAnswer(c, ans, req, keep)) break;
    if (!keep) {
      c.linger = true;
      break;
    }
    if (!markBusy(core, fd, false, raw.movedLately())) break;
  }
  endConn(c);
}

std::string peerText(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
    port = ntohs(a->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "";
}

// Serves connection fd until it ends; the caller closes it.
void serveConn(const std::shared_ptr<ServerCore>& core, sock::Handle fd, const std::string& peer,
               Clock::time_point accepted) {
  bool dropUnsent = false;
  try {
    asio::io_context ioc;
    FdStream raw{&ioc, fd, &core->stop};
    const ServerLimits& limits = core->limits;
    raw.progress = limits.progress;
    raw.core = core.get();
    if (limits.readHeader.count() > 0) raw.setDeadline(accepted + limits.readHeader);
#if !defined(_WIN32)
    if (core->tls) {
      asio::ssl::stream<FdStream&> s(raw, *core->tls);
      beast::error_code ec;
      s.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) connLoop(core.get(), core->handler, limits, fd, raw, s, true, peer);
    } else
#endif
    {
      connLoop(core.get(), core->handler, limits, fd, raw, raw, false, peer);
    }
    // An answer that its client stopped taking is not delivered after the close either: a
    // client that holds many such answers would otherwise tie up the system's buffers.
    dropUnsent = raw.writeCut;
  } catch (const std::exception& e) {
    base::Log("http: connection " + peer + ": " + e.what());
  } catch (...) {
  }
  if (dropUnsent) sock::dropUnsentOnClose(fd);
}

// Answers a connection beyond the limit with 503, within a short time; the caller closes it.
void refuseConn(const std::shared_ptr<ServerCore>& core, sock::Handle fd) {
  try {
    asio::io_context ioc;
    FdStream raw{&ioc, fd, &core->stop};
    raw.setDeadline(Clock::now() + kRefuseTime);
#if !defined(_WIN32)
    if (core->tls) {
      asio::ssl::stream<FdStream&> s(raw, *core->tls);
      beast::error_code ec;
      s.handshake(asio::ssl::stream_base::server, ec);
      if (!ec) {
        writeSimple(s, 503, "503 Service Unavailable");
        s.shutdown(ec);
      }
    } else
#endif
    {
      writeSimple(raw, 503, "503 Service Unavailable");
    }
    raw.clearDeadline();
    raw.lingerClose();
  } catch (...) {
  }
}

// A connection thread: serves or refuses its connection, closes it, then waits (kThreadIdle
// at most) for the next one that the accept loop hands over. The connection's end and the
// thread's wait are noted at once, so that a connection accepted after the last one ended
// finds the thread waiting. Ends without a connection once the server closes.
void connThread(std::shared_ptr<ServerCore> core, ServerCore::Job job) {
  while (true) {
    if (job.refuse) refuseConn(core, job.fd);
    else serveConn(core, job.fd, job.peer, job.accepted);
    std::unique_lock lk(core->mu);
    if (job.refuse) {
      core->refusing--;
    } else {
      core->conns.erase(job.fd);
      core->active--;
    }
    sock::close(job.fd);
    core->cv.notify_all();
    if (core->closed || core->idleThreads >= kMaxIdleThreads) break;
    core->idleThreads++;
    // A job handed over was counted off the waiting threads by the accept loop.
    if (!core->jobCv.wait_for(lk, kThreadIdle, [&] { return core->closed || !core->jobs.empty(); }) ||
        core->jobs.empty()) {
      core->idleThreads--;
      core->cv.notify_all();  // for ActiveConnections after Close
      break;
    }
    job = std::move(core->jobs.front());
    core->jobs.pop_front();
  }
}

// Hands a connection to a waiting connection thread, or starts one for it (caller holds
// core->mu through lk, which is unlocked when it returns). False when no thread could be
// started: the caller closes the connection and takes back what it noted for it.
bool handOver(const std::shared_ptr<ServerCore>& core, std::unique_lock<std::mutex>& lk, ServerCore::Job job) {
  if (core->idleThreads > 0) {
    core->idleThreads--;
    core->jobs.push_back(std::move(job));
    lk.unlock();
    core->jobCv.notify_one();
    return true;
  }
  lk.unlock();
  try {
    std::thread(connThread, core, std::move(job)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

// Whether the client of a waiting connection has moved since the connection's thread last
// looked: bytes it sent may wait unread (the thread has not run yet), and a wait to write
// lasts until much of the send buffer is free while the client takes bytes of its answer.
// Notes the move in c.
bool movedMeanwhile(sock::Handle fd, ServerCore::Conn& c, Clock::time_point now) {
  if (c.unsent < 0) {
    if (sock::unreadBytes(fd) == 0) return false;
  } else {
    int64_t unsent = sock::unsentBytes(fd);
    if (unsent >= c.unsent) return false;
    c.movedLately += c.unsent - unsent;
    c.unsent = unsent;
  }
  c.waitingSince = now;
  return true;
}

// With the connection limit reached (caller holds core.mu): cuts a connection that waits for
// its client and gives true, or gives false when every connection runs a request. Of those
// that do not move real bytes, the one cut is the one whose client has not moved for the
// longest time; only when all connections wait and move real bytes, the one that moved the
// fewest. A client that has just moved is passed over while another one has not.
bool makeRoom(ServerCore& core) {
  const Clock::time_point now = Clock::now();
  auto moving = [&](const ServerCore::Conn& c) {
    return now - c.waitingSince < kPaceSlice && c.movedLately >= kMovingBytes ? c.movedLately : 0;
  };
  struct Waiting {
    int64_t moving;
    Clock::time_point since;
    sock::Handle fd;
    ServerCore::Conn* c;
  };
  std::vector<Waiting> waiting;
  int open = 0;
  for (auto& [fd, c] : core.conns) {
    if (c.evicted) continue;
    open++;
    if (!c.busy) waiting.push_back(Waiting{moving(c), c.waitingSince, fd, &c});
  }
  if (open < core.limits.maxConns) return true;
  if (waiting.empty()) return false;
  std::sort(waiting.begin(), waiting.end(), [](const Waiting& a, const Waiting& b) {
    return a.moving != b.moving ? a.moving < b.moving : a.since < b.since;
  });
  // Every waiting connection moves real bytes, but others run a request: the newcomer is
  // refused rather than a transfer cut. Those others are most often newcomers themselves
  // (holders just let in, on their way to their first wait), and under a stream of such
  // newcomers the transfer would otherwise be the one left to cut.
  if (waiting.front().moving > 0 && int(waiting.size()) < open) return false;
  // Looking costs a call for each: a few suffice to pass over those that just moved. When all
  // of them did, the first gives way all the same.
  constexpr size_t kMaxLooks = 32;
  const Waiting* victim = &waiting.front();
  for (size_t i = 0; i < waiting.size() && i < kMaxLooks && waiting[i].moving == 0; i++) {
    if (!movedMeanwhile(waiting[i].fd, *waiting[i].c, now)) {
      victim = &waiting[i];
      break;
    }
  }
  victim->c->evicted = true;
  sock::shutdownBoth(victim->fd);
  return true;
}

std::string acceptLoop(Server& s, Listener& l) {
  auto core = s.core;
  {
    std::lock_guard lk(core->mu);
    if (core->closed) {
      l = Listener();
      return "";
    }
    core->listenFd = l.fd;
  }
  int delayMs = 0;
  std::string result;
  while (true) {
    // Where shutdown does not wake a blocked accept, the accept waits in slices.
    if (sock::kWakeSliceMs >= 0) {
      int r = sock::wait(l.fd, false, sock::kWakeSliceMs);
      if (core->stop.load()) break;
      if (r == 0) continue;
    }
    sockaddr_storage ss{};
    sock::Handle fd = sock::acceptConn(l.fd, ss);
    auto accepted = Clock::now();
    if (fd == sock::kNone) {
      int e = sock::lastError();
      {
        std::lock_guard lk(core->mu);
        if (core->closed) break;
      }
      if (sock::interrupted(e) || sock::connectionAborted(e)) continue;
      if (sock::outOfResources(e)) {
        // Out of resources for a moment: wait and try again, as Go does.
        delayMs = delayMs == 0 ? 5 : std::min(delayMs * 2, 1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        continue;
      }
      result = "accept tcp " + l.addr + ": " + sock::errorText(e);
      break;
    }
    delayMs = 0;
    std::string peer = peerText(ss);
    {
      std::unique_lock lk(core->mu);
      if (core->closed) {
        sock::close(fd);
        break;
      }
      bool room = true;
      if (core->limits.maxConns > 0) {
        room = makeRoom(*core);
        // No connection may give way: every one runs a request, or each one that waits moves
        // real bytes while others run a request. Those others are most often connections just
        // taken in, on their way to their first wait (on a busy machine that takes a while):
        // the newcomer waits for them a moment before it is refused.
        for (auto until = Clock::now() + kRoomWait; !room && !core->closed && Clock::now() < until;) {
          core->cv.wait_for(lk, kRoomSlice);
          room = !core->closed && makeRoom(*core);
        }
        // A connection made to give way holds its socket (and a file) until its thread has let
        // go of it: the new one waits (briefly) while too many of those still close, so that
        // the connections never hold more than their share of the process's files.
        if (room)
          room = core->cv.wait_for(lk, kRefuseTime, [&] {
            return core->closed || int(core->conns.size()) < core->limits.maxConns + kMaxClosing;
          });
        if (core->closed) {
          sock::close(fd);
          break;
        }
      }
      if (!room) {
        if (core->refusing >= kMaxRefusing) {
          sock::close(fd);
          continue;
        }
        core->refusing++;
      } else {
        core->conns[fd] = ServerCore::Conn{false, false, accepted};
        core->active++;
      }
      if (!handOver(core, lk, ServerCore::Job{fd, std::move(peer), accepted, !room})) {
        lk.lock();
        if (room) {
          core->conns.erase(fd);
          core->active--;
        } else {
          core->refusing--;
        }
        sock::close(fd);
      }
    }
  }
  {
    std::lock_guard lk(core->mu);
    core->listenFd = sock::kNone;
  }
  l = Listener();
  return result;
}

#if !defined(_WIN32)
std::string sslErrorText() {
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return "";
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}
#endif

}  // namespace

Listener::Listener(Listener&& o) noexcept : fd(o.fd), addr(std::move(o.addr)) { o.fd = sock::kNone; }
Listener& Listener::operator=(Listener&& o) noexcept {
  if (this != &o) {
    if (fd != sock::kNone) sock::close(fd);
    fd = o.fd;
    addr = std::move(o.addr);
    o.fd = sock::kNone;
  }
  return *this;
}
Listener::~Listener() {
  if (fd != sock::kNone) sock::close(fd);
}

std::string Listen(std::string_view address, Listener& out) {
  std::string prefix = "listen tcp " + std::string(address) + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return prefix + "missing port in address";
  std::string host(address.substr(0, colon));
  std::string port(address.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (port.empty()) port = "0";
  sock::init();
  sock::Handle fd = sock::kNone;
  auto bindListen = [&](const sockaddr* sa, socklen_t len, int family) -> std::string {
    std::string e;
    fd = sock::openListener(sa, len, family, family == AF_INET6 && host.empty(), e);
    return e;
  };
  std::string err;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (host.empty()) {
    // Every interface: dual-stack when the machine has IPv6, else IPv4 only.
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    int rc = getaddrinfo(nullptr, port.c_str(), &hints, &res);
    if (rc != 0) return prefix + "unknown port";
    uint16_t pn = 0;
    for (addrinfo* ai = res; ai; ai = ai->ai_next)
      if (ai->ai_family == AF_INET) pn = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_port;
      else if (ai->ai_family == AF_INET6) pn = reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_port;
    freeaddrinfo(res);
    a6.sin6_port = pn;
    err = bindListen(reinterpret_cast<sockaddr*>(&a6), sizeof a6, AF_INET6);
    if (!err.empty()) {
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_ANY);
      a4.sin_port = pn;
      err = bindListen(reinterpret_cast<sockaddr*>(&a4), sizeof a4, AF_INET);
    }
  } else {
    int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0) return prefix + "lookup " + host + ": " + gai_strerror(rc);
    for (addrinfo* ai = res; ai && fd == sock::kNone; ai = ai->ai_next)
      err = bindListen(ai->ai_addr, socklen_t(ai->ai_addrlen), ai->ai_family);
    freeaddrinfo(res);
  }
  if (fd == sock::kNone) return prefix + err;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  out = Listener();
  out.fd = fd;
  out.addr = peerText(ss);
  return "";
}

int ConnectionLimit(const FileShare& share) {
#if defined(_WIN32)
  return std::min(share.maxConns, kWindowsMaxConns);
#else
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return share.minConns;
  const int64_t perConn = std::max(1, share.filesPerConn);
  // The server's own: the listener, a connection being accepted, those answered 503, and those
  // giving way that still close.
  const int64_t own = 2 + kMaxRefusing + kMaxClosing * perConn;
  const int64_t needed = int64_t(share.maxConns) * perConn + own + share.reservedFiles;
  if (rl.rlim_cur == RLIM_INFINITY || rl.rlim_cur >= rlim_t(needed)) return share.maxConns;
  int64_t room = (int64_t(rl.rlim_cur) - own - share.reservedFiles) / perConn;
  return int(std::max<int64_t>(share.minConns, room));
#endif
}

void RaiseFileLimit() { base::RaiseFileLimit(); }

int64_t FileLimit() {
#if defined(_WIN32)
  return -1;
#else
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return -1;
  return int64_t(rl.rlim_cur);
#endif
}

Server NewServer(Handler h, const ServerLimits& limits) {
  Server s;
  s.core = std::make_shared<ServerCore>();
  s.core->handler = std::move(h);
  s.core->limits = limits;
  return s;
}

Server NewServer(Handler h, std::chrono::milliseconds readHeaderTimeout) {
  ServerLimits limits;
  limits.readHeader = readHeaderTimeout;
  return NewServer(std::move(h), limits);
}

std::string Serve(Server& s, Listener& l) { return acceptLoop(s, l); }

std::string ServeTLS(Server& s, Listener& l, const std::string& certFile, const std::string& keyFile) {
  for (const std::string* f : {&certFile, &keyFile}) {
    base::File file;
    if (int e = base::OpenRead(*f, file)) return base::PathError("open", *f, e);
  }
#if defined(_WIN32)
  (void)s;
  (void)l;
  return "tls: not supported in the Windows build";
#else
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX* c = ctx->native_handle();
  SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
  SSL_CTX_set_options(c, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  ERR_clear_error();
  if (SSL_CTX_use_certificate_chain_file(c, certFile.c_str()) != 1) {
    std::string detail = sslErrorText();
    return "tls: failed to load certificate " + certFile + (detail.empty() ? "" : ": " + detail);
  }
  if (SSL_CTX_use_PrivateKey_file(c, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::string detail = sslErrorText();
    if (detail.find("values mismatch") != std::string::npos || detail.find("key values mismatch") != std::string::npos)
      return "tls: private key does not match public key";
    return "tls: failed to load private key " + keyFile + (detail.empty() ? "" : ": " + detail);
  }
  if (SSL_CTX_check_private_key(c) != 1) {
    sslErrorText();
    return "tls: private key does not match public key";
  }
  s.core->tls = ctx;
  return acceptLoop(s, l);
#endif
}

bool CanServeTLS() {
#if defined(_WIN32)
  return false;
#else
  return true;
#endif
}

void Close(Server& s) {
  std::lock_guard lk(s.core->mu);
  s.core->closed = true;
  s.core->stop = true;
  s.core->cv.notify_all();     // an accept waiting for room
  s.core->jobCv.notify_all();  // connection threads waiting for a connection
  if (s.core->listenFd != sock::kNone) sock::shutdownBoth(s.core->listenFd);
  for (const auto& [fd, c] : s.core->conns) sock::shutdownBoth(fd);
}

int ActiveConnections(const Server& s) {
  std::lock_guard lk(s.core->mu);
  return s.core->active + s.core->refusing + (s.core->closed ? s.core->idleThreads : 0);
}

int WaitingConnections(const Server& s) {
  std::lock_guard lk(s.core->mu);
  int n = 0;
  for (const auto& [fd, c] : s.core->conns) n += !c.busy && !c.evicted;
  return n;
}

std::string ServeBytes(const Handler& h, std::string_view input) {
  asio::io_context ioc;
  MemStream m{&ioc, input, {}};
  try {
    connLoop(nullptr, h, ServerLimits{}, sock::kNone, m, m, false, "192.0.2.1:1234");
  } catch (const std::exception&) {
  }
  return m.out;
}

}  // namespace zarvek::net
