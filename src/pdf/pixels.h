// Decoded pictures as the re-encoding sees them, and the codec steps that differ between the
// builds: TurboJPEG and libpng on Linux, the Windows Imaging Component on Windows. Internal to
// the pdf package.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::pdf {

struct Pixels {
  std::vector<unsigned char> data;  // rows top to bottom, channels bytes per pixel
  int w = 0, h = 0;
  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGB and alpha, or CMYK when cmyk is set
  int channels = 0;
  bool cmyk = false;  // four inverted ink samples per pixel, as Adobe's JPEGs store them
  std::string err;    // empty on success
};

// Whether a picture of w x h pixels is refused (kMaxPixels), checked before decoding.
bool tooLarge(long long w, long long h);

// The pixels of a JPEG file: grey (1), RGB (3) or CMYK (4, cmyk). Errors: "JPEG nicht lesbar:
// ...", "Bild zu groß".
Pixels decodeJPEG(std::string_view file);

// The pixels of a PNG file with their alpha: grey and alpha (2) or RGB and alpha (4). Errors:
// "PNG nicht lesbar: ...", "Bild zu groß".
Pixels decodePNG(std::string_view file);

// Grey (1 channel) or RGB (3) pixels as a baseline JPEG at quality (1 to 100), RGB with 4:2:0
// chroma subsampling. Returns "" and fills out, or the error text.
std::string encodeJPEG(const Pixels& p, int quality, std::string& out);

}  // namespace zarvek::pdf
