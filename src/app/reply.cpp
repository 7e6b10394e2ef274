/*
 * Shared route helpers: route registration that binds the App, the locked-store gate, the failure
 * answer, a compactor that writeJSON runs over marshalled text, and download answers whose
 * Content-Disposition value is built from a cleaned name through urlEscape.
 */
#include "app/reply.h"

#include "base/utf8.h"
#include "store/store.h"

namespace zarvek::app {

void handle(App& a, net::Router& m, std::string_view pattern, AppRoute fn) {
  net::Handle(m, pattern, [&a, fn](net::Answer& w, net::Request& r) { fn(a, w, r); });
}

std::string compactJSON(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool inString = false;
  for (size_t i = 0; i < t.size(); i++) {
    char c = t[i];
    if (!inString) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
      if (c == '"') inString = true;
      out += c;
      continue;
    }
    if (c == '\\' && i + 1 < t.size()) {
      out += c;
      out += t[++i];
      continue;
    }
    if (c == '"') {
      inString = false;
      out += c;
    } else if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' && (t[i + 2] == '\xA8' || t[i + 2] == '\xA9')) {
      out += t[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// A null result means the 423 answer is already written, so callers must return without answering.
std::shared_ptr<store::Store> need(App& a, net::Answer& w) {
  auto s = Store(a);
  if (!s) fail(w, 423, "Der Bestand ist gesperrt – bitte Passwort eingeben.");
  return s;
}

void fail(net::Answer& a, int status, std::string_view message) {
  writeJSON(a, status, Reply{{"error", J(std::string(message))}, {"ok", J(false)}});
}

std::string urlEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string attachment(std::string_view name) {
  std::string cleaned, plain;
  // Goes rune by rune: control characters, the quote and both slashes become '_' in both names,
  // and the plain name also turns each rune from 0x7F up into one '_', so "é.txt" gives
  // filename="_.txt" and filename*=UTF-8''%C3%A9.txt.
  for (size_t i = 0; i < name.size();) {
    base::DecodedRune d = base::DecodeRune(name, i);
    i += d.size;
    char32_t r = d.rune;
    if (r < 0x20 || r == '"' || r == '/' || r == '\\') r = '_';
    base::AppendRune(cleaned, r);
    plain += r >= 0x7F ? '_' : char(r);
  }
  return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + urlEscape(cleaned);
}

void sendFile(net::Answer& w, std::string_view name, std::string_view ctype, std::string_view data) {
  w.header.set("Content-Type", ctype);
  w.header.set("Content-Disposition", attachment(name));
  w.header.set("Cache-Control", "no-store");
  net::Write(w, data);  // a failed write is the connection's business; nothing to report here
}

void sendOwnedFile(net::Answer& w, std::string_view name, std::string_view ctype, std::string&& data) {
  // With a body already written, this goes through sendFile's copy instead of replacing that body
  // with the move below.
  if (!w.body.empty()) return sendFile(w, name, ctype, std::string_view(data));
  w.header.set("Content-Type", ctype);
  w.header.set("Content-Disposition", attachment(name));
  w.header.set("Cache-Control", "no-store");
  net::WriteHeader(w, 200);
  w.body = std::move(data);  // a large file is handed over, not copied
}

std::map<std::string, std::string> queryOf(const net::Request& r) {
  std::map<std::string, std::string> q;
  for (auto& [k, v] : net::ParseQuery(r.rawQuery)) q.emplace(k, v);  // the first value counts
  return q;
}

}  // namespace zarvek::app
