// Decoded pictures as the re-encoding sees them, the steps between decoding and encoding that
// both builds share, and the codec steps that differ between the builds: TurboJPEG and libpng
// on Linux, the Windows Imaging Component on Windows. Internal to the pdf package.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/picture.h"

namespace zarvek::pdf {

struct Pixels {
  std::vector<unsigned char> data;  // rows top to bottom as stored, channels bytes per pixel
  int w = 0, h = 0;
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha, or CMYK when cmyk is set
  int channels = 0;
  bool cmyk = false;    // four inverted ink samples per pixel, as Adobe's JPEGs store them
  int orientation = 1;  // Exif orientation: how the stored rows are turned to be upright
  std::string err;      // empty on success
};

// Whether a picture of w x h pixels is refused (kMaxPixels), checked before decoding.
bool tooLarge(long long w, long long h);

// The pixels of a JPEG file: grey (1), RGB (3) or CMYK (4, cmyk). Errors: "JPEG nicht lesbar:
// ...", errTooLarge.
Pixels decodeJPEG(std::string_view file);

// The pixels of a PNG file with their alpha: grey and alpha (2) or RGB and alpha (4), 16-bit
// samples taken as sRGB like 8-bit ones. Errors: "PNG nicht lesbar: ...", errTooLarge.
Pixels decodePNG(std::string_view file);

// Grey (1 channel) or RGB (3) pixels as a baseline JPEG at quality (1 to 100), RGB with 4:2:0
// chroma subsampling. Returns "" and fills out, or the error text.
std::string encodeJPEG(const Pixels& p, int quality, std::string& out);

// The picture of a JPEG or PNG file (recognised by its signature) as grey (1) or RGB (3):
// CMYK turned into RGB, transparent areas laid onto white, with its Exif orientation (JPEG).
// A JPEG cut off before its end is refused as unreadable.
Pixels decodePicture(std::string_view file);

// The width and height of p as shown upright.
struct Size {
  int64_t w = 0, h = 0;
};
Size uprightSize(const Pixels& p);

// The size a picture of upright size s is encoded with to fit within maxW x maxH pixels: the
// same proportions, never larger than s, at least 1 x 1. A limit of 0 or less is no limit.
Size fitWithin(Size s, int64_t maxW, int64_t maxH);

// p scaled down to fitWithin(uprightSize(p), maxW, maxH) by area averaging, turned upright and
// encoded as a baseline JPEG at kJPEGQuality. p.err is passed on.
Encoded encodeUpright(Pixels p, int64_t maxW, int64_t maxH);

}  // namespace zarvek::pdf
