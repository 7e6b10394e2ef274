// One exchange of the HTTP client through WinHTTP, the system's own client (and its TLS).
// WinHTTP runs asynchronously here: each step (send, write a piece of the body, receive the
// header, read a piece of the answer) is started and then waited for on the exchange's own
// clock. WinHTTP's own limits apply to each wait for bytes and start again with every byte,
// so that a server sending one byte now and then would hold a request far beyond its time.
// What WinHTTP under Wine takes as a complete answer (one cut short by the connection's end)
// is judged here as the Linux build judges it.
#ifdef _WIN32
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "base/utf8.h"
#include "base/wintext.h"
#include "net/exchange.h"

namespace zarvek::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A WinHTTP handle, closed when it goes.
struct Handle {
  HINTERNET h = nullptr;
  explicit Handle(HINTERNET x) : h(x) {}
  ~Handle() {
    if (h) WinHttpCloseHandle(h);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
};

std::string errorText(DWORD e, const Hop& hop) {
  switch (e) {
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "dial tcp: lookup " + hop.host + ": no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT: return "dial tcp: connect: connection refused";
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:  // what Wine's WinHTTP reports when the answer does not come in time
      return "i/o timeout";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "tls: failed to verify certificate: x509: certificate signed by unknown authority";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "tls: handshake failure";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:  // what Wine's WinHTTP reports when a receive meets a reset
      return "read: connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed HTTP response";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    default: return "winhttp error " + std::to_string(e);
  }
}

// WinHTTP's own limit of each wait for bytes, restarted by every byte: the exchange's whole
// time, else the stall time; 0 = WinHTTP's defaults. The exchange keeps its time itself;
// these end what WinHTTP goes on with after the exchange gave up (under Wine, closing the
// request does not end a wait that is under way).
int waitLimitMs(const Hop& hop) {
  auto ms = hop.timeout.count() > 0 ? hop.timeout.count() : hop.stall.count();
  return int(std::clamp<long long>(ms, 0, 1 << 30));
}

// Sets every limit of WinHTTP to ms (when 0, WinHTTP's defaults stay). The receive time-out of WinHttpSetTimeouts
// does not cover the wait for the answer's headers (a server that accepts and never answers
// held a request for a quarter of an hour): that wait has an option of its own.
void limitTo(HINTERNET h, int ms) {
  if (ms <= 0) return;
  WinHttpSetTimeouts(h, ms, ms, ms, ms);
  DWORD v = DWORD(ms);
  for (DWORD option : {WINHTTP_OPTION_RESOLVE_TIMEOUT, WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT,
                       WINHTTP_OPTION_RECEIVE_TIMEOUT, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT})
    WinHttpSetOption(h, option, &v, sizeof v);
}

// The bytes of the header block as they came: WinHTTP hands them on as UTF-16, each byte
// decoded in the ANSI code page (or as Latin-1), so that a UTF-8 file name in
// Content-Disposition would arrive garbled ("MÃ¤rz"). The bytes are recovered and then read
// as the Linux build reads them. With UTF-8 as the code page the text is already right.
std::string headerBytes(const std::wstring& raw) {
  if (GetACP() == CP_UTF8) return base::Narrow(raw);
  return base::HeaderBytes(std::u16string(raw.begin(), raw.end()), [](char16_t c) -> std::optional<std::string> {
    wchar_t w = wchar_t(c);
    char buf[8];
    BOOL lossy = FALSE;
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, &w, 1, buf, sizeof buf, nullptr, &lossy);
    if (n <= 0 || lossy) return std::nullopt;
    return std::string(buf, size_t(n));
  });
}

// The header block after the status line, "Name: value" per line.
void readHeaders(const std::wstring& raw, ClientAnswer& ans) {
  std::string text = headerBytes(raw);
  size_t pos = text.find("\r\n");
  if (pos == std::string::npos) return;
  std::string_view status(text.data(), pos);
  size_t sp = status.find(' ');
  if (sp != std::string_view::npos) {
    std::string_view rest = status.substr(sp + 1);
    while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
    ans.statusText = std::string(rest);
  }
  pos += 2;
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    ans.header.add(line.substr(0, colon), v);
  }
}

// The most a read of the answer asks for, and the pieces in which a body of known length is
// written: a write ends only once its piece went out, and a slow link must still show
// progress within the stall time.
constexpr size_t kReadBuffer = size_t(1) << 20;
constexpr int64_t kWritePiece = int64_t(1) << 16;

// What a step of the request shares with WinHTTP's callback, and the buffers WinHTTP works in.
// It lives as long as the request handle: a step that the exchange gave up on may still
// complete after the exchange returned. The exchange holds it, and the callback holds it
// until WinHTTP's last call for the handle (HANDLE_CLOSING).
struct Step {
  std::mutex mu;
  std::condition_variable cv;
  bool running = false;
  DWORD error = ERROR_SUCCESS;  // of the step that ended last
  DWORD count = 0;              // bytes it read or wrote
  // Bytes WinHTTP took in from the connection for the answer, counted as they come: a read
  // asks for a whole buffer and ends only when it is full, so these tell a slow answer that
  // still moves from one that stalled.
  std::atomic<int64_t> received{0};
  // A receive found the connection ended by the server: a body that WinHTTP still waited for
  // (the rest of its announced length, its last chunk) was cut, which WinHTTP under Wine
  // hands on as a plain end of the body.
  std::atomic<bool> closed{false};
  std::wstring headers;         // the request's header lines
  std::string body;             // the request body sent with the header
  std::vector<char> buf = std::vector<char>(kReadBuffer);  // a piece read or written
};

void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* held = reinterpret_cast<std::shared_ptr<Step>*>(context);
  if (!held) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete held;  // nothing calls back for this request any more
    return;
  }
  DWORD error = ERROR_SUCCESS, count = 0;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED: {
      DWORD n = *static_cast<DWORD*>(info);
      (*held)->received += n;
      if (n == 0) (*held)->closed = true;
      return;  // within a step: it does not end it
    }
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      count = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: count = length; break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      if (error == ERROR_SUCCESS) error = ERROR_WINHTTP_INTERNAL_ERROR;
      break;
    default: return;
  }
  Step& s = **held;
  std::lock_guard lk(s.mu);
  s.running = false;
  s.error = error;
  s.count = count;
  s.cv.notify_all();
}

// The exchange's clock: its whole time, which stands while the body reader makes a piece,
// and the time since a byte last moved.
struct Clock {
  bool timed = false;
  SteadyClock::time_point deadline;
  std::chrono::milliseconds stall{0};  // 0 = none
  SteadyClock::time_point moved = SteadyClock::now();
  int64_t seen = 0;  // the step's received count when a byte last moved

  explicit Clock(const Hop& hop)
      : timed(hop.timeout.count() > 0), deadline(SteadyClock::now() + hop.timeout), stall(hop.stall) {}
  // When the step under way is given up.
  SteadyClock::time_point due() const {
    auto at = timed ? deadline : SteadyClock::time_point::max();
    if (stall.count() > 0) at = std::min(at, moved + stall);
    return at;
  }
  // Whether bytes came in since a byte last moved; they count as moving now.
  bool tookIn(int64_t received) {
    if (received == seen) return false;
    seen = received;
    moved = SteadyClock::now();
    return true;
  }
  bool wholeTimeUp() const { return timed && SteadyClock::now() >= deadline; }
  // Runs f, whose time counts neither against the whole time nor as a stall.
  template <class F> auto aside(F&& f) {
    auto t0 = SteadyClock::now();
    auto r = f();
    deadline += SteadyClock::now() - t0;
    moved = SteadyClock::now();
    return r;
  }
};

// Starts a step with start (a WinHTTP call that completes through the callback) and waits for
// its end until the clock is due. Returns ERROR_SUCCESS, the step's error, or
// ERROR_WINHTTP_TIMEOUT when the clock ran out (the caller then closes the request, which
// ends the step).
template <class F> DWORD runStep(Step& s, Clock& c, F start) {
  // Steps that complete at once, one after the other, never wait for the clock (an answer
  // that keeps coming): it is looked at before each of them too.
  if (c.wholeTimeUp()) return ERROR_WINHTTP_TIMEOUT;
  {
    std::lock_guard lk(s.mu);
    s.running = true;
    s.error = ERROR_SUCCESS;
    s.count = 0;
  }
  if (!start()) {
    DWORD e = GetLastError();
    std::lock_guard lk(s.mu);
    s.running = false;
    return e;
  }
  std::unique_lock lk(s.mu);
  while (!s.cv.wait_until(lk, c.due(), [&] { return !s.running; })) {
    // Due: a step still under way is a stall only when nothing came in meanwhile.
    if (c.wholeTimeUp() || !c.tookIn(s.received)) return ERROR_WINHTTP_TIMEOUT;
  }
  if (s.error == ERROR_SUCCESS) {
    c.seen = s.received;
    c.moved = SteadyClock::now();
  }
  return s.error;
}

// The handles of one request: a session and a connection of its own, the request, and its
// step, held by the callback too.
struct Handles {
  Handle session{nullptr};
  Handle connection{nullptr};
  Handle req{nullptr};
  std::shared_ptr<Step> step = std::make_shared<Step>();
  DWORD_PTR context = 0;  // what the callback receives

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  // Closing the request ends a step still under way on Windows. Under Wine the step goes on
  // (and holds the connection and a thread) for as long as the server keeps sending: its
  // waits for bytes are cut to the shortest first, so that it ends at its next receive.
  ~Handles() {
    bool running;
    {
      std::lock_guard lk(step->mu);
      running = step->running;
    }
    if (req.h && running) WinHttpSetTimeouts(req.h, 1, 1, 1, 1);
  }
};

// Opens the request of hop with its options and callback. ERROR_SUCCESS or the error.
DWORD openRequest(const Hop& hop, Handles& r) {
  const bool https = hop.scheme == "https";
  INTERNET_PORT port = https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!hop.port.empty()) {
    int p = 0;
    for (char c : hop.port) p = c >= '0' && c <= '9' && p <= 65535 ? p * 10 + (c - '0') : 1 << 20;
    if (p < 1 || p > 65535) return ERROR_WINHTTP_INVALID_URL;
    port = INTERNET_PORT(p);
  }
  std::wstring proxy = base::Wide(hop.proxy);
  r.session.h = WinHttpOpen(nullptr, hop.proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                            hop.proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS,
                            WINHTTP_FLAG_ASYNC);
  if (!r.session.h) return GetLastError();
  limitTo(r.session.h, waitLimitMs(hop));
  r.connection.h = WinHttpConnect(r.session.h, base::Wide(hop.host).c_str(), port, 0);
  if (!r.connection.h) return GetLastError();
  // The target goes out as it stands: it is already escaped.
  r.req.h = WinHttpOpenRequest(r.connection.h, base::Wide(hop.method).c_str(), base::Wide(hop.target).c_str(), nullptr,
                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                               WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                   (https ? WINHTTP_FLAG_SECURE : 0));
  if (!r.req.h) return GetLastError();
  // The callback's hold on the step, given back by the callback when the handle closes.
  auto* held = new std::shared_ptr<Step>(r.step);
  r.context = reinterpret_cast<DWORD_PTR>(held);
  if (!WinHttpSetOption(r.req.h, WINHTTP_OPTION_CONTEXT_VALUE, &r.context, sizeof r.context) ||
      WinHttpSetStatusCallback(r.req.h, onStatus,
                               WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES |
                                   WINHTTP_CALLBACK_FLAG_RECEIVE_RESPONSE,
                               0) == WINHTTP_INVALID_STATUS_CALLBACK) {
    DWORD e = GetLastError();
    delete held;
    r.context = 0;
    return e;
  }
  // Redirects, cookies and automatic logins are the client's business, not WinHTTP's.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(r.req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(r.req.h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(r.req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
  if (https && hop.insecure) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(r.req.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  limitTo(r.req.h, waitLimitMs(hop));
  return ERROR_SUCCESS;
}

// Sends the request's header with body (when withBody) and announces total bytes in all.
DWORD sendRequest(const Hop& hop, Handles& r, Clock& c, std::string body, bool withBody, DWORD total) {
  Step& s = *r.step;
  s.headers.clear();
  for (const auto& [k, v] : hop.header.list) s.headers += base::Wide(k + ": " + v + "\r\n");
  s.body = std::move(body);
  return runStep(s, c, [&] {
    return WinHttpSendRequest(r.req.h, s.headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : s.headers.c_str(),
                              DWORD(s.headers.size()),
                              withBody && !s.body.empty() ? s.body.data() : WINHTTP_NO_REQUEST_DATA,
                              withBody ? DWORD(s.body.size()) : 0, total, r.context);
  });
}

// Whether a handshake that failed fails only for the server's certificate. WinHTTP under Wine
// gives the same error for a certificate it does not trust as for a handshake that cannot
// succeed at all; so the handshake is tried once more without the check of the certificate,
// with a request that carries nothing of the caller's (HEAD of "/", no header of its own).
bool certificateFails(const Hop& hop, const Clock& c) {
  using std::chrono::milliseconds;
  Hop probe;
  probe.method = "HEAD";
  probe.scheme = hop.scheme;
  probe.host = hop.host;
  probe.port = hop.port;
  probe.target = "/";
  probe.proxy = hop.proxy;
  probe.insecure = true;
  probe.timeout = milliseconds(5000);
  if (c.timed)
    probe.timeout = std::min(probe.timeout, std::chrono::duration_cast<milliseconds>(c.deadline - SteadyClock::now()));
  if (probe.timeout.count() <= 0) return false;
  Clock pc(probe);
  Handles r;
  return openRequest(probe, r) == ERROR_SUCCESS && sendRequest(probe, r, pc, "", false, 0) == ERROR_SUCCESS;
}

// Sends the pieces of a body of known length as the reader gives them, after the header went
// out with that length: the body never stands whole in memory. "" or the error text.
std::string writePieces(const Hop& hop, Handles& r, Clock& c) {
  Step& s = *r.step;
  int64_t left = hop.bodySize;
  while (left > 0) {
    size_t want = size_t(std::min<int64_t>(left, kWritePiece));
    int64_t n = c.aside([&] { return (*hop.reader)(s.buf.data(), want); });
    if (n <= 0) return "request body aborted";
    for (int64_t off = 0; off < n;) {
      DWORD e = runStep(s, c, [&] { return WinHttpWriteData(r.req.h, s.buf.data() + off, DWORD(n - off), nullptr); });
      if (e != ERROR_SUCCESS) return errorText(e, hop);
      if (s.count == 0) return errorText(ERROR_WINHTTP_CONNECTION_ERROR, hop);
      off += s.count;
    }
    left -= n;
  }
  return "";
}

// The status and header of the answer, once it has come. "" or the error text.
std::string readHead(const Hop& hop, Handles& r, ClientAnswer& ans) {
  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(r.req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &code, &size, WINHTTP_NO_HEADER_INDEX))
    return errorText(GetLastError(), hop);
  ans.status = int(code);
  DWORD rawSize = 0;
  WinHttpQueryHeaders(r.req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &rawSize, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && rawSize > 0) {
    std::wstring raw(rawSize / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(r.req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &rawSize,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(rawSize / sizeof(wchar_t));
      // The header block ends with an empty line. Under Wine, a header that the connection's
      // end cut off is taken as complete (and after a reset, reading on would read a broken
      // buffer): the missing empty line is what shows it.
      if (raw.size() < 4 || raw.compare(raw.size() - 4, 4, L"\r\n\r\n") != 0) return "unexpected EOF";
      readHeaders(raw, ans);
    }
  }
  return "";
}

// Whether the answer's header says where its body ends (a length or chunks), so that its end
// coming with the connection's end means it was cut; and the length, -1 when none is given.
struct Framing {
  bool framed = false;
  bool chunked = false;
  int64_t length = -1;
};
Framing framingOf(const ClientAnswer& ans) {
  Framing f;
  std::string te = base::ToLower(ans.header.get("Transfer-Encoding"));
  if (te.find("chunked") != std::string::npos) {
    f.framed = f.chunked = true;
    return f;
  }
  std::string_view cl = ans.header.get("Content-Length");
  if (cl.empty() || cl.size() > 18 || cl.find_first_not_of("0123456789") != std::string_view::npos) return f;
  f.framed = true;
  f.length = 0;
  for (char d : cl) f.length = f.length * 10 + (d - '0');
  return f;
}

// Reads the answer's body into ans.body, or for a 200 answer with a sink into the sink, up
// to maxBody bytes. "" or the error text.
std::string readBody(const Hop& hop, Handles& r, Clock& c, ClientAnswer& ans) {
  Step& s = *r.step;
  const bool sinking = hop.sink && ans.status == 200;
  const Framing framing = framingOf(ans);
  s.closed = false;
  int64_t sunk = 0;
  // Under Wine a read goes on receiving until its buffer is full, and one that finds bytes
  // waiting in WinHTTP runs in this thread, beyond the exchange's clock. So what waits is
  // read first, as much as WinHTTP says waits (at most what one receive brought, 8 KiB), and
  // only then a whole buffer, which WinHTTP reads in its own thread: a step per receive would
  // cost far more than it reads. Finishing a chunk, WinHTTP may take in the start of the next
  // one: a chunked body is read only as much as waits.
  bool drained = false;  // nothing waits in WinHTTP
  for (;;) {
    DWORD want = DWORD(s.buf.size());
    if (hop.maxBody >= 0) {
      int64_t room = hop.maxBody - (sinking ? sunk : int64_t(ans.body.size()));
      // One byte beyond the cap tells whether the body goes on.
      want = DWORD(std::min<int64_t>(want, room + 1));
    }
    DWORD e = ERROR_SUCCESS;
    bool end = false;
    if (drained && !framing.chunked) {
      drained = false;
    } else {
      e = runStep(s, c, [&] { return WinHttpQueryDataAvailable(r.req.h, nullptr); });
      end = e == ERROR_SUCCESS && s.count == 0;
      drained = e == ERROR_SUCCESS && s.count <= want;
      want = std::min(want, s.count);
    }
    if (e == ERROR_SUCCESS && !end) e = runStep(s, c, [&] { return WinHttpReadData(r.req.h, s.buf.data(), want, nullptr); });
    if (e != ERROR_SUCCESS) return e == ERROR_WINHTTP_CONNECTION_ERROR ? "unexpected EOF" : errorText(e, hop);
    const char* got = s.buf.data();
    const DWORD n = end ? 0 : s.count;
    if (n == 0) {  // the end of the body: all of it, or what came before the connection ended
      int64_t total = sinking ? sunk : int64_t(ans.body.size());
      if ((framing.framed && s.closed) || total < framing.length) return "unexpected EOF";
      return "";
    }
    if (sinking) {
      // A 200 answer's body goes to the caller's sink as it comes.
      bool over = hop.maxBody >= 0 && sunk + int64_t(n) > hop.maxBody;
      DWORD take = over ? DWORD(hop.maxBody - sunk) : n;
      if (take > 0 && !(*hop.sink)(std::string_view(got, take))) return "answer body not taken";
      sunk += take;
      if (over) {
        ans.truncated = true;
        return "";
      }
    } else if (hop.maxBody >= 0 && int64_t(ans.body.size() + n) > hop.maxBody) {
      ans.body.append(got, size_t(hop.maxBody - int64_t(ans.body.size())));
      ans.truncated = true;  // the rest is not read
      return "";
    } else {
      ans.body.append(got, n);
    }
    c.moved = SteadyClock::now();  // what the sink took counts as no stall
  }
}

}  // namespace

std::string exchange(const Hop& hop, ClientAnswer& ans) {
  // WinHTTP trusts the system's certificate store only; a certificate file of its own cannot
  // be given to it, and trusting everything instead would be unsafe.
  if (!hop.caFile.empty()) return "tls: a certificate file of its own is not supported in the Windows build";
  // A body of known length goes out piece by piece as it is read (writePieces). One of unknown
  // length is gathered first and sent with its length: WinHTTP sends no chunks of its own. The
  // exchange's time begins after it, as the waiting for the pieces does not count against
  // the time-out.
  std::string body;
  const bool pieces = hop.reader && hop.bodySize >= 0 && hop.method != "HEAD";
  if (pieces && hop.bodySize > 0xffffffffLL) return "request body too large";  // its length is a DWORD
  const bool withBody = hop.sendBody && hop.method != "HEAD" && !pieces;
  if (withBody && hop.reader) {
    char buf[65536];
    for (;;) {
      int64_t n = (*hop.reader)(buf, sizeof buf);
      if (n < 0) return "request body aborted";
      if (n == 0) break;
      body.append(buf, size_t(n));
      if (body.size() > 0xffffffffu) return "request body too large";  // its length is a DWORD
    }
  } else if (withBody) {
    body = hop.body;
  }
  const DWORD total = pieces ? DWORD(hop.bodySize) : DWORD(body.size());

  Clock c(hop);
  Handles r;
  if (DWORD e = openRequest(hop, r)) return errorText(e, hop);
  if (DWORD e = sendRequest(hop, r, c, std::move(body), withBody, total)) {
    if (e == ERROR_WINHTTP_SECURE_CHANNEL_ERROR && !hop.insecure && certificateFails(hop, c))
      e = ERROR_WINHTTP_SECURE_INVALID_CA;
    return errorText(e, hop);
  }
  if (pieces)
    if (std::string err = writePieces(hop, r, c); !err.empty()) return err;
  if (DWORD e = runStep(*r.step, c, [&] { return WinHttpReceiveResponse(r.req.h, nullptr); })) {
    // The connection's end before a single byte of an answer.
    if (e == ERROR_WINHTTP_INVALID_SERVER_RESPONSE && r.step->received == 0) return "EOF";
    return errorText(e, hop);
  }
  if (std::string err = readHead(hop, r, ans); !err.empty()) return err;
  // No body for HEAD, and none read when none is wanted: the connection closes unread.
  if (hop.method == "HEAD" || hop.maxBody == 0 || ans.status == 204 || ans.status == 304) return "";
  if (std::string err = readBody(hop, r, c, ans); !err.empty()) {
    ans = ClientAnswer{};
    return err;
  }
  return "";
}

bool ChunkedBodies() { return false; }

}  // namespace zarvek::net
#endif
