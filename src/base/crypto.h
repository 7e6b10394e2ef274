// The cryptographic primitives of the program, from the system's own library: OpenSSL's
// libcrypto in the Linux build, CNG (bcrypt) in the Windows build. Every function reports a
// failure of the library; none falls back to anything weaker.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zarvek::base {

inline constexpr size_t kSha256Size = 32;
inline constexpr size_t kGcmNonceSize = 12;
inline constexpr size_t kGcmTagSize = 16;

// n bytes from the system's cryptographic random source into out; false when it fails.
bool RandomBytes(void* out, size_t n);

// The 32 raw bytes of the SHA-256 of data ("" only when the library fails, which OpenSSL's
// digest never does).
std::string Sha256(std::string_view data);

// SHA-256 of data that arrives in pieces: the same digest as Sha256 of the whole.
struct Sha256Hasher {
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(const Sha256Hasher&) = delete;
  Sha256Hasher& operator=(const Sha256Hasher&) = delete;
  struct Impl;
  std::unique_ptr<Impl> impl;
};
// Adds the next piece; false on a failure of the library (the digest is then lost).
bool Sha256Add(Sha256Hasher& h, std::string_view data);
// The 32 raw bytes of the digest of every piece added, "" after a failure; the hasher is then
// used up.
std::string Sha256Finish(Sha256Hasher& h);

// PBKDF2 with HMAC-SHA-256: keyLen bytes for password and salt after iterations rounds.
// False when the library fails.
bool Pbkdf2Sha256(std::string_view password, std::string_view salt, int iterations, size_t keyLen,
                  std::string& key);

// AES-256-GCM: plain sealed under the 32-byte key and the 12-byte nonce with aad as associated
// data; out receives the ciphertext followed by the 16-byte tag. False on a library failure or
// wrong sizes.
bool AesGcmSeal(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view plain,
                std::string& out);

// The inverse of AesGcmSeal: sealed is the ciphertext followed by its tag. False when the tag
// does not authenticate (out is then empty) or on wrong sizes.
bool AesGcmOpen(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view sealed,
                std::string& out);

// AES-256-GCM sealed piece by piece, for plain text that arrives in pieces: the same bytes as
// AesGcmSeal of the whole, without ever holding the whole. (Where the system cannot chain its
// GCM calls, as Wine cannot, the Windows form puts GCM together from the system's block
// cipher; it holds the whole only where that fails too.)
struct GcmSealer {
  GcmSealer();
  ~GcmSealer();
  GcmSealer(const GcmSealer&) = delete;
  GcmSealer& operator=(const GcmSealer&) = delete;
  struct Impl;
  std::unique_ptr<Impl> impl;
};
// Starts with the 32-byte key, the 12-byte nonce and aad; false on a failure or wrong sizes.
bool GcmBegin(GcmSealer& g, std::string_view key, std::string_view nonce, std::string_view aad);
// The ciphertext of the next piece (possibly empty) in out; false on a failure.
bool GcmAdd(GcmSealer& g, std::string_view plain, std::string& out);
// The last ciphertext and the 16-byte tag in out; false on a failure.
bool GcmFinish(GcmSealer& g, std::string& out);

// AES-256-GCM opened piece by piece, for sealed text too large to hold: GcmOpenAdd gives the
// plain text of each piece of ciphertext (the tag not among them), GcmOpenFinish checks the
// tag. Plain text given out before GcmOpenFinish succeeded is not authenticated: nothing may
// be done with it that cannot be undone until then.
struct GcmOpener {
  GcmOpener();
  ~GcmOpener();
  GcmOpener(const GcmOpener&) = delete;
  GcmOpener& operator=(const GcmOpener&) = delete;
  struct Impl;
  std::unique_ptr<Impl> impl;
};
// Starts with the 32-byte key, the 12-byte nonce and aad; false on a failure or wrong sizes.
bool GcmOpenBegin(GcmOpener& g, std::string_view key, std::string_view nonce, std::string_view aad);
// The plain text of the next piece of ciphertext (possibly empty) in out; false on a failure.
bool GcmOpenAdd(GcmOpener& g, std::string_view sealed, std::string& out);
// The last plain text in out; false (out empty) when the 16-byte tag does not authenticate
// everything given.
bool GcmOpenFinish(GcmOpener& g, std::string_view tag, std::string& out);

#ifdef _WIN32
// The Windows form's ways of GCM in pieces, in the order it tries them: CNG's chained calls;
// where the system does not chain (as Wine does not), GCM put together from the processor's
// AES instructions or, without them, from CNG's block cipher (Wine's sets itself up anew for
// every 16-byte block, whatever a call holds); the whole held for one call where none works.
enum class GcmPieces { chained, processorBlocks, systemBlocks, whole };
// The first way that gives the one-call result on this system: the one the program takes.
GcmPieces GcmPiecesInUse();
// For tests, which check every way the system offers: whether a way gives the one-call
// result here, and the way of every sealer and opener begun from now on.
bool GcmPiecesWork(GcmPieces way);
void UseGcmPieces(GcmPieces way);

// The Windows form's ways of SHA-256: the processor's SHA instructions where it has them and
// they give CNG's digests, else CNG's own (Wine's is plain C, a fifth of their speed).
enum class Sha256Way { processor, system };
// The way the program takes on this system.
Sha256Way Sha256WayInUse();
// For tests: whether a way gives CNG's digests here, and the way of every hasher made from
// now on.
bool Sha256WayWorks(Sha256Way way);
void UseSha256Way(Sha256Way way);
#endif

// Overwrites s with zeros in a way the compiler keeps (for keys about to be dropped).
void Wipe(std::string& s);

}  // namespace zarvek::base
