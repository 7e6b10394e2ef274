// The sealed-file construction shared by the data folder's encrypted files and the backup
// vault: a 12-byte magic (also the associated data), a 16-byte salt, a 12-byte nonce, then the
// AES-256-GCM ciphertext and its 16-byte tag. The key is PBKDF2-HMAC-SHA-256 over the password
// and the salt. Each user of the construction brings its own magic and its own messages.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zarvek::store {

inline constexpr size_t kMagicSize = 12;
inline constexpr size_t kSaltSize = 16;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kHeaderSize = kMagicSize + kSaltSize + kNonceSize;  // 40
inline constexpr size_t kMinSealedSize = kHeaderSize + kTagSize;            // 56
inline constexpr size_t kKeySize = 32;
inline constexpr int kKeyIterations = 210000;

// n bytes from the system's cryptographic random source; false when it fails.
bool RandomBytes(size_t n, std::string& out);

// The 32-byte key for password and salt (210000 rounds); false when the library fails.
bool DeriveKey(std::string_view password, std::string_view salt, std::string& key);

// Whether data is long enough to be sealed and begins with magic.
bool IsSealed(std::string_view magic, std::string_view data);

// The salt of sealed data (bytes 12 to 27); data must be at least kMinSealedSize long.
std::string_view SaltOf(std::string_view data);

// magic, salt, a fresh nonce and the GCM seal of plain under key with magic as associated
// data. magic must be kMagicSize bytes, salt kSaltSize, key kKeySize. False on a failure of
// the random source or the cipher.
bool SealContainer(std::string_view magic, std::string_view plain, std::string_view key,
                   std::string_view salt, std::string& out);

// A container sealed while its plain bytes arrive piece by piece: the header, then the
// ciphertext of each piece as it comes, then the tag, each handed to emit. The same bytes as
// SealContainer gives for the whole plain text (with another nonce).
struct SealStream {
  SealStream();
  ~SealStream();
  SealStream(const SealStream&) = delete;
  SealStream& operator=(const SealStream&) = delete;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Starts the container (argument sizes as for SealContainer) and emits its header. False on
// a failure of the random source, the cipher or emit.
bool SealBegin(SealStream& s, std::string_view magic, std::string_view key, std::string_view salt,
               std::function<bool(std::string_view)> emit);
// Seals the next piece of plain text and emits its ciphertext; false on a failure.
bool SealAdd(SealStream& s, std::string_view plain);
// Emits the tag; false on a failure.
bool SealFinish(SealStream& s);

// A container opened while its bytes arrive piece by piece, of a size known beforehand (its
// last kTagSize bytes are the tag): every plain piece is given out as its ciphertext comes,
// and only OpenFinish tells whether all of it was authentic. Plain text given out before
// that must not be used for anything that cannot be undone.
struct OpenStream {
  OpenStream();
  ~OpenStream();
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  struct Impl;
  std::unique_ptr<Impl> impl;
};

// Starts with the container's first kHeaderSize bytes (the magic bytes are not compared but
// authenticated as associated data), its whole size (at least kMinSealedSize) and key.
// False on wrong sizes or a failure of the cipher.
bool OpenBegin(OpenStream& s, std::string_view header, int64_t size, std::string_view key);
// The next piece of what follows the header; out receives its plain bytes (possibly none).
// False on a failure, or when more arrives than the size announced.
bool OpenAdd(OpenStream& s, std::string_view piece, std::string& out);
// The last plain bytes; false when fewer bytes came than announced or the tag does not
// authenticate them all.
bool OpenFinish(OpenStream& s, std::string& out);

// The plain bytes of data (at least kMinSealedSize long; the magic bytes are not compared but
// authenticated as associated data). False when the authentication fails.
bool OpenContainer(std::string_view magic, std::string_view data, std::string_view key,
                   std::string& plain);

}  // namespace zarvek::store
