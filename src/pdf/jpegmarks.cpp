#include "pdf/jpegmarks.h"

#include <cstdint>

namespace zarvek::pdf {

namespace {

constexpr unsigned char kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kAPP1 = 0xE1;
constexpr size_t kNone = std::string_view::npos;

unsigned byteAt(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }

// Walks the marker segments after the start-of-image marker up to the first scan and calls
// visit(marker, body) for each segment with a length; visit returns false to stop. Bytes
// between segments are skipped as decoders do. Returns the offset just after the scan's
// header, or kNone when the walk stopped, the file has no scan or a length runs past its end.
template <class Visit>
size_t walk(std::string_view j, Visit visit) {
  if (j.size() < 2 || byteAt(j, 0) != 0xFF || byteAt(j, 1) != kSOI) return kNone;
  size_t p = 2;
  for (;;) {
    while (p < j.size() && byteAt(j, p) != 0xFF) p++;
    while (p < j.size() && byteAt(j, p) == 0xFF) p++;  // fill bytes
    if (p >= j.size()) return kNone;
    const unsigned m = byteAt(j, p++);
    if (m == 0 || m == 0x01 || m == kSOI || (m >= 0xD0 && m <= 0xD7)) continue;  // no length
    if (m == kEOI || p + 2 > j.size()) return kNone;
    const size_t len = byteAt(j, p) << 8 | byteAt(j, p + 1);
    if (len < 2 || len > j.size() - p) return kNone;
    if (!visit(m, j.substr(p + 2, len - 2))) return kNone;
    p += len;
    if (m == kSOS) return p;
  }
}

// The orientation entry of IFD0 of a TIFF structure (an Exif block after its "Exif\0\0").
int tiffOrientation(std::string_view t) {
  if (t.size() < 8) return 1;
  const bool little = t.substr(0, 2) == "II";
  if (!little && t.substr(0, 2) != "MM") return 1;
  auto u16 = [&](size_t at) -> unsigned {
    return little ? byteAt(t, at) | byteAt(t, at + 1) << 8 : byteAt(t, at) << 8 | byteAt(t, at + 1);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16 : uint32_t(u16(at)) << 16 | u16(at + 2);
  };
  if (u16(2) != 42) return 1;
  const uint32_t ifd = u32(4);
  if (ifd > t.size() - 2) return 1;
  const size_t count = u16(ifd);
  for (size_t i = 0; i < count; i++) {
    const size_t e = ifd + 2 + 12 * i;
    if (e + 12 > t.size()) break;
    if (u16(e) != 0x0112) continue;
    const unsigned type = u16(e + 2);
    if (type != 3 || u32(e + 4) < 1) return 1;  // SHORT, at least one value
    const unsigned v = u16(e + 8);
    return v >= 1 && v <= 8 ? int(v) : 1;
  }
  return 1;
}

}  // namespace

int exifOrientation(std::string_view jpeg) {
  int found = 1;
  walk(jpeg, [&](unsigned m, std::string_view body) {
    if (m != kAPP1 || body.substr(0, 6) != std::string_view("Exif\0\0", 6)) return true;
    found = tiffOrientation(body.substr(6));
    return false;  // only the first Exif block counts
  });
  return found;
}

bool jpegCutOff(std::string_view jpeg) {
  const size_t scan = walk(jpeg, [](unsigned, std::string_view) { return true; });
  if (scan == kNone) return false;
  // Inside the entropy-coded data a byte FF is always followed by 00 or a restart marker, so
  // FF D9 after the first scan can only be the end of the image.
  return jpeg.find("\xFF\xD9", scan) == std::string_view::npos;
}

}  // namespace zarvek::pdf
