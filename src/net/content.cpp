/*
 * Serves in-memory bytes or a file region as an HTTP answer, honouring a Range header. Both entry
 * points use rangeAsked to fetch the header and parseRange to turn it into clamped ByteRange
 * records. They then answer with the whole content (200), the asked bytes (206), or a refusal from
 * refuseRange (416). parseRange signals that every range lies past the end by returning the text
 * kNoOverlap, and callers compare against that value. ServeContent copies the chosen bytes into
 * the body, joining several ranges as multipart/byteranges. ServeFileRange only records a FileBody
 * offset and length, and it honours a single range only.
 */
#include "net/content.h"

#include <charconv>
#include <random>
#include <vector>

#include "net/mediatype.h"

namespace zarvek::net {
namespace {

// parseRange only stores ranges that lie inside the content, so length is always at least 1 and
// start + length never exceeds size.
struct ByteRange {
  int64_t start = 0;
  int64_t length = 0;
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Leading zeros are accepted and a '-' sign still parses, so callers reject negative values
// themselves; overflow or trailing characters fail.
bool parseInt(std::string_view s, int64_t& v) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// This is both the error text and the sentinel callers compare the result against, so the two must
// stay equal.
constexpr std::string_view kNoOverlap = "invalid range: failed to overlap";

// Go's parseRange. Returns "" or "invalid range" / kNoOverlap.
std::string parseRange(std::string_view s, int64_t size, std::vector<ByteRange>& out) {
  constexpr std::string_view b = "bytes=";
  if (s.substr(0, b.size()) != b) return "invalid range";
  bool noOverlap = false;
  s.remove_prefix(b.size());
  while (true) {
    size_t comma = s.find(',');
    std::string_view ra = trim(s.substr(0, comma));
    // Empty elements are skipped, so "bytes=0-1,,5-6" yields two ranges.
    if (!ra.empty()) {
      size_t dash = ra.find('-');
      if (dash == std::string_view::npos) return "invalid range";
      std::string_view start = trim(ra.substr(0, dash)), end = trim(ra.substr(dash + 1));
      ByteRange r;
      if (start.empty()) {
        int64_t i;
        if (end.empty() || end[0] == '-' || !parseInt(end, i) || i < 0) return "invalid range";
        if (i == 0 || size == 0) {  // the last no bytes, or a file without any: nothing to send
          noOverlap = true;
          goto next;
        }
        // A suffix longer than the content selects all of it: "bytes=-500" on 100 bytes gives
        // start 0, length 100; "-30" gives start 70, length 30.
        if (i > size) i = size;
        r.start = size - i;
        r.length = size - r.start;
      } else {
        int64_t i;
        if (!parseInt(start, i) || i < 0) return "invalid range";
        // A start past the end does not fail the header; it only counts as no overlap if no other
        // range survives.
        if (i >= size) {
          noOverlap = true;
          goto next;
        }
        r.start = i;
        if (end.empty()) {
          r.length = size - r.start;
        } else {
          int64_t e;
          if (!parseInt(end, e) || r.start > e) return "invalid range";
          // The end is clamped: "bytes=90-200" on 100 bytes gives start 90, length 10.
          if (e >= size) e = size - 1;
          r.length = e - r.start + 1;
        }
      }
      out.push_back(r);
    }
  next:
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  // When some ranges overlap and others do not, the overlapping ones are returned without error.
  if (noOverlap && out.empty()) return std::string(kNoOverlap);
  return "";
}

// The Range header of r where it applies: to a GET or HEAD without If-Range (there are no
// validators to match); "" elsewhere.
std::string_view rangeAsked(const Request& r) {
  if ((r.method != "GET" && r.method != "HEAD") || r.header.has("If-Range")) return {};
  return r.header.get("Range");
}

// Refuses ranges that all lie past the end of size bytes.
void refuseRange(Answer& a, int64_t size) {
  a.header.set("Content-Range", "bytes */" + std::to_string(size));
  // Error then replaces Content-Type with plain text, so the 416 body is the message, not the
  // content.
  a.header.del("Accept-Ranges");
  Error(a, kNoOverlap, 416);
}

// The end is inclusive: start 70, length 30, size 100 gives "bytes 70-99/100".
std::string contentRange(const ByteRange& r, int64_t size) {
  return "bytes " + std::to_string(r.start) + "-" + std::to_string(r.start + r.length - 1) + "/" +
         std::to_string(size);
}

// Each of the 60 characters takes the low four bits of one random_device draw.
std::string randomBoundary() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 60; i++) s += hex[rd() & 15];
  return s;
}

}  // namespace

void ServeContent(Answer& a, const Request& r, std::string_view name, std::string_view data) {
  // The type is kept locally because a multipart answer replaces the header but still labels each
  // part with it.
  std::string ctype(a.header.get("Content-Type"));
  if (!a.header.has("Content-Type")) {
    // An extension counts only after the last slash, so "dir.v1/file" falls back to sniffing the
    // data.
    size_t dot = name.rfind('.');
    size_t slash = name.rfind('/');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash))
      ctype = TypeByExtension(name.substr(dot));
    if (ctype.empty()) ctype = DetectContentType(data);
    a.header.set("Content-Type", ctype);
  }
  int64_t size = int64_t(data.size());
  std::string_view rangeHeader = rangeAsked(r);
  a.header.set("Accept-Ranges", "bytes");
  if (rangeHeader.empty()) {
    WriteHeader(a, 200);
    Write(a, data);
    return;
  }
  std::vector<ByteRange> ranges;
  std::string err = parseRange(rangeHeader, size, ranges);
  if (err == kNoOverlap) return refuseRange(a, size);
  if (!err.empty()) {
    a.header.del("Accept-Ranges");
    Error(a, err, 416);
    return;
  }
  int64_t sum = 0;
  for (const auto& rg : ranges) sum += rg.length;
  // Ranges adding up to more than the content, such as "bytes=0-99,0-99" on 100 bytes (sum 200),
  // are answered with the whole content.
  if (ranges.empty() || sum > size) {
    WriteHeader(a, 200);
    Write(a, data);
    return;
  }
  if (ranges.size() == 1) {
    a.header.set("Content-Range", contentRange(ranges[0], size));
    WriteHeader(a, 206);
    Write(a, data.substr(size_t(ranges[0].start), size_t(ranges[0].length)));
    return;
  }
  std::string boundary = randomBoundary();
  std::string body;
  for (size_t i = 0; i < ranges.size(); i++) {
    // The CRLF before each later boundary ends the previous part's data.
    body += i == 0 ? "--" : "\r\n--";
    body += boundary + "\r\nContent-Range: " + contentRange(ranges[i], size) + "\r\nContent-Type: " + ctype + "\r\n\r\n";
    body += data.substr(size_t(ranges[i].start), size_t(ranges[i].length));
  }
  body += "\r\n--" + boundary + "--\r\n";
  a.header.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  WriteHeader(a, 206);
  Write(a, body);
}

void ServeFileRange(Answer& a, const Request& r, const std::string& path, int64_t length) {
  a.header.set("Accept-Ranges", "bytes");
  std::vector<ByteRange> ranges;
  if (std::string_view asked = rangeAsked(r); !asked.empty()) {
    std::string err = parseRange(asked, length, ranges);
    if (err == kNoOverlap) return refuseRange(a, length);
    // Unlike ServeContent, a malformed Range is ignored here instead of refused.
    if (!err.empty()) ranges.clear();
  }
  // Several valid ranges also fall through to the whole file with 200.
  if (ranges.size() == 1) {
    a.header.set("Content-Range", contentRange(ranges[0], length));
    WriteHeader(a, 206);
    a.file = FileBody{path, ranges[0].start, ranges[0].length};
    return;
  }
  WriteHeader(a, 200);
  a.file = FileBody{path, 0, length};
}

}  // namespace zarvek::net
