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
#include <mutex>
#include <map>
#include <set>
#include <thread>

// TLS for the backup server comes from OpenSSL, which only the Linux build has.
#if !defined(_WIN32)
#include <boost/asio/ssl.hpp>
#include <openssl/err.h>
#include <openssl/ssl.h>
#endif

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/filesys.h"
#include "base/log.h"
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
  // One open connection: running a request, or waiting for one since a moment (its accept,
  // or the end of its last answer); a connection made to give way is cut and left alone.
  struct Conn {
    bool busy = false;
    bool evicted = false;
    std::chrono::steady_clock::time_point waitingSince;
  };
  std::map<sock::Handle, Conn> conns;
  int active = 0;
  int refusing = 0;  // threads answering 503
};

namespace {

constexpr size_t kMaxHeaderBytes = (1 << 20) + 4096;  // as Go's DefaultMaxHeaderBytes plus slack
constexpr int64_t kMaxPostHandlerRead = 256 << 10;     // unread body drained to keep a connection
constexpr size_t kBodyReadSize = 64 << 10;             // room for each read of a request body
constexpr auto kLinger = std::chrono::milliseconds(500);
constexpr int kMaxRefusing = 32;                       // connections answered 503 at a time
constexpr auto kRefuseTime = std::chrono::seconds(2);  // for the handshake and the 503

// A TLS peer that ends the connection without closing the TLS session first.
#if !defined(_WIN32)
bool tlsTruncated(const beast::error_code& ec) { return ec == asio::ssl::error::stream_truncated; }
#else
bool tlsTruncated(const beast::error_code&) { return false; }
#endif

// Notes whether connection fd runs a request (busy) or waits, since now, for its client; false
// when it has been made to give way (or the server closes).
bool markBusy(ServerCore* core, sock::Handle fd, bool busy) {
  if (!core) return true;
  std::lock_guard lk(core->mu);
  auto it = core->conns.find(fd);
  if (it == core->conns.end() || it->second.evicted || core->closed) return false;
  it->second.busy = busy;
  if (!busy) it->second.waitingSince = Clock::now();
  return true;
}

// A blocking socket as a Beast/Asio synchronous stream, with an optional deadline for reads
// and writes (used for the header and the TLS handshake) and a progress limit: a client that
// sends or takes nothing for that long loses its connection, one that keeps moving is never
// cut.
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

  executor_type get_executor() { return ioc->get_executor(); }
  lowest_layer_type& lowest_layer() { return *this; }
  const lowest_layer_type& lowest_layer() const { return *this; }

  void setDeadline(Clock::time_point t) {
    hasDeadline = true;
    deadline = t;
  }
  void clearDeadline() { hasDeadline = false; }

  // Waits until the socket is ready, within the deadline and the progress limit; while the
  // peer is awaited the connection counts as waiting (see peerWait).
  bool wait(bool write, beast::error_code& ec) {
    bool limited = hasDeadline;
    Clock::time_point limit = deadline;
    if (progressOn && progress.count() > 0) {
      Clock::time_point p = Clock::now() + progress;
      limit = limited ? std::min(limit, p) : p;
      limited = true;
    }
    if (!peerWait || !core) return waitUntil(write, limited, limit, ec, false);
    if (sock::wait(fd, write, 0) > 0) return true;  // ready at once: nothing awaited
    bool ok = markBusy(core, fd, false) && waitUntil(write, limited, limit, ec, true);
    if (!markBusy(core, fd, true) || !ok) {
      if (!ec) ec = asio::error::operation_aborted;  // made to give way
      return false;
    }
    return true;
  }

  // Waits until the socket is ready, at most until limit when limited; without a limit only
  // when block is set (else the blocking call itself waits). Where shutdown cannot wake a
  // blocked call, the wait goes in slices and ends once the server closes.
  bool waitUntil(bool write, bool limited, Clock::time_point limit, beast::error_code& ec, bool block) {
    const bool sliced = sock::kWakeSliceMs >= 0 && stop;
    if (!limited && !sliced && !block) return true;
    while (true) {
      long long ms = -1;
      if (limited) {
        ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit - Clock::now()).count();
        if (ms <= 0) {
          ec = asio::error::timed_out;
          return false;
        }
        ms = std::min<long long>(ms, 1 << 30);
      }
      if (sliced) {
        if (stop->load()) {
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

  template <class MB>
  size_t read_some(const MB& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      if (!wait(false, ec)) return 0;
      while (true) {
        long n = sock::recvSome(fd, b.data(), b.size());
        if (n > 0) return size_t(n);
        if (n == 0) {
          ec = asio::error::eof;
          return 0;
        }
        int e = sock::lastError();
        if (sock::interrupted(e)) continue;
        ec = beast::error_code(e, beast::system_category());
        return 0;
      }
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
      if (b.size() == 0) continue;
      if (!wait(true, ec)) return 0;
      while (true) {
        long n = sock::sendSome(fd, b.data(), b.size());
        if (n >= 0) return size_t(n);
        int e = sock::lastError();
        if (sock::interrupted(e)) continue;
        ec = beast::error_code(e, beast::system_category());
        return 0;
      }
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

// The request loop of one connection. Raw carries the deadline and the lingering close; s is
// Raw itself or a TLS stream over it.
template <class Raw, class Stream>
void connLoop(ServerCore* core, const Handler& handler, const ServerLimits& limits, sock::Handle fd, Raw& raw,
              Stream& s, bool tls, const std::string& peer) {
  const std::chrono::milliseconds timeout = limits.readHeader;
  beast::flat_buffer buf;
  bool first = true;
  bool linger = false;
  while (true) {
    if (core) {
      std::lock_guard lk(core->mu);
      if (core->closed) break;
    }
    beast::error_code ec;
    if (!first && buf.size() == 0) {
      // A kept-alive connection waits for its next request, as long as the idle limit lets it.
      if (limits.idle.count() > 0) raw.setDeadline(Clock::now() + limits.idle);
      raw.progressOn = false;
      size_t n = s.read_some(buf.prepare(4096), ec);
      raw.progressOn = true;
      raw.clearDeadline();
      if (ec) break;
      buf.commit(n);
    }
    if (timeout.count() > 0 && !first) raw.setDeadline(Clock::now() + timeout);
    bhttp::request_parser<bhttp::buffer_body> p;
    p.header_limit(std::uint32_t(kMaxHeaderBytes));
    p.body_limit(boost::none);
    try {
      bhttp::read_header(s, buf, p, ec);
    } catch (const std::length_error&) {
      // A single field beyond what the parser can store (64 KiB), though the whole header is
      // within its limit.
      ec = bhttp::error::header_limit;
    }
    raw.clearDeadline();
    first = false;
    if (!ec && !markBusy(core, fd, true)) break;
    if (ec) {
      if (ec == bhttp::error::end_of_stream || ec == asio::error::eof || ec == asio::error::timed_out ||
          ec == asio::error::operation_aborted || tlsTruncated(ec))
        break;
      if (ec == bhttp::error::header_limit) writeSimple(s, 431, "431 Request Header Fields Too Large");
      else writeSimple(s, 400, "400 Bad Request");
      linger = true;
      break;
    }
    if (int refused = transferEncodingRefusal(p.get()); refused != 0) {
      // The body's framing is unknown: nothing after this header can be read as a request.
      writeSimple(s, refused, refused == 501 ? "Unsupported transfer encoding" : "400 Bad Request");
      linger = true;
      break;
    }
    auto& msg = p.get();
    Request req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    req.version = int(msg.version());
    req.remoteAddr = peer;
    req.tls = tls;
    for (const auto& f : msg) req.header.list.emplace_back(CanonicalHeaderKey(f.name_string()), std::string(f.value()));

    // The target: an absolute path with an optional query ("*" only for OPTIONS).
    std::string_view target = req.target;
    bool badRequest = false;
    std::string urlHost;
    if (target.substr(0, 7) == "http://" || target.substr(0, 8) == "https://") {
      // Absolute form (as sent to proxies): the host comes from the address.
      size_t start = target.find("://") + 3;
      size_t end = target.find_first_of("/?", start);
      urlHost = std::string(target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
      target = end == std::string_view::npos ? std::string_view("/") : target.substr(end);
      if (urlHost.empty() || target[0] != '/') badRequest = true;
    }
    if (badRequest) {
    } else if (target == "*" && req.method == "OPTIONS") {
      req.rawPath = "*";
    } else if (target.empty() || target[0] != '/') {
      badRequest = true;
    } else {
      size_t q = target.find('?');
      req.rawPath = std::string(target.substr(0, q));
      if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
    }
    if (!badRequest) {
      auto dec = PathUnescape(req.rawPath);
      if (dec) req.path = *dec;
      else badRequest = true;
    }
    auto hosts = req.header.values("Host");
    if (hosts.size() > 1 || (req.version >= 11 && hosts.empty()) ||
        (!hosts.empty() && !validHostHeader(hosts[0])))
      badRequest = true;
    if (!hosts.empty()) req.host = std::string(hosts[0]);
    if (!urlHost.empty()) req.host = urlHost;
    std::string_view expect = req.header.get("Expect");
    bool expectContinue = false;
    if (!expect.empty()) {
      std::string e(expect);
      for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (e == "100-continue" && req.version >= 11) {
        expectContinue = true;
      } else {
        writeSimple(s, 417, "417 Expectation Failed");
        linger = true;
        break;
      }
    }
    if (badRequest) {
      writeSimple(s, 400, "400 Bad Request");
      linger = true;
      break;
    }
    if (auto cl = p.content_length()) req.contentLength = int64_t(*cl);
    else if (p.chunked()) req.contentLength = -1;
    else req.contentLength = 0;

    bool sentContinue = false;
    bool readFailed = false;
    req.pull = [&](char* out, size_t n, std::string& err) -> size_t {
      if (p.is_done()) return 0;
      if (readFailed) {
        err = "http: invalid Read on closed Body";
        return 0;
      }
      if (expectContinue && !sentContinue) {
        sentContinue = true;
        beast::error_code wec;
        if (!writeAll(s, "HTTP/1.1 100 Continue\r\n\r\n", wec)) {
          readFailed = true;
          err = "http: " + wec.message();
          return 0;
        }
      }
      // The parser reads from the socket only as much as the buffer has room for: left at the
      // size the header needed, a large body would arrive in reads of 512 bytes, each with
      // its own wait on the socket.
      if (buf.capacity() - buf.size() < kBodyReadSize) buf.reserve(buf.size() + kBodyReadSize);
      auto& body = p.get().body();
      body.data = out;
      body.size = n;
      body.more = true;
      beast::error_code rec;
      raw.peerWait = true;
      try {
        bhttp::read(s, buf, p, rec);
      } catch (const std::length_error&) {
        rec = bhttp::error::header_limit;  // a trailer field beyond what the parser can store
      }
      raw.peerWait = false;
      if (rec == bhttp::error::need_buffer) rec = {};
      if (rec) {
        readFailed = true;
        err = rec == bhttp::error::partial_message || rec == asio::error::eof ? "unexpected EOF" : "http: " + rec.message();
        return 0;
      }
      return n - body.size;
    };

    Answer ans;
    bool crashed = false;
    try {
      if (req.rawPath == "*") WriteHeader(ans, 200);  // "OPTIONS *" asks about the server itself
      else handler(ans, req);
    } catch (const std::exception& e) {
      base::Log("http: panic serving " + peer + ": " + e.what());
      crashed = true;
    } catch (...) {
      base::Log("http: panic serving " + peer + ": unknown exception");
      crashed = true;
    }
    if (crashed) {
      linger = true;
      break;
    }

    bool keep = msg.keep_alive() && !req.bodyFailed && !readFailed && !closeAsked(ans);
    if (core) {
      std::lock_guard lk(core->mu);
      if (core->closed) keep = false;
    }
    if (keep && !p.is_done()) {
      if (expectContinue && !sentContinue) {
        // The client still holds the body back; the connection cannot be reused.
        keep = false;
      } else if (req.contentLength >= 0 && req.contentLength - req.bodyRead >= kMaxPostHandlerRead) {
        // As Go: a large declared rest is not waited for (the client may never send it while
        // it waits for the answer); the connection closes after the answer instead.
        keep = false;
      } else {
        // Drain a small rest so the connection can serve the next request.
        char scratch[16384];
        int64_t drained = 0;
        std::string err;
        while (!p.is_done() && drained <= kMaxPostHandlerRead) {
          size_t n = req.pull(scratch, sizeof scratch, err);
          if (!err.empty() || n == 0) break;
          drained += int64_t(n);
        }
        if (!p.is_done()) keep = false;
      }
    }

    bool head = req.method == "HEAD";
    int status = ans.status ? ans.status : 200;
    if (!ans.file && BodySize(ans) > 0 && !ans.header.has("Content-Type") && bodyAllowed(status))
      ans.header.set("Content-Type", DetectContentType(ans.held.empty() ? ans.body : BodyText(ans)));
    int64_t length = ans.file ? ans.file->length : int64_t(BodySize(ans));
    std::string hdr = headerBlock(ans, status, req.version, length, keep, head);
    beast::error_code wec;
    bool sendBody = !head && bodyAllowed(status);
    raw.peerWait = true;
    if (sendBody && !ans.file) {
      // The body with the texts it holds in their places, sent without joining them first.
      std::vector<asio::const_buffer> bufs{asio::buffer(hdr)};
      size_t from = 0;
      for (const Answer::Held& h : ans.held) {
        bufs.push_back(asio::buffer(ans.body.data() + from, h.at - from));
        bufs.push_back(asio::buffer(h.text.data(), h.text.size()));
        from = h.at;
      }
      bufs.push_back(asio::buffer(ans.body.data() + from, ans.body.size() - from));
      asio::write(s, bufs, wec);
    } else {
      writeAll(s, hdr, wec);
      if (!wec && sendBody && ans.file && !sendFile(s, *ans.file, wec)) keep = false;
    }
    raw.peerWait = false;
    if (wec) break;
    if (!keep) {
      linger = true;
      break;
    }
    if (!markBusy(core, fd, false)) break;
  }
  // Ending the connection waits only for the client: it may give way meanwhile.
  markBusy(core, fd, false);
  if constexpr (!std::is_same_v<Raw, Stream>) {
    // Tell the peer that the TLS session ends, without waiting long for its answer.
    raw.setDeadline(Clock::now() + kLinger);
    beast::error_code ec;
    s.shutdown(ec);
    raw.clearDeadline();
  }
  if (linger) raw.lingerClose();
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

void serveConn(std::shared_ptr<ServerCore> core, sock::Handle fd, std::string peer, Clock::time_point accepted) {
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
  } catch (const std::exception& e) {
    base::Log("http: connection " + peer + ": " + e.what());
  } catch (...) {
  }
  std::lock_guard lk(core->mu);
  core->conns.erase(fd);
  sock::close(fd);
  core->active--;
  core->cv.notify_all();
}

// Answers a connection beyond the limit with 503 and closes it, within a short time.
void refuseConn(std::shared_ptr<ServerCore> core, sock::Handle fd) {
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
  sock::close(fd);
  std::lock_guard lk(core->mu);
  core->refusing--;
  core->cv.notify_all();
}

// With the connection limit reached (caller holds core->mu): cuts the connection that has
// waited longest for a request and gives true, or false when every connection runs one.
bool makeRoom(ServerCore& core) {
  ServerCore::Conn* oldest = nullptr;
  sock::Handle oldestFd = sock::kNone;
  int open = 0;
  for (auto& [fd, c] : core.conns) {
    if (c.evicted) continue;
    open++;
    if (!c.busy && (!oldest || c.waitingSince < oldest->waitingSince)) {
      oldest = &c;
      oldestFd = fd;
    }
  }
  if (open < core.limits.maxConns) return true;
  if (!oldest) return false;
  oldest->evicted = true;
  sock::shutdownBoth(oldestFd);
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
    {
      std::unique_lock lk(core->mu);
      if (core->closed) {
        sock::close(fd);
        break;
      }
      bool room = true;
      if (core->limits.maxConns > 0) {
        room = makeRoom(*core);
        // A connection made to give way holds its socket until its thread has let go of it:
        // the new one waits for that (briefly), so that the connections never hold more
        // sockets than the limit leaves room for.
        if (room)
          room = core->cv.wait_for(lk, kRefuseTime, [&] {
            return core->closed || int(core->conns.size()) < core->limits.maxConns;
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
        lk.unlock();
        try {
          std::thread(refuseConn, core, fd).detach();
        } catch (...) {
          sock::close(fd);
          std::lock_guard lk2(core->mu);
          core->refusing--;
        }
        continue;
      }
      core->conns[fd] = ServerCore::Conn{false, false, accepted};
      core->active++;
    }
    try {
      std::thread(serveConn, core, fd, peerText(ss), accepted).detach();
    } catch (...) {
      std::lock_guard lk(core->mu);
      core->conns.erase(fd);
      sock::close(fd);
      core->active--;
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
  s.core->cv.notify_all();  // an accept waiting for room
  if (s.core->listenFd != sock::kNone) sock::shutdownBoth(s.core->listenFd);
  for (const auto& [fd, c] : s.core->conns) sock::shutdownBoth(fd);
}

int ActiveConnections(const Server& s) {
  std::lock_guard lk(s.core->mu);
  return s.core->active + s.core->refusing;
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
