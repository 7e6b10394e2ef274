// One exchange of the HTTP client through WinHTTP, the system's own client (and its TLS).
#ifdef _WIN32
#include <windows.h>
// windows.h first: winhttp.h needs its types.
#include <winhttp.h>

#include <algorithm>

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
    case ERROR_WINHTTP_CONNECTION_ERROR: return "read: connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed HTTP response";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    default: return "winhttp error " + std::to_string(e);
  }
}

// The milliseconds left until deadline, at least 1; INFINITE-like 0 when there is none.
int leftMs(bool timed, SteadyClock::time_point deadline) {
  if (!timed) return 0;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  return int(std::clamp<long long>(left, 1, 1 << 30));
}

// Every step of WinHTTP waits at most the time left of the whole exchange. The receive
// time-out of WinHttpSetTimeouts does not cover the wait for the answer's headers (a server
// that accepts and never answers held a request for a quarter of an hour): that wait has an
// option of its own.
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

// The limit of each WinHTTP step: what is left of the whole exchange, else the stall time
// (each step is one wait for bytes to move, so a step limit is a progress time-out); 0 = none.
int stepMs(const Hop& hop, bool timed, SteadyClock::time_point deadline) {
  if (timed) return leftMs(true, deadline);
  if (hop.stall.count() > 0) return int(std::clamp<long long>(hop.stall.count(), 1, 1 << 30));
  return 0;
}

// Sends the pieces of a body of known length as the reader gives them, after the request
// went out with that length: the body never stands whole in memory. "" or the error text.
std::string writePieces(HINTERNET req, const Hop& hop) {
  std::string buf(size_t(1) << 16, '\0');
  int64_t left = hop.bodySize;
  while (left > 0) {
    int64_t n = (*hop.reader)(buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))));
    if (n <= 0) return "request body aborted";
    for (int64_t off = 0; off < n;) {
      DWORD wrote = 0;
      if (!WinHttpWriteData(req, buf.data() + off, DWORD(n - off), &wrote)) return errorText(GetLastError(), hop);
      off += wrote;
    }
    left -= n;
  }
  return "";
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
  std::string gathered;
  const std::string* body = &hop.body;
  const bool pieces = hop.reader && hop.bodySize >= 0 && hop.method != "HEAD";
  if (pieces && hop.bodySize > 0xffffffffLL) return "request body too large";  // its length is a DWORD
  if (hop.reader && !pieces && hop.sendBody && hop.method != "HEAD") {
    char buf[65536];
    for (;;) {
      int64_t n = (*hop.reader)(buf, sizeof buf);
      if (n < 0) return "request body aborted";
      if (n == 0) break;
      gathered.append(buf, size_t(n));
      if (gathered.size() > 0xffffffffu) return "request body too large";  // its length is a DWORD
    }
    body = &gathered;
  }
  const bool timed = hop.timeout.count() > 0;
  const auto deadline = SteadyClock::now() + hop.timeout;
  const bool https = hop.scheme == "https";
  INTERNET_PORT port = https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
  if (!hop.port.empty()) {
    int p = 0;
    for (char c : hop.port) p = c >= '0' && c <= '9' && p <= 65535 ? p * 10 + (c - '0') : 1 << 20;
    if (p < 1 || p > 65535) return "invalid URL";
    port = INTERNET_PORT(p);
  }
  std::wstring proxy = base::Wide(hop.proxy);
  Handle session(WinHttpOpen(nullptr, hop.proxy.empty() ? WINHTTP_ACCESS_TYPE_NO_PROXY : WINHTTP_ACCESS_TYPE_NAMED_PROXY,
                             hop.proxy.empty() ? WINHTTP_NO_PROXY_NAME : proxy.c_str(), WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h) return errorText(GetLastError(), hop);
  limitTo(session.h, stepMs(hop, timed, deadline));
  Handle connection(WinHttpConnect(session.h, base::Wide(hop.host).c_str(), port, 0));
  if (!connection.h) return errorText(GetLastError(), hop);
  // The target goes out as it stands: it is already escaped.
  Handle req(WinHttpOpenRequest(connection.h, base::Wide(hop.method).c_str(), base::Wide(hop.target).c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                    (https ? WINHTTP_FLAG_SECURE : 0)));
  if (!req.h) return errorText(GetLastError(), hop);
  // Redirects, cookies and automatic logins are the client's business, not WinHTTP's.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD off = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
  WinHttpSetOption(req.h, WINHTTP_OPTION_DISABLE_FEATURE, &off, sizeof off);
  DWORD autologon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
  WinHttpSetOption(req.h, WINHTTP_OPTION_AUTOLOGON_POLICY, &autologon, sizeof autologon);
  if (https && hop.insecure) {
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                  SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
    WinHttpSetOption(req.h, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  std::wstring headers;
  for (const auto& [k, v] : hop.header.list) headers += base::Wide(k + ": " + v + "\r\n");
  limitTo(req.h, stepMs(hop, timed, deadline));
  const bool withBody = hop.sendBody && hop.method != "HEAD" && !pieces;
  const DWORD total = pieces ? DWORD(hop.bodySize) : withBody ? DWORD(body->size()) : 0;
  if (!WinHttpSendRequest(req.h, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(), DWORD(headers.size()),
                          withBody && !body->empty() ? const_cast<char*>(body->data()) : WINHTTP_NO_REQUEST_DATA,
                          withBody ? DWORD(body->size()) : 0, total, 0))
    return errorText(GetLastError(), hop);
  if (pieces)
    if (std::string err = writePieces(req.h, hop); !err.empty()) return err;
  if (!WinHttpReceiveResponse(req.h, nullptr)) return errorText(GetLastError(), hop);

  DWORD code = 0, size = sizeof code;
  if (!WinHttpQueryHeaders(req.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                           &code, &size, WINHTTP_NO_HEADER_INDEX))
    return errorText(GetLastError(), hop);
  ans.status = int(code);
  DWORD rawSize = 0;
  WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &rawSize, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && rawSize > 0) {
    std::wstring raw(rawSize / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(req.h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &rawSize,
                            WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(rawSize / sizeof(wchar_t));
      readHeaders(raw, ans);
    }
  }
  if (hop.method == "HEAD") return "";

  const bool sinking = hop.sink && ans.status == 200;
  int64_t sunk = 0;
  char buf[65536];
  for (;;) {
    if (timed && SteadyClock::now() >= deadline) {
      ans = ClientAnswer{};
      return "i/o timeout";
    }
    limitTo(req.h, stepMs(hop, timed, deadline));
    DWORD want = sizeof buf;
    if (hop.maxBody >= 0) {
      int64_t room = hop.maxBody - (sinking ? sunk : int64_t(ans.body.size()));
      // One byte beyond the cap tells whether the body goes on.
      want = DWORD(std::min<int64_t>(want, room + 1));
    }
    DWORD got = 0;
    if (!WinHttpReadData(req.h, buf, want, &got)) {
      DWORD e = GetLastError();
      ans = ClientAnswer{};
      return e == ERROR_WINHTTP_CONNECTION_ERROR ? "unexpected EOF" : errorText(e, hop);
    }
    if (got == 0) break;
    if (sinking) {
      // A 200 answer's body goes to the caller's sink as it comes.
      bool over = hop.maxBody >= 0 && sunk + int64_t(got) > hop.maxBody;
      DWORD take = over ? DWORD(hop.maxBody - sunk) : got;
      if (take > 0 && !(*hop.sink)(std::string_view(buf, take))) {
        ans = ClientAnswer{};
        return "answer body not taken";
      }
      sunk += take;
      if (over) {
        ans.truncated = true;
        break;
      }
      continue;
    }
    if (hop.maxBody >= 0 && int64_t(ans.body.size() + got) > hop.maxBody) {
      ans.body.append(buf, size_t(hop.maxBody - int64_t(ans.body.size())));
      ans.truncated = true;  // the rest is not read
      break;
    }
    ans.body.append(buf, got);
  }
  return "";
}

bool ChunkedBodies() { return false; }

}  // namespace zarvek::net
#endif
