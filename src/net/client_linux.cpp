// One exchange of the HTTP client through libcurl.
#if !defined(_WIN32)
#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "net/exchange.h"

namespace zarvek::net {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string errnoText(long e) {
  std::string s = std::strerror(int(e));
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

struct Transfer {
  ClientAnswer* ans;
  int64_t maxBody;
  const std::function<bool(std::string_view)>* sink = nullptr;  // for the body of a 200 answer
  int code = 0;             // the status of the answer whose headers came last
  int64_t sunk = 0;         // bytes handed to sink
  bool sinkStopped = false;
  bool headerEnded = false;  // the final answer's header came whole, up to its empty line
  bool stoppedAtHeader = false;  // no body is wanted: the transfer ended with the header
};

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  if (t->sink && t->code == 200) {
    if (t->maxBody >= 0 && int64_t(len) > t->maxBody - t->sunk) {
      size_t room = size_t(t->maxBody - t->sunk);
      if (room > 0 && !(*t->sink)(std::string_view(p, room))) t->sinkStopped = true;
      t->ans->truncated = !t->sinkStopped;
      return 0;  // stop the transfer: the rest is not read
    }
    t->sunk += int64_t(len);
    if (!(*t->sink)(std::string_view(p, len))) {
      t->sinkStopped = true;
      return 0;
    }
    return len;
  }
  if (t->maxBody >= 0) {
    int64_t room = t->maxBody - int64_t(t->ans->body.size());
    if (int64_t(len) > room) {
      t->ans->body.append(p, size_t(room));
      t->ans->truncated = true;
      return 0;  // stop the transfer: the rest is not read
    }
  }
  t->ans->body.append(p, len);
  return len;
}

using SteadyClock = std::chrono::steady_clock;

// A body read piece by piece, and the exchange's own clocks: the time spent waiting for the
// reader's pieces counts neither against the time-out, which measures the network, nor as a
// stall.
struct Upload {
  const std::function<int64_t(char*, size_t)>* reader;
  SteadyClock::time_point start = SteadyClock::now();
  SteadyClock::duration waited{};
  std::chrono::milliseconds limit{0};  // 0 = none
  std::chrono::milliseconds stall{0};  // 0 = none
  SteadyClock::time_point moved = SteadyClock::now();  // when a byte last moved
  curl_off_t seen = -1;                                 // bytes moved by then, both ways
  bool timedOut = false;
};

// Hands libcurl the next piece of a body read by the request's reader.
size_t onUpload(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  auto t0 = SteadyClock::now();
  int64_t got = (*u->reader)(buf, size * n);
  u->waited += SteadyClock::now() - t0;
  u->moved = SteadyClock::now();
  if (got < 0) return CURL_READFUNC_ABORT;
  return size_t(got);
}

// Called by libcurl at least once a second: ends the exchange once its own time is up, or
// once nothing has moved for the stall time.
int onProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
  (void)dlTotal;
  (void)ulTotal;
  auto* u = static_cast<Upload*>(user);
  auto now = SteadyClock::now();
  if (dlNow + ulNow != u->seen) {
    u->seen = dlNow + ulNow;
    u->moved = now;
  }
  if ((u->limit.count() > 0 && now - u->start - u->waited > u->limit) ||
      (u->stall.count() > 0 && now - u->moved > u->stall)) {
    u->timedOut = true;
    return 1;
  }
  return 0;
}

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The header's end. An answer whose body is not wanted ends here (returning 0 stops the
    // transfer), whether its body comes, never ends or never comes.
    t->headerEnded = t->code >= 200;
    if (t->headerEnded && t->maxBody == 0) {
      t->stoppedAtHeader = true;
      return 0;
    }
    return len;
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue or a redirect): start over.
    t->headerEnded = false;
    t->ans->header.list.clear();
    size_t sp = line.find(' ');
    t->ans->statusText = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
    t->code = 0;
    for (size_t i = sp == std::string_view::npos ? line.size() : sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; i++)
      t->code = t->code * 10 + (line[i] - '0');
    while (!t->ans->statusText.empty() && t->ans->statusText.back() == ' ') t->ans->statusText.pop_back();
    return len;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view v = line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    t->ans->header.add(line.substr(0, colon), v);
  }
  return len;
}

std::string removeAll(std::string s, const std::string& what) {
  if (what.empty()) return s;
  for (size_t i; (i = s.find(what)) != std::string::npos;) s.erase(i, what.size());
  return s;
}

std::string errorText(CURLcode rc, CURL* h, const char* errbuf, const Hop& hop) {
  long osErr = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
  std::string detail = removeAll(errbuf, hop.url);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "dial tcp: lookup " + hop.host + ": no such host";
    case CURLE_COULDNT_RESOLVE_PROXY: return "proxyconnect tcp: lookup proxy: no such host";
    case CURLE_COULDNT_CONNECT:
      return "dial tcp: connect: " + (osErr ? errnoText(osErr) : std::string("connection refused"));
    case CURLE_OPERATION_TIMEDOUT: return "i/o timeout";
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      return "tls: failed to verify certificate: " + detail;
    case CURLE_SSL_CONNECT_ERROR: return "tls: handshake failure: " + detail;
    case CURLE_GOT_NOTHING: return "EOF";
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return "read: " + (osErr ? errnoText(osErr) : std::string("connection reset by peer"));
    case CURLE_URL_MALFORMAT: return "invalid URL";
    case CURLE_UNSUPPORTED_PROTOCOL: return "unsupported protocol scheme";
    case CURLE_PARTIAL_FILE: return "unexpected EOF";
    default: return detail.empty() ? curl_easy_strerror(rc) : detail;
  }
}

}  // namespace

std::string exchange(const Hop& hop, ClientAnswer& ans) {
  globalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> hh(curl_easy_init(), curl_easy_cleanup);
  CURL* h = hh.get();
  if (!h) return "out of memory";
  char errbuf[CURL_ERROR_SIZE] = "";
  Transfer t{&ans, hop.maxBody, hop.sink};
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, hop.scheme == "https" ? "https" : "http");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_PROXY, hop.proxy.c_str());  // "" turns curl's own lookup off
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not the server's
  if (!hop.caFile.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, hop.caFile.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);  // the file alone, not the system's folder too
  }
  if (hop.insecure) {
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  const bool streamed = hop.reader && hop.method != "HEAD";
  Upload up{hop.reader};
  up.limit = hop.timeout;
  up.stall = hop.stall;
  if (hop.timeout.count() > 0 && !streamed) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(hop.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
  if (streamed || hop.stall.count() > 0) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &up);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  const std::string& method = hop.method;
  if (streamed) {
    // A known length goes out as Content-Length; an unknown one makes libcurl send chunks.
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    if (hop.bodySize >= 0) curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, curl_off_t(hop.bodySize));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, onUpload);
    curl_easy_setopt(h, CURLOPT_READDATA, &up);
    if (method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (hop.sendBody) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, hop.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(hop.body.size()));
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  for (const auto& [k, v] : hop.header.list) list = curl_slist_append(list, (k + ": " + v).c_str());
  if (hop.sendBody && !hop.header.has("Content-Type")) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");  // no 100-continue wait: send the body at once
  if (!hop.header.has("Accept")) list = curl_slist_append(list, "Accept:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> lguard(list, curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_WRITE_ERROR && t.sinkStopped) return "answer body not taken";
  if (rc == CURLE_WRITE_ERROR && (ans.truncated || t.stoppedAtHeader)) rc = CURLE_OK;
  if (rc == CURLE_ABORTED_BY_CALLBACK && up.timedOut) rc = CURLE_OPERATION_TIMEDOUT;
  if (rc != CURLE_OK) return errorText(rc, h, errbuf, hop);
  // libcurl takes a header that the connection's end cut off as complete.
  if (!t.headerEnded) return "unexpected EOF";
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  ans.status = int(code);
  return "";
}

bool ChunkedBodies() { return true; }

}  // namespace zarvek::net
#endif
