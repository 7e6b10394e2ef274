#include "store/container.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>

namespace zarvek::store {

namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL counts lengths in int.
bool fitsInt(size_t n) { return n <= size_t(std::numeric_limits<int>::max() - 64); }

}  // namespace

bool RandomBytes(size_t n, std::string& out) {
  out.assign(n, '\0');
  if (n == 0) return true;
  return fitsInt(n) && RAND_bytes(bytes(out), int(n)) == 1;
}

bool DeriveKey(std::string_view password, std::string_view salt, std::string& key) {
  key.assign(kKeySize, '\0');
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), bytes(salt), int(salt.size()),
                           kKeyIterations, EVP_sha256(), int(kKeySize), bytes(key)) == 1;
}

bool IsSealed(std::string_view magic, std::string_view data) {
  return data.size() >= kMinSealedSize && data.substr(0, kMagicSize) == magic;
}

std::string_view SaltOf(std::string_view data) { return data.substr(kMagicSize, kSaltSize); }

bool SealContainer(std::string_view magic, std::string_view plain, std::string_view key,
                   std::string_view salt, std::string& out) {
  if (magic.size() != kMagicSize || salt.size() != kSaltSize || key.size() != kKeySize ||
      !fitsInt(plain.size()))
    return false;
  std::string nonce;
  if (!RandomBytes(kNonceSize, nonce)) return false;
  out.clear();
  out.reserve(kMinSealedSize + plain.size());
  out.append(magic);
  out.append(salt);
  out.append(nonce);
  out.resize(kHeaderSize + plain.size() + kTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(magic), int(magic.size())) == 1;
  unsigned char* ct = bytes(out) + kHeaderSize;
  int len = 0;
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), ct, &n, bytes(plain), int(plain.size())) == 1;
    len = n;
  }
  if (ok) ok = EVP_EncryptFinal_ex(ctx.get(), ct + len, &n) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), ct + plain.size()) == 1;
  if (!ok) out.clear();
  return ok;
}

bool OpenContainer(std::string_view magic, std::string_view data, std::string_view key,
                   std::string& plain) {
  plain.clear();
  if (magic.size() != kMagicSize || key.size() != kKeySize || data.size() < kMinSealedSize ||
      !fitsInt(data.size()))
    return false;
  std::string_view nonce = data.substr(kMagicSize + kSaltSize, kNonceSize);
  std::string_view ct = data.substr(kHeaderSize, data.size() - kHeaderSize - kTagSize);
  std::string tag(data.substr(data.size() - kTagSize));
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  std::string out(ct.size(), '\0');
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(kNonceSize), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(magic), int(magic.size())) == 1;
  int len = 0;
  if (ok && !ct.empty()) {
    ok = EVP_DecryptUpdate(ctx.get(), bytes(out), &n, bytes(ct), int(ct.size())) == 1;
    len = n;
  }
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize), tag.data()) == 1;
  if (ok) ok = EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &n) == 1;
  if (!ok) return false;
  plain = std::move(out);
  return true;
}

}  // namespace zarvek::store
