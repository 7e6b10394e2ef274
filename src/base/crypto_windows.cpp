// The primitives through CNG (bcrypt), the system's own cryptography.
#ifdef _WIN32
#include "base/crypto.h"

#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <limits>
#include <memory>

#include "base/digest.h"
#include "base/gcm_blocks.h"
#include "base/sha256_blocks.h"

namespace zarvek::base {
namespace {

// CNG counts lengths in ULONG.
bool fitsULong(size_t n) { return n <= size_t(std::numeric_limits<ULONG>::max()); }

PUCHAR bytes(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }
PUCHAR bytes(std::string& s) { return reinterpret_cast<PUCHAR>(s.data()); }

bool ok(NTSTATUS s) { return s >= 0; }

constexpr size_t kBlock = 16;  // AES's block

// The way a test pinned (an index of the enumeration, -1 for none), else the program's own.
template <class Way>
Way pinnedOr(const std::atomic<int>& pinned, Way (*own)()) {
  int p = pinned.load();
  return p < 0 ? own() : Way(p);
}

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

// An AES-256 key in a chaining mode (GCM, or ECB for the bare block cipher), destroyed when it
// goes.
struct AesKey {
  Provider aes{BCRYPT_AES_ALGORITHM, 0};
  BCRYPT_KEY_HANDLE h = nullptr;
  AesKey(std::string_view key, const wchar_t* mode) {
    if (!aes.h ||
        !ok(BCryptSetProperty(aes.h, BCRYPT_CHAINING_MODE, reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
                              ULONG((std::wcslen(mode) + 1) * sizeof(wchar_t)), 0)) ||
        !ok(BCryptGenerateSymmetricKey(aes.h, &h, nullptr, 0, bytes(key), ULONG(key.size()), 0)))
      h = nullptr;
  }
  ~AesKey() {
    if (h) BCryptDestroyKey(h);
  }
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;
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

// CNG's bare AES (ECB) under key as GcmBlocks' block cipher; the key goes into ecb, which must
// outlive the function. An empty function when CNG refuses the key.
BlockCipher systemBlockCipher(std::string_view key, std::unique_ptr<AesKey>& ecb) {
  ecb = std::make_unique<AesKey>(key, BCRYPT_CHAIN_MODE_ECB);
  if (!ecb->h) return {};
  return [k = ecb.get()](const unsigned char* in, unsigned char* out, size_t blocks) {
    ULONG n = 0;
    const ULONG size = ULONG(blocks * kBlock);  // at most GcmBlocks' 64 KiB of key stream
    return ok(BCryptEncrypt(k->h, const_cast<PUCHAR>(in), size, nullptr, nullptr, 0, out, size, &n, 0)) && n == size;
  };
}

// Whether tag is GCM's tag of an empty text under key, nonce and aad, worked out by GcmBlocks
// over CNG's bare AES: Wine's one-call GCM opens an empty text without looking at its tag, so a
// wrong key, wrong associated data or a forged tag would pass there.
bool emptyTextTagMatches(std::string_view key, std::string_view nonce, std::string_view aad, std::string_view tag) {
  std::unique_ptr<AesKey> ecb;  // before the blocks, which use it, so that it goes after them
  GcmBlocks g;
  BlockCipher cipher = systemBlockCipher(key, ecb);
  std::string want;
  return cipher && GcmBlocksBegin(g, std::move(cipher), nonce, aad, true) && GcmBlocksTag(g, want) &&
         ConstantTimeEqual(want, tag);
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

namespace {

// SHA-256 through CNG.
struct SystemSha256 {
  Provider sha{BCRYPT_SHA256_ALGORITHM, 0};
  BCRYPT_HASH_HANDLE h = nullptr;
  bool good = sha.h && ok(BCryptCreateHash(sha.h, &h, nullptr, 0, nullptr, 0, 0));
  SystemSha256() = default;
  SystemSha256(const SystemSha256&) = delete;
  SystemSha256& operator=(const SystemSha256&) = delete;
  ~SystemSha256() {
    if (h) BCryptDestroyHash(h);
  }
};

bool systemAdd(SystemSha256& s, std::string_view data) {
  while (s.good && !data.empty()) {
    ULONG chunk = ULONG(std::min<size_t>(data.size(), 1u << 30));
    s.good = ok(BCryptHashData(s.h, bytes(data), chunk, 0));
    data.remove_prefix(chunk);
  }
  return s.good;
}

std::string systemFinish(SystemSha256& s) {
  std::string md(kSha256Size, '\0');
  if (!s.good || !ok(BCryptFinishHash(s.h, bytes(md), ULONG(md.size()), 0))) md.clear();
  s.good = false;
  return md;
}

// Whether a way gives CNG's digests: of nothing, and of a text of several blocks with a rest,
// given in two pieces.
bool givesSystemDigests(Sha256Way way) {
  if (way == Sha256Way::system) return true;
  if (!HasProcessorSha256()) return false;
  std::string text(3 * 64 + 17, '\0');
  for (size_t i = 0; i < text.size(); i++) text[i] = char(5 * i + 1);
  for (std::string_view t : {std::string_view(), std::string_view(text)}) {
    SystemSha256 sys;
    systemAdd(sys, t);
    const std::string want = systemFinish(sys);
    Sha256Blocks mine;
    Sha256BlocksBegin(mine);
    Sha256BlocksAdd(mine, t.substr(0, 70));
    Sha256BlocksAdd(mine, t.substr(std::min<size_t>(70, t.size())));
    if (want.empty() || Sha256BlocksFinish(mine) != want) return false;
  }
  return true;
}

Sha256Way firstSha256Way() {
  static const Sha256Way way = givesSystemDigests(Sha256Way::processor) ? Sha256Way::processor : Sha256Way::system;
  return way;
}

std::atomic<int> pinnedSha256{-1};

}  // namespace

Sha256Way Sha256WayInUse() { return firstSha256Way(); }

bool Sha256WayWorks(Sha256Way way) { return givesSystemDigests(way); }

void UseSha256Way(Sha256Way way) { pinnedSha256.store(int(way)); }

struct Sha256Hasher::Impl {
  std::unique_ptr<SystemSha256> system;  // none where the processor hashes
  Sha256Blocks processor;
  bool good = true;
};

Sha256Hasher::Sha256Hasher() : impl(std::make_unique<Impl>()) {
  if (pinnedOr(pinnedSha256, firstSha256Way) == Sha256Way::processor) {
    Sha256BlocksBegin(impl->processor);
  } else {
    impl->system = std::make_unique<SystemSha256>();
  }
}
Sha256Hasher::~Sha256Hasher() = default;

bool Sha256Add(Sha256Hasher& hs, std::string_view data) {
  Sha256Hasher::Impl& i = *hs.impl;
  if (i.system) return systemAdd(*i.system, data);
  if (i.good) Sha256BlocksAdd(i.processor, data);
  return i.good;
}

std::string Sha256Finish(Sha256Hasher& hs) {
  Sha256Hasher::Impl& i = *hs.impl;
  if (i.system) return systemFinish(*i.system);
  std::string md = i.good ? Sha256BlocksFinish(i.processor) : std::string();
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
  AesKey k(key, BCRYPT_CHAIN_MODE_GCM);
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
  // Nothing to decrypt: the tag is all there is, and it is checked here, whatever the system.
  if (ct.empty()) return emptyTextTagMatches(key, nonce, aad, tag);
  AesKey k(key, BCRYPT_CHAIN_MODE_GCM);
  if (!k.h) return false;
  std::string plain(ct.size(), '\0');
  auto info = modeInfo(nonce, aad, bytes(tag));
  ULONG n = 0;
  if (!ok(BCryptDecrypt(k.h, bytes(ct), ULONG(ct.size()), &info, nullptr, 0, bytes(plain), ULONG(plain.size()), &n, 0)) ||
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

namespace {

using Way = GcmPieces;

// GCM through CNG's chained calls (BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG): one key, one mode
// record and the state buffers CNG carries from call to call. Every call but the last takes
// whole blocks; the last takes what is left (held back so that it is never empty) and
// finishes or checks the tag. The other ways keep their state here too.
struct Chain {
  std::unique_ptr<AesKey> key;
  std::string rawKey;      // for the one plain call where no chained call was made
  std::string nonce, aad;  // info points into these
  unsigned char tag[kGcmTagSize] = {};
  unsigned char mac[kGcmTagSize] = {};
  unsigned char iv[16] = {};  // the cipher's block
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  std::string held;  // bytes not yet passed: the last 1 to 16 of all given
  bool called = false;  // a chained call was made
  bool whole = false;   // neither way gives GCM in pieces: everything is held for one call
  bool decrypt = false;
  std::unique_ptr<GcmBlocks> blocks;  // GCM from the block cipher
  Chain() = default;
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;
  ~Chain() {
    Wipe(rawKey);
    Wipe(held);
  }
};

bool chainBegin(Chain& c, std::string_view key, std::string_view nonce, std::string_view aad, bool decrypt,
                Way way) {
  if (key.size() != 32 || nonce.size() != kGcmNonceSize || !fitsULong(aad.size())) return false;
  if (way == Way::processorBlocks || way == Way::systemBlocks) {
    c.decrypt = decrypt;
    BlockCipher cipher;
    if (way == Way::processorBlocks) {
      cipher = ProcessorAes(key);
      if (!cipher) return false;
    } else {
      // The key is the bare block cipher here; the blocks' state, which uses it, is declared
      // after it and so goes first.
      cipher = systemBlockCipher(key, c.key);
      if (!cipher) return false;
    }
    c.blocks = std::make_unique<GcmBlocks>();
    return GcmBlocksBegin(*c.blocks, std::move(cipher), nonce, aad, decrypt);
  }
  c.rawKey = std::string(key);
  c.nonce = std::string(nonce);
  c.aad = std::string(aad);
  c.held.clear();
  c.called = false;
  c.decrypt = decrypt;
  c.whole = way == Way::whole;
  c.key = std::make_unique<AesKey>(key, BCRYPT_CHAIN_MODE_GCM);
  if (!c.key->h) return false;
  c.info = modeInfo(c.nonce, c.aad, c.tag);
  c.info.pbMacContext = c.mac;
  c.info.cbMacContext = ULONG(sizeof c.mac);
  c.info.dwFlags = BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG;
  return true;
}

// One call of the cipher over in, its output appended to out; last ends the chain.
bool chainCall(Chain& c, std::string_view in, std::string& out, bool last) {
  if (last) c.info.dwFlags &= ~ULONG(BCRYPT_AUTH_MODE_CHAIN_CALLS_FLAG);
  size_t at = out.size();
  out.resize(at + in.size());
  PUCHAR dst = in.empty() ? nullptr : bytes(out) + at;
  ULONG n = 0;
  NTSTATUS st = c.decrypt ? BCryptDecrypt(c.key->h, in.empty() ? nullptr : bytes(in), ULONG(in.size()), &c.info,
                                          c.iv, ULONG(sizeof c.iv), dst, ULONG(in.size()), &n, 0)
                          : BCryptEncrypt(c.key->h, in.empty() ? nullptr : bytes(in), ULONG(in.size()), &c.info,
                                          c.iv, ULONG(sizeof c.iv), dst, ULONG(in.size()), &n, 0);
  c.called = true;
  if (!ok(st) || n != in.size()) {
    out.resize(at);
    return false;
  }
  return true;
}

// Passes piece on in whole blocks, holding back the last 1 to 16 bytes given so far.
bool chainAdd(Chain& c, std::string_view piece, std::string& out) {
  out.clear();
  if (c.blocks) return GcmBlocksAdd(*c.blocks, piece, out);
  if (!c.key) return false;
  if (c.whole) {
    c.held.append(piece);
    return true;
  }
  constexpr size_t kStep = size_t(1) << 30;  // CNG counts in ULONG
  for (;;) {
    if (!c.held.empty() || piece.size() <= kBlock) {
      size_t take = std::min(kBlock - c.held.size(), piece.size());
      c.held.append(piece.substr(0, take));
      piece.remove_prefix(take);
      if (c.held.size() < kBlock || piece.empty()) return true;  // held: it may be the last
      if (!chainCall(c, c.held, out, false)) return false;
      c.held.clear();
    } else {
      size_t n = std::min((piece.size() - 1) / kBlock * kBlock, kStep);
      if (!chainCall(c, piece.substr(0, n), out, false)) return false;
      piece.remove_prefix(n);
    }
  }
}

// The last call: the rest and the tag (sealing) or the rest once the tag checks (opening).
// Where no chained call was made (little text, or a system that does not chain) it is all
// done in one plain call.
bool chainFinish(Chain& c, std::string_view tag, std::string& out) {
  out.clear();
  if (!c.key && !c.blocks) return false;
  bool good;
  if (c.blocks) {
    std::string mine;
    good = GcmBlocksTag(*c.blocks, mine);
    if (good && c.decrypt) {
      good = ConstantTimeEqual(tag, mine);
    } else if (good) {
      out = mine;
    }
    c.blocks.reset();
  } else if (!c.called && c.decrypt) {
    c.held.append(tag);  // in place: what is held may be a whole vault file
    good = AesGcmOpen(c.rawKey, c.nonce, c.aad, c.held, out);
  } else if (!c.called) {
    good = AesGcmSeal(c.rawKey, c.nonce, c.aad, c.held, out);
  } else {
    if (c.decrypt) std::memcpy(c.tag, tag.data(), kGcmTagSize);
    good = chainCall(c, c.held, out, true);
    if (good && !c.decrypt) out.append(reinterpret_cast<const char*>(c.tag), kGcmTagSize);
  }
  Wipe(c.held);
  std::string().swap(c.held);  // its memory too
  c.key.reset();  // one tag per chain
  if (!good) {
    Wipe(out);
    out.clear();
  }
  return good;
}

// Whether a way gives what the system's one-call GCM gives: a known text sealed in pieces must
// give the one-call seal, and open again in pieces. Wine (8) does not chain (it starts every
// call anew) but has the block cipher. The text spans several of GHASH's four-block steps.
bool givesOneCallResult(Way way) {
  std::string key(32, '\0'), nonce(kGcmNonceSize, '\0'), plain(9 * kBlock + 5, '\0');
  for (size_t i = 0; i < key.size(); i++) key[i] = char(i + 1);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = char(7 * i);
  std::string want, got, piece, opened;
  if (!AesGcmSeal(key, nonce, "chain", plain, want)) return false;
  Chain s;
  if (!chainBegin(s, key, nonce, "chain", false, way) || !chainAdd(s, plain.substr(0, 20), piece)) return false;
  got += piece;
  if (!chainAdd(s, plain.substr(20), piece)) return false;
  got += piece;
  if (!chainFinish(s, "", piece)) return false;
  got += piece;
  if (got != want) return false;
  Chain o;
  std::string_view ct = std::string_view(want).substr(0, plain.size());
  if (!chainBegin(o, key, nonce, "chain", true, way) || !chainAdd(o, ct.substr(0, 33), piece)) return false;
  opened += piece;
  if (!chainAdd(o, ct.substr(33), piece)) return false;
  opened += piece;
  if (!chainFinish(o, std::string_view(want).substr(plain.size()), piece)) return false;
  return opened + piece == plain;
}

Way firstWorkingWay() {
  static const Way way = givesOneCallResult(Way::chained)           ? Way::chained
                         : givesOneCallResult(Way::processorBlocks) ? Way::processorBlocks
                         : givesOneCallResult(Way::systemBlocks)    ? Way::systemBlocks
                                                                    : Way::whole;
  return way;
}

std::atomic<int> pinnedWay{-1};

}  // namespace

GcmPieces GcmPiecesInUse() { return firstWorkingWay(); }

bool GcmPiecesWork(GcmPieces way) { return givesOneCallResult(way); }

void UseGcmPieces(GcmPieces way) { pinnedWay.store(int(way)); }

struct GcmSealer::Impl {
  Chain chain;
};

GcmSealer::GcmSealer() = default;
GcmSealer::~GcmSealer() = default;

bool GcmBegin(GcmSealer& g, std::string_view key, std::string_view nonce, std::string_view aad) {
  g.impl = std::make_unique<GcmSealer::Impl>();
  return chainBegin(g.impl->chain, key, nonce, aad, false, pinnedOr(pinnedWay, firstWorkingWay));
}

bool GcmAdd(GcmSealer& g, std::string_view plain, std::string& out) {
  return g.impl && chainAdd(g.impl->chain, plain, out);
}

bool GcmFinish(GcmSealer& g, std::string& out) {
  out.clear();
  return g.impl && chainFinish(g.impl->chain, "", out);
}

struct GcmOpener::Impl {
  Chain chain;
};

GcmOpener::GcmOpener() = default;
GcmOpener::~GcmOpener() = default;

bool GcmOpenBegin(GcmOpener& g, std::string_view key, std::string_view nonce, std::string_view aad) {
  g.impl = std::make_unique<GcmOpener::Impl>();
  return chainBegin(g.impl->chain, key, nonce, aad, true, pinnedOr(pinnedWay, firstWorkingWay));
}

bool GcmOpenAdd(GcmOpener& g, std::string_view sealed, std::string& out) {
  return g.impl && chainAdd(g.impl->chain, sealed, out);
}

bool GcmOpenFinish(GcmOpener& g, std::string_view tag, std::string& out) {
  out.clear();
  return g.impl && tag.size() == kGcmTagSize && chainFinish(g.impl->chain, tag, out);
}

}  // namespace zarvek::base
#endif
