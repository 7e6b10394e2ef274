/*
 * Fetch checks the request's headers, parses its address, then runs one exchange per hop. Each Hop
 * is built from the request, the current address, its proxy and the time left. When asked, Fetch
 * follows a redirect by resolving Location against the current address. It rewrites method and
 * body for 301–303, drops credentials toward another origin than the first, and repeats. The URL
 * helpers split absolute addresses into lowercased scheme and host, port and target, and resolve
 * relative references. Proxy choice reads the environment on every hop.
 */
#include "net/client.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <cstdlib>
#include <cstring>

#include "base/utf8.h"
#include "net/exchange.h"

namespace zarvek::net {
namespace {

using SteadyClock = std::chrono::steady_clock;

// ASCII-only: bytes outside A–Z, UTF-8 included, pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

struct Url {
  // port is empty when the address names none. full is scheme, "://", authority (userinfo
  // included) and target, with no fragment.
  std::string scheme, host, port, target, full;
};

// An address split as sent: the path and query stay byte for byte as given (a server may
// expect them so, and Go's client sends them so too).
bool splitUrl(std::string_view text, Url& out) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; i++) {
    char c = text[i];
    // A scheme starts with a letter, then letters, digits, '+', '-' or '.'.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  std::string_view rest = text.substr(colon + 1);
  if (rest.substr(0, 2) != "//") return false;
  rest.remove_prefix(2);
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (size_t hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  // Userinfo before the last '@' is cut from host and port but stays in full through authority.
  std::string_view hostport = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
  std::string_view host = hostport, port;
  // A bracketed IPv6 literal: the host is kept without brackets, and only ":port" may follow.
  if (!hostport.empty() && hostport.front() == '[') {
    size_t close = hostport.find(']');
    if (close == std::string_view::npos) return false;
    host = hostport.substr(1, close - 1);
    std::string_view after = hostport.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    if (!after.empty()) port = after.substr(1);
  } else if (size_t c = hostport.rfind(':'); c != std::string_view::npos) {
    host = hostport.substr(0, c);
    port = hostport.substr(c + 1);
  }
  if (host.empty()) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7f) return false;  // no blank or control character anywhere
  out.scheme = lower(text.substr(0, colon));
  out.host = lower(host);
  out.port = std::string(port);
  out.target = tail.empty() || tail.front() == '?' ? "/" + std::string(tail) : std::string(tail);
  out.full = out.scheme + "://" + std::string(authority) + out.target;
  return true;
}

// RFC 3986's removal of "." and ".." segments from a path.
std::string removeDots(std::string_view path) {
  std::vector<std::string_view> segs;
  bool dirEnd = false;
  size_t i = 1;  // path begins with '/'
  // Using <= lets a trailing slash yield a final empty segment, so "/a/" stays "/a/".
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    std::string_view seg = path.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    // A path ending in "." or ".." keeps a trailing slash: "/a/b/.." becomes "/a/". "/a/b/../c"
    // becomes "/a/c".
    dirEnd = seg == "." || seg == "..";
    if (seg == "..") {
      if (!segs.empty()) segs.pop_back();
    } else if (seg != ".") {
      segs.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string out;
  for (std::string_view seg : segs) out += "/" + std::string(seg);
  if (dirEnd || out.empty()) out += "/";
  return out;
}

// Parses (and, with base, resolves against it, as RFC 3986 says) an absolute address.
bool parseUrl(std::string_view text, Url& out, const std::string* base = nullptr) {
  // An absolute reference wins; base is only used when text does not split on its own.
  if (splitUrl(text, out)) return true;
  if (!base) return false;
  Url b;
  if (!splitUrl(*base, b)) return false;
  std::string authority = b.full.substr(b.scheme.size() + 3);
  authority = authority.substr(0, authority.size() - b.target.size());
  std::string ref(text.substr(0, text.find('#')));
  std::string target;
  // A network-path reference ("//host/p") takes only the base's scheme.
  if (ref.rfind("//", 0) == 0) return splitUrl(b.scheme + ":" + ref, out);
  std::string basePath = b.target.substr(0, b.target.find('?'));
  // An empty reference keeps the base target with its query; a query-only one replaces just the
  // query.
  if (ref.empty()) {
    target = b.target;
  } else if (ref.front() == '?') {
    target = basePath + ref;
  } else {
    size_t q = ref.find('?');
    std::string path = ref.substr(0, q), query = q == std::string::npos ? "" : ref.substr(q);
    // A relative path is appended to the base directory. With base "/a/b?x", "c/../d" gives
    // "/a/c/../d", then "/a/d". path is never empty here because ref is neither empty nor starts
    // with '?'.
    if (path.front() != '/') path = basePath.substr(0, basePath.rfind('/') + 1) + path;
    target = removeDots(path) + query;
  }
  // The result is rebuilt as text and split again, so it gets the same checks and lowercasing as
  // an absolute address.
  return splitUrl(b.scheme + "://" + authority + target, out);
}

// The bytes of an IPv4 or IPv6 address in text; empty when text is neither.
std::vector<unsigned char> ipBytes(std::string_view text) {
  if (auto a4 = boost::urls::parse_ipv4_address(text)) {
    auto b = a4->to_bytes();
    return {b.begin(), b.end()};
  }
  if (auto a6 = boost::urls::parse_ipv6_address(text)) {
    auto b = a6->to_bytes();
    return {b.begin(), b.end()};
  }
  return {};
}

bool isLoopback(const std::string& host) {
  if (host == "localhost") return true;
  std::vector<unsigned char> b = ipBytes(host);
  if (b.size() == 4) return b[0] == 127;
  if (b.size() == 16) {
    bool zeros10 = true;
    for (int i = 0; i < 10; i++) zeros10 = zeros10 && b[i] == 0;
    bool loop = zeros10 && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1;
    bool mapped = zeros10 && b[10] == 0xff && b[11] == 0xff;  // ::ffff:a.b.c.d
    return loop || (mapped && b[12] == 127);
  }
  return false;
}

std::string envAny(const char* a, const char* b) {
  // Upper-case names are tried first; a variable set to an empty value counts as unset.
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
      // atoi reads non-digits as 0, and 0 bits match every host of the same address family. A host
      // that is a name has no bytes and never matches a range.
      int bits = std::atoi(entry.c_str() + slash + 1);
      std::vector<unsigned char> n = ipBytes(entry.substr(0, slash)), h = ipBytes(u.host);
      size_t len = n.size();
      if (len > 0 && h.size() == len && bits >= 0 && size_t(bits) <= len * 8) {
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
    // The entry's port is compared with the port written in the address, not the scheme's default,
    // which leaves u.port empty.
    if (!port.empty() && port != u.port) continue;
    if (!ipBytes(host).empty()) {
      // IP entries match only the identical host text.
      if (host == u.host) return true;
      continue;
    }
    // "*.x.com" and ".x.com" cover only subdomains such as "a.x.com". A plain "x.com" is turned
    // into ".x.com" for the suffix test and also matches "x.com" itself.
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
  // A proxy given without a scheme is taken as http.
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

// The port of u, the scheme's default when the address names none.
std::string effectivePort(const Url& u) {
  if (!u.port.empty()) return u.port;
  return u.scheme == "https" ? "443" : "80";
}

// Whether credentials may follow a redirect from initial to dest: only to the same scheme, host
// and port. Another port of the same host may be another program, and plain http would send
// them readable.
bool sameOrigin(const Url& initial, const Url& dest) {
  return initial.scheme == dest.scheme && initial.host == dest.host && effectivePort(initial) == effectivePort(dest);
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
  Url u;
  if (!parseUrl(url, u)) return "";
  return proxyFor(u);
}

std::string Fetch(const ClientRequest& req, ClientAnswer& ans) {
  // Reset first, so a call refused before any exchange leaves ans empty.
  ans = ClientAnswer{};
  auto start = SteadyClock::now();
  std::string method = req.method.empty() ? "GET" : req.method;
  // These are copies because a redirect may change the method, body and headers for later hops.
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
  // Every hop's origin is compared with the first address, not the previous one, so credentials
  // dropped once stay dropped.
  const Url initial = u;
  for (int hop = 0;; hop++) {
    // Checked on every hop so redirect targets obey httpsOnly too: only http (unless httpsOnly)
    // and https pass.
    if ((u.scheme != "http" || req.httpsOnly) && u.scheme != "https")
      return "unsupported protocol scheme \"" + u.scheme + "\"";
    Hop h;
    h.method = method;
    h.url = u.full;
    h.scheme = u.scheme;
    h.host = u.host;
    h.port = u.port;
    h.target = u.target;
    h.header = headers;
    h.body = body;
    h.sendBody = !body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (req.bodyReader) {
      h.reader = &req.bodyReader;
      h.bodySize = req.bodySize;
      h.sendBody = true;
    }
    h.stall = req.stall;
    if (req.bodySink) h.sink = &req.bodySink;
    // This is recomputed per hop because a redirect may change host or scheme.
    h.proxy = proxyFor(u);
    h.maxBody = req.maxBody;
    h.insecure = req.insecure;
    h.caFile = req.caFile;
    if (req.timeout.count() > 0) {
      // Each hop gets what is left of the whole timeout. For example, with a 5 s timeout and 4.2 s
      // spent, a hop gets 800 ms.
      h.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(req.timeout - (SteadyClock::now() - start));
      if (h.timeout.count() <= 0) return "i/o timeout";
    }
    // Cleared before each hop so that nothing of a redirect answer carries into the next.
    ans = ClientAnswer{};
    ans.url = u.full;
    if (std::string err = exchange(h, ans); !err.empty()) {
      ans = ClientAnswer{};
      return err;
    }
    int code = ans.status;
    // When the server sent only a code or nothing, the reason phrase comes from StatusText.
    if (ans.statusText.empty() || ans.statusText.find(' ') == std::string::npos)
      ans.statusText = std::to_string(code) + " " + std::string(StatusText(code));

    bool redirect = code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
    std::string_view loc = ans.header.get("Location");
    // The answer is returned as it is, a redirect answer included, when redirects are off, the
    // status is not one of the five, Location is missing, or the body came from a reader that
    // cannot be read again.
    if (req.maxRedirects <= 0 || !redirect || loc.empty() || req.bodyReader) return "";
    // With maxRedirects 2, hops 0 and 1 may follow a redirect; a third redirect at hop 2 gives 3 >
    // 2 and the error.
    if (hop + 1 > req.maxRedirects) {
      ans = ClientAnswer{};
      return "stopped after " + std::to_string(req.maxRedirects) + " redirects";
    }
    Url next;
    // Location is resolved against the address that answered, not the initial one.
    if (!parseUrl(loc, next, &u.full)) {
      ans = ClientAnswer{};
      return "failed to parse Location header";
    }
    // 301–303 turn methods other than GET and HEAD into GET and always drop the body and its
    // headers; 307 and 308 resend both unchanged.
    if (code == 301 || code == 302 || code == 303) {
      if (method != "GET" && method != "HEAD") method = "GET";
      body.clear();
      headers.del("Content-Type");
      headers.del("Content-Length");
    }
    if (!sameOrigin(initial, next)) {
      for (const char* k : {"Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) headers.del(k);
    }
    u = next;
  }
}

}  // namespace zarvek::net
