/*
 * Implements the request and answer helpers: an ordered header list matched without regard to
 * case, request bodies pulled with an optional size limit, percent encoding and query parsing,
 * slash-path cleaning, answer building and cookies. An answer's status is fixed by the first
 * WriteHeader, and Write, WriteHeld, Error and Redirect all call it, so whichever runs first
 * decides the status while later calls only add headers or body. bodyDone and bodyFailed are set
 * only by ReadBody and never cleared here. Error and Redirect share the private escaping and path
 * helpers.
 */
#include "net/http.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/utf8.h"

namespace zarvek::net {
namespace {

using base::EqualFoldASCII;

// RFC 7230 token characters.
bool isTokenChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr would match the string's terminator for 0, so that byte is excluded first.
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" gives "A"; a '%' without two hex digits after it, as in "%4" or "%zz", makes the whole
// result nullopt.
std::optional<std::string> unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '%') {
      // i + 2 is the index of the second digit, which must lie inside s.
      if (i + 2 >= s.size()) return std::nullopt;
      int h = hexVal(s[i + 1]), l = hexVal(s[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += char(h * 16 + l);
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

bool isUnreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// Upper-case digits: 0xE9 becomes "%E9".
void appendPct(std::string& out, unsigned char c) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 15];
}

std::string trimOWS(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) b++;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) e--;
  return std::string(s.substr(b, e - b));
}

// Space and comma pass here; FormatCookie quotes values containing them.
bool validCookieValueByte(unsigned char b) {
  return 0x20 <= b && b < 0x7f && b != '"' && b != ';' && b != '\\';
}

bool validCookieName(std::string_view n) {
  if (n.empty()) return false;
  for (unsigned char c : n)
    if (!isTokenChar(c)) return false;
  return true;
}

// Quotes become numeric references so the text is safe inside an attribute value in either quote
// style.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Go's path.Clean.
std::string cleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
    } else if (seg == "..") {
      // ".." removes the previous segment; at the root it is dropped ("/../x" gives "/x"), in a
      // relative path it is kept ("a/../../b" gives "../b").
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(seg);
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += '/';
    out += parts[k];
  }
  // A relative path that cancels out, such as "a/..", becomes ".".
  if (out.empty()) return ".";
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Headers.

std::string CanonicalHeaderKey(std::string_view name) {
  // "x-forwarded-FOR" becomes "X-Forwarded-For"; a name containing a space or other non-token byte
  // is left exactly as given.
  for (unsigned char c : name)
    if (!isTokenChar(c)) return std::string(name);
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

// The returned view points into list, so a later set, add or del can invalidate it.
std::string_view Headers::get(std::string_view name) const {
  for (const auto& [k, v] : list)
    if (EqualFoldASCII(k, name)) return v;
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& kv : list)
    if (EqualFoldASCII(kv.first, name)) return true;
  return false;
}

std::vector<std::string_view> Headers::values(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [k, v] : list)
    if (EqualFoldASCII(k, name)) out.push_back(v);
  return out;
}

// Because del runs first, the field moves to the end of the list.
void Headers::set(std::string_view name, std::string_view value) {
  del(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  list.emplace_back(CanonicalHeaderKey(name), std::string(value));
}

void Headers::del(std::string_view name) {
  std::erase_if(list, [&](const auto& kv) { return EqualFoldASCII(kv.first, name); });
}

// ---------------------------------------------------------------------------------------
// Request body.

size_t ReadBody(Request& r, char* buf, size_t n, std::string& err) {
  err.clear();
  // Failure is sticky: every later read reports the same error without pulling.
  if (r.bodyFailed) {
    err = "http: request body too large";
    return 0;
  }
  // A zero-length request returns 0 without marking the body done.
  if (r.bodyDone || n == 0 || !r.pull) return 0;
  if (r.bodyLimit >= 0) {
    // A declared length above the limit fails before any byte is pulled.
    if (r.contentLength > r.bodyLimit || r.bodyRead > r.bodyLimit) {
      r.bodyFailed = true;
      err = "http: request body too large";
      return 0;
    }
    // Ask for one byte more than allowed so that a body just over the limit is noticed.
    int64_t room = r.bodyLimit - r.bodyRead + 1;
    if (int64_t(n) > room) n = size_t(room);
  }
  size_t got = r.pull(buf, n, err);
  if (!err.empty()) {
    r.bodyFailed = true;
    return 0;
  }
  if (got == 0) {
    r.bodyDone = true;
    return 0;
  }
  r.bodyRead += int64_t(got);
  // Limit 10, 8 read, room 3: if 3 bytes arrive, bodyRead is 11, so 2 bytes are returned together
  // with the error.
  if (r.bodyLimit >= 0 && r.bodyRead > r.bodyLimit) {
    r.bodyFailed = true;
    err = "http: request body too large";
    got -= size_t(r.bodyRead - r.bodyLimit);
    r.bodyRead = r.bodyLimit;
  }
  return got;
}

// A negative max becomes 0, so any body byte at all fails the read.
void LimitBody(Request& r, int64_t max) { r.bodyLimit = max < 0 ? 0 : max; }

std::string ReadAll(Request& r, std::string& out, int64_t max) {
  char buf[65536];
  int64_t left = max;
  std::string err;
  // A max of 0 or less reads nothing and returns "".
  while (left > 0) {
    size_t want = size_t(std::min<int64_t>(left, sizeof buf));
    size_t got = ReadBody(r, buf, want, err);
    // Bytes of a read that also reports an error are not appended, so out holds only what came
    // before it.
    if (!err.empty()) return err;
    if (got == 0) break;
    out.append(buf, got);
    left -= int64_t(got);
  }
  return "";
}

// ---------------------------------------------------------------------------------------
// Query and path encoding.

std::optional<std::string> PathUnescape(std::string_view s) { return unescape(s, false); }
std::optional<std::string> QueryUnescape(std::string_view s) { return unescape(s, true); }

// "a b&c" becomes "a+b%26c".
std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (isUnreserved(c)) out += char(c);
    else if (c == ' ') out += '+';
    else appendPct(out, c);
  }
  return out;
}

std::string PathEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    // '/' is not kept, so "a/b" becomes "a%2Fb": the result is one segment.
    if (isUnreserved(c) || (c != 0 && std::strchr("$&+:=@", c))) out += char(c);
    else appendPct(out, c);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view q) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    // q has already advanced, so skipping cannot loop; "a=1;b=2&c=3" yields only ("c","3").
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    std::string_view k = pair.substr(0, eq);
    // A pair without '=' gets an empty value: "flag" gives ("flag","").
    std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto ku = QueryUnescape(k);
    auto vu = QueryUnescape(v);
    if (!ku || !vu) continue;
    out.emplace_back(std::move(*ku), std::move(*vu));
  }
  return out;
}

// The query is reparsed on each call and the key is matched exactly, case included.
std::string QueryValue(const Request& r, std::string_view key) {
  for (auto& [k, v] : ParseQuery(r.rawQuery))
    if (k == key) return v;
  return "";
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::string withRoot = p[0] == '/' ? std::string(p) : "/" + std::string(p);
  std::string np = cleanSlashPath(withRoot);
  // "a/./b/" gives "/a/b/", "/a/.." gives "/", and "" gives "/".
  if (withRoot.back() == '/' && np != "/") np += '/';
  return np;
}

// ---------------------------------------------------------------------------------------
// Answer.

void WriteHeader(Answer& a, int status) {
  // Only the first call takes effect, so a later Error cannot change a status already begun.
  if (a.status == 0) a.status = status;
}

void Write(Answer& a, std::string_view data) {
  WriteHeader(a, 200);
  a.body.append(data);
}

void WriteHeld(Answer& a, std::string_view text, std::shared_ptr<const void> owner) {
  WriteHeader(a, 200);
  // at records the body length now, so the text sits between what was written before and after;
  // empty text still begins the answer.
  if (!text.empty()) a.held.push_back({text, std::move(owner), a.body.size()});
}

size_t BodySize(const Answer& a) {
  size_t n = a.body.size();
  for (const Answer::Held& h : a.held) n += h.text.size();
  return n;
}

std::string BodyText(const Answer& a) {
  std::string out;
  out.reserve(BodySize(a));
  size_t from = 0;
  for (const Answer::Held& h : a.held) {
    // Held entries are appended in writing order, so their offsets never decrease: body "ab" with
    // "X" held at 1 gives "aXb".
    out.append(a.body, from, h.at - from);
    out.append(h.text);
    from = h.at;
  }
  out.append(a.body, from);
  return out;
}

void Error(Answer& a, std::string_view text, int status) {
  // If the answer has already begun, these headers are still replaced and the text appended, but
  // the status stays.
  a.header.set("Content-Type", "text/plain; charset=utf-8");
  a.header.set("X-Content-Type-Options", "nosniff");
  WriteHeader(a, status);
  Write(a, text);
  Write(a, "\n");
}

void NotFound(Answer& a) { Error(a, "404 page not found", 404); }

void Redirect(Answer& a, const Request& r, std::string_view target, int status) {
  std::string url(target);
  // A target with a scheme or a host stays as it is; a path is made absolute and cleaned.
  bool absolute = url.rfind("//", 0) == 0;
  size_t colon = url.find(':');
  if (colon != std::string::npos && colon > 0) {
    bool scheme = std::isalpha(static_cast<unsigned char>(url[0]));
    for (size_t i = 0; i < colon && scheme; i++) {
      unsigned char c = static_cast<unsigned char>(url[i]);
      scheme = std::isalnum(c) || c == '+' || c == '-' || c == '.';
    }
    absolute = absolute || scheme;
  }
  if (!absolute) {
    std::string oldpath = r.path.empty() ? "/" : r.path;
    // A relative target is resolved against the request path's directory: path "/a/b" and "c?x=1"
    // give "/a/c?x=1"; the query is split off so cleaning leaves it alone.
    if (url.empty() || url[0] != '/') url = oldpath.substr(0, oldpath.rfind('/') + 1) + url;
    std::string query;
    if (size_t q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    bool trailing = !url.empty() && url.back() == '/';
    url = cleanSlashPath(url);
    // Cleaning drops a trailing slash, so it is restored: "/a/./" gives "/a/".
    if (trailing && url.back() != '/') url += '/';
    url += query;
  }
  // This is read before Content-Type may be set below; HEAD gets the type but no body.
  bool hadType = a.header.has("Content-Type");
  // Bytes outside ASCII are sent percent-encoded, as Go's hexEscapeNonASCII does.
  std::string loc;
  for (unsigned char c : url) {
    if (c >= 0x80) appendPct(loc, c);
    else loc += char(c);
  }
  a.header.set("Location", loc);
  if (!hadType && (r.method == "GET" || r.method == "HEAD"))
    a.header.set("Content-Type", "text/html; charset=utf-8");
  WriteHeader(a, status);
  if (!hadType && r.method == "GET")
    Write(a, "<a href=\"" + htmlEscape(url) + "\">" + std::string(StatusText(status)) + "</a>.\n\n");
}

// Codes outside this table give "".
std::string_view StatusText(int s) {
  switch (s) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

// ---------------------------------------------------------------------------------------
// Cookies.

std::optional<std::string> CookieValue(const Request& r, std::string_view name) {
  // Every Cookie header is split at ';'; the first pair with a valid matching name and a valid
  // value wins.
  for (std::string_view line : r.header.values("Cookie")) {
    while (!line.empty()) {
      size_t semi = line.find(';');
      std::string part = trimOWS(line.substr(0, semi));
      line = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
      if (part.empty()) continue;
      size_t eq = part.find('=');
      std::string n = trimOWS(std::string_view(part).substr(0, eq));
      if (!validCookieName(n) || n != name) continue;
      std::string_view v = eq == std::string::npos ? std::string_view() : std::string_view(part).substr(eq + 1);
      // A quoted value is unwrapped: name="v" gives v.
      if (v.size() > 1 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      bool ok = true;
      for (unsigned char c : v) ok = ok && validCookieValueByte(c);
      // An invalid value does not end the search; a later cookie of the same name may still match.
      if (!ok) continue;
      return std::string(v);
    }
  }
  return std::nullopt;
}

std::string FormatCookie(const Cookie& c) {
  // An invalid name gives "", and SetCookie then adds nothing.
  if (!validCookieName(c.name)) return "";
  std::string v;
  for (unsigned char b : c.value)
    if (validCookieValueByte(b)) v += char(b);
  // Disallowed value bytes are dropped silently; "a b" is sent as "\"a b\"".
  if (v.find_first_of(" ,") != std::string::npos) v = "\"" + v + "\"";
  std::string out = c.name + "=" + v;
  if (!c.path.empty()) {
    out += "; Path=";
    for (unsigned char b : c.path)
      if (b >= 0x20 && b < 0x7f && b != ';') out += char(b);
  }
  if (!c.domain.empty()) out += "; Domain=" + c.domain;
  // A negative maxAge is written as "Max-Age=0"; zero writes no attribute.
  if (c.maxAge > 0) out += "; Max-Age=" + std::to_string(c.maxAge);
  else if (c.maxAge < 0) out += "; Max-Age=0";
  if (c.httpOnly) out += "; HttpOnly";
  if (c.secure) out += "; Secure";
  // Any other sameSite text leaves the attribute out.
  if (c.sameSite == "Strict" || c.sameSite == "Lax" || c.sameSite == "None") out += "; SameSite=" + c.sameSite;
  return out;
}

void SetCookie(Answer& a, const Cookie& c) {
  std::string v = FormatCookie(c);
  if (!v.empty()) a.header.add("Set-Cookie", v);
}

}  // namespace zarvek::net
