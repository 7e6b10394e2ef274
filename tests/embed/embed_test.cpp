/*
 * Checks the embedded table fixture against the files in tests/data/embed under ZARVEK_SOURCE_DIR:
 * four entries in ascending path order, FindEmbedded returning each with the file's exact bytes,
 * and nothing for empty, partial, extended or absent paths.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/embed.h"

namespace zarvek::embedded {
extern const base::EmbedTable fixture;
}

using zarvek::base::FindEmbedded;

// Binary mode keeps the bytes unchanged for comparison.
static std::string slurp(const std::string& rel) {
  std::ifstream in(std::string(ZARVEK_SOURCE_DIR) + "/tests/data/embed/" + rel, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Embed, EveryFileIsByteIdenticalAndTheTableIsSorted) {
  const auto& t = zarvek::embedded::fixture;
  ASSERT_EQ(t.count, 4u);
  for (size_t i = 1; i < t.count; i++) EXPECT_LT(t.files[i - 1].path, t.files[i].path);
  for (const char* p : {"a.txt", "b/c.bin", "empty.txt", "sp ace.txt"}) {
    auto d = FindEmbedded(t, p);
    ASSERT_TRUE(d) << p;
    EXPECT_EQ(std::string(*d), slurp(p)) << p;
  }
  EXPECT_EQ(FindEmbedded(t, "b/c.bin")->size(), 5u);
  EXPECT_TRUE(FindEmbedded(t, "empty.txt")->empty());
}

TEST(Embed, MissingPathsAreNotFound) {
  const auto& t = zarvek::embedded::fixture;
  for (const char* p : {"", "a", "a.txt/", "b", "c.bin", "zzz"}) EXPECT_FALSE(FindEmbedded(t, p)) << p;
}
