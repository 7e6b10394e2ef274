#include "pdf/picture.h"

#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <vector>

namespace zarvek::pdf {

namespace {

struct TjCloser {
  void operator()(void* h) const {
    if (h) tjDestroy(h);
  }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

struct Pixels {
  std::vector<unsigned char> data;  // rows top to bottom, 1 (grey) or 3 (RGB) bytes per pixel
  int w = 0, h = 0;
  bool gray = false;
  std::string err;
};

bool tooLarge(int64_t w, int64_t h) { return w <= 0 || h <= 0 || w * h > kMaxPixels; }

std::string tjError(void* h, const char* what) {
  return std::string(what) + ": " + tjGetErrorStr2(h);
}

bool isJPEG(std::string_view f) { return f.size() >= 3 && f.substr(0, 3) == "\xFF\xD8\xFF"; }
bool isPNG(std::string_view f) {
  return f.size() >= 8 && f.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8);
}

Pixels decodeJPEG(std::string_view file) {
  Pixels p;
  TjHandle tj(tjInitDecompress());
  if (!tj) {
    p.err = "JPEG-Decoder nicht verfügbar";
    return p;
  }
  auto* buf = reinterpret_cast<const unsigned char*>(file.data());
  auto size = static_cast<unsigned long>(file.size());
  int w = 0, h = 0, subsamp = 0, cs = 0;
  if (tjDecompressHeader3(tj.get(), buf, size, &w, &h, &subsamp, &cs) != 0) {
    p.err = tjError(tj.get(), "JPEG nicht lesbar");
    return p;
  }
  if (tooLarge(w, h)) {
    p.err = "Bild zu groß";
    return p;
  }
  bool cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  p.gray = cs == TJCS_GRAY;
  int pf = cmyk ? TJPF_CMYK : p.gray ? TJPF_GRAY : TJPF_RGB;
  size_t n = size_t(w) * size_t(h);
  p.data.resize(n * size_t(tjPixelSize[pf]));
  // A progressive file with thousands of scans would take minutes to decode.
  int flags = TJFLAG_LIMITSCANS;
  if (tjDecompress2(tj.get(), buf, size, p.data.data(), w, 0, h, pf, flags) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    // Warnings (such as stray bytes between segments) still leave a usable picture.
    p.err = tjError(tj.get(), "JPEG nicht lesbar");
    p.data.clear();
    return p;
  }
  if (cmyk) {
    // Four-component JPEGs follow Adobe's convention of inverted samples (255 = no ink), so
    // each channel times the inverted black is the RGB value. In place: 4 bytes in, 3 out.
    unsigned char* d = p.data.data();
    for (size_t i = 0; i < n; i++) {
      unsigned c = d[4 * i], m = d[4 * i + 1], y = d[4 * i + 2], k = d[4 * i + 3];
      d[3 * i] = static_cast<unsigned char>((c * k + 127) / 255);
      d[3 * i + 1] = static_cast<unsigned char>((m * k + 127) / 255);
      d[3 * i + 2] = static_cast<unsigned char>((y * k + 127) / 255);
    }
    p.data.resize(n * 3);
    p.data.shrink_to_fit();
  }
  p.w = w;
  p.h = h;
  return p;
}

Pixels decodePNG(std::string_view file) {
  Pixels p;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  // The simplified API reports errors through img.message and never ends the process.
  struct Freer {
    png_image* i;
    ~Freer() { png_image_free(i); }
  } freer{&img};
  if (!png_image_begin_read_from_memory(&img, file.data(), file.size())) {
    p.err = std::string("PNG nicht lesbar: ") + img.message;
    return p;
  }
  if (tooLarge(img.width, img.height)) {
    p.err = "Bild zu groß";
    return p;
  }
  p.gray = (img.format & PNG_FORMAT_FLAG_COLOR) == 0;
  img.format = p.gray ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
  const unsigned ch = p.gray ? 2 : 4;
  size_t n = size_t(img.width) * size_t(img.height);
  p.data.resize(n * ch);
  if (!png_image_finish_read(&img, nullptr, p.data.data(), 0, nullptr)) {
    p.err = std::string("PNG nicht lesbar: ") + img.message;
    p.data.clear();
    return p;
  }
  // The report has a white page: transparent areas are laid onto white, in place.
  unsigned char* d = p.data.data();
  const unsigned cc = ch - 1;
  for (size_t i = 0; i < n; i++) {
    unsigned a = d[ch * i + cc];
    for (unsigned c = 0; c < cc; c++)
      d[cc * i + c] = static_cast<unsigned char>((d[ch * i + c] * a + 255 * (255 - a) + 127) / 255);
  }
  p.data.resize(n * cc);
  p.data.shrink_to_fit();
  p.w = int(img.width);
  p.h = int(img.height);
  return p;
}

}  // namespace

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
  TjHandle tj(tjInitCompress());
  if (!tj) {
    e.err = "JPEG-Encoder nicht verfügbar";
    return e;
  }
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  int pf = p.gray ? TJPF_GRAY : TJPF_RGB;
  int samp = p.gray ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj.get(), p.data.data(), p.w, 0, p.h, pf, &out, &outSize, samp, kJPEGQuality,
                  0) != 0) {
    e.err = tjError(tj.get(), "JPEG nicht schreibbar");
    tjFree(out);
    return e;
  }
  e.jpeg.assign(reinterpret_cast<const char*>(out), outSize);
  tjFree(out);
  e.w = p.w;
  e.h = p.h;
  e.gray = p.gray;
  return e;
}

}  // namespace zarvek::pdf
