#include "base/json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>

#include "base/numfmt.h"
#include "base/utf8.h"

namespace zarvek::base::json {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------
// Writing

static void newlineIndent(Out& o) {
  o.s.push_back('\n');
  if (o.indent.size() == 1) o.s.append(size_t(o.depth), o.indent[0]);
  else
    for (int i = 0; i < o.depth; i++) o.s.append(o.indent);
}

void writeNull(Out& o) { o.s += "null"; }
void writeBool(Out& o, bool v) { o.s += v ? "true" : "false"; }
void writeInt(Out& o, int64_t v) { o.s += FormatInt(v); }

void writeFloat(Out& o, double v) {
  if (!std::isfinite(v)) throw UnsupportedValue("json: unsupported value: " + FormatGoFloat(v));
  o.s += FormatJSONFloat(v);
}

// Bytes that stand for themselves inside a JSON string (printable ASCII but " \\ < > &).
static constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; c++) t[size_t(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

static bool allPlain(std::string_view s) {
  for (char c : s)
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  return true;
}

// Makes room for n more bytes at the end of out and returns where they go. Large documents
// are written through this, in few calls.
static char* grow(std::string& out, size_t n) {
  size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

void AppendQuoted(std::string& out, std::string_view s) {
  if (allPlain(s)) {
    char* p = grow(out, s.size() + 2);
    *p++ = '"';
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    p[s.size()] = '"';
    return;
  }
  static const char* hex = "0123456789abcdef";
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (kPlain[b]) {
      i++;
      continue;
    }
    if (b < 0x80) {
      out.append(s, start, i - start);
      switch (b) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          out += "\\u00";
          out += hex[b >> 4];
          out += hex[b & 15];
      }
      start = ++i;
      continue;
    }
    auto d = DecodeRune(s, i);
    if (d.rune == kRuneError && d.size == 1) {
      out.append(s, start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s, start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.size;
      start = i;
      continue;
    }
    i += d.size;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

void writeString(Out& o, std::string_view v) { AppendQuoted(o.s, v); }
void writeRaw(Out& o, std::string_view encoded) { o.s += encoded; }

void openContainer(Out& o, char c) {
  o.s += c;
  o.depth++;
}

void closeContainer(Out& o, char c, bool empty) {
  o.depth--;
  if (!empty && !o.indent.empty()) newlineIndent(o);
  o.s += c;
}

void beginElement(Out& o, bool first) {
  if (!first) o.s += ',';
  if (!o.indent.empty()) newlineIndent(o);
}

void beginMember(Out& o, bool first, std::string_view key) {
  if (!allPlain(key)) {
    beginElement(o, first);
    AppendQuoted(o.s, key);
    if (o.indent.empty()) o.s.push_back(':');
    else o.s.append(": ", 2);
    return;
  }
  // The common case in one piece: [","]["\n" indentation]"key":[" "].
  bool indented = !o.indent.empty();
  size_t indentLen = indented ? 1 + size_t(o.depth) * o.indent.size() : 0;
  char* p = grow(o.s, (first ? 0 : 1) + indentLen + key.size() + 3 + (indented ? 1 : 0));
  if (!first) *p++ = ',';
  if (indented) {
    *p++ = '\n';
    for (int i = 0; i < o.depth; i++) {
      std::memcpy(p, o.indent.data(), o.indent.size());
      p += o.indent.size();
    }
  }
  *p++ = '"';
  if (!key.empty()) std::memcpy(p, key.data(), key.size());
  p += key.size();
  *p++ = '"';
  *p++ = ':';
  if (indented) *p = ' ';
}

// ---------------------------------------------------------------------------------------
// Reading

static const Json& J(Node n) { return *static_cast<const Json*>(n.p); }

Kind kindOf(Node n) {
  switch (J(n).type()) {
    case Json::value_t::boolean: return Kind::Bool;
    case Json::value_t::number_integer: return Kind::Int;
    case Json::value_t::number_unsigned: return Kind::Uint;
    case Json::value_t::number_float: return Kind::Float;
    case Json::value_t::string: return Kind::String;
    case Json::value_t::array: return Kind::Array;
    case Json::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

bool boolOf(Node n) { return J(n).get<bool>(); }
int64_t intOf(Node n) { return J(n).get<int64_t>(); }
uint64_t uintOf(Node n) { return J(n).get<uint64_t>(); }

double floatOf(Node n) {
  const Json& j = J(n);
  if (j.is_number_integer() && !j.is_number_unsigned()) return double(j.get<int64_t>());
  if (j.is_number_unsigned()) return double(j.get<uint64_t>());
  return j.get<double>();
}

std::string_view stringOf(Node n) { return J(n).get_ref<const Json::string_t&>(); }

size_t sizeOf(Node n) { return J(n).size(); }

Node elementAt(Node n, size_t i) {
  return Node{&J(n).get_ref<const Json::array_t&>()[i]};
}

// ordered_json keeps members in document order in a vector.
static const std::pair<const std::string, Json>& memberAt(Node n, size_t i) {
  const Json::object_t& obj = J(n).get_ref<const Json::object_t&>();
  return *(obj.begin() + long(i));
}

std::string_view keyAt(Node n, size_t i) { return memberAt(n, i).first; }
Node valueAt(Node n, size_t i) { return Node{&memberAt(n, i).second}; }

static void encodeInto(std::string& out, Node n) {
  switch (kindOf(n)) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += boolOf(n) ? "true" : "false"; break;
    case Kind::Int: out += FormatInt(intOf(n)); break;
    case Kind::Uint: out += std::to_string(uintOf(n)); break;
    case Kind::Float: {
      std::string f = FormatJSONFloat(floatOf(n));
      // Keep it a non-integer token, so that reading it again refuses it for integer fields.
      if (f.find_first_of(".e") == std::string::npos) f += ".0";
      out += f;
      break;
    }
    case Kind::String: AppendQuoted(out, stringOf(n)); break;
    case Kind::Array: {
      out += '[';
      for (size_t i = 0; i < sizeOf(n); i++) {
        if (i) out += ',';
        encodeInto(out, elementAt(n, i));
      }
      out += ']';
      break;
    }
    case Kind::Object: {
      out += '{';
      for (size_t i = 0; i < sizeOf(n); i++) {
        if (i) out += ',';
        AppendQuoted(out, keyAt(n, i));
        out += ':';
        encodeInto(out, valueAt(n, i));
      }
      out += '}';
      break;
    }
  }
}

std::string encodeNode(Node n) {
  std::string out;
  encodeInto(out, n);
  return out;
}

static std::string describe(Node n) {
  switch (kindOf(n)) {
    case Kind::Null: return "null";
    case Kind::Bool: return "Wahrheitswert";
    case Kind::Int:
    case Kind::Uint:
    case Kind::Float: return "Zahl " + encodeNode(n);
    case Kind::String: return "Text";
    case Kind::Array: return "Liste";
    case Kind::Object: return "Objekt";
  }
  return "?";
}

void typeError(In& in, Node n, const char* want) {
  if (!in.err.empty()) return;
  std::string field;
  for (auto k : in.path) {
    if (!field.empty()) field += '.';
    field += k;
  }
  if (!field.empty()) in.err = "Feld \"" + field + "\": ";
  in.err += std::string(want) + " erwartet, erhalten: " + describe(n);
}

// ---------------------------------------------------------------------------------------
// Parsing

Document::Document() : impl(new Json()) {}
Document::Document(Document&& o) noexcept : impl(o.impl) { o.impl = nullptr; }
Document& Document::operator=(Document&& o) noexcept {
  std::swap(impl, o.impl);
  return *this;
}
Document::~Document() { delete static_cast<Json*>(impl); }

Node Root(const Document& doc) { return Node{doc.impl}; }

// Deeper nesting than Go's decoder accepts is refused before parsing, so that nothing
// downstream recurses without bound.
static constexpr int kMaxDepth = 10000;

static bool tooDeep(std::string_view s) {
  int depth = 0;
  bool inStr = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (inStr) {
      if (c == '\\') i++;
      else if (c == '"') inStr = false;
    } else if (c == '"') {
      inStr = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxDepth) return true;
    } else if (c == ']' || c == '}') {
      depth--;
    }
  }
  return false;
}

bool Parse(std::string_view text, Document& doc, std::string& err) {
  if (tooDeep(text)) {
    err = "kein gültiges JSON (zu tief verschachtelt)";
    return false;
  }
  try {
    Json parsed = ValidUTF8(text) ? Json::parse(text) : Json::parse(ToValidUTF8(text));
    *static_cast<Json*>(doc.impl) = std::move(parsed);
    return true;
  } catch (const Json::parse_error& e) {
    if (TrimSpace(text).empty())
      err = "kein gültiges JSON (leere Eingabe)";
    else
      err = "kein gültiges JSON (Fehler an Byte " + std::to_string(e.byte) + ")";
    return false;
  } catch (const std::exception&) {
    err = "kein gültiges JSON";
    return false;
  }
}

}  // namespace zarvek::base::json
