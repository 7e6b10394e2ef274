/*
 * Binds the container to the data folder. Every file uses kStoreMagic, and the 48-byte store key
 * is the salt followed by the derived key, split at kSaltSize for each call. decryptBlob derives
 * that key from a password and the container's salt. writeStored streams a file out sealed or
 * plain, depending on whether a key is set.
 */
#include "store/crypt.h"

#include "store/container.h"

namespace zarvek::store {

namespace {
const Error errCipher("Verschlüsselung fehlgeschlagen");
}

bool isContainer(std::string_view data) {
  return data.size() >= kMagicSize && data.substr(0, kMagicSize) == kStoreMagic;
}

Error encryptWithKeySalt(std::string_view plain, std::string_view key, std::string_view salt, std::string& out) {
  if (!SealContainer(kStoreMagic, plain, key, salt, out)) return errCipher;
  return {};
}

Error encryptWithKey(std::string_view plain, std::string_view storeKey, std::string& out) {
  if (storeKey.size() != kStoreKeySize) return errCipher;
  // Bytes 0 to 15 of the store key are the salt and bytes 16 to 47 are the cipher key.
  return encryptWithKeySalt(plain, storeKey.substr(kSaltSize), storeKey.substr(0, kSaltSize), out);
}

Error decryptWithKey(std::string_view data, std::string_view storeKey, std::string& plain) {
  plain.clear();
  if (data.size() < kMinSealedSize) return Error("verschlüsselte Datei zu kurz");
  // A salt other than the store key's means the container was sealed under another key, so it is
  // reported as a wrong password without trying the cipher.
  if (storeKey.size() != kStoreKeySize || SaltOf(data) != storeKey.substr(0, kSaltSize)) return ErrWrongPassword;
  if (!OpenContainer(kStoreMagic, data, storeKey.substr(kSaltSize), plain)) return ErrWrongPassword;
  return {};
}

Error decryptBlob(std::string_view data, std::string_view password, std::string& plain, std::string& storeKey) {
  plain.clear();
  storeKey.clear();
  if (!IsSealed(kStoreMagic, data)) return Error("Datei ist nicht verschlüsselt oder beschädigt");
  std::string key;
  if (!DeriveKey(password, SaltOf(data), key)) return errCipher;
  // The store key is built before opening, so the caller receives it even when authentication then
  // fails.
  storeKey = std::string(SaltOf(data)) + key;
  return decryptWithKey(data, storeKey, plain);
}

Error writeStored(std::string_view storeKey, const base::PieceWriter& put,
                  const std::function<bool(const base::PieceWriter& add)>& fill) {
  if (storeKey.empty()) {
    // With no store key, the plain text goes straight to put and fill's result is not checked.
    fill(put);
    return {};
  }
  if (storeKey.size() != kStoreKeySize) return errCipher;
  bool putFailed = false;
  // putFailed separates a refused write from a failure of the cipher.
  auto emit = [&](std::string_view piece) {
    if (!put(piece)) putFailed = true;
    return !putFailed;
  };
  SealStream seal;
  bool ok = SealBegin(seal, kStoreMagic, storeKey.substr(kSaltSize), storeKey.substr(0, kSaltSize), emit) &&
            fill([&](std::string_view piece) { return SealAdd(seal, piece); }) && SealFinish(seal);
  // A refused write returns no error here; put's owner already knows of it.
  if (ok || putFailed) return {};
  return errCipher;
}

Error newStoreKey(std::string_view password, std::string& storeKey) {
  std::string salt, key;
  if (!RandomBytes(kSaltSize, salt)) return Error("Zufallszahlen nicht verfügbar");
  if (!DeriveKey(password, salt, key)) return errCipher;
  // The same salt-then-key layout that encryptWithKey and decryptWithKey split.
  storeKey = salt + key;
  return {};
}

}  // namespace zarvek::store
