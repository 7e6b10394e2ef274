// Decompression piece by piece gives what decompression as a whole gives.
#include <gtest/gtest.h>

#include "store/gzip.h"

namespace zarvek::store {
namespace {

TEST(GunzipTo, PiecesAndEarlyStop) {
  std::string text;
  for (int i = 0; i < 200000; i++) text += std::to_string(i) + "\tdatei\n";
  const std::string z = Gzip(text.substr(0, 700000)) + Gzip(text.substr(700000));
  std::string joined;
  size_t pieces = 0;
  ASSERT_FALSE(GunzipTo(z, [&](std::string_view p) {
    joined.append(p);
    pieces++;
    return true;
  }));
  EXPECT_EQ(joined, text);
  EXPECT_GT(pieces, 2u);

  size_t seen = 0;
  EXPECT_FALSE(GunzipTo(z, [&](std::string_view p) {
    seen += p.size();
    return false;
  }));
  EXPECT_LE(seen, 65536u);

  std::string flipped = z;
  flipped[flipped.size() / 4] ^= 0x55;
  Error e = GunzipTo(flipped, [](std::string_view) { return true; });
  std::string whole;
  EXPECT_EQ(e.text, Gunzip(flipped, whole).text);
  EXPECT_TRUE(e);
  EXPECT_EQ(GunzipTo("kein gzip", [](std::string_view) { return true; }).text, "gzip: ungültiger Kopf");
}

}  // namespace
}  // namespace zarvek::store
