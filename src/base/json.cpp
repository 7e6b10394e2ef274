/*
 * Writes JSON into an Out buffer in Go's escaping and number forms, reads parsed documents as a
 * flat Tree, and offers a one-pass Pull reader that gives up on anything it cannot handle. Writing
 * claims space through Out::room and put; the buffer is either a growing string or a raw block,
 * and when a sink is set, full buffers are handed to it instead of growing. Parse feeds nlohmann's
 * SAX parser into a Builder that appends nodes to a Tree, and moves that Tree into the Document
 * only on success. Node accessors index into that Tree, and encodeNode writes a node back
 * compactly. Type errors are recorded once in In::err with the dotted field path, and later errors
 * leave the first in place.
 */
#include "base/json.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <cstring>

#include "base/numfmt.h"
#include "base/utf8.h"

namespace zarvek::base::json {

using Json = nlohmann::ordered_json;

// ---------------------------------------------------------------------------------------
// Writing

void Out::makeRoom(size_t k) {
  // With a sink, whatever is buffered is handed off first and the buffer restarts at zero. After
  // one failed sink call no more calls are made, and the bytes are dropped. If the emptied buffer
  // already holds k bytes, no allocation is needed.
  if (sink && n > 0) {
    if (!sinkFailed && !sink(std::string_view(at, n))) sinkFailed = true;
    n = 0;
    if (cap - n >= k) return;
  }
  // Without a sink the buffer doubles, or grows to exactly n + k when that is larger; with a sink
  // it is sized to kFlushAt plus a sixteenth of it, and never below 256. For example, cap 300, n
  // 290 and k 20 give max(600, 310) = 600.
  size_t want = std::max(cap * 2, n + k);
  if (sink) want = std::max(n + k, kFlushAt + (kFlushAt >> 4));
  want = std::max<size_t>(want, 256);
  // A block is reallocated and its n bytes copied; a string is resized, which keeps its contents.
  // Either way `at` must be fetched again, because the old pointer no longer holds.
  if (block) {
    std::unique_ptr<char[]> bigger(new char[want]);
    std::memcpy(bigger.get(), at, n);
    block = std::move(bigger);
    at = block.get();
  } else {
    str.resize(want);
    at = str.data();
  }
  cap = want;
}

// Hands the last buffered bytes to the sink; the result reports whether every sink call so far
// succeeded. Without a sink the bytes stay for take or takeText.
bool Out::finish() {
  if (sink && n > 0) {
    if (!sinkFailed && !sink(std::string_view(at, n))) sinkFailed = true;
    n = 0;
  }
  return !sinkFailed;
}

// Grows only when size exceeds the capacity; makeRoom(size - n) then asks for enough that n plus
// the room reaches at least size.
void Out::reserve(size_t size) {
  if (size > cap) makeRoom(size - n);
}

// Moves the output into a fresh heap block of at least 256 bytes, copying what is written so far
// and dropping the string buffer, so that takeText can hand the block over without another copy.
void Out::reserveText(size_t size) {
  size = std::max<size_t>(size, 256);
  std::unique_ptr<char[]> b(new char[size]);
  if (n > 0) std::memcpy(b.get(), at, n);
  block = std::move(b);
  at = block.get();
  cap = size;
  str = std::string();
}

// In block mode the text is copied out and the block kept for reuse. In string mode the string is
// trimmed to n and moved out, leaving Out with no buffer.
std::string Out::take() {
  if (block) {
    std::string s(at, n);
    n = 0;
    return s;
  }
  str.resize(n);
  n = 0;
  at = nullptr;
  cap = 0;
  return std::move(str);
}

// Always yields a block: a string buffer is first copied into one of n bytes (at least 256), and
// ownership of the block passes to the Text.
Text Out::takeText() {
  if (!block) reserveText(n);
  Text t{std::move(block), n};
  n = 0;
  at = nullptr;
  cap = 0;
  return t;
}

// With a one-character indent, the newline and depth copies of that character are written with a
// single room call; longer indents are put one level at a time.
static void newlineIndent(Out& o) {
  if (o.indent.size() == 1) {
    char* p = o.room(1 + size_t(o.depth));
    *p = '\n';
    std::memset(p + 1, o.indent[0], size_t(o.depth));
    return;
  }
  o.put('\n');
  for (int i = 0; i < o.depth; i++) o.put(o.indent);
}

void writeNull(Out& o) { o.put("null"); }
void writeBool(Out& o, bool v) { o.put(v ? std::string_view("true") : std::string_view("false")); }
// Reserves 24 bytes, more than the 20 an int64 can take with its sign, writes with to_chars, and
// gives back the unused tail by lowering n.
void writeInt(Out& o, int64_t v) {
  char* p = o.room(24);
  o.n -= size_t(p + 24 - std::to_chars(p, p + 24, v).ptr);
}

void writeFloat(Out& o, double v) {
  // Infinities and NaN throw UnsupportedValue, whose message shows the value in Go's formatting.
  if (!std::isfinite(v)) throw UnsupportedValue("json: unsupported value: " + FormatGoFloat(v));
  // Whole numbers of moderate size are their integer text in Go's form too; -0 is not.
  if (v == std::trunc(v) && std::fabs(v) < 1e15 && !(v == 0 && std::signbit(v))) {
    // For example, 3.0 is written as 3 and -2.0 as -2; values of 1e15 and beyond, fractions and -0
    // go to FormatJSONFloat. The bound also keeps the int64 conversion in range.
    writeInt(o, int64_t(v));
    return;
  }
  o.put(FormatJSONFloat(v));
}

// Bytes that stand for themselves inside a JSON string (printable ASCII but " \\ < > &).
static constexpr auto kPlain = [] {
  std::array<bool, 256> t{};
  // Bytes below 0x20 and every byte from 0x80 up stay false, so control characters and every
  // multi-byte UTF-8 sequence take the checked path.
  for (int c = 0x20; c < 0x80; c++) t[size_t(c)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

// Also true for an empty s, which is then written as just two quotes.
static bool allPlain(std::string_view s) {
  for (char c : s)
    if (!kPlain[static_cast<unsigned char>(c)]) return false;
  return true;
}

// Makes room for n more bytes at the end of out and returns where they go. Large documents
// are written through this, in few calls.
static char* grow(std::string& out, size_t n) {
  // resize zero-fills the new bytes, and the caller overwrites all n of them.
  size_t at = out.size();
  out.resize(at + n);
  return out.data() + at;
}

// Wholly plain text is copied in one block. Otherwise the plain run since `start` is kept pending
// and appended only when a byte that needs changing is met, so each run is copied once.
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
    // U+2028 and U+2029 are escaped even though they are valid, because JavaScript treats them as
    // line ends.
    if (d.rune == 0x2028 || d.rune == 0x2029) {
      out.append(s, start, i - start);
      out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += d.size;
      start = i;
      continue;
    }
    // Any other valid multi-byte rune stays in the current plain run.
    i += d.size;
  }
  out.append(s, start, s.size() - start);
  out += '"';
}

void writeString(Out& o, std::string_view v) {
  // One pass that copies while it checks; a byte that needs an escape sends the string the
  // long way.
  char* p = o.room(v.size() + 2);
  // Claims room for the plain case up front: quote, text, quote. A text that is plain throughout
  // fits exactly.
  char* q = p;
  *q++ = '"';
  for (size_t i = 0; i < v.size();) {
    auto b = static_cast<unsigned char>(v[i]);
    if (kPlain[b]) {
      *q++ = char(b);
      i++;
      continue;
    }
    // Valid multi-byte runes other than U+2028 and U+2029 are copied byte for byte. Invalid bytes,
    // those two runes and any non-plain ASCII byte fall through to the long way.
    if (b >= 0x80) {
      auto d = DecodeRune(v, i);
      if (!(d.rune == kRuneError && d.size == 1) && d.rune != 0x2028 && d.rune != 0x2029) {
        std::memcpy(q, v.data() + i, d.size);
        q += d.size;
        i += d.size;
        continue;
      }
    }
    // The claimed room is given back by lowering n. AppendQuoted then builds the escaped form in a
    // per-thread scratch string, which keeps its capacity between calls.
    o.n -= v.size() + 2;
    thread_local std::string scratch;
    scratch.clear();
    AppendQuoted(scratch, v);
    o.put(scratch);
    return;
  }
  *q = '"';
}
void writeRaw(Out& o, std::string_view encoded) { o.put(encoded); }

void openContainer(Out& o, char c) {
  o.put(c);
  o.depth++;
}

// depth is lowered before the closing line, so the bracket lines up with its opener. An empty
// container closes on the same line, as {} or [].
void closeContainer(Out& o, char c, bool empty) {
  o.depth--;
  if (!empty && !o.indent.empty()) newlineIndent(o);
  o.put(c);
}

// Every element after the first is preceded by a comma; with an indent, each starts on a new line
// at the current depth.
void beginElement(Out& o, bool first) {
  if (!first) o.put(',');
  if (!o.indent.empty()) newlineIndent(o);
}

// Tries position `next` first, so members arriving in the order of keys match with one comparison
// each. Otherwise it searches linearly, and returns keys.size() when the key is absent.
size_t fieldIndex(const std::vector<std::string_view>& keys, std::string_view key, size_t next) {
  if (next < keys.size() && keys[next] == key) return next;
  for (size_t q = 0; q < keys.size(); q++)
    if (keys[q] == key) return q;
  return keys.size();
}

// Pre-encodes each key as a quoted string followed by a colon, so beginMemberHead can copy it
// whole.
std::vector<std::string> encodeHeads(const std::vector<std::string_view>& keys) {
  std::vector<std::string> heads;
  for (std::string_view k : keys) {
    std::string h;
    AppendQuoted(h, k);
    h += ':';
    heads.push_back(std::move(h));
  }
  return heads;
}

// The compact form and the one-character indent form claim all their room in one call. With any
// indent, a space follows the colon.
void beginMemberHead(Out& o, bool first, std::string_view head) {
  if (o.indent.empty()) {
    char* p = o.room((first ? 0 : 1) + head.size());
    if (!first) *p++ = ',';
    std::memcpy(p, head.data(), head.size());
    return;
  }
  if (o.indent.size() != 1) {
    beginElement(o, first);
    o.put(head);
    o.put(' ');
    return;
  }
  size_t d = size_t(o.depth);
  char* p = o.room((first ? 0 : 1) + 1 + d + head.size() + 1);
  if (!first) *p++ = ',';
  *p++ = '\n';
  std::memset(p, o.indent[0], d);
  p += d;
  std::memcpy(p, head.data(), head.size());
  p[head.size()] = ' ';
}

void beginMember(Out& o, bool first, std::string_view key) {
  // Keys that need escaping go through writeString; plain keys are copied straight in between
  // quotes.
  if (!allPlain(key)) {
    beginElement(o, first);
    writeString(o, key);
    if (o.indent.empty()) o.put(':');
    else o.put(": ");
    return;
  }
  // The common case in one piece: [","]["\n" indentation]"key":[" "].
  bool indented = !o.indent.empty();
  size_t indentLen = indented ? 1 + size_t(o.depth) * o.indent.size() : 0;
  // Room covers the comma, the newline and indents, the key, its two quotes and colon (the 3), and
  // one space when indented. For example, a second member "id" at depth 2 with a two-space indent
  // needs 1 + 5 + 2 + 3 + 1 = 12 bytes.
  char* p = o.room((first ? 0 : 1) + indentLen + key.size() + 3 + (indented ? 1 : 0));
  if (!first) *p++ = ',';
  if (indented) {
    *p++ = '\n';
    if (o.indent.size() == 1) {
      std::memset(p, o.indent[0], size_t(o.depth));
      p += o.depth;
    } else {
      for (int i = 0; i < o.depth; i++) {
        std::memcpy(p, o.indent.data(), o.indent.size());
        p += o.indent.size();
      }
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
  // In v, Bool keeps 0 or 1, Int and Uint keep the value, and Float keeps the double's bit
  // pattern. For arrays and objects, v is the index in kids where their children start.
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

// A Node carries the Tree as doc and its own position as idx; every accessor below reads through
// these two.
static const Tree& T(Node n) { return *static_cast<const Tree*>(n.doc); }
static const Tree::N& N_(Node n) { return T(n).nodes[n.idx]; }

Kind kindOf(Node n) { return N_(n).kind; }
bool boolOf(Node n) { return N_(n).v != 0; }
int64_t intOf(Node n) { return int64_t(N_(n).v); }
uint64_t uintOf(Node n) { return N_(n).v; }

// Integers convert to double and may round above 2^53: Uint 9007199254740993 reads as
// 9007199254740992. Floats are rebuilt from their stored bits.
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
// An array's element i is kids[v + i]. An object takes two entries per member, the key's text
// index and then the value node, so member i sits at v + 2i and v + 2i + 1.
Node elementAt(Node n, size_t i) { return Node{n.doc, T(n).kids[N_(n).v + i]}; }
std::string_view keyAt(Node n, size_t i) { return T(n).texts[T(n).kids[N_(n).v + 2 * i]]; }
Node valueAt(Node n, size_t i) { return Node{n.doc, T(n).kids[N_(n).v + 2 * i + 1]}; }

// Writes compactly without spaces, keeping document order and repeated keys; strings are
// re-escaped by AppendQuoted.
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

// Names the kind that was found, in the wording of the error messages; numbers also carry their
// encoded text.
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

// Only the first error is kept. The path elements are joined with dots into a field prefix, which
// is left out at the top level.
void typeErrorText(In& in, const char* want, const std::string& found) {
  if (!in.err.empty()) return;
  std::string field;
  for (auto k : in.path) {
    if (!field.empty()) field += '.';
    field += k;
  }
  if (!field.empty()) in.err = "Feld \"" + field + "\": ";
  in.err += std::string(want) + " erwartet, erhalten: " + found;
}

void typeError(In& in, Node n, const char* want) {
  if (!in.err.empty()) return;
  typeErrorText(in, want, describe(n));
}

// ---------------------------------------------------------------------------------------
// Reading in one pass

// Nesting the one-pass reader leaves to the tree reader, which refuses beyond kMaxDepth.
static constexpr int kPullMaxDepth = 400;

// Only the four JSON whitespace bytes are skipped.
static void skipSpace(Pull& r) {
  while (r.p != r.end && (*r.p == ' ' || *r.p == '\n' || *r.p == '\r' || *r.p == '\t')) r.p++;
}

// Classifies the next value by its first byte alone and consumes nothing but whitespace; the pull
// function that follows checks the rest. End of input counts as Bad.
Tok pullPeek(Pull& r) {
  skipSpace(r);
  if (r.p == r.end) return Tok::Bad;
  switch (*r.p) {
    case 'n': return Tok::Null;
    case 't': return Tok::True;
    case 'f': return Tok::False;
    case '"': return Tok::String;
    case '[': return Tok::Array;
    case '{': return Tok::Object;
    case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9':
      return Tok::Number;
    default: return Tok::Bad;
  }
}

// pullPeek has only seen the first byte, so input such as "nope", or "nul" at the end, makes the
// reader give up here.
void pullLiteral(Pull& r) {
  std::string_view rest(r.p, size_t(r.end - r.p));
  for (std::string_view lit : {"null", "true", "false"}) {
    if (rest.substr(0, lit.size()) == lit) {
      r.p += lit.size();
      return;
    }
  }
  r.gaveUp = true;
}

// Byte classes inside a string: 0 stands for itself, 1 the closing quote, 2 an escape, 3 a
// control character (not allowed), 4 the lead of a multi-byte sequence.
static constexpr auto kStrClass = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; c++) t[size_t(c)] = 3;
  t['"'] = 1;
  t['\\'] = 2;
  for (int c = 0x80; c < 0x100; c++) t[size_t(c)] = 4;
  return t;
}();

static int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly four hex digits of either case; on failure r.p does not move.
static bool hex4(Pull& r, uint32_t& v) {
  if (r.end - r.p < 4) return false;
  v = 0;
  for (int i = 0; i < 4; i++) {
    int h = hexVal(r.p[i]);
    if (h < 0) return false;
    v = v * 16 + uint32_t(h);
  }
  r.p += 4;
  return true;
}

// Scans plain bytes from r.p up to the next quote, escape or fault; false on a fault.
static bool scanPlain(Pull& r) {
  while (r.p != r.end) {
    uint8_t cls = kStrClass[static_cast<unsigned char>(*r.p)];
    if (cls == 0) {
      r.p++;
      continue;
    }
    // A quote or backslash ends the run with true, and a control byte with false. Lead bytes are
    // decoded, and an invalid sequence is a fault. Reaching the end without a closing quote also
    // gives false.
    if (cls != 4) return cls != 3;
    auto d = DecodeRune(std::string_view(r.p, size_t(r.end - r.p)), 0);
    if (d.rune == kRuneError && d.size == 1) return false;
    r.p += d.size;
  }
  return false;
}

// Without escapes, the result is a view into the input. With escapes, the decoded text is built in
// r.scratch, so the view holds only until the next string is pulled. A fault returns empty with
// gaveUp set.
std::string_view pullString(Pull& r) {
  r.p++;  // the opening quote
  const char* start = r.p;
  if (!scanPlain(r) || r.p == r.end) {
    r.gaveUp = true;
    return {};
  }
  if (*r.p == '"') return std::string_view(start, size_t(r.p++ - start));
  std::string& out = r.scratch;
  out.assign(start, r.p);
  for (;;) {
    if (*r.p == '"') {
      r.p++;
      return out;
    }
    // An escape.
    if (r.end - r.p < 2) break;
    char e = r.p[1];
    r.p += 2;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        uint32_t cp;
        if (!hex4(r, cp)) goto fault;
        if (cp >= 0xDC00 && cp <= 0xDFFF) goto fault;  // a low surrogate alone
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          uint32_t lo;
          if (r.end - r.p < 2 || r.p[0] != '\\' || r.p[1] != 'u') goto fault;
          r.p += 2;
          if (!hex4(r, lo) || lo < 0xDC00 || lo > 0xDFFF) goto fault;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        AppendRune(out, char32_t(cp));
        break;
      }
      default: goto fault;
    }
    // After each escape the next plain run is appended; the loop ends at the closing quote or on a
    // fault.
    const char* run = r.p;
    if (!scanPlain(r) || r.p == r.end) goto fault;
    out.append(run, r.p);
  }
fault:
  r.gaveUp = true;
  return {};
}

// Follows the JSON number grammar: an optional minus, then a single 0 or digits, then an optional
// fraction and exponent. Whole numbers become Int when negative and Uint otherwise. Those that
// overflow, and all with a fraction or exponent, become Float; for example, 18446744073709551616
// exceeds uint64 and is read as a double.
PullNumber pullNumber(Pull& r) {
  PullNumber n;
  const char* start = r.p;
  auto digit = [&] { return r.p != r.end && *r.p >= '0' && *r.p <= '9'; };
  bool neg = *r.p == '-';
  if (neg) r.p++;
  if (!digit()) {
    r.gaveUp = true;
    return n;
  }
  if (*r.p == '0') {
    r.p++;
  } else {
    while (digit()) r.p++;
  }
  bool whole = true;
  if (r.p != r.end && *r.p == '.') {
    r.p++;
    if (!digit()) {
      r.gaveUp = true;
      return n;
    }
    while (digit()) r.p++;
    whole = false;
  }
  if (r.p != r.end && (*r.p == 'e' || *r.p == 'E')) {
    r.p++;
    if (r.p != r.end && (*r.p == '+' || *r.p == '-')) r.p++;
    if (!digit()) {
      r.gaveUp = true;
      return n;
    }
    while (digit()) r.p++;
    whole = false;
  }
  n.literal = std::string_view(start, size_t(r.p - start));
  if (whole) {
    if (neg) {
      auto res = std::from_chars(start, r.p, n.i);
      if (res.ec == std::errc() && res.ptr == r.p) {
        n.kind = Kind::Int;
        return n;
      }
    } else {
      auto res = std::from_chars(start, r.p, n.u);
      if (res.ec == std::errc() && res.ptr == r.p) {
        n.kind = Kind::Uint;
        return n;
      }
    }
  }
  n.kind = Kind::Float;
  auto res = std::from_chars(start, r.p, n.d);
  if (res.ec != std::errc() || res.ptr != r.p) r.gaveUp = true;  // beyond a double: the tree decides
  return n;
}

// Consumes the bracket and counts the level; beyond kPullMaxDepth the reader gives up instead of
// recursing further.
bool pullOpen(Pull& r, char c) {
  if (r.p == r.end || *r.p != c || ++r.depth > kPullMaxDepth) {
    r.gaveUp = true;
    return false;
  }
  r.p++;
  return true;
}

// Returns false at the closing bracket, lowering depth, or on a fault; `first` tracks whether a
// comma is due. For objects, the key is read and the colon consumed. A trailing comma, as in [1,],
// leaves the next read to meet a Bad token.
bool pullNext(Pull& r, char close, bool& first, std::string_view* key) {
  skipSpace(r);
  if (r.p == r.end) {
    r.gaveUp = true;
    return false;
  }
  if (*r.p == close && first) {
    r.p++;
    r.depth--;
    return false;
  }
  if (!first) {
    if (*r.p == close) {
      r.p++;
      r.depth--;
      return false;
    }
    if (*r.p != ',') {
      r.gaveUp = true;
      return false;
    }
    r.p++;
  }
  first = false;
  if (key) {
    skipSpace(r);
    if (r.p == r.end || *r.p != '"') {
      r.gaveUp = true;
      return false;
    }
    *key = pullString(r);
    skipSpace(r);
    if (r.gaveUp || r.p == r.end || *r.p != ':') {
      r.gaveUp = true;
      return false;
    }
    r.p++;
  }
  return true;
}

// Re-encodes one value compactly and counts it against maxValues. Anything written before a
// give-up stays in out, so callers must check gaveUp.
void pullEncode(Pull& r, std::string& out) {
  if (++r.values > r.maxValues) r.gaveUp = true;
  if (r.gaveUp) return;
  Tok t = pullPeek(r);
  switch (t) {
    case Tok::Bad: r.gaveUp = true; return;
    case Tok::Null: case Tok::True: case Tok::False: {
      const char* at = r.p;
      pullLiteral(r);
      out.append(at, r.p);
      return;
    }
    case Tok::Number: {
      PullNumber n = pullNumber(r);
      char buf[24];
      if (n.kind == Kind::Int) out.append(buf, std::to_chars(buf, buf + sizeof buf, n.i).ptr);
      else if (n.kind == Kind::Uint) out.append(buf, std::to_chars(buf, buf + sizeof buf, n.u).ptr);
      else out += n.literal;  // as written: 1.0 stays non-integer
      return;
    }
    case Tok::String: {
      std::string_view s = pullString(r);
      if (!r.gaveUp) AppendQuoted(out, s);
      return;
    }
    case Tok::Array: case Tok::Object: {
      bool obj = t == Tok::Object;
      if (!pullOpen(r, obj ? '{' : '[')) return;
      out += obj ? '{' : '[';
      bool first = true;
      std::string_view key;
      while (!r.gaveUp && pullNext(r, obj ? '}' : ']', first, obj ? &key : nullptr)) {
        // A comma is due unless this container's opening bracket was the last byte written; a
        // finished nested value never ends in an opening bracket.
        if (out.back() != '{' && out.back() != '[') out += ',';
        if (obj) {
          AppendQuoted(out, key);
          out += ':';
        }
        pullEncode(r, out);
      }
      out += obj ? '}' : ']';
      return;
    }
  }
}

// Consumes one value with the same counting and checks as pullEncode, but keeps nothing.
void pullSkip(Pull& r) {
  if (++r.values > r.maxValues) r.gaveUp = true;
  if (r.gaveUp) return;
  Tok t = pullPeek(r);
  switch (t) {
    case Tok::Bad: r.gaveUp = true; return;
    case Tok::Null: case Tok::True: case Tok::False: pullLiteral(r); return;
    case Tok::Number: pullNumber(r); return;
    case Tok::String: pullString(r); return;
    case Tok::Array: case Tok::Object: {
      bool obj = t == Tok::Object;
      if (!pullOpen(r, obj ? '{' : '[')) return;
      bool first = true;
      std::string_view key;
      while (!r.gaveUp && pullNext(r, obj ? '}' : ']', first, obj ? &key : nullptr)) pullSkip(r);
      return;
    }
  }
}

// Consumes the unwanted value so reading can go on, and records the error only if that value was
// itself well formed. A number is re-encoded for the message, matching describe.
void pullTypeError(Pull& r, Tok t, const char* want) {
  std::string found;
  switch (t) {
    case Tok::Number: {
      std::string enc;
      pullEncode(r, enc);
      found = "Zahl " + enc;
      break;
    }
    case Tok::String: found = "Text"; pullSkip(r); break;
    case Tok::Array: found = "Liste"; pullSkip(r); break;
    case Tok::Object: found = "Objekt"; pullSkip(r); break;
    case Tok::True: case Tok::False: found = "Wahrheitswert"; pullSkip(r); break;
    default: found = "null"; pullSkip(r); break;
  }
  if (!r.gaveUp) typeErrorText(r.in, want, found);
}

// ---------------------------------------------------------------------------------------
// Parsing

Document::Document() : impl(new Tree()) {}
// A moved-from Document holds no tree. Move assignment swaps, so the old tree is freed by the
// other object's destructor.
Document::Document(Document&& o) noexcept : impl(o.impl) { o.impl = nullptr; }
Document& Document::operator=(Document&& o) noexcept {
  std::swap(impl, o.impl);
  return *this;
}
Document::~Document() { delete static_cast<Tree*>(impl); }

// The root is node 0, the first value the Builder adds.
Node Root(const Document& doc) { return Node{doc.impl, 0}; }

// Reading nested records and Raw values recurses once per level, and a request thread's stack
// must hold that even in a sanitizer build: deeper documents are refused. Nothing the program
// reads nests anywhere near this deep.
static constexpr size_t kMaxDepth = 512;

namespace {

// Each SAX event appends a node in document order. Children gather in pending until their
// container closes and then move into kids as one contiguous range, even though nested containers
// close first. Returning false from any event stops the parse.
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
    // The limit counts every node, containers included; keys are not counted.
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
  // The container's node is added before it is pushed, so add records it among its parent's
  // children rather than its own.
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
  // For {"a":1,"b":[2]}, the object's pending holds key a, node 1, key b and node 2, so k is 4 and
  // count is 2. The array's child, node 3, went into kids first when the array closed, so the
  // object's range starts at 1.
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
  // Floats keep their literal text as well as their bits, which is how encodeNode writes them as
  // they were given.
  bool number_float(number_float_t v, const string_t& literal) override {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return !full() && add(Tree::N{Kind::Float, 0, text(literal), bits});
  }
  // Strings and floats check the limit before storing their text, so no text is kept for a value
  // that would be refused.
  bool string(string_t& v) override { return !full() && add(Tree::N{Kind::String, 0, text(std::move(v))}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(Kind::Object); }
  bool full() {
    tooMany = tooMany || t.nodes.size() >= maxValues;
    return tooMany;
  }
  // Keys go into pending as text indexes, interleaved with the value nodes.
  bool key(string_t& k) override {
    pending.push_back(text(std::move(k)));
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Kind::Array); }
  bool end_array() override { return close(); }
  // Only the byte position is kept for the message; the parser's own text is not used.
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception&) override {
    errorAt = pos;
    return false;
  }
};

}  // namespace

// Parses into a fresh Tree and replaces the document's tree only on success, so a failed parse
// leaves doc as it was. Input that is not valid UTF-8 is parsed as converted by ToValidUTF8, and
// an error offset then counts bytes of the converted text.
bool Parse(std::string_view text, Document& doc, std::string& err, size_t maxValues) {
  Tree fresh;
  Builder b(fresh, maxValues);
  bool ok;
  try {
    ok = ValidUTF8(text) ? Json::sax_parse(text, &b) : Json::sax_parse(ToValidUTF8(text), &b);
  } catch (const std::exception&) {
    ok = false;
  }
  // The reasons are checked in order: depth, value count, empty or blank input, and finally the
  // parser's position.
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
