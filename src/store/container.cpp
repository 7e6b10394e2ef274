/*
 * Implements the sealed container on top of base's AES-GCM and PBKDF2 calls. SealContainer and
 * OpenContainer work on whole buffers, while SealStream and OpenStream do the same work piece by
 * piece. A stream is driven by Begin, then any number of Add calls, then Finish; Add or Finish
 * without a prior Begin fails because impl is null. Headers are written as magic, salt and nonce
 * in that order, with a fresh random nonce for each container.
 */
#include "store/container.h"

#include "base/crypto.h"

#include <algorithm>

namespace zarvek::store {

bool RandomBytes(size_t n, std::string& out) {
  // out is sized to n before the library fills it.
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
  // out is cleared first, so it is left empty on every failure.
  out.clear();
  if (magic.size() != kMagicSize || salt.size() != kSaltSize || key.size() != kKeySize) return false;
  std::string nonce, sealed;
  // magic is the associated data, so opening with different magic bytes fails authentication.
  if (!RandomBytes(kNonceSize, nonce) || !base::AesGcmSeal(key, nonce, magic, plain, sealed)) return false;
  out.reserve(kHeaderSize + sealed.size());
  out.append(magic);
  out.append(salt);
  out.append(nonce);
  out.append(sealed);
  return true;
}

struct SealStream::Impl {
  base::GcmSealer gcm;
  std::function<bool(std::string_view)> emit;
  std::string buf;
};

SealStream::SealStream() = default;
SealStream::~SealStream() = default;

bool SealBegin(SealStream& s, std::string_view magic, std::string_view key, std::string_view salt,
               std::function<bool(std::string_view)> emit) {
  if (magic.size() != kMagicSize || salt.size() != kSaltSize || key.size() != kKeySize) return false;
  std::string nonce;
  if (!RandomBytes(kNonceSize, nonce)) return false;
  s.impl = std::make_unique<SealStream::Impl>();
  s.impl->emit = std::move(emit);
  if (!base::GcmBegin(s.impl->gcm, key, nonce, magic)) return false;
  std::string header;
  header.append(magic);
  header.append(salt);
  header.append(nonce);
  // The emitted header holds salt and nonce but never the key.
  return s.impl->emit(header);
}

bool SealAdd(SealStream& s, std::string_view plain) {
  if (!s.impl || !base::GcmAdd(s.impl->gcm, plain, s.impl->buf)) return false;
  // Nothing is emitted when the cipher produced no output for this piece.
  return s.impl->buf.empty() || s.impl->emit(s.impl->buf);
}

bool SealFinish(SealStream& s) {
  if (!s.impl || !base::GcmFinish(s.impl->gcm, s.impl->buf)) return false;
  return s.impl->emit(s.impl->buf);
}

struct OpenStream::Impl {
  base::GcmOpener gcm;
  int64_t left = 0;  // ciphertext still to come
  std::string tag;
};

OpenStream::OpenStream() = default;
OpenStream::~OpenStream() = default;

bool OpenBegin(OpenStream& s, std::string_view header, int64_t size, std::string_view key) {
  s.impl.reset();
  if (header.size() != kHeaderSize || size < int64_t(kMinSealedSize) || key.size() != kKeySize) return false;
  auto impl = std::make_unique<OpenStream::Impl>();
  if (!base::GcmOpenBegin(impl->gcm, key, header.substr(kMagicSize + kSaltSize, kNonceSize), header.substr(0, kMagicSize)))
    return false;
  // Example: a size of 100 leaves 44 bytes of ciphertext, and the final 16 bytes are the tag.
  impl->left = size - int64_t(kMinSealedSize);
  s.impl = std::move(impl);
  return true;
}

bool OpenAdd(OpenStream& s, std::string_view piece, std::string& out) {
  out.clear();
  if (!s.impl) return false;
  OpenStream::Impl& o = *s.impl;
  // Bytes up to left go to the cipher and anything after them is tag. With left at 44 and a
  // 50-byte piece, 44 bytes are opened and 6 start the tag.
  size_t n = size_t(std::min<int64_t>(o.left, int64_t(piece.size())));
  if (!base::GcmOpenAdd(o.gcm, piece.substr(0, n), out)) return false;
  o.left -= int64_t(n);
  piece.remove_prefix(n);
  // More than kTagSize trailing bytes means more arrived than announced, so this piece's plain
  // output is wiped before failing.
  if (o.tag.size() + piece.size() > kTagSize) {
    base::Wipe(out);
    out.clear();
    return false;
  }
  o.tag.append(piece);
  return true;
}

bool OpenFinish(OpenStream& s, std::string& out) {
  out.clear();
  if (!s.impl) return false;
  // All three conditions must hold: every ciphertext byte has arrived, the full tag has been
  // gathered, and the tag verifies.
  bool good = s.impl->left == 0 && s.impl->tag.size() == kTagSize && base::GcmOpenFinish(s.impl->gcm, s.impl->tag, out);
  // The stream is used up either way; opening again needs a new OpenBegin.
  s.impl.reset();
  return good;
}

bool OpenContainer(std::string_view magic, std::string_view data, std::string_view key,
                   std::string& plain) {
  plain.clear();
  if (magic.size() != kMagicSize || key.size() != kKeySize || data.size() < kMinSealedSize) return false;
  // The nonce is bytes 28 to 39; ciphertext and tag follow from byte 40.
  std::string_view nonce = data.substr(kMagicSize + kSaltSize, kNonceSize);
  return base::AesGcmOpen(key, nonce, magic, data.substr(kHeaderSize), plain);
}

}  // namespace zarvek::store
