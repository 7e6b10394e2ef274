#include "base/json.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstring>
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

// A parsed document as one flat tree: nodes in an array, members and elements as index ranges
// into a second array, texts in a third. Members stay in document order and repeated keys stay
// repeated, so reading sees every member in the order Go's decoder does (a later repetition
// overwrites an earlier one).
struct Tree {
  struct N {
    Kind kind;
    uint32_t count = 0;  // members or elements
    uint32_t text = 0;   // string value, or the literal of a non-integer number
    uint64_t v = 0;      // bool, integer bits, double bits, or the start in kids
  };
  std::vector<N> nodes;
  std::vector<uint32_t> kids;  // arrays: node indexes; objects: pairs of key text and node index
  std::vector<std::string> texts;
};

static const Tree& T(Node n) { return *static_cast<const Tree*>(n.doc); }
static const Tree::N& N_(Node n) { return T(n).nodes[n.idx]; }

Kind kindOf(Node n) { return N_(n).kind; }
bool boolOf(Node n) { return N_(n).v != 0; }
int64_t intOf(Node n) { return int64_t(N_(n).v); }
uint64_t uintOf(Node n) { return N_(n).v; }

double floatOf(Node n) {
  const Tree::N& x = N_(n);
  if (x.kind == Kind::Int) return double(int64_t(x.v));
  if (x.kind == Kind::Uint) return double(x.v);
  double d;
  std::memcpy(&d, &x.v, sizeof d);
  return d;
}

std::string_view stringOf(Node n) { return T(n).texts[N_(n).text]; }
size_t sizeOf(Node n) { return N_(n).count; }
Node elementAt(Node n, size_t i) { return Node{n.doc, T(n).kids[N_(n).v + i]}; }
std::string_view keyAt(Node n, size_t i) { return T(n).texts[T(n).kids[N_(n).v + 2 * i]]; }
Node valueAt(Node n, size_t i) { return Node{n.doc, T(n).kids[N_(n).v + 2 * i + 1]}; }

static void encodeInto(std::string& out, Node n) {
  switch (kindOf(n)) {
    case Kind::Null: out += "null"; break;
    case Kind::Bool: out += boolOf(n) ? "true" : "false"; break;
    case Kind::Int: out += FormatInt(intOf(n)); break;
    case Kind::Uint: out += std::to_string(uintOf(n)); break;
    case Kind::Float: out += T(n).texts[N_(n).text]; break;  // as written: 1.0 stays non-integer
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

Document::Document() : impl(new Tree()) {}
Document::Document(Document&& o) noexcept : impl(o.impl) { o.impl = nullptr; }
Document& Document::operator=(Document&& o) noexcept {
  std::swap(impl, o.impl);
  return *this;
}
Document::~Document() { delete static_cast<Tree*>(impl); }

Node Root(const Document& doc) { return Node{doc.impl, 0}; }

// Reading nested records and Raw values recurses once per level, and a request thread's stack
// must hold that even in a sanitizer build: deeper documents are refused. Nothing the program
// reads nests anywhere near this deep.
static constexpr size_t kMaxDepth = 512;

namespace {

struct Builder : nlohmann::json_sax<Json> {
  Tree& t;
  // Open containers: their node and where their children start in `pending`.
  struct Open {
    uint32_t node;
    size_t start;
  };
  std::vector<Open> stack;
  std::vector<uint32_t> pending;
  size_t maxValues;
  bool tooDeep = false;
  bool tooMany = false;
  size_t errorAt = 0;

  Builder(Tree& tree, size_t max) : t(tree), maxValues(max) {}

  // Adds a value; false, ending the parse, once the document holds more values than allowed.
  bool add(Tree::N n) {
    if (t.nodes.size() >= maxValues) {
      tooMany = true;
      return false;
    }
    auto idx = uint32_t(t.nodes.size());
    t.nodes.push_back(n);
    if (!stack.empty()) pending.push_back(idx);
    return true;
  }
  uint32_t text(std::string s) {
    t.texts.push_back(std::move(s));
    return uint32_t(t.texts.size() - 1);
  }
  bool open(Kind k) {
    if (stack.size() >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    auto idx = uint32_t(t.nodes.size());
    if (!add(Tree::N{k})) return false;
    stack.push_back(Open{idx, pending.size()});
    return true;
  }
  bool close() {
    Open o = stack.back();
    stack.pop_back();
    Tree::N& n = t.nodes[o.node];
    size_t k = pending.size() - o.start;
    n.v = t.kids.size();
    n.count = uint32_t(n.kind == Kind::Object ? k / 2 : k);
    t.kids.insert(t.kids.end(), pending.begin() + long(o.start), pending.end());
    pending.resize(o.start);
    return true;
  }

  bool null() override { return add(Tree::N{Kind::Null}); }
  bool boolean(bool b) override { return add(Tree::N{Kind::Bool, 0, 0, b ? 1u : 0u}); }
  bool number_integer(number_integer_t v) override { return add(Tree::N{Kind::Int, 0, 0, uint64_t(v)}); }
  bool number_unsigned(number_unsigned_t v) override { return add(Tree::N{Kind::Uint, 0, 0, v}); }
  bool number_float(number_float_t v, const string_t& literal) override {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return !full() && add(Tree::N{Kind::Float, 0, text(literal), bits});
  }
  bool string(string_t& v) override { return !full() && add(Tree::N{Kind::String, 0, text(std::move(v))}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool full() {
    tooMany = tooMany || t.nodes.size() >= maxValues;
    return tooMany;
  }
  bool key(string_t& k) override {
    pending.push_back(text(std::move(k)));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception&) override {
    errorAt = pos;
    return false;
  }
};

}  // namespace

bool Parse(std::string_view text, Document& doc, std::string& err, size_t maxValues) {
  Tree fresh;
  Builder b(fresh, maxValues);
  bool ok;
  try {
    ok = ValidUTF8(text) ? Json::sax_parse(text, &b) : Json::sax_parse(ToValidUTF8(text), &b);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || fresh.nodes.empty()) {
    if (b.tooDeep)
      err = "kein gültiges JSON (zu tief verschachtelt)";
    else if (b.tooMany)
      err = "kein gültiges JSON (mehr als " + std::to_string(maxValues) + " Werte)";
    else if (TrimSpace(text).empty())
      err = "kein gültiges JSON (leere Eingabe)";
    else
      err = "kein gültiges JSON (Fehler an Byte " + std::to_string(b.errorAt) + ")";
    return false;
  }
  *static_cast<Tree*>(doc.impl) = std::move(fresh);
  return true;
}

}  // namespace zarvek::base::json
