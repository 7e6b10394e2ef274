// Uploaded photos reach the PDF writer unchecked: decoding them must neither crash nor
// allocate beyond the pixel limit, and text of any bytes must render.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pdf/doc.h"
#include "pdf/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  zarvek::pdf::Encoded e = zarvek::pdf::Reencode(in);
  if (e.err.empty() && (e.w <= 0 || e.h <= 0 || e.jpeg.empty())) __builtin_trap();
  if (size < 4096) {
    zarvek::pdf::Wrap(in, size % 2 == 1, 8.5, double(size % 200));
    zarvek::pdf::textString(in);
    zarvek::pdf::winAnsi(in);
  }
  return 0;
}
