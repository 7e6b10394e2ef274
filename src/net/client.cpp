#include "net/client.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/utf8.h"

namespace zarvek::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string errnoText(long e) {
  std::string s = std::strerror(int(e));
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = char(s[0] - 'A' + 'a');
  return s;
}

struct Url {
  std::string scheme, host, port, full;
};

// Parses (and, with base, resolves) an address with curl's URL parser.
bool parseUrl(std::string_view text, Url& out, const std::string* base = nullptr) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  if (base && curl_url_set(u.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) return false;
  if (curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return false;
  auto get = [&](CURLUPart part, std::string& dst) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, 0) == CURLUE_OK && v) dst = v;
    curl_free(v);
  };
  get(CURLUPART_SCHEME, out.scheme);
  get(CURLUPART_HOST, out.host);
  get(CURLUPART_PORT, out.port);
  get(CURLUPART_URL, out.full);
  out.scheme = lower(out.scheme);
  out.host = lower(out.host);
  if (out.host.size() >= 2 && out.host.front() == '[') out.host = out.host.substr(1, out.host.size() - 2);
  return true;
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr a4;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6;
  if (inet_pton(AF_INET6, host.c_str(), &a6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&a6)) return a6.s6_addr[12] == 127;
  }
  return false;
}

std::string envAny(const char* a, const char* b) {
  if (const char* v = std::getenv(a); v && *v) return v;
  if (const char* v = std::getenv(b); v && *v) return v;
  return "";
}

// Go's NO_PROXY rules: "*" for every host; entries are IP addresses, CIDR ranges, or domain
// names that also cover their subdomains, each with an optional port.
bool noProxyMatches(const std::string& noProxy, const Url& u) {
  std::string_view list = noProxy;
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string entry = lower(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    size_t b = entry.find_first_not_of(" \t"), e = entry.find_last_not_of(" \t");
    if (b == std::string::npos) continue;
    entry = entry.substr(b, e - b + 1);
    if (entry == "*") return true;
    // CIDR range.
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      int bits = std::atoi(entry.c_str() + slash + 1);
      std::string net = entry.substr(0, slash);
      unsigned char n[16], h[16];
      int fam = net.find(':') != std::string::npos ? AF_INET6 : AF_INET;
      size_t len = fam == AF_INET6 ? 16 : 4;
      if (inet_pton(fam, net.c_str(), n) == 1 && inet_pton(fam, u.host.c_str(), h) == 1 && bits >= 0 &&
          size_t(bits) <= len * 8) {
        bool match = true;
        for (int i = 0; i < bits && match; i++) match = ((n[i / 8] ^ h[i / 8]) >> (7 - i % 8) & 1) == 0;
        if (match) return true;
      }
      continue;
    }
    std::string host = entry, port;
    if (host.size() > 1 && host.front() == '[') {
      size_t close = host.find(']');
      if (close != std::string::npos) {
        if (close + 1 < host.size() && host[close + 1] == ':') port = host.substr(close + 2);
        host = host.substr(1, close - 1);
      }
    } else if (size_t colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon) {
      port = host.substr(colon + 1);
      host = host.substr(0, colon);
    }
    if (!port.empty() && port != u.port) continue;
    unsigned char tmp[16];
    if (inet_pton(AF_INET, host.c_str(), tmp) == 1 || inet_pton(AF_INET6, host.c_str(), tmp) == 1) {
      if (host == u.host) return true;
      continue;
    }
    if (host.rfind("*.", 0) == 0) host = host.substr(1);
    bool matchHost = host[0] != '.';
    if (matchHost) host = "." + host;
    if (u.host.size() >= host.size() && u.host.compare(u.host.size() - host.size(), host.size(), host) == 0)
      return true;
    if (matchHost && u.host == host.substr(1)) return true;
  }
  return false;
}

std::string proxyFor(const Url& u) {
  if (isLoopback(u.host)) return "";
  std::string proxy;
  if (u.scheme == "https") proxy = envAny("HTTPS_PROXY", "https_proxy");
  else if (u.scheme == "http" && !std::getenv("REQUEST_METHOD")) proxy = envAny("HTTP_PROXY", "http_proxy");
  if (proxy.empty()) return "";
  if (noProxyMatches(envAny("NO_PROXY", "no_proxy"), u)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// Go's rule for carrying credentials over a redirect: the same host, or a subdomain of it.
bool sameOrSubdomain(const std::string& initial, const std::string& dest) {
  if (initial == dest) return true;
  return dest.size() > initial.size() && dest.compare(dest.size() - initial.size(), initial.size(), initial) == 0 &&
         dest[dest.size() - initial.size() - 1] == '.';
}

struct Transfer {
  ClientAnswer* ans;
  int64_t maxBody;
};

size_t onBody(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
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

size_t onHeader(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  size_t len = size * n;
  std::string_view line(p, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after 100 Continue or a redirect): start over.
    t->ans->header.list.clear();
    size_t sp = line.find(' ');
    t->ans->statusText = sp == std::string_view::npos ? "" : std::string(line.substr(sp + 1));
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

std::string errorText(CURLcode rc, CURL* h, const char* errbuf, const Url& u) {
  long osErr = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErr);
  std::string detail = removeAll(errbuf, u.full);
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return "dial tcp: lookup " + u.host + ": no such host";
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

// RFC 7230 token characters.
bool validHeaderName(std::string_view k) {
  if (k.empty()) return false;
  for (unsigned char c : k) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

// No control characters but the tab.
bool validHeaderValue(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

}  // namespace

std::string ProxyFor(std::string_view url) {
  globalInit();
  Url u;
  if (!parseUrl(url, u)) return "";
  return proxyFor(u);
}

std::string Fetch(const ClientRequest& req, ClientAnswer& ans) {
  globalInit();
  ans = ClientAnswer{};
  auto start = SteadyClock::now();
  std::string method = req.method.empty() ? "GET" : req.method;
  std::string body = req.body;
  Headers headers = req.header;
  // A header that cannot be sent as it stands (a line break in a token, say) is refused
  // before anything is sent, as Go's transport refuses it.
  for (const auto& [k, v] : req.header.list) {
    if (!validHeaderName(k)) return "net/http: invalid header field name " + base::Quote(k);
    if (!validHeaderValue(v)) return "net/http: invalid header field value for " + base::Quote(k);
  }
  Url u;
  if (!parseUrl(req.url, u)) return "invalid URL";
  std::string initialHost = u.host;
  for (int hop = 0;; hop++) {
    if ((u.scheme != "http" || req.httpsOnly) && u.scheme != "https")
      return "unsupported protocol scheme \"" + u.scheme + "\"";
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> hh(curl_easy_init(), curl_easy_cleanup);
    CURL* h = hh.get();
    if (!h) return "out of memory";
    char errbuf[CURL_ERROR_SIZE] = "";
    ans = ClientAnswer{};
    ans.url = u.full;
    Transfer t{&ans, req.maxBody};
    curl_easy_setopt(h, CURLOPT_URL, u.full.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, req.httpsOnly ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    std::string proxy = proxyFor(u);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());  // "" turns curl's own lookup off
    if (!req.caFile.empty()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, req.caFile.c_str());
      curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);  // the file alone, not the system's folder too
    }
    if (req.insecure) {
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 0L);
      curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    if (req.timeout.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(req.timeout - (SteadyClock::now() - start));
      if (left.count() <= 0) return "i/o timeout";
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, long(left.count()));
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    bool sendBody = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (sendBody) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else if (method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* list = nullptr;
    for (const auto& [k, v] : headers.list) list = curl_slist_append(list, (k + ": " + v).c_str());
    if (sendBody && !headers.has("Content-Type")) list = curl_slist_append(list, "Content-Type:");
    list = curl_slist_append(list, "Expect:");  // no 100-continue wait: send the body at once
    if (!headers.has("Accept")) list = curl_slist_append(list, "Accept:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> lguard(list, curl_slist_free_all);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_WRITE_ERROR && ans.truncated) rc = CURLE_OK;
    if (rc != CURLE_OK) {
      std::string err = errorText(rc, h, errbuf, u);
      ans = ClientAnswer{};
      return err;
    }
    long code = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    ans.status = int(code);
    if (ans.statusText.empty() || ans.statusText.find(' ') == std::string::npos)
      ans.statusText = std::to_string(code) + " " + std::string(StatusText(int(code)));

    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    std::string_view loc = ans.header.get("Location");
    if (req.maxRedirects <= 0 || !redirect || loc.empty()) return "";
    if (hop + 1 > req.maxRedirects) {
      ans = ClientAnswer{};
      return "stopped after " + std::to_string(req.maxRedirects) + " redirects";
    }
    Url next;
    if (!parseUrl(loc, next, &u.full)) {
      ans = ClientAnswer{};
      return "failed to parse Location header";
    }
    if (code == 301 || code == 302 || code == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.clear();
      headers.del("Content-Type");
      headers.del("Content-Length");
    }
    if (!sameOrSubdomain(initialHost, next.host)) {
      for (const char* k : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) headers.del(k);
    }
    u = next;
  }
}

}  // namespace zarvek::net
