// What the marker segments of a JPEG file say before any pixel is decoded: the orientation a
// camera recorded in its Exif block, and whether the file reaches its end. Read the same way in
// both builds, so that their reports agree. Internal to the pdf package.
#pragma once
#include <string_view>

namespace zarvek::pdf {

// The Exif orientation (1 to 8) of the first APP1 Exif segment before the first scan: how the
// stored pixels are turned on the camera's display (6: a quarter turn clockwise to be upright,
// 8: a quarter turn anticlockwise). 1 when there is none or it cannot be read.
int exifOrientation(std::string_view jpeg);

// Whether a JPEG file was cut off: it has a scan but no end-of-image marker after it (decoders
// fill the missing part with grey). False for files whose segments cannot be read at all; the
// decoder judges those.
bool jpegCutOff(std::string_view jpeg);

}  // namespace zarvek::pdf
