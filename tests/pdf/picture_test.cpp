#include "pdf/picture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>

#include "helpers.h"

namespace zarvek::pdf {
namespace {

using testing::MakeJPEG;
using testing::MakePNG;

struct Decoded {
  int w = 0, h = 0, cs = -1;
  std::vector<unsigned char> rgb;  // always 3 bytes per pixel
  const unsigned char* at(int x, int y) const { return rgb.data() + 3 * (y * w + x); }
};

Decoded decode(const std::string& jpeg) {
  Decoded d;
  tjhandle tj = tjInitDecompress();
  auto* buf = reinterpret_cast<const unsigned char*>(jpeg.data());
  int samp = 0;
  if (tjDecompressHeader3(tj, buf, jpeg.size(), &d.w, &d.h, &samp, &d.cs) == 0) {
    d.rgb.resize(size_t(d.w) * size_t(d.h) * 3);
    if (tjDecompress2(tj, buf, jpeg.size(), d.rgb.data(), d.w, 0, d.h, TJPF_RGB, 0) != 0)
      d.rgb.clear();
  }
  tjDestroy(tj);
  return d;
}

void expectColor(const unsigned char* px, int r, int g, int b, const char* what) {
  EXPECT_LE(std::abs(px[0] - r), 6) << what << " red " << int(px[0]);
  EXPECT_LE(std::abs(px[1] - g), 6) << what << " green " << int(px[1]);
  EXPECT_LE(std::abs(px[2] - b), 6) << what << " blue " << int(px[2]);
}

TEST(Picture, ColourPNGBecomesBaselineJPEGAtQuality82) {
  std::vector<unsigned char> px;
  for (int i = 0; i < 40 * 30; i++) px.insert(px.end(), {(unsigned char)(i % 256), 90, 200});
  Encoded e = Reencode(MakePNG(40, 30, PNG_FORMAT_RGB, px));
  ASSERT_EQ(e.err, "");
  EXPECT_EQ(e.w, 40);
  EXPECT_EQ(e.h, 30);
  EXPECT_FALSE(e.gray);
  // The same pixels through the encoder at quality 82, 4:2:0, baseline.
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, px.data(), 40, 0, 30, TJPF_RGB, &out, &size, TJSAMP_420, 82, 0), 0);
  EXPECT_EQ(e.jpeg, std::string(reinterpret_cast<char*>(out), size));
  tjFree(out);
  tjDestroy(tj);
  EXPECT_NE(e.jpeg.find("\xFF\xC0"), std::string::npos) << "baseline frame marker";
  EXPECT_EQ(e.jpeg.find("\xFF\xC2"), std::string::npos) << "no progressive frame";
}

TEST(Picture, GreyStaysOneComponent) {
  Encoded j = Reencode(MakeJPEG(20, 10, TJPF_GRAY, {77}));
  ASSERT_EQ(j.err, "");
  EXPECT_TRUE(j.gray);
  EXPECT_EQ(decode(j.jpeg).cs, TJCS_GRAY);

  std::vector<unsigned char> ga(16 * 16 * 2, 0);  // grey + alpha, fully transparent black
  Encoded p = Reencode(MakePNG(16, 16, PNG_FORMAT_GA, ga));
  ASSERT_EQ(p.err, "");
  EXPECT_TRUE(p.gray);
  Decoded d = decode(p.jpeg);
  EXPECT_EQ(d.cs, TJCS_GRAY);
  expectColor(d.at(8, 8), 255, 255, 255, "transparent grey");

  Encoded c = Reencode(MakeJPEG(20, 10, TJPF_RGB, {10, 200, 30}));
  EXPECT_FALSE(c.gray);
  EXPECT_EQ(decode(c.jpeg).cs, TJCS_YCbCr);
}

TEST(Picture, TransparentPNGAreasAreWhite) {
  // 32 × 16: left half opaque red, right half fully transparent black; one 16 × 16 block
  // would be half-transparent blue in the third picture.
  auto make = [](unsigned char rightAlpha, std::vector<unsigned char> right) {
    std::vector<unsigned char> px;
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 32; x++) {
        if (x < 16)
          px.insert(px.end(), {255, 0, 0, 255});
        else
          px.insert(px.end(), {right[0], right[1], right[2], rightAlpha});
      }
    return MakePNG(32, 16, PNG_FORMAT_RGBA, px);
  };
  Decoded d = decode(Reencode(make(0, {0, 0, 0})).jpeg);
  ASSERT_EQ(d.w, 32);
  expectColor(d.at(4, 8), 255, 0, 0, "opaque");
  expectColor(d.at(28, 8), 255, 255, 255, "transparent");
  Decoded half = decode(Reencode(make(128, {0, 0, 255})).jpeg);
  expectColor(half.at(28, 8), 127, 127, 255, "half transparent");
}

TEST(Picture, CMYKJPEGIsConvertedToRGB) {
  // Samples follow Adobe's inverted convention: 255 is no ink. Full magenta on no black.
  Encoded e = Reencode(MakeJPEG(16, 16, TJPF_CMYK, {255, 0, 255, 255}));
  ASSERT_EQ(e.err, "");
  EXPECT_FALSE(e.gray);
  Decoded d = decode(e.jpeg);
  EXPECT_EQ(d.cs, TJCS_YCbCr);
  expectColor(d.at(8, 8), 255, 0, 255, "magenta");
  // Half black ink over no colour: mid grey.
  Decoded k = decode(Reencode(MakeJPEG(16, 16, TJPF_CMYK, {255, 255, 255, 128})).jpeg);
  expectColor(k.at(8, 8), 128, 128, 128, "grey");
}

// Changes width and height in the IHDR chunk and mends its CRC.
std::string withPNGSize(std::string png, uint32_t w, uint32_t h) {
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) png[at + size_t(i)] = char((v >> (24 - 8 * i)) & 0xFF);
  };
  put(16, w);
  put(20, h);
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data()) + 12, 17);
  put(29, uint32_t(crc));
  return png;
}

// Changes width and height in the first start-of-frame segment.
std::string withJPEGSize(std::string jpeg, uint16_t w, uint16_t h) {
  size_t sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = char(h >> 8);
  jpeg[sof + 6] = char(h & 0xFF);
  jpeg[sof + 7] = char(w >> 8);
  jpeg[sof + 8] = char(w & 0xFF);
  return jpeg;
}

TEST(Picture, RefusesHugePicturesBeforeDecoding) {
  std::string png = MakePNG(4, 4, PNG_FORMAT_RGB, std::vector<unsigned char>(48, 9));
  ASSERT_EQ(Reencode(withPNGSize(png, 4, 4)).err, "") << "the CRC mending works";
  EXPECT_EQ(Reencode(withPNGSize(png, 20000, 20000)).err, "Bild zu groß");
  EXPECT_EQ(Reencode(withPNGSize(png, 1000000, 100)).err, "Bild zu groß");

  std::string jpeg = MakeJPEG(8, 8, TJPF_RGB, {1, 2, 3});
  ASSERT_EQ(Reencode(withJPEGSize(jpeg, 8, 8)).err, "");
  EXPECT_EQ(Reencode(withJPEGSize(jpeg, 65000, 65000)).err, "Bild zu groß");
  EXPECT_EQ(Reencode(withJPEGSize(jpeg, 8, 0)).err.empty(), false);
}

TEST(Picture, BrokenInputIsAnError) {
  std::string jpeg = MakeJPEG(64, 64, TJPF_RGB, {1, 2, 3});
  std::string png = MakePNG(4, 4, PNG_FORMAT_RGB, std::vector<unsigned char>(48, 9));
  for (const std::string& bad :
       {std::string(), std::string("BM..."), jpeg.substr(0, 20), png.substr(0, 30),
        png.substr(0, png.size() - 20)}) {
    Encoded e = Reencode(bad);
    EXPECT_NE(e.err, "") << bad.size();
    EXPECT_TRUE(e.jpeg.empty());
  }
}

// The mean colour of the w × h block at (x, y).
std::array<double, 3> mean(const Decoded& d, int x, int y, int w, int h) {
  std::array<double, 3> m{};
  for (int j = y; j < y + h; j++)
    for (int i = x; i < x + w; i++)
      for (int c = 0; c < 3; c++) m[size_t(c)] += d.at(i, j)[c];
  for (double& v : m) v /= double(w) * double(h);
  return m;
}

void expectMean(const Decoded& d, int x, int y, int w, int h, const unsigned char* want, int tolerance,
                const std::string& what) {
  std::array<double, 3> m = mean(d, x, y, w, h);
  for (int c = 0; c < 3; c++) EXPECT_NEAR(m[size_t(c)], want[c], tolerance) << what << " channel " << c;
}

// Photos from phones and cameras store their pixels as the sensor lay and say in their Exif
// block how to turn them; the report shows them upright, as browsers do.
TEST(Picture, ExifOrientationTurnsThePictureUpright) {
  // Big-endian Exif blocks and the little-endian ones most phones write.
  for (bool little : {false, true})
    for (int o = 1; o <= 8; o++) {
      const std::string what = "orientation " + std::to_string(o) + (little ? " II" : " MM");
      Encoded e = Reencode(testing::QuarterJPEG(64, 48, o, little));
      ASSERT_EQ(e.err, "") << what;
      Decoded d = decode(e.jpeg);
      const bool quarter = o >= 5;
      ASSERT_EQ(d.w, quarter ? 48 : 64) << what;
      ASSERT_EQ(d.h, quarter ? 64 : 48) << what;
      EXPECT_EQ(e.w, d.w);
      const int qw = d.w / 2, qh = d.h / 2;
      for (int top = 0; top < 2; top++)
        for (int left = 0; left < 2; left++)
          expectMean(d, left * qw + 4, top * qh + 4, qw - 8, qh - 8, testing::kQuarter[top][left], 8,
                     what + " quarter " + std::to_string(top) + std::to_string(left));
    }
}

// 16-bit PNGs without gamma information hold the same sRGB values as 8-bit ones, interlaced or
// not: a sample of 0x4040 shows as 64, not as the brighter tone of linear light.
TEST(Picture, SixteenBitPNGKeepsItsTones) {
  for (bool interlaced : {true, false})
    for (int channels : {1, 3}) {
      const unsigned tones[3][3] = {{0x4040, 0x4040, 0x4040}, {0x2020, 0x8080, 0xE0E0}, {0xC0C0, 0xC0C0, 0xC0C0}};
      // Three vertical bands: dark grey or a colour, mid, light grey.
      std::string png = testing::MakePNG16(90, 41, channels, interlaced, [&](int x, int, int c) {
        return tones[x / 30][channels == 1 ? 0 : c];
      });
      ASSERT_FALSE(png.empty());
      Encoded e = Reencode(png);
      ASSERT_EQ(e.err, "");
      EXPECT_EQ(e.gray, channels == 1);
      Decoded d = decode(e.jpeg);
      ASSERT_EQ(d.w, 90);
      const std::string what = std::string(interlaced ? "interlaced " : "") + (channels == 1 ? "grey" : "RGB");
      for (int band = 0; band < 3; band++) {
        unsigned char want[3];
        for (int c = 0; c < 3; c++) want[c] = static_cast<unsigned char>(tones[band][channels == 1 ? 0 : c] >> 8);
        // Every row alike: no bands across the picture, no grey rows where passes meet.
        for (int y = 0; y < 41; y += 4) expectMean(d, band * 30 + 6, y, 18, 1, want, 6, what + " row " + std::to_string(y));
      }
    }
}

// A JPEG cut off during a transfer is not drawn with a grey lower part: it is unreadable.
TEST(Picture, CutOffJPEGIsUnreadable) {
  std::vector<unsigned char> px;
  for (int i = 0; i < 96 * 96; i++) px.insert(px.end(), {(unsigned char)(i * 7), (unsigned char)(i / 96), 90});
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(tj, px.data(), 96, 0, 96, TJPF_RGB, &out, &size, TJSAMP_420, 90, 0), 0);
  std::string whole(reinterpret_cast<char*>(out), size);
  tjFree(out);
  tjDestroy(tj);
  ASSERT_EQ(Reencode(whole).err, "");
  for (size_t keep : {whole.size() * 3 / 4, whole.size() / 2, whole.size() - 2}) {
    Encoded e = Reencode(whole.substr(0, keep));
    EXPECT_EQ(e.err, "JPEG nicht lesbar: Datei unvollständig") << keep;
    EXPECT_TRUE(e.jpeg.empty());
  }
  // Bytes after the end marker (some cameras append data) do no harm.
  EXPECT_EQ(Reencode(whole + "nachgestellt").err, "");
}

// Scaled down by averaging the area each new pixel covers, in the proportions of the picture,
// and never enlarged.
TEST(Picture, ScalesDownWithinTheLimit) {
  struct Case {
    int w, h;
    int64_t maxW, maxH;
    int64_t wantW, wantH;
  } cases[] = {
      {1000, 500, 300, 300, 300, 150}, {500, 1000, 300, 300, 150, 300}, {400, 400, 1000, 100, 100, 100},
      {40, 30, 1000, 1000, 40, 30},    {40, 30, 0, 0, 40, 30},           {3000, 1, 100, 100, 100, 1},
  };
  for (const auto& c : cases) {
    Encoded e = Reencode(MakeJPEG(c.w, c.h, TJPF_RGB, {90, 120, 200}), c.maxW, c.maxH);
    ASSERT_EQ(e.err, "") << c.w << "x" << c.h;
    EXPECT_EQ(e.w, c.wantW) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    EXPECT_EQ(e.h, c.wantH) << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    Decoded d = decode(e.jpeg);
    EXPECT_EQ(d.w, c.wantW);
    expectColor(d.at(int(c.wantW / 2), int(c.wantH / 2)), 90, 120, 200, "colour kept");
  }
  // A fine pattern of black and white pixels turns into its mean grey, not into stripes.
  std::vector<unsigned char> fine;
  for (int y = 0; y < 300; y++)
    for (int x = 0; x < 300; x++) fine.push_back((x + y) % 2 ? 255 : 0);
  Encoded e = Reencode(MakePNG(300, 300, PNG_FORMAT_GRAY, fine), 70, 70);
  ASSERT_EQ(e.err, "");
  Decoded d = decode(e.jpeg);
  ASSERT_EQ(d.w, 70);
  for (int y = 0; y < 70; y += 7)
    for (int x = 0; x < 70; x += 7) expectColor(d.at(x, y), 128, 128, 128, "mean grey");
  // Turned pictures are scaled within the limit of their upright size.
  Encoded t = Reencode(testing::QuarterJPEG(640, 480, 6), 120, 1000);
  EXPECT_EQ(t.w, 120);
  EXPECT_EQ(t.h, 160);
}

}  // namespace
}  // namespace zarvek::pdf
