// Photos for the reports: JPEG or PNG in, baseline JPEG out.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::pdf {

// Pictures with more pixels than this are refused before any pixel memory is allocated.
constexpr int64_t kMaxPixels = int64_t(64) << 20;

// The error of a picture refused by kMaxPixels.
inline constexpr std::string_view errTooLarge = "Bild zu groß";

// Quality of the re-encoded JPEG on the usual 1 to 100 scale.
constexpr int kJPEGQuality = 82;

// The finest resolution a picture is embedded with, in pixels per inch of its printed size:
// what printers resolve, and far less than a phone photo or a scan drawn a few inches wide.
constexpr double kMaxPPI = 300;

// A picture re-encoded as a baseline JPEG.
struct Encoded {
  std::string jpeg;  // the JPEG file
  int64_t w = 0, h = 0;
  bool gray = false;  // one colour component
  std::string err;    // empty on success; then the other fields are set
};

// Decodes JPEG or PNG bytes (recognised by their signature) and encodes them again as a
// baseline JPEG at kJPEGQuality: grey pictures with one component, all others as RGB, turned
// upright as a JPEG's Exif orientation says, and scaled down (never up) to fit within maxW x
// maxH pixels when these are above 0. CMYK JPEGs are converted to RGB; transparent PNG areas
// come out white; a JPEG cut off before its end is an error. Never exits.
Encoded Reencode(std::string_view file, int64_t maxW = 0, int64_t maxH = 0);

}  // namespace zarvek::pdf
