// The primitives through CNG (bcrypt), the system's own cryptography.
#ifdef _WIN32
#include "base/crypto.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <limits>

namespace zarvek::base {
namespace {

// CNG counts lengths in ULONG.
bool fitsULong(size_t n) { return n <= size_t(std::numeric_limits<ULONG>::max()); }

PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }
PUCHAR bytes(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

bool ok(NTSTATUS s) { return s >= 0; }

// An algorithm provider, closed when it goes.
struct Provider {
  BCRYPT_ALG_HANDLE h = nullptr;
  Provider(const wchar_t* alg, ULONG flags) {
    if (!ok(BCryptOpenAlgorithmProvider(&h, alg, nullptr, flags))) h = nullptr;
  }
  ~Provider() {
    if (h) BCryptCloseAlgorithmProvider(h, 0);
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
};

// An AES-256 key in GCM mode, destroyed when it goes.
struct GcmKey {
  Provider aes{BCRYPT_AES_ALGORITHM, 0};
  BCRYPT_KEY_HANDLE h = nullptr;
  explicit GcmKey(std::string_view key) {
    if (!aes.h ||
        !ok(BCryptSetProperty(aes.h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                              sizeof(BCRYPT_CHAIN_MODE_GCM), 0)) ||
        !ok(BCryptGenerateSymmetricKey(aes.h, &h, nullptr, 0, bytes(key), ULONG(key.size()), 0)))
      h = nullptr;
  }
  ~GcmKey() {
    if (h) BCryptDestroyKey(h);
  }
  GcmKey(const GcmKey&) = delete;
  GcmKey& operator=(const GcmKey&) = delete;
};

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO modeInfo(std::string_view nonce, std::string_view aad, PUCHAR tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = bytes(nonce);
  info.cbNonce = ULONG(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : bytes(aad);
  info.cbAuthData = ULONG(aad.size());
  info.pbTag = tag;
  info.cbTag = ULONG(kGcmTagSize);
  return info;
}

bool gcmSizes(std::string_view key, std::string_view nonce, std::string_view aad, size_t data) {
  return key.size() == 32 && nonce.size() == kGcmNonceSize && fitsULong(aad.size()) && fitsULong(data);
}

}  // namespace

bool RandomBytes(void* out, size_t n) {
  auto* p = static_cast<PUCHAR>(out);
  while (n > 0) {
    ULONG chunk = ULONG(std::min<size_t>(n, 1u << 30));
    if (!ok(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return false;
    p += chunk;
    n -= chunk;
  }
  return true;
}

struct Sha256Hasher::Impl {
  Provider sha{BCRYPT_SHA256_ALGORITHM, 0};
  BCRYPT_HASH_HANDLE h = nullptr;
  bool good = sha.h && ok(BCryptCreateHash(sha.h, &h, nullptr, 0, nullptr, 0, 0));
  ~Impl() {
    if (h) BCryptDestroyHash(h);
  }
};

Sha256Hasher::Sha256Hasher() : impl(std::make_unique<Impl>()) {}
Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Add(Sha256Hasher& hs, std::string_view data) {
  Sha256Hasher::Impl& i = *hs.impl;
  while (i.good && !data.empty()) {
    ULONG chunk = ULONG(std::min<size_t>(data.size(), 1u << 30));
    i.good = ok(BCryptHashData(i.h, bytes(data), chunk, 0));
    data.remove_prefix(chunk);
  }
  return i.good;
}

std::string Sha256Finish(Sha256Hasher& hs) {
  Sha256Hasher::Impl& i = *hs.impl;
  std::string md(kSha256Size, '\0');
  if (!i.good || !ok(BCryptFinishHash(i.h, bytes(md), ULONG(md.size()), 0))) md.clear();
  i.good = false;
  return md;
}

std::string Sha256(std::string_view data) {
  Sha256Hasher h;
  Sha256Add(h, data);
  return Sha256Finish(h);
}

bool Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t keyLen,
                  std::string& key) {
  key.assign(keyLen, '\0');
  if (iterations < 1 || !fitsULong(password.size()) || !fitsULong(salt.size()) || !fitsULong(keyLen)) return false;
  Provider hmac(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  return hmac.h && ok(BCryptDeriveKeyPBKDF2(hmac.h, password.empty() ? nullptr : bytes(password), ULONG(password.size()),
                                            salt.empty() ? nullptr : bytes(salt), ULONG(salt.size()),
                                            ULONGLONG(iterations), bytes(key), ULONG(keyLen), 0));
}

bool AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plain,
                std::string& out) {
  out.clear();
  if (!gcmSizes(key, nonce, aad, plain.size())) return false;
  GcmKey k(key);
  if (!k.h) return false;
  std::string sealed(plain.size() + kGcmTagSize, '\0');
  auto info = modeInfo(nonce, aad, bytes(sealed) + plain.size());
  ULONG n = 0;
  if (!ok(BCryptEncrypt(k.h, plain.empty() ? nullptr : bytes(plain), ULONG(plain.size()), &info, nullptr, 0,
                        plain.empty() ? nullptr : bytes(sealed), ULONG(plain.size()), &n, 0)) ||
      n != plain.size())
    return false;
  out = std::move(sealed);
  return true;
}

bool AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                std::string& out) {
  out.clear();
  if (sealed.size() < kGcmTagSize || !gcmSizes(key, nonce, aad, sealed.size())) return false;
  std::string_view ct = sealed.substr(0, sealed.size() - kGcmTagSize);
  std::string tag(sealed.substr(ct.size()));
  GcmKey k(key);
  if (!k.h) return false;
  std::string plain(ct.size(), '\0');
  auto info = modeInfo(nonce, aad, bytes(tag));
  ULONG n = 0;
  if (!ok(BCryptDecrypt(k.h, ct.empty() ? nullptr : bytes(ct), ULONG(ct.size()), &info, nullptr, 0,
                        ct.empty() ? nullptr : bytes(plain), ULONG(plain.size()), &n, 0)) ||
      n != ct.size()) {
    Wipe(plain);
    return false;
  }
  out = std::move(plain);
  return true;
}

void Wipe(std::string& s) {
  if (!s.empty()) SecureZeroMemory(s.data(), s.size());
}

// CNG seals in one call here: the pieces are kept and sealed at the end.
struct GcmSealer::Impl {
  std::string key, nonce, aad, plain;
};

GcmSealer::GcmSealer() = default;
GcmSealer::~GcmSealer() {
  if (impl) Wipe(impl->key);
}

bool GcmBegin(GcmSealer& g, std::string_view key, std::string_view nonce, std::string_view aad) {
  if (key.size() != 32 || nonce.size() != 12) return false;
  g.impl = std::make_unique<GcmSealer::Impl>();
  g.impl->key = std::string(key);
  g.impl->nonce = std::string(nonce);
  g.impl->aad = std::string(aad);
  return true;
}

bool GcmAdd(GcmSealer& g, std::string_view plain, std::string& out) {
  out.clear();
  if (!g.impl) return false;
  g.impl->plain.append(plain);
  return true;
}

bool GcmFinish(GcmSealer& g, std::string& out) {
  out.clear();
  if (!g.impl) return false;
  return AesGcmSeal(g.impl->key, g.impl->nonce, g.impl->aad, g.impl->plain, out);
}

}  // namespace zarvek::base
#endif
