// The plain request and answer records that the HTTP server hands to a handler, and the free
// functions a handler uses on them. They follow Go's net/http: a handler fills the answer's
// headers, fixes the status once, and writes the body; the request body is pulled on demand,
// so a handler that refuses a request never reads its body.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvek::net {

// Header fields in arrival or insertion order. Names compare without regard to ASCII case;
// set and add store them in canonical form ("content-type" -> "Content-Type").
struct Headers {
  std::vector<std::pair<std::string, std::string>> list;

  // The first value of name, "" when there is none.
  std::string_view get(std::string_view name) const;
  bool has(std::string_view name) const;
  // Every value of name, in order.
  std::vector<std::string_view> values(std::string_view name) const;
  // Replaces every value of name by value.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void del(std::string_view name);
};

// Go's CanonicalMIMEHeaderKey: first letter and letters after '-' upper case, others lower;
// names with bytes outside the token set are returned unchanged.
std::string CanonicalHeaderKey(std::string_view name);

// Pulls up to n bytes of the request body into buf. Returns the count, 0 at the end of the
// body; on a failure returns 0 and sets err.
using BodyPull = std::function<size_t(char* buf, size_t n, std::string& err)>;

struct Request {
  std::string method;     // "GET", "POST", ...
  std::string target;     // the request target as sent
  std::string rawPath;    // the path of the target, still percent-encoded
  std::string path;       // the path, percent-decoded
  std::string rawQuery;   // the text after "?", without it
  int version = 11;       // 10 for HTTP/1.0, 11 for HTTP/1.1
  Headers header;
  std::string host;        // the Host header
  std::string remoteAddr;  // "ip:port" of the peer
  bool tls = false;
  int64_t contentLength = -1;  // -1 when unknown (chunked), 0 without a body
  std::map<std::string, std::string> pathValues;  // filled by the router from {name} segments

  // Body state, driven by ReadBody; pull is set by the server (or by a test).
  BodyPull pull;
  int64_t bodyLimit = -1;  // set by LimitBody; -1 = none
  int64_t bodyRead = 0;    // bytes handed out so far
  bool bodyDone = false;   // the end of the body was reached
  bool bodyFailed = false; // a read failed or passed the limit: the connection is closed after the answer
};

// Reads up to n bytes of the body (see BodyPull). Past a limit set by LimitBody the read fails
// with "http: request body too large"; when the declared length already exceeds the limit the
// first read fails without reading anything.
size_t ReadBody(Request& r, char* buf, size_t n, std::string& err);

// Limits the body to max bytes, as Go's MaxBytesReader: reading past it fails, and the
// connection is closed after the answer.
void LimitBody(Request& r, int64_t max);

// Appends at most max bytes of the body to out (what follows stays unread, as io.LimitReader).
// Returns "" or the read failure.
std::string ReadAll(Request& r, std::string& out, int64_t max);

// The first value of key in the query, "" when missing (Go's URL.Query().Get).
std::string QueryValue(const Request& r, std::string_view key);

// Go's url.ParseQuery: pairs split at '&', form-decoded; pairs with a ';' or a bad escape are
// skipped.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw);

// Percent-decoding of a path (a '+' stays '+'); nullopt for a bad escape.
std::optional<std::string> PathUnescape(std::string_view s);
// Percent-decoding of a query component ('+' is a blank); nullopt for a bad escape.
std::optional<std::string> QueryUnescape(std::string_view s);
// Form encoding of a query component: letters, digits and "-_.~" stay, a blank becomes '+',
// every other byte "%XX" (upper case).
std::string QueryEscape(std::string_view s);
// Encoding of one path segment (RFC 3986): letters, digits, "-_.~" and "$&+:=@" stay, every
// other byte becomes "%XX" (upper case).
std::string PathEscape(std::string_view s);

// Go's path cleaning for request paths: a leading '/', "." and ".." resolved, repeated slashes
// joined, a trailing slash kept.
std::string CleanPath(std::string_view p);

// The answer a handler builds. The status is fixed by the first WriteHeader or Write; the
// body is kept until the handler returns (or streamed from a file, see file).
struct FileBody {
  std::string path;
  int64_t offset = 0;
  int64_t length = 0;
};

struct Answer {
  Headers header;
  int status = 0;  // 0 until the answer has begun
  std::string body;
  std::optional<FileBody> file;  // when set, the body is these bytes of the file instead
  // Texts that the answer holds instead of copying them into body (see WriteHeld), each to be
  // sent where body ended when it was handed over.
  struct Held {
    std::string_view text;
    std::shared_ptr<const void> owner;  // keeps text alive
    size_t at = 0;                      // its place in body
  };
  std::vector<Held> held;
};

// Fixes the status (the first call wins; later ones do nothing).
void WriteHeader(Answer& a, int status);
// Appends to the body; begins the answer with 200 when it has not begun.
void Write(Answer& a, std::string_view data);
// Appends text that owner keeps alive without copying it (a large text that the handler does
// not own); begins the answer as Write does.
void WriteHeld(Answer& a, std::string_view text, std::shared_ptr<const void> owner);
// The length of the whole body and the whole body itself (a copy: for tests and small answers).
size_t BodySize(const Answer& a);
std::string BodyText(const Answer& a);
// True once the status is fixed.
inline bool Started(const Answer& a) { return a.status != 0; }

using Handler = std::function<void(Answer&, Request&)>;

// Go's http.Error: plain text "text\n" with the status, type "text/plain; charset=utf-8" and
// X-Content-Type-Options "nosniff".
void Error(Answer& a, std::string_view text, int status);
// Go's http.NotFound: 404 "404 page not found".
void NotFound(Answer& a);
// Go's http.Redirect: Location (a relative target resolved against the request path) and, for
// GET and HEAD without a type set, a short HTML body.
void Redirect(Answer& a, const Request& r, std::string_view url, int status);

// The reason phrase of a status code ("Not Found"), "" for unknown codes.
std::string_view StatusText(int status);

// Cookies.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  std::string domain;
  int64_t maxAge = 0;  // 0: none; < 0: "Max-Age=0" (delete)
  bool httpOnly = false;
  bool secure = false;
  std::string sameSite;  // "", "Strict", "Lax" or "None"
};

// The value of the first cookie called name that the request carries (Go's Request.Cookie).
std::optional<std::string> CookieValue(const Request& r, std::string_view name);
// The Set-Cookie text of c in Go's attribute order: Path, Domain, Max-Age, HttpOnly, Secure,
// SameSite. Empty when the name is not a valid token.
std::string FormatCookie(const Cookie& c);
// Adds a Set-Cookie header for c.
void SetCookie(Answer& a, const Cookie& c);

}  // namespace zarvek::net
