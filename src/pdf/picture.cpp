#include "pdf/picture.h"

#include "pdf/pixels.h"

namespace zarvek::pdf {

namespace {

bool isJPEG(std::string_view f) { return f.size() >= 3 && f.substr(0, 3) == "\xFF\xD8\xFF"; }
bool isPNG(std::string_view f) {
  return f.size() >= 8 && f.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8);
}

// Four-component JPEGs follow Adobe's convention of inverted samples (255 = no ink), so each
// channel times the inverted black is the RGB value. In place: 4 bytes in, 3 out.
void cmykToRGB(Pixels& p) {
  size_t n = size_t(p.w) * size_t(p.h);
  unsigned char* d = p.data.data();
  for (size_t i = 0; i < n; i++) {
    unsigned c = d[4 * i], m = d[4 * i + 1], y = d[4 * i + 2], k = d[4 * i + 3];
    d[3 * i] = static_cast<unsigned char>((c * k + 127) / 255);
    d[3 * i + 1] = static_cast<unsigned char>((m * k + 127) / 255);
    d[3 * i + 2] = static_cast<unsigned char>((y * k + 127) / 255);
  }
  p.data.resize(n * 3);
  p.data.shrink_to_fit();
  p.channels = 3;
  p.cmyk = false;
}

// The report has a white page: transparent areas are laid onto white, in place.
void onWhite(Pixels& p) {
  size_t n = size_t(p.w) * size_t(p.h);
  const unsigned ch = unsigned(p.channels), cc = ch - 1;
  unsigned char* d = p.data.data();
  for (size_t i = 0; i < n; i++) {
    unsigned a = d[ch * i + cc];
    for (unsigned c = 0; c < cc; c++)
      d[cc * i + c] = static_cast<unsigned char>((d[ch * i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  p.data.resize(n * cc);
  p.data.shrink_to_fit();
  p.channels = int(cc);
}

}  // namespace

bool tooLarge(long long w, long long h) { return w <= 0 || h <= 0 || w * h > kMaxPixels; }

Encoded Reencode(std::string_view file) {
  Encoded e;
  Pixels p;
  if (isJPEG(file)) {
    p = decodeJPEG(file);
  } else if (isPNG(file)) {
    p = decodePNG(file);
  } else {
    e.err = "unbekanntes Bildformat";
    return e;
  }
  if (!p.err.empty()) {
    e.err = std::move(p.err);
    return e;
  }
  if (p.cmyk) cmykToRGB(p);
  if (p.channels == 2 || p.channels == 4) onWhite(p);
  if (std::string err = encodeJPEG(p, kJPEGQuality, e.jpeg); !err.empty()) {
    e.err = std::move(err);
    e.jpeg.clear();
    return e;
  }
  e.w = p.w;
  e.h = p.h;
  e.gray = p.channels == 1;
  return e;
}

}  // namespace zarvek::pdf
