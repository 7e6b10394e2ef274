// Uploaded photos reach the PDF writer unchecked: decoding them must neither crash nor
// allocate beyond the pixel limit, their marker segments (the Exif orientation, the end of the
// file) must be read within their bounds, scaling and turning must stay within the picture,
// and text of any bytes must render.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/doc.h"
#include "pdf/jpegmarks.h"
#include "pdf/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  int o = zarvek::pdf::exifOrientation(in);
  if (o < 1 || o > 8) __builtin_trap();
  zarvek::pdf::jpegCutOff(in);
  // A limit from the input's length, so that the fuzzer reaches both the unscaled and the
  // scaled paths.
  const int64_t limit = int64_t(size % 3) * 7;
  zarvek::pdf::Encoded e = zarvek::pdf::Reencode(in, limit, limit);
  if (e.err.empty() && (e.w <= 0 || e.h <= 0 || e.jpeg.empty())) __builtin_trap();
  if (e.err.empty() && limit > 0 && (e.w > limit || e.h > limit)) __builtin_trap();
  if (size < 4096) {
    zarvek::pdf::Wrap(in, size % 2 == 1, 8.5, double(size % 200));
    zarvek::pdf::textString(in);
    zarvek::pdf::winAnsi(in);
  }
  return 0;
}
