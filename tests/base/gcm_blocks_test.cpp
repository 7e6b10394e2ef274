// GCM put together from the block cipher gives the bytes of the library's own GCM (OpenSSL's,
// the judge here), however the text is cut, with either form of GHASH; the block cipher is
// OpenSSL's AES in ECB mode, or the processor's AES, itself judged by OpenSSL's.
#include "base/gcm_blocks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "base/crypto.h"

namespace zarvek::base {
namespace {

std::string counting(size_t n, int step) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char(i * step + 3);
  return s;
}

BlockCipher ecb(const std::string& key) {
  std::shared_ptr<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
  return [ctx](const unsigned char* in, unsigned char* out, size_t blocks) {
    int n = 0;
    return EVP_EncryptUpdate(ctx.get(), out, &n, in, int(blocks * 16)) == 1 && size_t(n) == blocks * 16;
  };
}

// text through GcmBlocks in pieces of the sizes of split (then the rest): the output and tag.
std::string through(const BlockCipher& cipher, GhashForm form, const std::string& nonce, const std::string& aad,
                    std::string_view text, const std::vector<size_t>& split, bool decrypt) {
  GcmBlocks g;
  EXPECT_TRUE(GcmBlocksBegin(g, cipher, nonce, aad, decrypt, form));
  std::string all, out;
  for (size_t n : split) {
    n = std::min(n, text.size());
    EXPECT_TRUE(GcmBlocksAdd(g, text.substr(0, n), out));
    all += out;
    text.remove_prefix(n);
  }
  EXPECT_TRUE(GcmBlocksAdd(g, text, out));
  all += out;
  EXPECT_TRUE(GcmBlocksTag(g, out));
  return all + out;
}

// Sealing and opening match the library over sizes around the block and GHASH's four-block
// steps, associated data of several sizes, and pieces cut anywhere.
void sealsAndOpensAsTheLibrary(const BlockCipher& cipher, const std::string& key, GhashForm form,
                               const std::vector<size_t>& sizes) {
  const std::string nonce = counting(12, 5);
  const std::vector<std::vector<size_t>> splits = {
      {}, {1}, {15, 1, 16}, {16}, {17, 0, 31}, {5000, 1, 1, 1}, {65536, 16, 1 << 15}, {70000, 65536 * 2 + 3}};
  for (size_t aadSize : {size_t(0), size_t(12), size_t(16), size_t(33), size_t(64)}) {
    const std::string aad = counting(aadSize, 11);
    for (size_t size : sizes) {
      const std::string plain = counting(size, 13);
      std::string want;
      ASSERT_TRUE(AesGcmSeal(key, nonce, aad, plain, want));
      for (const auto& split : splits) {
        EXPECT_TRUE(through(cipher, form, nonce, aad, plain, split, false) == want) << aadSize << " " << size;
        // Opening gives the plain text and the same tag.
        std::string opened = through(cipher, form, nonce, aad, std::string_view(want).substr(0, size), split, true);
        EXPECT_TRUE(opened.substr(0, size) == plain) << aadSize << " " << size;
        EXPECT_TRUE(opened.substr(size) == want.substr(size)) << aadSize << " " << size;
      }
    }
  }
}

const std::vector<size_t> kSizes = {0, 1, 15, 16, 17, 63, 64, 65, 4096 * 16 + 5, 300001};

TEST(GcmBlocks, SealsAndOpensAsTheLibrarysGcmWithTheTable) {
  const std::string key = counting(32, 7);
  sealsAndOpensAsTheLibrary(ecb(key), key, GhashForm::table, kSizes);
}

TEST(GcmBlocks, SealsAndOpensAsTheLibrarysGcmCarryless) {
  if (!HasCarrylessGhash()) GTEST_SKIP() << "this processor has no carry-less multiplication";
  const std::string key = counting(32, 7);
  sealsAndOpensAsTheLibrary(ecb(key), key, GhashForm::carryless, kSizes);
  // The fastest form is the carry-less one where the processor has it.
  GcmBlocks g;
  ASSERT_TRUE(GcmBlocksBegin(g, ecb(key), counting(12, 5), "", false));
  EXPECT_TRUE(g.carryless);
}

// The processor's AES encrypts as OpenSSL's, for keys with every byte value and for runs of
// blocks around its eight-block step, and seals GCM as the library does.
TEST(GcmBlocks, ProcessorAesIsTheLibrarysAes) {
  if (!HasProcessorAes()) GTEST_SKIP() << "this processor has no AES instructions";
  EXPECT_FALSE(ProcessorAes(counting(16, 1)));  // AES-256 only
  for (int step : {1, 7, 101}) {
    const std::string key = counting(32, step);
    BlockCipher mine = ProcessorAes(key), library = ecb(key);
    ASSERT_TRUE(mine);
    const std::string in = counting(25 * 16, step + 2);
    for (size_t blocks : {1, 7, 8, 9, 16, 17, 25}) {
      std::string got(blocks * 16, '\0'), want(blocks * 16, '\0');
      ASSERT_TRUE(mine(reinterpret_cast<const unsigned char*>(in.data()), reinterpret_cast<unsigned char*>(got.data()), blocks));
      ASSERT_TRUE(library(reinterpret_cast<const unsigned char*>(in.data()), reinterpret_cast<unsigned char*>(want.data()), blocks));
      EXPECT_TRUE(got == want) << "key step " << step << ", " << blocks << " blocks";
    }
    // In place, as the key stream is made.
    std::string buf = in.substr(0, 9 * 16), want(buf.size(), '\0');
    auto* b = reinterpret_cast<unsigned char*>(buf.data());
    ASSERT_TRUE(mine(b, b, 9));
    ASSERT_TRUE(library(reinterpret_cast<const unsigned char*>(in.data()), reinterpret_cast<unsigned char*>(want.data()), 9));
    EXPECT_TRUE(buf == want) << "key step " << step;
  }
  const std::string key = counting(32, 3);
  sealsAndOpensAsTheLibrary(ProcessorAes(key), key, GhashForm::fastest, {17, 4096 * 16 + 5});
}

TEST(GcmBlocks, RefusesWhatItCannotDo) {
  GcmBlocks g;
  const std::string key = counting(32, 7);
  EXPECT_FALSE(GcmBlocksBegin(g, ecb(key), "kurz", "", false));
  std::string out;
  EXPECT_FALSE(GcmBlocksAdd(g, "x", out));
  EXPECT_FALSE(GcmBlocksTag(g, out));
  // A cipher that fails fails the seal.
  EXPECT_FALSE(GcmBlocksBegin(g, [](const unsigned char*, unsigned char*, size_t) { return false; },
                              counting(12, 1), "", false));
  ASSERT_TRUE(GcmBlocksBegin(g, ecb(key), counting(12, 1), "", false));
  ASSERT_TRUE(GcmBlocksTag(g, out));
  EXPECT_FALSE(GcmBlocksTag(g, out));  // one tag per start
}

}  // namespace
}  // namespace zarvek::base
