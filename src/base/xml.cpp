#include "base/xml.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/utf8.h"

namespace zarvek::base {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names are checked on their ASCII part; every character beyond ASCII is allowed in a name.
bool nameStart(char c) {
  auto u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == ':' || u >= 0x80;
}
bool nameChar(char c) { return nameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The characters XML allows in a document.
bool legalChar(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// Reading one document. Every function returns false after setting the error.
struct parser {
  XmlReader& r;
  std::string_view in;
  size_t& pos;

  bool fail(std::string_view what, size_t at) {
    // The offset counts bytes of the document as given, not of its repaired copy.
    size_t before = size_t(std::lower_bound(r.replaced_.begin(), r.replaced_.end(), at) - r.replaced_.begin());
    r.err = fmt::format("{} (Byte {})", what, at - 2 * before);
    return false;
  }
  bool more() const { return pos < in.size(); }
  bool at(std::string_view s) const { return in.substr(pos, s.size()) == s; }
  bool skipSpace() {
    size_t p = pos;
    while (more() && isSpace(in[pos])) pos++;
    return pos > p;
  }
  std::string_view name() {
    size_t p = pos;
    if (more() && nameStart(in[pos]))
      while (more() && nameChar(in[pos])) pos++;
    return in.substr(p, pos - p);
  }

  // A reference at pos ("&..."), appended to out. A reference to an entity other than the five
  // predefined ones is appended as it was written.
  bool reference(std::string& out) {
    size_t start = pos;
    pos++;
    if (more() && in[pos] == '#') {
      pos++;
      bool hex = more() && in[pos] == 'x';
      if (hex) pos++;
      char32_t v = 0;
      size_t digits = 0;
      for (; more(); pos++, digits++) {
        char c = in[pos];
        int d = c >= '0' && c <= '9' ? c - '0'
                : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                              : -1;
        if (d < 0) break;
        if (v <= 0x10FFFF) v = v * (hex ? 16 : 10) + char32_t(d);
      }
      if (digits == 0 || !more() || in[pos] != ';' || !legalChar(v))
        return fail("fehlerhafter Zeichenbezug", start);
      pos++;
      AppendRune(out, v);
      return true;
    }
    std::string_view n = name();
    if (n.empty() || !more() || in[pos] != ';') return fail("fehlerhafter Entitätsbezug", start);
    pos++;
    if (n == "lt") out += '<';
    else if (n == "gt") out += '>';
    else if (n == "amp") out += '&';
    else if (n == "apos") out += '\'';
    else if (n == "quot") out += '"';
    else out.append(in.substr(start, pos - start));
    return true;
  }

  // Character data up to the next "<" or the end, references replaced, line ends as "\n".
  bool text(std::string& out) {
    while (more() && in[pos] != '<') {
      char c = in[pos];
      if (c == '&') {
        if (!reference(out)) return false;
        continue;
      }
      if (c == ']' && at("]]>")) return fail("\"]]>\" im Text", pos);
      if (c == '\r') {
        out += '\n';
        pos += at("\r\n") ? 2 : 1;
        continue;
      }
      out += c;
      pos++;
    }
    return true;
  }

  // A quoted attribute value at pos, normalised as XML says: references replaced, every line
  // end, tab and newline written as a blank.
  bool attrValue(std::string& out) {
    char q = in[pos];
    size_t start = pos++;
    while (true) {
      if (!more()) return fail("Attributwert ohne Ende", start);
      char c = in[pos];
      if (c == q) break;
      if (c == '<') return fail("\"<\" in einem Attributwert", pos);
      if (c == '&') {
        if (!reference(out)) return false;
        continue;
      }
      if (c == '\r' && at("\r\n")) pos++;
      out += isSpace(c) ? ' ' : c;
      pos++;
    }
    pos++;
    return true;
  }

  // A start tag or empty-element tag at pos ("<" and a name start).
  bool startTag(XmlToken& t) {
    size_t start = pos;
    pos++;
    t.kind = XmlKind::Start;
    t.name = name();
    t.attrs.clear();
    while (true) {
      bool space = skipSpace();
      if (!more()) return fail("unerwartetes Ende des Dokuments", pos);
      if (in[pos] == '>') {
        pos++;
        break;
      }
      if (at("/>")) {
        pos += 2;
        r.pendingEnd_ = true;
        break;
      }
      if (!space || !nameStart(in[pos])) return fail("fehlerhaftes Start-Tag", pos);
      XmlAttr a;
      a.name = name();
      skipSpace();
      if (!more() || in[pos] != '=') return fail("fehlerhaftes Attribut", pos);
      pos++;
      skipSpace();
      if (!more() || (in[pos] != '"' && in[pos] != '\''))
        return fail("fehlerhaftes Attribut (Wert ohne Anführungszeichen)", pos);
      if (!attrValue(a.value)) return false;
      t.attrs.push_back(std::move(a));
    }
    if (r.open_.empty() && r.rootSeen_) return fail("mehr als ein Wurzelelement", start);
    if (r.open_.size() >= r.maxDepth_) {
      r.err = fmt::format("zu tief verschachtelt (höchstens {} Ebenen)", r.maxDepth_);
      return false;
    }
    r.rootSeen_ = true;
    r.open_.push_back(t.name);
    return true;
  }

  // An end tag at pos ("</").
  bool endTag(XmlToken& t) {
    size_t start = pos;
    pos += 2;
    std::string_view n = name();
    skipSpace();
    if (n.empty() || !more() || in[pos] != '>') return fail("fehlerhaftes End-Tag", start);
    pos++;
    if (r.open_.empty() || r.open_.back() != n) return fail("Start- und End-Tag passen nicht zusammen", start);
    t.kind = XmlKind::End;
    t.name = std::move(r.open_.back());
    r.open_.pop_back();
    return true;
  }

  // Skips from pos to the end of the first close after it; false when there is none (the
  // error then names what began at start).
  bool skipPast(std::string_view close, std::string_view what, size_t start) {
    size_t end = in.find(close, pos);
    if (end == std::string_view::npos) return fail(what, start);
    pos = end + close.size();
    return true;
  }

  // A comment at pos ("<!--"), skipped.
  bool comment() {
    size_t start = pos;
    pos += 4;
    return skipPast("-->", "fehlerhafter Kommentar", start);
  }

  // A processing instruction at pos ("<?"); its content is skipped.
  bool instruction() {
    size_t start = pos;
    pos += 2;
    std::string_view target = name();
    if (target.empty() || (!skipSpace() && !at("?>")))
      return fail("fehlerhafte Verarbeitungsanweisung", start);
    if (EqualFoldASCII(target, "xml")) return fail("XML-Deklaration nicht am Anfang des Dokuments", start);
    return skipPast("?>", "fehlerhafte Verarbeitungsanweisung", start);
  }

  // The XML declaration at pos ("<?xml" and a blank): version, then optionally encoding and
  // standalone, in that order. Only UTF-8 may be declared.
  bool declaration() {
    size_t start = pos;
    pos += 5;
    static const std::string_view keys[] = {"version", "encoding", "standalone"};
    size_t next = 0;  // the first key still allowed
    while (true) {
      bool space = skipSpace();
      if (at("?>") && next > 0) {
        pos += 2;
        return true;
      }
      if (!space || !more() || !nameStart(in[pos])) return fail("fehlerhafte XML-Deklaration", start);
      std::string_view key = name();
      size_t k = next;
      while (k < 3 && keys[k] != key) k++;
      if (k == 3 || (next == 0 && k != 0)) return fail("fehlerhafte XML-Deklaration", start);
      next = k + 1;
      skipSpace();
      if (!more() || in[pos] != '=') return fail("fehlerhafte XML-Deklaration", start);
      pos++;
      skipSpace();
      if (!more() || (in[pos] != '"' && in[pos] != '\'')) return fail("fehlerhafte XML-Deklaration", start);
      size_t end = in.find(in[pos], pos + 1);
      if (end == std::string_view::npos) return fail("fehlerhafte XML-Deklaration", start);
      std::string_view value = in.substr(pos + 1, end - pos - 1);
      pos = end + 1;
      if (!declValue(k, value)) return fail("fehlerhafte XML-Deklaration", start);
      if (k == 1 && !EqualFold(value, "utf-8")) {
        r.err = fmt::format("Zeichenkodierung {} wird nicht unterstützt (nur UTF-8)", Quote(value));
        return false;
      }
    }
  }

  // Whether value is one that the declaration's key k (version, encoding, standalone) allows.
  static bool declValue(size_t k, std::string_view v) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (k == 0) {
      if (v.size() < 3 || v.substr(0, 2) != "1.") return false;
      for (char c : v.substr(2))
        if (!digit(c)) return false;
      return true;
    }
    if (k == 1) {
      if (v.empty() || !letter(v[0])) return false;
      for (char c : v)
        if (!letter(c) && !digit(c) && c != '.' && c != '_' && c != '-') return false;
      return true;
    }
    return v == "yes" || v == "no";
  }

  // A quoted literal at pos, skipped; false when there is none. A public identifier holds
  // only the characters XML allows there.
  bool literal(bool pubid = false) {
    if (!more() || (in[pos] != '"' && in[pos] != '\'')) return false;
    size_t end = in.find(in[pos], pos + 1);
    if (end == std::string_view::npos) return false;
    if (pubid)
      for (char c : in.substr(pos + 1, end - pos - 1))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view(" \r\n-'()+,./:=?;!*#@$_%").find(c) != std::string_view::npos))
          return false;
    pos = end + 1;
    return true;
  }

  // A document type declaration at pos ("<!DOCTYPE"), skipped with its internal subset:
  // nothing it declares is used.
  bool doctype() {
    size_t start = pos;
    pos += 9;
    if (r.rootSeen_ || r.doctypeSeen_) return fail("Dokumenttyp-Deklaration an falscher Stelle", start);
    r.doctypeSeen_ = true;
    if (!skipSpace() || name().empty()) return fail("fehlerhafte Dokumenttyp-Deklaration", start);
    if (skipSpace() && (at("SYSTEM") || at("PUBLIC"))) {
      bool pub = at("PUBLIC");
      pos += 6;
      if (!skipSpace() || !literal(pub) || (pub && (!skipSpace() || !literal())))
        return fail("fehlerhafte Dokumenttyp-Deklaration", start);
      skipSpace();
    }
    if (more() && in[pos] == '[') {
      pos++;
      while (true) {
        if (!more()) return fail("fehlerhafte Dokumenttyp-Deklaration", start);
        if (in[pos] == ']') break;
        bool ok = true;
        if (in[pos] == '"' || in[pos] == '\'') ok = literal();
        else if (at("<!--")) ok = skipPast("-->", "", start);
        else if (at("<?")) ok = skipPast("?>", "", start);
        else pos++;
        if (!ok) return fail("fehlerhafte Dokumenttyp-Deklaration", start);
      }
      pos++;
      skipSpace();
    }
    if (!more() || in[pos] != '>') return fail("fehlerhafte Dokumenttyp-Deklaration", start);
    pos++;
    return true;
  }

  // Everything outside the root element: blanks, comments, instructions, the document type
  // declaration and the root's start tag. True with t set when a start tag was read; true with
  // t untouched at the end of the input.
  bool outside(XmlToken& t, bool& got) {
    while (true) {
      skipSpace();
      if (!more()) return true;
      if (at("<!--")) {
        if (!comment()) return false;
      } else if (at("<?")) {
        if (!instruction()) return false;
      } else if (at("<!DOCTYPE")) {
        if (!doctype()) return false;
      } else if (in[pos] == '<' && pos + 1 < in.size() && nameStart(in[pos + 1])) {
        got = true;
        return startTag(t);
      } else if (at("</")) {
        return fail("End-Tag ohne Start-Tag", pos);
      } else {
        return fail("Text außerhalb des Wurzelelements", pos);
      }
    }
  }

  // The next token inside the root element.
  bool inside(XmlToken& t) {
    while (true) {
      if (!more()) return fail("unerwartetes Ende des Dokuments", pos);
      if (in[pos] != '<') {
        t.kind = XmlKind::Text;
        t.text.clear();
        return text(t.text);
      }
      if (at("</")) return endTag(t);
      if (at("<!--")) {
        if (!comment()) return false;
        continue;
      }
      if (at("<![CDATA[")) {
        size_t start = pos;
        pos += 9;
        size_t end = in.find("]]>", pos);
        if (end == std::string_view::npos) return fail("fehlerhafter CDATA-Abschnitt", start);
        t.kind = XmlKind::Text;
        t.text.clear();
        for (; pos < end; pos++) {
          if (in[pos] == '\r') {
            t.text += '\n';
            if (pos + 1 < end && in[pos + 1] == '\n') pos++;
          } else {
            t.text += in[pos];
          }
        }
        pos = end + 3;
        return true;
      }
      if (at("<?")) {
        if (!instruction()) return false;
        continue;
      }
      if (pos + 1 < in.size() && nameStart(in[pos + 1])) return startTag(t);
      return fail("unbekannte Auszeichnung", pos);
    }
  }
};

}  // namespace

XmlReader::XmlReader(std::string_view doc, size_t maxDepth) : in_(doc), maxDepth_(maxDepth) {
  // Characters XML does not allow end the reading where they stand; invalid bytes are read as
  // U+FFFD, the document then being read from a repaired copy.
  bool invalid = false;
  for (size_t i = 0; i < doc.size();) {
    auto c = static_cast<unsigned char>(doc[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
        err = fmt::format("unzulässiges Zeichen (Byte {})", i);
        break;
      }
      i++;
      continue;
    }
    DecodedRune d = DecodeRune(doc, i);
    if (d.rune == kRuneError && d.size == 1) invalid = true;
    else if (!legalChar(d.rune)) {
      err = fmt::format("unzulässiges Zeichen (Byte {})", i);
      break;
    }
    i += d.size;
  }
  if (err.empty() && invalid) {
    valid_.reserve(doc.size() + 16);
    for (size_t i = 0; i < doc.size();) {
      DecodedRune d = DecodeRune(doc, i);
      if (d.rune == kRuneError && d.size == 1) {
        replaced_.push_back(valid_.size());
        AppendRune(valid_, kRuneError);
      } else {
        valid_.append(doc.substr(i, d.size));
      }
      i += d.size;
    }
    in_ = valid_;
  }
  if (!err.empty()) pos_ = in_.size() + 1;  // marks the reader as finished
}

bool NextXml(XmlReader& r, XmlToken& t) {
  if (r.pos_ > r.in_.size()) return false;  // finished: the error, or the end, stays
  parser p{r, r.in_, r.pos_};
  bool ok;
  if (r.pendingEnd_) {
    r.pendingEnd_ = false;
    t.kind = XmlKind::End;
    t.name = std::move(r.open_.back());
    r.open_.pop_back();
    ok = true;
  } else if (r.open_.empty()) {
    if (r.pos_ == 0) {
      if (p.at("\xEF\xBB\xBF")) r.pos_ += 3;
      if (p.at("<?xml") && r.pos_ + 5 < r.in_.size() && isSpace(r.in_[r.pos_ + 5]) && !p.declaration()) {
        r.pos_ = r.in_.size() + 1;
        return false;
      }
    }
    bool got = false;
    ok = p.outside(t, got);
    if (ok && !got) {
      r.pos_ = r.in_.size() + 1;  // the end
      return false;
    }
  } else {
    ok = p.inside(t);
  }
  if (!ok) r.pos_ = r.in_.size() + 1;
  return ok;
}

}  // namespace zarvek::base
