// SHA-256 with the processor's instructions gives OpenSSL's digests (the judge here) for every
// length around the 64-byte block and its padding, and however the data is cut.
#include "base/sha256_blocks.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <vector>

namespace zarvek::base {
namespace {

std::string counting(size_t n, int step) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char(i * step + 1);
  return s;
}

std::string library(std::string_view data) {
  std::string d(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), reinterpret_cast<unsigned char*>(d.data()));
  return d;
}

std::string mine(std::string_view data, size_t cut) {
  Sha256Blocks s;
  Sha256BlocksBegin(s);
  for (size_t at = 0; at < data.size(); at += cut) Sha256BlocksAdd(s, data.substr(at, cut));
  return Sha256BlocksFinish(s);
}

TEST(Sha256Blocks, GivesTheLibrarysDigests) {
  if (!HasProcessorSha256()) GTEST_SKIP() << "this processor has no SHA instructions";
  const std::string data = counting(1 << 20, 7);
  // Every length up to three blocks, whole and in pieces of 1, 13 and 64 bytes.
  for (size_t n = 0; n <= 3 * 64; n++)
    for (size_t cut : {n + 1, size_t(1), size_t(13), size_t(64)})
      ASSERT_TRUE(mine(std::string_view(data).substr(0, n), cut) == library(std::string_view(data).substr(0, n)))
          << n << " bytes in pieces of " << cut;
  for (size_t cut : {size_t(1) << 20, size_t(65536), size_t(4099)})
    EXPECT_TRUE(mine(data, cut) == library(data)) << "pieces of " << cut;
  // Used up at its finish: a new digest starts afresh.
  Sha256Blocks s;
  Sha256BlocksBegin(s);
  Sha256BlocksAdd(s, "abc");
  EXPECT_TRUE(Sha256BlocksFinish(s) == library("abc"));
  Sha256BlocksBegin(s);
  EXPECT_TRUE(Sha256BlocksFinish(s) == library(""));
}

}  // namespace
}  // namespace zarvek::base
