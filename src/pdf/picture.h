// Photos for the reports: JPEG or PNG in, baseline JPEG out.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::pdf {

// Pictures with more pixels than this are refused before any pixel memory is allocated.
constexpr int64_t kMaxPixels = int64_t(64) << 20;

// Quality of the re-encoded JPEG on the usual 1 to 100 scale.
constexpr int kJPEGQuality = 82;

// A picture re-encoded as a baseline JPEG.
struct Encoded {
  std::string jpeg;  // the JPEG file
  int64_t w = 0, h = 0;
  bool gray = false;  // one colour component
  std::string err;    // empty on success; then the other fields are set
};

// Decodes JPEG or PNG bytes (recognised by their signature) and encodes them again as a
// baseline JPEG at kJPEGQuality: grey pictures with one component, all others as RGB.
// CMYK JPEGs are converted to RGB; transparent PNG areas come out white. Never exits.
Encoded Reencode(std::string_view file);

}  // namespace zarvek::pdf
