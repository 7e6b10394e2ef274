/*
 * Parses media-type header values into a lower-cased type and a map of parameters, maps file
 * extensions to types, and guesses a type from the first bytes of a body. ParseMediaType checks
 * the part before the first semicolon with checkType. It then calls consumeParam repeatedly;
 * consumeParam uses consumeToken and consumeValue to read one parameter and reports the text it
 * did not consume. Keys with a star are held apart and merged into the result only after all
 * parameters have been read. TypeByExtension and DetectContentType are separate lookups in fixed
 * tables.
 */
#include "net/mediatype.h"

#include <cstring>
#include <vector>

#include "net/http.h"

namespace zarvek::net {
namespace {

// The c != 0 test is needed because strchr also finds the terminating NUL, so a zero byte would
// otherwise count as special.
bool isTSpecial(char c) { return c != 0 && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr; }
// A token character is a visible ASCII byte (0x21 to 0x7e) that is not special. The unsigned cast
// keeps bytes of 0x80 and above out of the range.
bool isTokenChar(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Splits v at the first non-token byte: for "utf-8; x" it returns "utf-8" and sets rest to "; x".
// An empty result means v did not start with a token.
std::string_view consumeToken(std::string_view v, std::string_view& rest) {
  size_t i = 0;
  while (i < v.size() && isTokenChar(v[i])) i++;
  rest = v.substr(i);
  return v.substr(0, i);
}

// A token or a quoted string; an empty value with rest == v means nothing was consumed.
std::string consumeValue(std::string_view v, std::string_view& rest) {
  if (v.empty()) {
    rest = v;
    return "";
  }
  if (v[0] != '"') return std::string(consumeToken(v, rest));
  std::string out;
  // The scan starts after the opening quote. For "\"x y\"; z" it returns x y, and rest starts at
  // "; z".
  for (size_t i = 1; i < v.size(); i++) {
    char c = v[i];
    if (c == '"') {
      rest = v.substr(i + 1);
      return out;
    }
    // A backslash before a non-special character is taken literally (file paths sent unescaped).
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      out += v[i + 1];
      i++;
      continue;
    }
    // A raw line break or a missing closing quote ends the loop. The function then reports that
    // nothing was consumed, and consumeParam treats that as a bad parameter.
    if (c == '\r' || c == '\n') break;
    out += c;
  }
  rest = v;
  return "";
}

// Reads one parameter of the form ';' key '=' value, with optional whitespace between the pieces.
// The outputs are written only on success: the key is lower-cased and rest points just after the
// value.
bool consumeParam(std::string_view v, std::string& key, std::string& value, std::string_view& rest) {
  std::string_view r = trimLeft(v);
  if (r.empty() || r[0] != ';') return false;
  r = trimLeft(r.substr(1));
  std::string_view after;
  std::string_view param = consumeToken(r, after);
  if (param.empty()) return false;
  r = trimLeft(after);
  if (r.empty() || r[0] != '=') return false;
  r = trimLeft(r.substr(1));
  std::string_view r2;
  std::string val = consumeValue(r, r2);
  // This compares the views themselves (pointer and size), not their text. A quoted empty value ""
  // has moved rest forward, so it is accepted. An unquoted empty value or an unterminated quote
  // leaves rest unchanged and fails.
  if (val.empty() && r2.data() == r.data() && r2.size() == r.size()) return false;
  key = lower(param);
  value = std::move(val);
  rest = r2;
  return true;
}

// Decodes charset'language'escaped values, for example "UTF-8''a%20b" becomes "a b". The language
// part is ignored and only us-ascii and utf-8 are accepted. The value goes through PathUnescape,
// so one bad escape fails the whole value.
bool decode2231(std::string_view v, std::string& out) {
  size_t a = v.find('\'');
  if (a == std::string_view::npos) return false;
  size_t b = v.find('\'', a + 1);
  if (b == std::string_view::npos) return false;
  std::string charset = lower(v.substr(0, a));
  if (charset.empty() || (charset != "us-ascii" && charset != "utf-8")) return false;
  auto dec = PathUnescape(v.substr(b + 1));
  if (!dec) return false;
  out = *dec;
  return true;
}

// A single token alone is accepted, as in form-data. Otherwise the value must be exactly token '/'
// token: "text/plain" passes, while "text/" and "text/plain x" fail.
std::string checkType(std::string_view s) {
  std::string_view rest;
  std::string_view typ = consumeToken(s, rest);
  if (typ.empty()) return "mime: no media type";
  if (rest.empty()) return "";
  if (rest[0] != '/') return "mime: expected slash after first token";
  std::string_view sub = consumeToken(rest.substr(1), rest);
  if (sub.empty()) return "mime: expected token after slash";
  if (!rest.empty()) return "mime: unexpected content after media subtype";
  return "";
}

// Only s is upper-cased, so p must already be in upper case, as the HTML signatures are.
bool hasPrefixFold(std::string_view s, std::string_view p) {
  if (s.size() < p.size()) return false;
  for (size_t i = 0; i < p.size(); i++) {
    char c = s[i];
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    if (c != p[i]) return false;
  }
  return true;
}

}  // namespace

std::string ParseMediaType(std::string_view v, std::string& type, std::map<std::string, std::string>& params) {
  params.clear();
  type.clear();
  std::string_view base = v.substr(0, v.find(';'));
  std::string mt = lower(base);
  {
    std::string_view t = mt;
    while (!t.empty() && isSpace(t.front())) t.remove_prefix(1);
    while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
    mt = std::string(t);
  }
  if (std::string err = checkType(mt); !err.empty()) return err;
  // Starred keys are grouped under the text before the star. This lets title*0, title*1* and
  // title* be joined or decoded once every parameter has been seen, in any order.
  std::map<std::string, std::map<std::string, std::string>> continuation;
  std::string_view rest = v.substr(base.size());
  while (!rest.empty()) {
    rest = trimLeft(rest);
    if (rest.empty()) break;
    std::string key, value;
    std::string_view after;
    if (!consumeParam(rest, key, value, after)) {
      // A failed parse is tolerated only when all that is left is one ';' with optional
      // whitespace, as in "text/plain;".
      std::string_view t = trimLeft(rest);
      while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
      if (t == ";") break;  // a trailing semicolon is no error
      type = mt;
      params.clear();
      return "mime: invalid media parameter";
    }
    std::map<std::string, std::string>* pmap = &params;
    if (size_t star = key.find('*'); star != std::string::npos) pmap = &continuation[key.substr(0, star)];
    // Repeating a name with the same value is accepted. A different value clears params and fails.
    if (auto it = pmap->find(key); it != pmap->end() && it->second != value) {
      params.clear();
      return "mime: duplicate parameter name";
    }
    (*pmap)[key] = value;
    rest = after;
  }
  for (auto& [key, pieces] : continuation) {
    // A plain key* value is used instead of numbered pieces. If it does not decode, any plain
    // value stored under key stays.
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string dec;
      if (decode2231(it->second, dec)) params[key] = dec;
      continue;
    }
    std::string buf;
    bool valid = false;
    // Pieces are read in order from 0 until a number is missing: n*0=a, n*1=b, n*3=d gives "ab".
    // Plain pieces are appended as they are. Starred pieces are decoded, the first one with its
    // charset prefix and later ones by unescaping only. A piece that fails to decode is skipped.
    for (int n = 0;; n++) {
      std::string simple = key + "*" + std::to_string(n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        buf += it->second;
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      if (n == 0) {
        std::string dec;
        if (decode2231(it->second, dec)) buf += dec;
      } else {
        auto dec = PathUnescape(it->second);
        if (dec) buf += *dec;
      }
    }
    if (valid) params[key] = buf;
  }
  type = mt;
  return "";
}

std::string TypeByExtension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> table = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".gz", "application/gzip"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
      {".zip", "application/zip"},
  };
  if (auto it = table.find(ext); it != table.end()) return it->second;
  if (auto it = table.find(lower(ext)); it != table.end()) return it->second;
  return "";
}

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  // Leading whitespace is skipped only for the markup checks. The signatures below are compared
  // against the data as it came.
  std::string_view ws = data;
  while (!ws.empty() && (ws[0] == '\t' || ws[0] == '\n' || ws[0] == '\x0c' || ws[0] == '\r' || ws[0] == ' '))
    ws.remove_prefix(1);
  static const char* html[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV",
                               "<FONT", "<TABLE", "<A", "<STYLE", "<TITLE", "<B", "<BODY", "<BR", "<P", "<!--"};
  for (const char* sig : html) {
    size_t n = std::strlen(sig);
    // A tag counts only when a space or '>' follows it. So "<BR>" and "<p class" match, but "<Pre"
    // does not, and neither does a tag that ends the data.
    if (hasPrefixFold(ws, sig) && ws.size() > n && (ws[n] == ' ' || ws[n] == '>'))
      return "text/html; charset=utf-8";
  }
  if (ws.rfind("<?xml", 0) == 0) return "text/xml; charset=utf-8";
  struct Sig {
    std::string_view prefix;
    const char* type;
  };
  static const Sig sigs[] = {
      {"%PDF-", "application/pdf"},
      {"%!PS-Adobe-", "application/postscript"},
      {std::string_view("\xFE\xFF", 2), "text/plain; charset=utf-16be"},
      {std::string_view("\xFF\xFE", 2), "text/plain; charset=utf-16le"},
      {std::string_view("\xEF\xBB\xBF", 3), "text/plain; charset=utf-8"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {std::string_view("\x89PNG\x0D\x0A\x1A\x0A", 8), "image/png"},
      {std::string_view("\xFF\xD8\xFF", 3), "image/jpeg"},
      {"BM", "image/bmp"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
      {std::string_view("\x1F\x8B\x08", 3), "application/x-gzip"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      {std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
  };
  // The first matching prefix wins. substr stops at the end of the data, so data shorter than a
  // prefix simply does not match it.
  for (const Sig& s : sigs)
    if (data.substr(0, s.prefix.size()) == s.prefix) return s.type;
  if (data.size() >= 14 && data.substr(0, 4) == "RIFF" && data.substr(8, 6) == "WEBPVP") return "image/webp";
  // Any byte in these control ranges means binary. Tab, LF, FF, CR and 0x1B are allowed, so text
  // that uses them, and also empty data, end as plain text.
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace zarvek::net
