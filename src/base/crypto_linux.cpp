// The primitives through OpenSSL's libcrypto.
#if !defined(_WIN32)
#include "base/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>

namespace zarvek::base {
namespace {

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Views a string's bytes as the unsigned chars that OpenSSL's calls take. The non-const form
// relies on std::string::data() being writable.
const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// OpenSSL counts lengths in int.
bool fitsInt(size_t n) { return n <= size_t(std::numeric_limits<int>::max() - 64); }

// ctx made and set up for AES-256-GCM in the direction asked, with key, nonce and aad.
bool gcmInit(CipherCtx& ctx, bool decrypt, std::string_view key, std::string_view nonce, std::string_view aad) {
  // Wrong key or nonce sizes are refused before any context is made. The cipher is chosen first,
  // and key and nonce are given in a second init after the nonce length is set.
  if (key.size() != 32 || nonce.size() != kGcmNonceSize || !fitsInt(aad.size())) return false;
  ctx.reset(EVP_CIPHER_CTX_new());
  const int enc = decrypt ? 0 : 1;
  int n = 0;
  // enc 0 or 1 picks decryption or encryption in the same calls. The aad goes through an update
  // with no output buffer, and an empty aad skips that update.
  return ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, enc) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
         EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce), enc) == 1 &&
         (aad.empty() || EVP_CipherUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())) == 1);
}

// The cipher set up in ctx over in (at most 1 MiB at a time: its lengths are ints), its output
// in out.
bool gcmUpdate(EVP_CIPHER_CTX* ctx, std::string_view in, std::string& out) {
  out.clear();
  constexpr size_t kStep = size_t(1) << 20;
  // GCM yields as many bytes as it takes, so in.size() is enough and the 32 extra bytes are
  // headroom. Each call sees at most kStep bytes, so the int casts hold for any input size.
  out.resize(in.size() + 32);
  size_t at = 0;
  while (!in.empty()) {
    std::string_view part = in.substr(0, kStep);
    in.remove_prefix(part.size());
    int n = 0;
    if (EVP_CipherUpdate(ctx, bytes(out) + at, &n, bytes(part), int(part.size())) != 1) {
      // out is cleared on failure, so no partial output is handed on.
      out.clear();
      return false;
    }
    at += size_t(n);
  }
  out.resize(at);
  return true;
}

}  // namespace

bool RandomBytes(void* out, size_t n) {
  // Zero bytes succeed without calling the library.
  if (n == 0) return true;
  return fitsInt(n) && RAND_bytes(static_cast<unsigned char*>(out), int(n)) == 1;
}

std::string Sha256(std::string_view data) {
  std::string md(SHA256_DIGEST_LENGTH, '\0');
  // The one-shot SHA256 call returns no status, and md is sized beforehand, so this digest is
  // always 32 bytes.
  SHA256(bytes(data), data.size(), bytes(md));
  return md;
}

struct Sha256Hasher::Impl {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
  // ok starts as the result of setting up the digest. Once it is false, Sha256Add does nothing and
  // Sha256Finish gives "".
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
};

Sha256Hasher::Sha256Hasher() : impl(std::make_unique<Impl>()) {}
Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Add(Sha256Hasher& h, std::string_view data) {
  if (h.impl->ok && !data.empty()) h.impl->ok = EVP_DigestUpdate(h.impl->ctx.get(), data.data(), data.size()) == 1;
  return h.impl->ok;
}

std::string Sha256Finish(Sha256Hasher& h) {
  std::string md(kSha256Size, '\0');
  unsigned n = 0;
  if (!h.impl->ok || EVP_DigestFinal_ex(h.impl->ctx.get(), bytes(md), &n) != 1 || n != md.size()) md.clear();
  // This is cleared even on success, so a second Finish or a later Add on the same hasher fails.
  h.impl->ok = false;
  return md;
}

bool Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t keyLen,
                  std::string& key) {
  // key holds keyLen zero bytes even when a length is refused or the library call fails.
  key.assign(keyLen, '\0');
  if (!fitsInt(password.size()) || !fitsInt(salt.size()) || !fitsInt(keyLen)) return false;
  return PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), bytes(salt), int(salt.size()), iterations,
                           EVP_sha256(), int(keyLen), bytes(key)) == 1;
}

bool AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plain,
                std::string& out) {
  out.clear();
  if (key.size() != 32 || nonce.size() != kGcmNonceSize || !fitsInt(plain.size()) || !fitsInt(aad.size()))
    return false;
  // One buffer holds both ciphertext and tag: the tag is written at offset plain.size(), right
  // after the ciphertext.
  out.resize(plain.size() + kGcmTagSize);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())) == 1);
  unsigned char* ct = bytes(out);
  int len = 0;
  // An empty plain text skips the update and leaves len at 0. The final call writes at ct + len
  // and GCM adds no bytes there, so the tag still lands at plain.size().
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), ct, &n, bytes(plain), int(plain.size())) == 1;
    len = n;
  }
  if (ok) ok = EVP_EncryptFinal_ex(ctx.get(), ct + len, &n) == 1;
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize), ct + plain.size()) == 1;
  if (!ok) out.clear();
  return ok;
}

struct GcmSealer::Impl {
  CipherCtx ctx{nullptr, &EVP_CIPHER_CTX_free};
};

GcmSealer::GcmSealer() = default;
GcmSealer::~GcmSealer() = default;

bool GcmBegin(GcmSealer& g, std::string_view key, std::string_view nonce, std::string_view aad) {
  // Each begin makes a new Impl, so a sealer can be begun again. Before GcmBegin, impl is null and
  // GcmAdd and GcmFinish return false.
  g.impl = std::make_unique<GcmSealer::Impl>();
  return gcmInit(g.impl->ctx, false, key, nonce, aad);
}

bool GcmAdd(GcmSealer& g, std::string_view plain, std::string& out) {
  return g.impl && gcmUpdate(g.impl->ctx.get(), plain, out);
}

bool GcmFinish(GcmSealer& g, std::string& out) {
  out.clear();
  if (!g.impl) return false;
  // There is room for whatever the final call gives plus the tag, which is appended after it; the
  // size is then trimmed to n + 16.
  out.resize(32 + kGcmTagSize);
  int n = 0;
  if (EVP_EncryptFinal_ex(g.impl->ctx.get(), bytes(out), &n) != 1) return false;
  if (EVP_CIPHER_CTX_ctrl(g.impl->ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kGcmTagSize), bytes(out) + n) != 1) return false;
  out.resize(size_t(n) + kGcmTagSize);
  return true;
}

struct GcmOpener::Impl {
  CipherCtx ctx{nullptr, &EVP_CIPHER_CTX_free};
};

GcmOpener::GcmOpener() = default;
GcmOpener::~GcmOpener() = default;

bool GcmOpenBegin(GcmOpener& g, std::string_view key, std::string_view nonce, std::string_view aad) {
  g.impl = std::make_unique<GcmOpener::Impl>();
  return gcmInit(g.impl->ctx, true, key, nonce, aad);
}

bool GcmOpenAdd(GcmOpener& g, std::string_view sealed, std::string& out) {
  return g.impl && gcmUpdate(g.impl->ctx.get(), sealed, out);
}

bool GcmOpenFinish(GcmOpener& g, std::string_view tag, std::string& out) {
  out.clear();
  if (!g.impl || tag.size() != kGcmTagSize) return false;
  // The tag is copied because EVP_CIPHER_CTX_ctrl takes a writable pointer. The check itself
  // happens in the final call, and a mismatch returns false with out empty.
  std::string t(tag);
  std::string rest(32, '\0');
  int n = 0;
  bool good = EVP_CIPHER_CTX_ctrl(g.impl->ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize), t.data()) == 1 &&
              EVP_DecryptFinal_ex(g.impl->ctx.get(), bytes(rest), &n) == 1;
  g.impl.reset();  // one tag per opening
  if (!good) return false;
  rest.resize(size_t(n));
  out = std::move(rest);
  return true;
}

bool AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                std::string& out) {
  out.clear();
  // sealed must hold at least the 16-byte tag; a ciphertext of zero bytes followed only by a tag
  // is accepted.
  if (key.size() != 32 || nonce.size() != kGcmNonceSize || sealed.size() < kGcmTagSize ||
      !fitsInt(sealed.size()) || !fitsInt(aad.size()))
    return false;
  std::string_view ct = sealed.substr(0, sealed.size() - kGcmTagSize);
  // The ciphertext is viewed in place. Only the tag is copied, for the same writable-pointer
  // reason as in GcmOpenFinish.
  std::string tag(sealed.substr(ct.size()));
  std::string plain(ct.size(), '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, int(nonce.size()), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
            (aad.empty() || EVP_DecryptUpdate(ctx.get(), nullptr, &n, bytes(aad), int(aad.size())) == 1);
  int len = 0;
  if (ok && !ct.empty()) {
    ok = EVP_DecryptUpdate(ctx.get(), bytes(plain), &n, bytes(ct), int(ct.size())) == 1;
    len = n;
  }
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kGcmTagSize), tag.data()) == 1;
  if (ok) ok = EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + len, &n) == 1;
  if (!ok) {
    // plain may already hold decrypted text that failed authentication. It is zeroed before it is
    // dropped, and out stays empty.
    Wipe(plain);
    return false;
  }
  out = std::move(plain);
  return true;
}

void Wipe(std::string& s) {
  // OPENSSL_cleanse zeroes the bytes through a call the compiler does not remove; the string keeps
  // its length.
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
}

}  // namespace zarvek::base
#endif
