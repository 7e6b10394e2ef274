// JSON as Go's encoding/json writes and reads it, for every document the program emits or
// stores. A record describes its fields once, for both directions:
//
//   template <class V> void fields(V& v, Pt& p) { v("x", p.X); v("y", p.Y); }
//
// found by argument-dependent lookup. Records are written in declared field order, maps with
// keys in ascending byte order. Supported values: bool, signed integers, double, std::string,
// std::vector, std::map<std::string, T>, std::optional (absent = null), json::Raw and records.
#pragma once
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zarvek::base::json {

// Field options. omitempty leaves a field out when it holds its empty value: false, 0, "",
// an empty list or map, an absent optional.
enum Opt { none = 0, omitempty = 1 };

// Already encoded JSON text, written as it stands and read as the compact encoding of
// whatever value stands in its place (numbers with a fraction or exponent stay non-integer).
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

// Thrown by Marshal for a value JSON cannot hold (NaN or an infinity).
struct UnsupportedValue : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------------------
// Writing.

// A text in memory of its own that was never filled beforehand: a large text is written into
// it once and handed on as it is.
struct Text {
  std::unique_ptr<char[]> data;
  size_t size = 0;
  std::string_view view() const { return {data.get(), size}; }
  operator std::string_view() const { return view(); }
};

// The text being written: its first n bytes at `at`, the rest of the buffer is room. With a
// sink the text goes out in pieces of about kFlushAt bytes as it is made (finish hands over
// the rest), so that a large document never stands whole in memory.
struct Out {
  static constexpr size_t kFlushAt = size_t(1) << 20;
  size_t n = 0;
  std::string indent;  // empty: compact
  int depth = 0;
  // Takes a piece of text; returns false when it cannot (the rest is then dropped).
  std::function<bool(std::string_view)> sink;
  bool sinkFailed = false;

  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;

  // Room for k more bytes at the end of the text; returns where they go.
  char* room(size_t k) {
    if (cap - n < k) makeRoom(k);
    char* p = at + n;
    n += k;
    return p;
  }
  void put(char c) { *room(1) = c; }
  void put(std::string_view t) {
    if (!t.empty()) std::memcpy(room(t.size()), t.data(), t.size());
  }
  void makeRoom(size_t k);
  // Hands what is left to the sink; false when the sink failed at any point.
  bool finish();
  // Room for size bytes of text before the buffer has to grow (before writing).
  void reserve(size_t size);
  // Writes into memory that is not filled beforehand, with room for size bytes to begin with
  // (before writing; without a sink): for a text taken with takeText.
  void reserveText(size_t size);
  // The whole text (without a sink).
  std::string take();
  // The whole text written after reserveText, handed over without a copy.
  Text takeText();

 private:
  std::string str;                  // the buffer, unless the text has memory of its own
  std::unique_ptr<char[]> block;    // the buffer after reserveText
  char* at = nullptr;
  size_t cap = 0;
};

void writeNull(Out& o);
void writeBool(Out& o, bool v);
void writeInt(Out& o, int64_t v);
void writeFloat(Out& o, double v);  // throws UnsupportedValue for NaN and infinities
void writeString(Out& o, std::string_view v);
void writeRaw(Out& o, std::string_view encoded);
void openContainer(Out& o, char c);         // '{' or '['
void closeContainer(Out& o, char c, bool empty);  // '}' or ']'
void beginElement(Out& o, bool first);      // separator and indentation before an element
void beginMember(Out& o, bool first, std::string_view key);  // ... and "key":

// Appends JSON text of s as a string to out (escapes as Go with HTML escaping on).
void AppendQuoted(std::string& out, std::string_view s);

template <class T> void write(Out& o, const T& v);

struct FieldProbe {
  template <class T> void operator()(std::string_view, T&, Opt = none) {}
};

template <class T>
concept Record = !std::is_arithmetic_v<T> && requires(FieldProbe& p, T& t) { fields(p, t); };

template <class T> bool isEmpty(const T& v) {
  if constexpr (std::is_same_v<T, bool>) return !v;
  else if constexpr (std::is_arithmetic_v<T>) return v == 0;
  else if constexpr (std::is_same_v<T, std::string>) return v.empty();
  else if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

// The keys of a record's fields in declared order, collected once per record type.
struct KeyCollector {
  std::vector<std::string_view> keys;
  template <class T> void operator()(std::string_view k, T&, Opt = none) { keys.push_back(k); }
};
template <class T> const std::vector<std::string_view>& fieldKeys() {
  static const std::vector<std::string_view> keys = [] {
    T t{};
    KeyCollector c;
    fields(c, t);
    return c.keys;
  }();
  return keys;
}

// The position of key among keys, looked for first at next (members mostly come in declared
// order); keys.size() when it is not there.
size_t fieldIndex(const std::vector<std::string_view>& keys, std::string_view key, size_t next);

// The encoded head of each key, "\"key\":".
std::vector<std::string> encodeHeads(const std::vector<std::string_view>& keys);

// The encoded member heads of a record type, made once per type.
template <class T> const std::vector<std::string>& memberHeads() {
  static const std::vector<std::string> heads = encodeHeads(fieldKeys<T>());
  return heads;
}

// Separator, indentation and an encoded member head.
void beginMemberHead(Out& o, bool first, std::string_view head);

template <class R> struct FieldWriter {
  Out& o;
  const std::vector<std::string>& heads = memberHeads<R>();
  bool first = true;
  size_t j = 0;
  template <class T> void operator()(std::string_view, T& v, Opt opt = none) {
    const std::string& head = heads[j++];
    if ((opt & omitempty) && isEmpty(v)) return;
    beginMemberHead(o, first, head);
    first = false;
    write(o, v);
  }
};

template <class T> void write(Out& o, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    writeBool(o, v);
  } else if constexpr (std::is_integral_v<T>) {
    writeInt(o, int64_t(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    writeFloat(o, double(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    writeString(o, std::string_view(v));
  } else if constexpr (std::is_same_v<T, Raw>) {
    writeRaw(o, v.text);
  } else if constexpr (requires { v.has_value(); *v; }) {
    if (v) write(o, *v);
    else writeNull(o);
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    openContainer(o, '{');
    bool first = true;
    for (const auto& [k, e] : v) {
      beginMember(o, first, k);
      first = false;
      write(o, e);
    }
    closeContainer(o, '}', v.empty());
  } else if constexpr (requires { v.begin(); v.size(); }) {
    openContainer(o, '[');
    bool first = true;
    for (const auto& e : v) {
      beginElement(o, first);
      first = false;
      write(o, e);
    }
    closeContainer(o, ']', v.size() == 0);
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    openContainer(o, '{');
    FieldWriter<T> w{o};
    fields(w, const_cast<T&>(v));  // the writer only reads
    closeContainer(o, '}', w.first);
  }
}

// Compact JSON of v. Throws UnsupportedValue for NaN or infinite numbers.
template <class T> std::string Marshal(const T& v) {
  Out o;
  write(o, v);
  return o.take();
}

// Indented JSON of v, as Go's MarshalIndent(v, "", indent). Throws UnsupportedValue.
template <class T> std::string MarshalIndent(const T& v, std::string_view indent) {
  Out o;
  o.indent = std::string(indent);
  write(o, v);
  return o.take();
}

// Writes v as MarshalIndent does (compact for an empty indent), handing the text to sink in
// pieces as it is made. Returns false when the sink refused a piece. Throws UnsupportedValue.
template <class T>
bool MarshalTo(const T& v, std::string_view indent, std::function<bool(std::string_view)> sink) {
  Out o;
  o.indent = std::string(indent);
  o.sink = std::move(sink);
  write(o, v);
  return o.finish();
}

// ---------------------------------------------------------------------------------------
// Reading. A parsed document is walked through opaque nodes so that the parser's header
// stays out of every record's header.

enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };

struct Node {
  const void* doc = nullptr;
  uint32_t idx = 0;
};

Kind kindOf(Node n);
bool boolOf(Node n);
int64_t intOf(Node n);    // Kind::Int
uint64_t uintOf(Node n);  // Kind::Uint
double floatOf(Node n);   // any number kind
std::string_view stringOf(Node n);
size_t sizeOf(Node n);  // elements of an array or members of an object
Node elementAt(Node n, size_t i);
std::string_view keyAt(Node n, size_t i);
Node valueAt(Node n, size_t i);
std::string encodeNode(Node n);  // compact JSON of a node; non-integer numbers as written

// Reading state: the first error wins, reading goes on after it.
struct In {
  std::string err;
  std::vector<std::string_view> path;  // keys from the top, for the error text
};

// Records a type error for the current field ("Feld "a.b": ganze Zahl erwartet, ...").
void typeError(In& in, Node n, const char* want);

template <class T> void read(In& in, Node n, T& v);
template <class T> void readValue(In& in, Node n, Kind k, T& v);
template <class T> void readRecord(In& in, Node n, T& v);

struct FieldReader {
  In& in;
  std::string_view key;
  Node value;
  bool done = false;
  template <class T> void operator()(std::string_view k, T& v, Opt = none) {
    if (done || k != key) return;
    done = true;
    in.path.push_back(k);
    read(in, value, v);
    in.path.pop_back();
  }
};


// Reads the members of an object whose member order follows the declared field order (what
// the program itself writes) in one pass over the fields: match[j] is the member of field j.
struct PlannedReader {
  In& in;
  Node obj;
  const int32_t* match;
  size_t j = 0;
  template <class T> void operator()(std::string_view k, T& v, Opt = none) {
    int32_t m = match[j++];
    if (m < 0) return;
    in.path.push_back(k);
    read(in, valueAt(obj, size_t(m)), v);
    in.path.pop_back();
  }
};

// Members in document order, as Go reads them: each member finds its field by key.
template <class T> void readRecord(In& in, Node n, T& v) {
  const auto& keys = fieldKeys<T>();
  size_t cnt = sizeOf(n);
  constexpr size_t kMaxPlanned = 64;
  if (keys.size() <= kMaxPlanned) {
    int32_t match[kMaxPlanned];
    for (size_t j = 0; j < keys.size(); j++) match[j] = -1;
    bool ordered = true;
    size_t next = 0;  // the field expected next
    for (size_t i = 0; i < cnt && ordered; i++) {
      std::string_view key = keyAt(n, i);
      size_t j = fieldIndex(keys, key, next);
      if (j == keys.size()) continue;  // unknown keys are skipped
      // A repeated key or one out of declared order: document order decides, read member by member.
      if (j < next || match[j] >= 0) ordered = false;
      match[j] = int32_t(i);
      next = j + 1;
    }
    if (ordered) {
      PlannedReader r{in, n, match};
      fields(r, v);
      return;
    }
  }
  for (size_t i = 0; i < cnt; i++) {
    FieldReader r{in, keyAt(n, i), valueAt(n, i)};
    fields(r, v);
  }
}

template <class T> void readValue(In& in, Node n, Kind k, T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    if (k == Kind::Bool) v = boolOf(n);
    else typeError(in, n, "Wahrheitswert");
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_signed_v<T>, "integers are signed");
    if (k == Kind::Int && intOf(n) >= int64_t(std::numeric_limits<T>::min()) &&
        intOf(n) <= int64_t(std::numeric_limits<T>::max()))
      v = T(intOf(n));
    else if (k == Kind::Uint && uintOf(n) <= uint64_t(std::numeric_limits<T>::max()))
      v = T(uintOf(n));
    else
      typeError(in, n, "ganze Zahl");
  } else if constexpr (std::is_floating_point_v<T>) {
    if (k == Kind::Int || k == Kind::Uint || k == Kind::Float) v = T(floatOf(n));
    else typeError(in, n, "Zahl");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (k == Kind::String) v = std::string(stringOf(n));
    else typeError(in, n, "Text");
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    if (k != Kind::Object) {
      typeError(in, n, "Objekt");
      return;
    }
    size_t cnt = sizeOf(n);
    for (size_t i = 0; i < cnt; i++) {
      typename T::mapped_type e{};
      std::string_view key = keyAt(n, i);
      in.path.push_back(key);
      read(in, valueAt(n, i), e);
      in.path.pop_back();
      v[std::string(key)] = std::move(e);
    }
  } else if constexpr (requires { v.resize(0); v[0]; }) {
    if (k != Kind::Array) {
      typeError(in, n, "Liste");
      return;
    }
    // As Go: elements are read into the existing ones, new ones start at zero.
    size_t cnt = sizeOf(n);
    v.resize(cnt);
    for (size_t i = 0; i < cnt; i++) read(in, elementAt(n, i), v[i]);
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    if (k != Kind::Object) {
      typeError(in, n, "Objekt");
      return;
    }
    readRecord(in, n, v);
  }
}

template <class T> void read(In& in, Node n, T& v) {
  Kind k = kindOf(n);
  if constexpr (std::is_same_v<T, Raw>) {
    v.text = encodeNode(n);  // Raw takes null as the text "null", as Go's RawMessage does
  } else if constexpr (requires { v.has_value(); *v; v.reset(); }) {
    if (k == Kind::Null) {
      v.reset();
      return;
    }
    if (!v) v.emplace();
    read(in, n, *v);
  } else if (k == Kind::Null) {
    // Go leaves scalars and records as they are, and empties lists and maps.
    if constexpr (!std::is_same_v<T, std::string> && requires { v.clear(); }) v.clear();
  } else {
    readValue(in, n, k, v);
  }
}

// A parsed document; moves, does not copy.
struct Document {
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  ~Document();
  void* impl;
};

// Parses text (invalid UTF-8 bytes read as U+FFFD, as Go reads them). On a syntax error, or
// when the document holds more than maxValues values (each scalar, list and object counts
// one), returns false and sets err to a German description; the cap bounds the memory that
// outside input can take, several times its size otherwise.
bool Parse(std::string_view text, Document& doc, std::string& err,
           size_t maxValues = std::numeric_limits<size_t>::max());
Node Root(const Document& doc);

// ---------------------------------------------------------------------------------------
// Reading in one pass. The text is read straight into the records, with no tree in between.
// This reader accepts only what the tree reader reads the same way: at anything else (a
// syntax error, a byte order mark, invalid UTF-8, an unpaired surrogate escape, a number
// beyond a double, nesting near the depth limit) it gives up, and Unmarshal reads the text
// again through the tree, which decides and words the outcome.

struct Pull {
  const char* p = nullptr;
  const char* end = nullptr;
  bool gaveUp = false;
  int depth = 0;
  size_t values = 0;  // values read so far (a value may count twice: giving up early is safe)
  size_t maxValues = std::numeric_limits<size_t>::max();
  In in;
  std::string scratch;  // a string whose escapes had to be decoded
};

enum class Tok { Null, True, False, Number, String, Array, Object, Bad };

// The kind of the value that starts at r.p (after white space, which it skips).
Tok pullPeek(Pull& r);
// Consumes null, true or false.
void pullLiteral(Pull& r);
// A string value or key; the view lives until the next string is read. Empty and r.gaveUp set
// on a fault.
std::string_view pullString(Pull& r);
struct PullNumber {
  Kind kind = Kind::Int;  // Int (negative or fits int64 from the sign), Uint, or Float
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
  std::string_view literal;
};
PullNumber pullNumber(Pull& r);
// Skips one value.
void pullSkip(Pull& r);
// The compact JSON of one value, as encodeNode writes it.
void pullEncode(Pull& r, std::string& out);
// "{" or "[": enters the container; false when it gave up.
bool pullOpen(Pull& r, char c);
// Moves to the next member or element: true when there is one (and, for an object, after its
// key and colon, with key set); false at the closing bracket, which it consumes.
bool pullNext(Pull& r, char close, bool& first, std::string_view* key);
// Records the type error of the value at r.p and skips it.
void pullTypeError(Pull& r, Tok t, const char* want);
// Records a type error for the current field with the description of the value found.
void typeErrorText(In& in, const char* want, const std::string& found);

template <class T> void pull(Pull& r, T& v);

template <class T> struct PullField {
  Pull& r;
  size_t want;
  size_t i = 0;
  template <class F> void operator()(std::string_view k, F& f, Opt = none) {
    if (i++ != want) return;
    r.in.path.push_back(k);
    pull(r, f);
    r.in.path.pop_back();
  }
};

template <class T> void pullRecord(Pull& r, T& v) {
  const auto& keys = fieldKeys<T>();
  if (!pullOpen(r, '{')) return;
  bool first = true;
  std::string_view key;
  size_t next = 0;
  while (!r.gaveUp && pullNext(r, '}', first, &key)) {
    size_t j = fieldIndex(keys, key, next);
    if (j == keys.size()) {
      pullSkip(r);  // unknown keys are skipped
      continue;
    }
    next = j + 1;
    PullField<T> f{r, j};
    fields(f, v);
  }
}

template <class T> void pull(Pull& r, T& v) {
  if (r.gaveUp || ++r.values > r.maxValues) {
    r.gaveUp = true;
    return;
  }
  Tok t = pullPeek(r);
  if (t == Tok::Bad) {
    r.gaveUp = true;
    return;
  }
  if constexpr (std::is_same_v<T, Raw>) {
    v.text.clear();
    pullEncode(r, v.text);
  } else if constexpr (requires { v.has_value(); *v; v.reset(); }) {
    if (t == Tok::Null) {
      pullLiteral(r);
      v.reset();
      return;
    }
    if (!v) v.emplace();
    pull(r, *v);
  } else if (t == Tok::Null) {
    pullLiteral(r);
    if constexpr (!std::is_same_v<T, std::string> && requires { v.clear(); }) v.clear();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (t == Tok::True || t == Tok::False) {
      pullLiteral(r);
      v = t == Tok::True;
    } else {
      pullTypeError(r, t, "Wahrheitswert");
    }
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(std::is_signed_v<T>, "integers are signed");
    if (t != Tok::Number) return pullTypeError(r, t, "ganze Zahl");
    const char* at = r.p;
    PullNumber n = pullNumber(r);
    if (r.gaveUp) return;
    if (n.kind == Kind::Int && n.i >= int64_t(std::numeric_limits<T>::min()) &&
        n.i <= int64_t(std::numeric_limits<T>::max()))
      v = T(n.i);
    else if (n.kind == Kind::Uint && n.u <= uint64_t(std::numeric_limits<T>::max()))
      v = T(n.u);
    else {
      r.p = at;
      pullTypeError(r, t, "ganze Zahl");
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    if (t != Tok::Number) return pullTypeError(r, t, "Zahl");
    PullNumber n = pullNumber(r);
    if (r.gaveUp) return;
    v = T(n.kind == Kind::Int ? double(n.i) : n.kind == Kind::Uint ? double(n.u) : n.d);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (t != Tok::String) return pullTypeError(r, t, "Text");
    std::string_view s = pullString(r);
    if (!r.gaveUp) v.assign(s.data(), s.size());
  } else if constexpr (requires { typename T::key_type; typename T::mapped_type; }) {
    if (t != Tok::Object) return pullTypeError(r, t, "Objekt");
    if (!pullOpen(r, '{')) return;
    bool first = true;
    std::string_view key;
    while (!r.gaveUp && pullNext(r, '}', first, &key)) {
      std::string k(key);
      typename T::mapped_type e{};
      r.in.path.push_back(k);
      pull(r, e);
      r.in.path.pop_back();
      v[std::move(k)] = std::move(e);
    }
  } else if constexpr (requires { v.resize(0); v[0]; }) {
    if (t != Tok::Array) return pullTypeError(r, t, "Liste");
    if (!pullOpen(r, '[')) return;
    // As Go: elements are read into the existing ones, new ones start at zero.
    bool first = true;
    size_t i = 0;
    while (!r.gaveUp && pullNext(r, ']', first, nullptr)) {
      if (i == v.size()) v.emplace_back();
      pull(r, v[i++]);
    }
    if (!r.gaveUp) v.resize(i);
  } else {
    static_assert(Record<T>, "no JSON form for this type");
    if (t != Tok::Object) return pullTypeError(r, t, "Objekt");
    pullRecord(r, v);
  }
}

// Reads the whole text into v in one pass; false when the reader gave up (v may then be
// partly filled), also when the text holds more than maxValues values. err receives the first
// type error.
template <class T>
bool PullInto(std::string_view text, T& v, std::string& err, size_t maxValues = std::numeric_limits<size_t>::max()) {
  Pull r;
  r.maxValues = maxValues;
  r.p = text.data();
  r.end = text.data() + text.size();
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return false;
  pull(r, v);
  if (r.gaveUp || pullPeek(r) != Tok::Bad || r.p != r.end) return false;
  err = std::move(r.in.err);
  return true;
}

// Reads text into v as Go's json.Unmarshal does: keys match exactly, unknown keys are skipped,
// null leaves scalars alone, a value of the wrong type leaves its field alone while reading
// goes on. Returns the first error as German text, "" on success. After a syntax error (or a
// document over maxValues values, see Parse) v is untouched.
template <class T>
std::string Unmarshal(std::string_view text, T& v, size_t maxValues = std::numeric_limits<size_t>::max()) {
  {
    T next(v);
    std::string err;
    if (PullInto(text, next, err, maxValues)) {
      v = std::move(next);
      return err;
    }
  }
  Document doc;
  std::string err;
  if (!Parse(text, doc, err, maxValues)) return err;
  In in;
  read(in, Root(doc), v);
  return in.err;
}

}  // namespace zarvek::base::json
