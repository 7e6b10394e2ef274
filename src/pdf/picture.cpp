#include "pdf/picture.h"

#include <algorithm>
#include <cmath>

#include "pdf/jpegmarks.h"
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

// Orientations 5 to 8 turn the picture a quarter: its width becomes its height.
bool quarterTurn(int orientation) { return orientation >= 5 && orientation <= 8; }

// The stored pixels that each new pixel averages along one axis: the new pixel's extent in
// stored pixels, [o·n/out, (o+1)·n/out), with the share of each stored pixel it covers.
struct Taps {
  std::vector<int> first, count;  // per new pixel
  std::vector<float> weight;      // the shares of every new pixel in turn, each summing to 1
};

Taps taps(int n, int out) {
  Taps t;
  const double scale = double(n) / double(out);
  for (int o = 0; o < out; o++) {
    const double a = o * scale, b = std::min(double(n), (o + 1) * scale);
    const int i0 = std::min(n - 1, int(a));
    const int i1 = std::max(i0 + 1, std::min(n, int(std::ceil(b))));
    t.first.push_back(i0);
    t.count.push_back(i1 - i0);
    for (int i = i0; i < i1; i++)
      t.weight.push_back(float((std::min(b, i + 1.0) - std::max(a, double(i))) / scale));
  }
  return t;
}

// The stored row src averaged across into row (w new pixels of ch channels).
void averageAcross(const unsigned char* src, const Taps& xs, int w, size_t ch, float* row) {
  const int* first = xs.first.data();
  const int* count = xs.count.data();
  const float* wx = xs.weight.data();
  for (int ox = 0; ox < w; ox++, row += ch) {
    const unsigned char* s = src + size_t(first[ox]) * ch;
    for (size_t c = 0; c < ch; c++) row[c] = 0;
    for (int j = count[ox]; j > 0; j--, s += ch, wx++)
      for (size_t c = 0; c < ch; c++) row[c] += *wx * float(s[c]);
  }
}

// p scaled down to w x h (no larger than it is) by averaging the area each new pixel covers,
// so that fine detail turns into its mean colour instead of aliasing. Each stored row is
// averaged across once: a row shared by two new rows is kept for the second.
void shrink(Pixels& p, int w, int h) {
  if (w >= p.w && h >= p.h) return;
  const size_t ch = size_t(p.channels), rowLen = size_t(w) * ch;
  const Taps xs = taps(p.w, w), ys = taps(p.h, h);
  std::vector<unsigned char> out(rowLen * size_t(h));
  std::vector<float> row(rowLen), acc(rowLen);
  const float* wy = ys.weight.data();
  int rowOf = -1;  // the stored row that row holds, averaged across
  for (int oy = 0; oy < h; oy++) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (int k = 0; k < ys.count[size_t(oy)]; k++, wy++) {
      const int sy = ys.first[size_t(oy)] + k;
      if (sy != rowOf) {
        averageAcross(p.data.data() + size_t(sy) * size_t(p.w) * ch, xs, w, ch, row.data());
        rowOf = sy;
      }
      const float* r = row.data();
      float* a = acc.data();
      for (size_t i = 0; i < rowLen; i++) a[i] += *wy * r[i];
    }
    unsigned char* d = out.data() + size_t(oy) * rowLen;
    const float* a = acc.data();
    for (size_t i = 0; i < rowLen; i++) d[i] = static_cast<unsigned char>(a[i] >= 255 ? 255 : a[i] <= 0 ? 0 : a[i] + 0.5f);
  }
  p.data = std::move(out);
  p.w = w;
  p.h = h;
}

// p turned upright as its Exif orientation says (2 to 8: mirrored, turned half or a quarter).
void turnUpright(Pixels& p) {
  const int o = p.orientation;
  if (o < 2 || o > 8) return;
  const size_t ch = size_t(p.channels), w = size_t(p.w), h = size_t(p.h);
  const bool quarter = quarterTurn(o);
  const size_t ow = quarter ? h : w, oh = quarter ? w : h;
  std::vector<unsigned char> out(p.data.size());
  for (size_t y = 0; y < oh; y++)
    for (size_t x = 0; x < ow; x++) {
      size_t sx = x, sy = y;  // the stored pixel shown at (x, y)
      switch (o) {
        case 2: sx = w - 1 - x; break;
        case 3: sx = w - 1 - x; sy = h - 1 - y; break;
        case 4: sy = h - 1 - y; break;
        case 5: sx = y; sy = x; break;
        case 6: sx = y; sy = h - 1 - x; break;
        case 7: sx = w - 1 - y; sy = h - 1 - x; break;
        case 8: sx = w - 1 - y; sy = x; break;
      }
      const unsigned char* s = &p.data[(sy * w + sx) * ch];
      std::copy(s, s + ch, &out[(y * ow + x) * ch]);
    }
  p.data = std::move(out);
  p.w = int(ow);
  p.h = int(oh);
  p.orientation = 1;
}

}  // namespace

bool tooLarge(long long w, long long h) { return w <= 0 || h <= 0 || w * h > kMaxPixels; }

Pixels decodePicture(std::string_view file) {
  Pixels p;
  if (isJPEG(file)) {
    if (jpegCutOff(file)) {
      p.err = "JPEG nicht lesbar: Datei unvollständig";
      return p;
    }
    p = decodeJPEG(file);
    p.orientation = exifOrientation(file);
  } else if (isPNG(file)) {
    p = decodePNG(file);
  } else {
    p.err = "unbekanntes Bildformat";
    return p;
  }
  if (!p.err.empty()) return p;
  if (p.cmyk) cmykToRGB(p);
  if (p.channels == 2 || p.channels == 4) onWhite(p);
  return p;
}

Size uprightSize(const Pixels& p) {
  return quarterTurn(p.orientation) ? Size{p.h, p.w} : Size{p.w, p.h};
}

Size fitWithin(Size s, int64_t maxW, int64_t maxH) {
  double f = 1;
  if (maxW > 0) f = std::min(f, double(maxW) / double(s.w));
  if (maxH > 0) f = std::min(f, double(maxH) / double(s.h));
  if (f >= 1) return s;
  auto side = [f](int64_t n) { return std::clamp(int64_t(std::llround(double(n) * f)), int64_t(1), n); };
  Size out{side(s.w), side(s.h)};
  if (maxW > 0) out.w = std::min(out.w, maxW);
  if (maxH > 0) out.h = std::min(out.h, maxH);
  return out;
}

Encoded encodeUpright(Pixels p, int64_t maxW, int64_t maxH) {
  Encoded e;
  if (!p.err.empty()) {
    e.err = std::move(p.err);
    return e;
  }
  // Scaled before it is turned, so that the turn moves the fewer pixels.
  Size up = fitWithin(uprightSize(p), maxW, maxH);
  if (quarterTurn(p.orientation))
    shrink(p, int(up.h), int(up.w));
  else
    shrink(p, int(up.w), int(up.h));
  turnUpright(p);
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

Encoded Reencode(std::string_view file, int64_t maxW, int64_t maxH) {
  return encodeUpright(decodePicture(file), maxW, maxH);
}

}  // namespace zarvek::pdf
