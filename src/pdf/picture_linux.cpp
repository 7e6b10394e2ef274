// The picture codecs through TurboJPEG and libpng's simplified API (neither can end the
// process on bad input).
#if !defined(_WIN32)
#include <png.h>
#include <turbojpeg.h>

#include <cstring>
#include <memory>

#include "pdf/picture.h"
#include "pdf/pixels.h"

namespace zarvek::pdf {

namespace {

struct TjCloser {
  void operator()(void* h) const {
    if (h) tjDestroy(h);
  }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

std::string tjError(void* h, const char* what) { return std::string(what) + ": " + tjGetErrorStr2(h); }

}  // namespace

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
    p.err = std::string(errTooLarge);
    return p;
  }
  p.cmyk = cs == TJCS_CMYK || cs == TJCS_YCCK;
  bool gray = cs == TJCS_GRAY;
  int pf = p.cmyk ? TJPF_CMYK : gray ? TJPF_GRAY : TJPF_RGB;
  p.channels = tjPixelSize[pf];
  p.data.resize(size_t(w) * size_t(h) * size_t(p.channels));
  // A progressive file with thousands of scans would take minutes to decode.
  int flags = TJFLAG_LIMITSCANS;
  if (tjDecompress2(tj.get(), buf, size, p.data.data(), w, 0, h, pf, flags) != 0 &&
      tjGetErrorCode(tj.get()) != TJERR_WARNING) {
    // Warnings (such as stray bytes between segments) still leave a usable picture.
    p.err = tjError(tj.get(), "JPEG nicht lesbar");
    p.data.clear();
    return p;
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
    p.err = std::string(errTooLarge);
    return p;
  }
  // A 16-bit file without gamma information holds sRGB values as browsers show them; the
  // simplified API would otherwise take them as linear light and brighten every tone.
  img.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
  bool gray = (img.format & PNG_FORMAT_FLAG_COLOR) == 0;
  img.format = gray ? PNG_FORMAT_GA : PNG_FORMAT_RGBA;
  p.channels = gray ? 2 : 4;
  p.data.resize(size_t(img.width) * size_t(img.height) * size_t(p.channels));
  if (!png_image_finish_read(&img, nullptr, p.data.data(), 0, nullptr)) {
    p.err = std::string("PNG nicht lesbar: ") + img.message;
    p.data.clear();
    return p;
  }
  p.w = int(img.width);
  p.h = int(img.height);
  return p;
}

std::string encodeJPEG(const Pixels& p, int quality, std::string& out) {
  TjHandle tj(tjInitCompress());
  if (!tj) return "JPEG-Encoder nicht verfügbar";
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  bool gray = p.channels == 1;
  int pf = gray ? TJPF_GRAY : TJPF_RGB;
  int samp = gray ? TJSAMP_GRAY : TJSAMP_420;
  if (tjCompress2(tj.get(), p.data.data(), p.w, 0, p.h, pf, &buf, &size, samp, quality, 0) != 0) {
    std::string err = tjError(tj.get(), "JPEG nicht schreibbar");
    tjFree(buf);
    return err;
  }
  out.assign(reinterpret_cast<const char*>(buf), size);
  tjFree(buf);
  return "";
}

}  // namespace zarvek::pdf
#endif
