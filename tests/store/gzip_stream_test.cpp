// Decompression piece by piece gives what decompression as a whole gives.
#include <gtest/gtest.h>

#include "store/gzip.h"

#include <iterator>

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

// The compressed data itself in pieces, as a download brings it: of any size, the same
// content, and the same error wherever the pieces are cut; what came before a fault is handed
// on first.
TEST(GunzipStream, PiecesOfAnySize) {
  std::string text;
  for (int i = 0; i < 30000; i++) text += std::to_string(i * 7919) + ";gerät\n";
  const std::string z = Gzip(text.substr(0, 100000)) + Gzip("") + Gzip(text.substr(100000));
  std::string flipped = z, otherMethod = z;
  flipped[z.size() / 3] ^= 0x10;
  otherMethod[2] = 7;
  const std::string head = "gzip: ungültiger Kopf", damaged = "gzip: Daten beschädigt", cut = "gzip: unerwartetes Ende";
  struct Case {
    // content: all of it, or (on a fault) what the handed-on part must begin; altered data
    // may give out altered bytes before its fault shows, so nothing is said of them.
    std::string name, data, want, content;
    bool altered = false;
  } cases[] = {
      {"members", z, "", text},
      {"another member after them", z + Gzip("ende"), "", text + "ende"},
      {"cut inside the last member", z.substr(0, z.size() - 5), cut, text},
      {"altered", flipped, damaged, "", true},
      {"one byte after them", z + "X", head, text},
      {"a head's length of bytes after them", z + "0123456789abc", head, text},
      {"a member's head cut", z + std::string("\x1f\x8b\x08", 3), head, text},
      {"nothing", "", head, ""},
      {"method not deflate", otherMethod, head, ""},
      {"less than a head", z.substr(0, 9), head, ""},
  };
  for (const Case& c : cases) {
    for (size_t n : {size_t(1), size_t(9), size_t(10), size_t(4093), size_t(1) << 22}) {
      std::string got;
      GunzipStream g([&](std::string_view piece) {
        got.append(piece);
        return Error();
      });
      Error e;
      for (size_t at = 0; at < c.data.size() && !e; at += n) e = g.feed(std::string_view(c.data).substr(at, n));
      if (!e) e = g.finish();
      EXPECT_EQ(e.text, c.want) << c.name << " in pieces of " << n;
      if (c.want.empty()) {
        EXPECT_TRUE(got == c.content) << c.name << " in pieces of " << n;
      } else if (!c.altered) {
        EXPECT_TRUE(c.content.compare(0, got.size(), got) == 0) << c.name << " in pieces of " << n;
      }
    }
  }
  // The sink's error stops it and is returned as it is, also by every later call.
  int calls = 0;
  GunzipStream g([&](std::string_view) { return ++calls == 2 ? Error("Platte voll") : Error(); });
  EXPECT_EQ(g.feed(z).text, "Platte voll");
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(g.feed(z).text, "Platte voll");
  EXPECT_EQ(g.finish().text, "Platte voll");
}

}  // namespace
}  // namespace zarvek::store
