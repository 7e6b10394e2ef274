/*
 * Checks exifOrientation and jpegCutOff against JPEG byte strings built by the test helpers and
 * then patched or spliced by hand. Each case pairs a file with the expected result, and failures
 * are labelled with the case name. exifOrientation is expected to give 1 whenever the orientation
 * cannot be read or lies outside 1 to 8. jpegCutOff is expected to be true only for JPEGs that
 * stop after their scan has begun.
 */
#include "pdf/jpegmarks.h"

#include <gtest/gtest.h>

#include "helpers.h"

namespace zarvek::pdf {
namespace {

using namespace std::string_literals;

// An APP1 segment with the given body.
std::string app1(const std::string& body) {
  // The length field counts its own two bytes, so a 4-byte body gives 6.
  size_t len = body.size() + 2;
  // The length is written high byte first, as JPEG segment lengths are big-endian.
  return "\xFF\xE1"s + char(len >> 8) + char(len & 0xFF) + body;
}

TEST(JPEGMarks, ExifOrientation) {
  const std::string jpeg = testing::MakeJPEG(16, 8, TJPF_RGB, {1, 2, 3});
  const std::string six = testing::WithExif(jpeg, 6);
  // Bytes 4 and 5 hold the big-endian length of the APP1 that follows SOI; a length of 34 gives
  // seg 38.
  const size_t seg = 4 + ((unsigned char)six[4] << 8 | (unsigned char)six[5]);  // SOI + the segment
  // Drops SOI so the marker, length and body can be spliced into other files.
  const std::string exif6 = six.substr(2, seg - 2);                              // the APP1 segment
  auto with = [&](int orientation, bool little) { return testing::WithExif(jpeg, orientation, little); };
  // The orientation's value field of the segment (in WithExif's big-endian layout), replaced.
  auto patched = [&](size_t from, const std::string& bytes) {
    std::string s = six;
    s.replace(from, bytes.size(), bytes);
    return s;
  };
  const size_t tiff = 2 + 4 + 6;  // SOI, marker and length, "Exif\0\0"
  // After the 8-byte TIFF header and the 2-byte entry count, one 12-byte entry is skipped; entry +
  // 2 is its type and entry + 4 its count.
  const size_t entry = tiff + 8 + 2 + 12;  // the second entry of IFD0
  struct Case {
    std::string name, file;
    int want;
  } cases[] = {
      {"no JPEG", "", 1},
      {"no Exif block", jpeg, 1},
      {"big-endian 6", six, 6},
      {"little-endian 8", with(8, true), 8},
      {"every value", with(3, false), 3},
      {"value 0", with(0, false), 1},
      {"value 9", with(9, false), 1},
      {"type LONG", patched(entry + 2, "\0\4"s), 1},
      {"no value", patched(entry + 4, "\0\0\0\0"s), 1},
      {"IFD0 beyond the block", patched(tiff + 4, "\0\0\xFF\x00"s), 1},
      {"entry count beyond the block", patched(tiff + 8, "\xFF\xFF"s), 6},
      {"bad byte order", patched(tiff, "XX"s), 1},
      {"bad TIFF magic", patched(tiff + 2, "\0\x2B"s), 1},
      {"after a JFIF block", jpeg.substr(0, 2) + "\xFF\xE0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0"s + exif6 + jpeg.substr(2), 6},
      {"after an XMP block", jpeg.substr(0, 2) + app1("http://ns.adobe.com/xap/1.0/\0<x/>"s) + exif6 + jpeg.substr(2), 6},
      {"only the first Exif block", jpeg.substr(0, 2) + exif6 + with(8, false).substr(2), 6},
      {"fill bytes before a marker", jpeg.substr(0, 2) + "\xFF\xFF"s + exif6 + jpeg.substr(2), 6},
      {"segment longer than the file", six.substr(0, 30), 1},
      {"block cut short", jpeg.substr(0, 2) + app1("Exif\0\0MM\0*\0\0\0\x08\0\1\x01\x12"s) + jpeg.substr(2), 1},
      {"Exif block after the scan", jpeg.substr(0, jpeg.size() - 2) + exif6 + "\xFF\xD9"s, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(exifOrientation(c.file), c.want) << c.name;
}

TEST(JPEGMarks, CutOff) {
  const std::string jpeg = testing::MakeJPEG(64, 64, TJPF_RGB, {10, 200, 30});
  // Later cases cut the file at offsets measured from this start-of-scan marker.
  const size_t scan = jpeg.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  struct Case {
    std::string name, file;
    bool want;
  } cases[] = {
      {"whole", jpeg, false},
      {"with an Exif block", testing::WithExif(jpeg, 6), false},
      {"bytes after the end", jpeg + "trailer", false},
      {"without its end marker", jpeg.substr(0, jpeg.size() - 2), true},
      {"cut in the scan", jpeg.substr(0, scan + (jpeg.size() - scan) / 2), true},
      {"cut after the scan header", jpeg.substr(0, scan + 14), true},
      {"cut before the scan", jpeg.substr(0, scan), false},  // the decoder refuses it
      {"no JPEG", "GIF89a", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jpegCutOff(c.file), c.want) << c.name;
}

}  // namespace
}  // namespace zarvek::pdf
