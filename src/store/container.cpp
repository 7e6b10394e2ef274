#include "store/container.h"

#include "base/crypto.h"

namespace zarvek::store {

bool RandomBytes(size_t n, std::string& out) {
  out.assign(n, '\0');
  return base::RandomBytes(out.data(), n);
}

bool DeriveKey(std::string_view password, std::string_view salt, std::string& key) {
  return base::Pbkdf2Sha256(password, salt, kKeyIterations, kKeySize, key);
}

bool IsSealed(std::string_view magic, std::string_view data) {
  return data.size() >= kMinSealedSize && data.substr(0, kMagicSize) == magic;
}

std::string_view SaltOf(std::string_view data) { return data.substr(kMagicSize, kSaltSize); }

bool SealContainer(std::string_view magic, std::string_view plain, std::string_view key,
                   std::string_view salt, std::string& out) {
  out.clear();
  if (magic.size() != kMagicSize || salt.size() != kSaltSize || key.size() != kKeySize) return false;
  std::string nonce, sealed;
  if (!RandomBytes(kNonceSize, nonce) || !base::AesGcmSeal(key, nonce, magic, plain, sealed)) return false;
  out.reserve(kHeaderSize + sealed.size());
  out.append(magic);
  out.append(salt);
  out.append(nonce);
  out.append(sealed);
  return true;
}

bool OpenContainer(std::string_view magic, std::string_view data, std::string_view key,
                   std::string& plain) {
  plain.clear();
  if (magic.size() != kMagicSize || key.size() != kKeySize || data.size() < kMinSealedSize) return false;
  std::string_view nonce = data.substr(kMagicSize + kSaltSize, kNonceSize);
  return base::AesGcmOpen(key, nonce, magic, data.substr(kHeaderSize), plain);
}

}  // namespace zarvek::store
