// GCM put together from the block cipher gives the bytes of the library's own GCM (OpenSSL's,
// the judge here), however the text is cut; the block cipher is OpenSSL's AES in ECB mode.
#include "base/gcm_blocks.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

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
std::string through(const std::string& key, const std::string& nonce, const std::string& aad, std::string_view text,
                    const std::vector<size_t>& split, bool decrypt) {
  GcmBlocks g;
  EXPECT_TRUE(GcmBlocksBegin(g, ecb(key), nonce, aad, decrypt));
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

TEST(GcmBlocks, SealsAndOpensAsTheLibrarysGcm) {
  const std::string key = counting(32, 7), nonce = counting(12, 5);
  const std::vector<std::vector<size_t>> splits = {
      {}, {1}, {15, 1, 16}, {16}, {17, 0, 31}, {5000, 1, 1, 1}, {65536, 16, 1 << 15}, {70000, 65536 * 2 + 3}};
  for (size_t aadSize : {size_t(0), size_t(12), size_t(16), size_t(33)}) {
    const std::string aad = counting(aadSize, 11);
    for (size_t size : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(4096 * 16 + 5), size_t(300001)}) {
      const std::string plain = counting(size, 13);
      std::string want;
      ASSERT_TRUE(AesGcmSeal(key, nonce, aad, plain, want));
      for (const auto& split : splits) {
        EXPECT_TRUE(through(key, nonce, aad, plain, split, false) == want) << aadSize << " " << size;
        // Opening gives the plain text and the same tag.
        std::string opened = through(key, nonce, aad, std::string_view(want).substr(0, size), split, true);
        EXPECT_TRUE(opened.substr(0, size) == plain) << aadSize << " " << size;
        EXPECT_TRUE(opened.substr(size) == want.substr(size)) << aadSize << " " << size;
      }
    }
  }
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
