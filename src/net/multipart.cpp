/*
 * Reads a multipart/form-data body one part at a time, straight from the request, keeping only a
 * window of unconsumed bytes in MultipartReader::buf. NewMultipartReader takes the boundary from
 * Content-Type. NextPart skips whatever is left of the current part, finds the next delimiter line
 * and reads that part's headers. ReadPart, ReadPartView and ReadPartAll then get body bytes
 * through takePart, which releases only bytes known to come before the next delimiter. All of
 * these share buf, pos, eof and the part flags, so calls must go NextPart, then reads, then
 * NextPart again.
 */
#include "net/multipart.h"

#include <algorithm>
#include <map>

#include "net/mediatype.h"

namespace zarvek::net {
namespace {

constexpr size_t kMaxLine = 65536;        // a boundary or header line
constexpr size_t kMaxHeaderBytes = 65536;  // the header block of one part
constexpr size_t kMaxHeaders = 1000;

// Reads more of the body into the buffer. Returns false (setting mr.eof) at its end.
bool fill(MultipartReader& mr, std::string& err) {
  // After the end of the body, ReadBody is not called again. Consumed bytes are erased only once
  // they make up at least half the buffer. Both the erase and the append can move the bytes, so
  // pointers into buf become invalid.
  if (mr.eof) return false;
  if (mr.pos > 0 && mr.pos * 2 >= mr.buf.size()) {
    mr.buf.erase(0, mr.pos);
    mr.pos = 0;
  }
  char tmp[32768];
  size_t n = ReadBody(*mr.req, tmp, sizeof tmp, err);
  if (!err.empty()) return false;
  // A read that returns zero bytes with no error marks the end of the body.
  if (n == 0) {
    mr.eof = true;
    return false;
  }
  mr.buf.append(tmp, n);
  return true;
}

// The next line with its line feed; at the end of the body the rest without one.
bool readLine(MultipartReader& mr, std::string& line, std::string& err) {
  while (true) {
    size_t nlPos = mr.buf.find('\n', mr.pos);
    if (nlPos != std::string::npos) {
      line = mr.buf.substr(mr.pos, nlPos + 1 - mr.pos);
      mr.pos = nlPos + 1;
      return true;
    }
    // Failing here stops the buffer from growing without limit while no line feed arrives.
    if (mr.buf.size() - mr.pos > kMaxLine) {
      err = "multipart: line too long";
      return false;
    }
    if (!fill(mr, err)) {
      if (!err.empty()) return false;
      // The unterminated tail is returned once. The next call finds nothing left and returns false
      // with err empty, which means end of body.
      line = mr.buf.substr(mr.pos);
      mr.pos = mr.buf.size();
      return !line.empty();
    }
  }
}

std::string_view skipLWSP(std::string_view s) {
  while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
  return s;
}

// Accepts "--boundary", then optional spaces or tabs, then the line ending. If the first delimiter
// line ends in a bare LF, nl and nlDashBoundary switch to LF for the rest of the body.
bool isBoundaryDelimiterLine(MultipartReader& mr, std::string_view line) {
  std::string dash = "--" + mr.boundary;
  if (line.substr(0, dash.size()) != dash) return false;
  std::string_view rest = skipLWSP(line.substr(dash.size()));
  if (mr.partsRead == 0 && rest == "\n") {
    mr.nl = "\n";
    mr.nlDashBoundary = "\n--" + mr.boundary;
  }
  return rest == mr.nl;
}

// The closing delimiter may end the body with no line ending, so an empty rest is also accepted.
bool isFinalBoundary(const MultipartReader& mr, std::string_view line) {
  std::string dd = "--" + mr.boundary + "--";
  if (line.substr(0, dd.size()) != dd) return false;
  std::string_view rest = skipLWSP(line.substr(dd.size()));
  return rest.empty() || rest == mr.nl;
}

// Go's filepath.Base on Unix.
std::string baseName(std::string_view p) {
  // "a/b/c.txt" and "a/b/c.txt/" both give "c.txt", and "///" gives "/". Only '/' separates names.
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p = p.substr(slash + 1);
  return std::string(p);
}

bool readPartHeader(MultipartReader& mr, Headers& h, std::string& err) {
  size_t total = 0;
  std::string line;
  std::string lastKey;
  while (true) {
    if (!readLine(mr, line, err)) {
      if (err.empty()) err = "multipart: unexpected EOF";
      return false;
    }
    total += line.size();
    // The total includes line endings and is checked after every line, so a header block that
    // grows too large fails on the line that pushes it over.
    if (total > kMaxHeaderBytes || h.list.size() > kMaxHeaders) {
      err = "multipart: message too large";
      return false;
    }
    std::string_view l = line;
    if (!l.empty() && l.back() == '\n') l.remove_suffix(1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    if (l.empty()) return true;
    // A continuation line is joined to the previous field with one space. As the first line of a
    // block it is read as a field instead, and its leading blank then fails the key check.
    if ((l[0] == ' ' || l[0] == '\t') && !h.list.empty()) {
      // A folded continuation of the previous field.
      std::string_view more = skipLWSP(l);
      h.list.back().second += " ";
      h.list.back().second += more;
      continue;
    }
    size_t colon = l.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      err = "malformed MIME header line: " + std::string(l);
      return false;
    }
    std::string_view key = l.substr(0, colon);
    for (char c : key)
      if (c == ' ' || c == '\t' || static_cast<unsigned char>(c) < 0x21 || c == 0x7f) {
        err = "malformed MIME header line: " + std::string(l);
        return false;
      }
    std::string_view val = skipLWSP(l.substr(colon + 1));
    while (!val.empty() && (val.back() == ' ' || val.back() == '\t')) val.remove_suffix(1);
    h.add(key, val);
  }
}

}  // namespace

std::string NewMultipartReader(Request& r, MultipartReader& mr) {
  std::string type;
  std::map<std::string, std::string> params;
  std::string_view ct = r.header.get("Content-Type");
  // A missing header, a parse failure or a different type all give the same message. The boundary
  // value has already been unquoted by ParseMediaType.
  if (ct.empty() || !ParseMediaType(ct, type, params).empty() || type != "multipart/form-data")
    return "request Content-Type isn't multipart/form-data";
  auto it = params.find("boundary");
  if (it == params.end() || it->second.empty()) return "no multipart boundary param in Content-Type";
  // Resetting mr clears any earlier state. The in-body delimiter starts as CRLF, "--" and the
  // boundary, and stays that way unless the first delimiter line ends in a bare LF.
  mr = MultipartReader{};
  mr.req = &r;
  mr.boundary = it->second;
  mr.nlDashBoundary = "\r\n--" + mr.boundary;
  return "";
}

namespace {

// Finds up to n bytes of the current part in the buffer, reading more of the body as needed,
// and consumes them; at is where they stand. 0 at the end of the part or on a failure (err).
size_t takePart(MultipartReader& mr, size_t n, const char*& at, std::string& err) {
  err.clear();
  if (!mr.inPart || mr.partDone || n == 0) return 0;
  const std::string& delim = mr.nlDashBoundary;
  while (true) {
    size_t from = mr.pos;
    size_t safe = std::string::npos;  // bytes of part data certainly before any boundary
    bool boundaryAtSafe = false;
    while (true) {
      // Each match is classified by the byte after it. Whitespace, a line break or "--" makes it a
      // boundary (1). Any other byte makes it part data, and the search goes on from the next byte
      // (-1). If the deciding byte has not been read yet, the bytes before the match are released
      // and the rest waits for more input (0).
      size_t idx = mr.buf.find(delim, from);
      if (idx == std::string::npos) {
        // Keep a possible start of the delimiter at the end of the buffer.
        size_t keep = std::min(mr.buf.size() - mr.pos, delim.size() - 1);
        // Example: with a 7-byte delimiter, 100 unread bytes and no match, 94 bytes are released
        // and 6 are held back. At eof nothing is held back.
        safe = mr.buf.size() - mr.pos - (mr.eof ? 0 : keep);
        break;
      }
      size_t after = idx + delim.size();
      // Decide whether what follows the delimiter makes it a boundary.
      int match;
      if (after == mr.buf.size()) {
        match = mr.eof ? 1 : 0;
      } else {
        char c = mr.buf[after];
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') match = 1;
        else if (c == '-') {
          if (after + 1 == mr.buf.size()) match = mr.eof ? -1 : 0;
          else match = mr.buf[after + 1] == '-' ? 1 : -1;
        } else {
          match = -1;
        }
      }
      if (match == 1) {
        safe = idx - mr.pos;
        boundaryAtSafe = true;
        break;
      }
      if (match == 0) {
        safe = idx - mr.pos;
        break;
      }
      from = idx + 1;
    }
    // When n is smaller, the rest is left for the next call. The part is marked done only if the
    // caller took every byte up to a confirmed boundary.
    if (safe > 0) {
      size_t k = std::min(n, safe);
      at = mr.buf.data() + mr.pos;
      mr.pos += k;
      if (boundaryAtSafe && k == safe) mr.partDone = true;
      return k;
    }
    // The delimiter itself stays in buf. NextPart reads it as lines.
    if (boundaryAtSafe) {
      mr.partDone = true;
      return 0;
    }
    // A part cut off by the end of the body, with no boundary, is an error, not a short part.
    if (mr.eof) {
      err = "multipart: unexpected EOF";
      return 0;
    }
    // If fill reaches the end without an error, the loop runs again with eof set. That either
    // releases the held-back bytes or reports the EOF error.
    if (!fill(mr, err) && !err.empty()) return 0;
  }
}

}  // namespace

// The bytes are copied because takePart's pointer is valid only until buf changes.
size_t ReadPart(MultipartReader& mr, char* out, size_t n, std::string& err) {
  const char* at = nullptr;
  size_t k = takePart(mr, n, at, err);
  if (k > 0) std::copy_n(at, k, out);
  return k;
}

std::string_view ReadPartView(MultipartReader& mr, std::string& err) {
  const char* at = nullptr;
  size_t k = takePart(mr, std::string::npos, at, err);
  return k > 0 ? std::string_view(at, k) : std::string_view();
}

bool NextPart(MultipartReader& mr, Part& p, std::string& err) {
  err.clear();
  p = Part{};
  // Draining the unread part leaves the reader at that part's delimiter.
  if (mr.inPart && !mr.partDone) {
    char scratch[16384];
    while (ReadPart(mr, scratch, sizeof scratch, err) > 0) {
    }
    if (!err.empty()) return false;
  }
  mr.inPart = false;
  bool expectNewPart = false;
  std::string line;
  while (true) {
    if (!readLine(mr, line, err)) {
      if (err.empty()) err = "multipart: NextPart: EOF";
      return false;
    }
    // A line without a line feed can only be the end of the body. It is accepted only as the
    // closing delimiter.
    bool complete = !line.empty() && line.back() == '\n';
    if (!complete) {
      if (isFinalBoundary(mr, line)) return false;
      err = "multipart: NextPart: unexpected EOF";
      return false;
    }
    if (isBoundaryDelimiterLine(mr, line)) {
      mr.partsRead++;
      if (!readPartHeader(mr, p.header, err)) return false;
      std::string disp;
      std::map<std::string, std::string> params;
      // A missing or malformed Content-Disposition leaves formName and fileName empty; the part
      // does not fail.
      if (ParseMediaType(p.header.get("Content-Disposition"), disp, params).empty()) {
        if (disp == "form-data") p.formName = params["name"];
        if (auto it = params.find("filename"); it != params.end() && !it->second.empty())
          p.fileName = baseName(it->second);
      }
      mr.inPart = true;
      mr.partDone = false;
      return true;
    }
    if (isFinalBoundary(mr, line)) return false;
    if (expectNewPart) {
      err = "multipart: expecting a new Part";
      return false;
    }
    if (mr.partsRead == 0) continue;  // preamble
    // Between parts, the line break at the start of a delimiter is read as its own line. After it,
    // the next line must be a delimiter.
    if (line == mr.nl) {
      expectNewPart = true;
      continue;
    }
    err = "multipart: unexpected line in Next()";
    return false;
  }
}

// The limit is checked before appending, so out grows by at most max bytes. On that error the
// reader stays in the middle of the part, and NextPart drains the rest.
std::string ReadPartAll(MultipartReader& mr, std::string& out, int64_t max) {
  char buf[65536];
  int64_t got = 0;
  std::string err;
  while (true) {
    size_t n = ReadPart(mr, buf, sizeof buf, err);
    if (!err.empty()) return err;
    if (n == 0) return "";
    got += int64_t(n);
    if (got > max) return "multipart: part too large";
    out.append(buf, n);
  }
}

}  // namespace zarvek::net
