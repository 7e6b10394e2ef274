// Request and reply helpers shared by every route: the JSON request reader, the query reader,
// the JSON answer writer, the failure answer, and the download answer with its name.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "app/app.h"
#include "base/json.h"
#include "net/http.h"
#include "net/router.h"

namespace zarvek::app {

// A route function of the App: it gets the App with each request.
using AppRoute = void (*)(App&, net::Answer&, net::Request&);

// Registers fn for pattern with the App bound to it.
void handle(App& a, net::Router& m, std::string_view pattern, AppRoute fn);

// Largest request body readJSON reads; what follows is left unread.
inline constexpr int64_t kMaxJSONBody = 33554432;
// Most values (each scalar, list and object) a request body may hold: far more than any form,
// mass action or table of the UI sends, and few enough that decoding a body stays within a
// few times its size in memory.
inline constexpr size_t kMaxJSONValues = size_t(1) << 20;

// Reads at most kMaxJSONBody bytes of the body into rec. Returns "" (an empty body leaves rec
// untouched), a read failure as it is, or "Ungültige Anfrage" when the body does not decode or
// holds more than kMaxJSONValues values.
template <class T>
std::string readJSON(net::Request& r, T& rec) {
  std::string body;
  if (std::string err = net::ReadAll(r, body, kMaxJSONBody); !err.empty()) return err;
  if (body.empty()) return "";
  if (!base::json::Unmarshal(body, rec, kMaxJSONValues).empty()) return "Ungültige Anfrage";
  return "";
}

// A reply built as a table of names to values: keys come out in ascending byte order.
using Reply = std::map<std::string, base::json::Raw>;

// The JSON text of v for a Reply. Throws base::json::UnsupportedValue for a value JSON cannot
// hold (NaN or an infinity), which the request guard turns into a logged 500.
template <class T>
base::json::Raw J(const T& v) {
  return {base::json::Marshal(v)};
}

// Compact JSON with "<", ">", "&", U+2028 and U+2029 inside strings escaped; ready JSON texts
// inside the value are compacted and escaped the same way.
std::string compactJSON(std::string_view text);

// Sets the JSON headers, the status, and writes v as compact JSON and a line feed. A value
// that cannot be encoded (NaN, an infinity, an empty ready text) throws
// base::json::UnsupportedValue before anything is written, so that the request guard logs it
// and answers 500 instead of an empty success.
template <class T>
void writeJSON(net::Answer& a, int status, const T& v) {
  std::string text = base::json::Marshal(v);
  if constexpr (std::is_same_v<T, Reply>) {
    for (const auto& [k, raw] : v)
      if (raw.text.empty()) throw base::json::UnsupportedValue("json: no value for reply key " + k);
  }
  a.header.set("Content-Type", "application/json; charset=utf-8");
  a.header.set("Cache-Control", "no-store");
  net::WriteHeader(a, status);
  net::Write(a, compactJSON(text));
  net::Write(a, "\n");
}

// The failure answer {"error":message,"ok":false} with the status.
void fail(net::Answer& a, int status, std::string_view message);

// The unlocked store; while it is locked answers 423 "Der Bestand ist gesperrt – bitte
// Passwort eingeben." and gives nothing.
std::shared_ptr<store::Store> need(App& a, net::Answer& w);

// The value of a Content-Disposition header for a download called name: a plain ASCII
// filename and the full name as RFC 5987 filename*.
std::string attachment(std::string_view name);

// Percent-encoding byte by byte: A-Z, a-z, 0-9 and "-_.~" stay, all else "%XX" (upper case).
std::string urlEscape(std::string_view text);

// Answers 200 with the bytes as an attachment called name: Content-Type ctype,
// Content-Disposition by attachment(name), Cache-Control "no-store".
void sendFile(net::Answer& w, std::string_view name, std::string_view ctype, std::string_view data);
// sendFile with data handed over into the answer instead of copied (for large files).
void sendOwnedFile(net::Answer& w, std::string_view name, std::string_view ctype, std::string&& data);

// The first value of every key of the request's query (as Go's Query().Get reads it).
std::map<std::string, std::string> queryOf(const net::Request& r);

}  // namespace zarvek::app
