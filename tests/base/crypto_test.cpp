// The cryptographic primitives against known answers (RFC 7914's PBKDF2 vectors, FIPS 180's
// "abc", AES-GCM values of python3-cryptography). The same file runs against the OpenSSL form
// on Linux and, under Wine, against the CNG form of the Windows build.
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "base/digest.h"
#include "base/gcm_blocks.h"
#include "base/sha256_blocks.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

namespace zarvek::base {
namespace {

std::string hex(std::string_view b) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string counting(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char(i);
  return s;
}

#ifdef _WIN32
// Runs check with each of ways that works here pinned in turn, then gives the program back
// its own choice.
template <class Way, class Check>
void eachWay(std::initializer_list<std::pair<Way, const char*>> ways, bool (*works)(Way), void (*use)(Way),
             Way inUse, const Check& check) {
  for (const auto& [way, name] : ways) {
    if (!works(way)) continue;
    SCOPED_TRACE(name);
    use(way);
    check();
  }
  use(inUse);
}
#endif

// Runs check under every way of GCM in pieces that the system offers: on Windows each that
// gives the one-call result there (the program takes the first; Wine cannot chain, so there
// GCM is put together from the processor's AES or from CNG's block cipher), on Linux OpenSSL's.
template <class Check>
void inEveryWay(const Check& check) {
#ifdef _WIN32
  // The block cipher and the one call are there wherever CNG is; the processor's AES is
  // there wherever the processor has it, and must then give the same bytes.
  EXPECT_TRUE(GcmPiecesWork(GcmPieces::systemBlocks));
  EXPECT_TRUE(GcmPiecesWork(GcmPieces::whole));
  EXPECT_EQ(GcmPiecesWork(GcmPieces::processorBlocks), HasProcessorAes());
  eachWay<GcmPieces>({{GcmPieces::chained, "chained calls"},
                      {GcmPieces::processorBlocks, "processor's AES"},
                      {GcmPieces::systemBlocks, "CNG's block cipher"},
                      {GcmPieces::whole, "whole in one call"}},
                     GcmPiecesWork, UseGcmPieces, GcmPiecesInUse(), check);
#else
  check();
#endif
}

// Runs check with every way of SHA-256 the system offers: on Windows the processor's
// instructions (where it has them, they must give CNG's digests) and CNG's own.
template <class Check>
void inEverySha256Way(const Check& check) {
#ifdef _WIN32
  EXPECT_EQ(Sha256WayWorks(Sha256Way::processor), HasProcessorSha256());
  EXPECT_EQ(Sha256WayInUse(), HasProcessorSha256() ? Sha256Way::processor : Sha256Way::system);
  eachWay<Sha256Way>({{Sha256Way::processor, "processor's SHA"}, {Sha256Way::system, "CNG's SHA-256"}}, Sha256WayWorks,
                     UseSha256Way, Sha256WayInUse(), check);
#else
  check();
#endif
}

TEST(Crypto, Sha256KnownAnswers) {
  inEverySha256Way([] {
    EXPECT_EQ(hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // A million times "a" (FIPS 180's long message).
    EXPECT_EQ(hex(Sha256(std::string(1000000, 'a'))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  });
}

// The digest of pieces is the digest of the whole, however the pieces are cut (FIPS 180's
// two-block message among them).
void sha256OfPieces() {
  auto pieces = [](std::string_view data, size_t cut) {
    Sha256Hasher h;
    for (size_t at = 0; at < data.size(); at += cut) EXPECT_TRUE(Sha256Add(h, data.substr(at, cut)));
    return hex(Sha256Finish(h));
  };
  const std::string fips = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (size_t cut : {1, 3, 55, 64, 1000})
    EXPECT_EQ(pieces(fips, cut), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1") << cut;
  const std::string big = counting(300000);
  EXPECT_EQ(pieces(big, 65536), hex(Sha256(big)));
  Sha256Hasher none;
  EXPECT_EQ(hex(Sha256Finish(none)), hex(Sha256("")));
}

TEST(Crypto, Sha256OfPieces) { inEverySha256Way(sha256OfPieces); }

TEST(Crypto, Pbkdf2KnownAnswers) {
  std::string key;
  ASSERT_TRUE(Pbkdf2Sha256("passwd", "salt", 1, 64, key));
  EXPECT_EQ(hex(key),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  ASSERT_TRUE(Pbkdf2Sha256("password", "salt", 4096, 32, key));
  EXPECT_EQ(hex(key), "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a");
}

TEST(Crypto, AesGcmSealsAndOpensAsPythonCryptography) {
  const std::string key = counting(32), nonce = counting(12), aad = "ZARVEK-ENC1\n";
  std::string sealed, plain;
  ASSERT_TRUE(AesGcmSeal(key, nonce, aad, "Zarvek-Klartext", sealed));
  EXPECT_EQ(hex(sealed), "1d63a46da08eef50e120e5ffd4910ca5d8993c9e90952dca5653c509415ce5");
  ASSERT_TRUE(AesGcmOpen(key, nonce, aad, sealed, plain));
  EXPECT_EQ(plain, "Zarvek-Klartext");
  // Nothing to seal: only the tag.
  ASSERT_TRUE(AesGcmSeal(key, nonce, "", "", sealed));
  EXPECT_EQ(hex(sealed), "f4c2db1dc38805a37b92171c5d0a81cc");
  ASSERT_TRUE(AesGcmOpen(key, nonce, "", sealed, plain));
  EXPECT_EQ(plain, "");
}

// Every change to what was sealed, or to the key, nonce or associated data it is opened with,
// is refused: for texts of every length, the empty one (only a tag) among them.
TEST(Crypto, AesGcmRefusesWhatDoesNotAuthenticate) {
  const std::string key = counting(32), nonce = counting(12), aad = "ZARVEK-BAK1\n";
  std::string otherKey = key, otherNonce = nonce;
  otherKey[0] = 'k';
  otherNonce[11] = 'n';
  struct Case {
    const char* name;
    std::string key, nonce, aad;
    std::optional<int64_t> flip;  // the sealed byte flipped: from the start, or from the end (< 0)
  };
  const std::vector<Case> cases = {
      {"flipped tag", key, nonce, aad, -1},
      {"flipped first byte of the tag", key, nonce, aad, -16},
      {"flipped last byte of the text", key, nonce, aad, -17},
      {"flipped first byte", key, nonce, aad, 0},
      {"wrong key", otherKey, nonce, aad, std::nullopt},
      {"wrong nonce", key, otherNonce, aad, std::nullopt},
      {"wrong associated data", key, nonce, "ZARVEK-ENC1\n", std::nullopt},
      {"no associated data", key, nonce, "", std::nullopt},
  };
  for (size_t size : {size_t(0), size_t(1), size_t(16), size_t(100000)}) {
    std::string sealed, plain;
    ASSERT_TRUE(AesGcmSeal(key, nonce, aad, std::string(size, 'x'), sealed));
    ASSERT_TRUE(AesGcmOpen(key, nonce, aad, sealed, plain));
    EXPECT_EQ(plain, std::string(size, 'x'));
    for (const Case& c : cases) {
      std::string bad = sealed;
      if (c.flip) {
        int64_t at = *c.flip < 0 ? int64_t(sealed.size()) + *c.flip : *c.flip;
        if (at < 0) continue;  // an empty text has no last byte
        bad[size_t(at)] = char(bad[size_t(at)] ^ 1);
      }
      plain = "left over";
      EXPECT_FALSE(AesGcmOpen(c.key, c.nonce, c.aad, bad, plain)) << c.name << ", text of " << size << " bytes";
      EXPECT_EQ(plain, "") << c.name << ", text of " << size << " bytes";
    }
  }
  std::string sealed, plain;
  ASSERT_TRUE(AesGcmSeal(key, nonce, aad, "x", sealed));
  // Wrong sizes are refused, not guessed at.
  EXPECT_FALSE(AesGcmOpen(key, nonce, aad, sealed.substr(0, 15), plain));
  EXPECT_FALSE(AesGcmSeal(key.substr(0, 16), nonce, aad, "x", sealed));
  EXPECT_FALSE(AesGcmSeal(key, nonce.substr(0, 8), aad, "x", sealed));
}

// Pieces as they come from a stream: none, single bytes, around the cipher's 16-byte block,
// and large ones.
const std::vector<std::vector<size_t>> kSplits = {
    {}, {1}, {15, 1, 16}, {16}, {17, 0, 31}, {5000, 1, 1, 1}, {65536, 16, 1 << 15}, {100003},
};

// The pieces of text cut at the sizes of split (the rest as the last piece).
std::vector<std::string_view> cut(std::string_view text, const std::vector<size_t>& split) {
  std::vector<std::string_view> out;
  for (size_t n : split) {
    n = std::min(n, text.size());
    out.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  out.push_back(text);
  return out;
}

void sealsAndOpensAsInOneCall() {
  const std::string key = counting(32), nonce = counting(12), aad = "ZARVEK-BAK1\n";
  const std::string plain = counting(100003);
  for (size_t size : {size_t(0), size_t(1), size_t(16), size_t(47), size_t(100003)}) {
    std::string whole;
    ASSERT_TRUE(AesGcmSeal(key, nonce, aad, std::string_view(plain).substr(0, size), whole));
    for (const auto& split : kSplits) {
      const std::string text = plain.substr(0, size);
      GcmSealer s;
      ASSERT_TRUE(GcmBegin(s, key, nonce, aad));
      std::string sealed, out;
      for (std::string_view piece : cut(text, split)) {
        ASSERT_TRUE(GcmAdd(s, piece, out));
        EXPECT_LE(out.size(), piece.size() + 16);
        sealed += out;
      }
      ASSERT_TRUE(GcmFinish(s, out));
      sealed += out;
      EXPECT_TRUE(sealed == whole) << size << " in " << split.size() + 1 << " pieces";

      GcmOpener o;
      ASSERT_TRUE(GcmOpenBegin(o, key, nonce, aad));
      std::string opened;
      std::string_view ct = std::string_view(whole).substr(0, size);
      for (std::string_view piece : cut(ct, split)) {
        ASSERT_TRUE(GcmOpenAdd(o, piece, out));
        opened += out;
      }
      ASSERT_TRUE(GcmOpenFinish(o, std::string_view(whole).substr(size), out));
      opened += out;
      EXPECT_TRUE(opened == text) << size << " in " << split.size() + 1 << " pieces";
    }
  }
  // The largest against python3-cryptography's seal of it (SHA-256 of the sealed bytes).
  std::string whole, out;
  GcmSealer s;
  ASSERT_TRUE(GcmBegin(s, key, nonce, aad));
  for (size_t at = 0; at < plain.size(); at += 4099) {
    ASSERT_TRUE(GcmAdd(s, std::string_view(plain).substr(at, 4099), out));
    whole += out;
  }
  ASSERT_TRUE(GcmFinish(s, out));
  whole += out;
  EXPECT_EQ(hex(Sha256(whole)), "bba2708d9430ff55bac3c0d2b479eaaa2109b37e8d0d11d700929357192331b2");
  EXPECT_EQ(hex(whole.substr(whole.size() - 16)), "b6b80fb09a2106881229c7a0bd342aba");
}

TEST(Crypto, GcmInPiecesSealsAndOpensAsInOneCall) { inEveryWay(sealsAndOpensAsInOneCall); }

void refusesWhatDoesNotAuthenticate(size_t n) {
  const std::string key = counting(32), nonce = counting(12), aad = "ZARVEK-BAK1\n";
  const std::string plain = counting(n);
  std::string sealed;
  ASSERT_TRUE(AesGcmSeal(key, nonce, aad, plain, sealed));
  auto opens = [&](const std::string& data, std::string_view withAad) {
    GcmOpener o;
    std::string out;
    if (!GcmOpenBegin(o, key, nonce, withAad)) return false;
    for (size_t at = 0; at < n; at += 8192)
      if (!GcmOpenAdd(o, std::string_view(data).substr(at, std::min<size_t>(8192, n - at)), out)) return false;
    bool good = GcmOpenFinish(o, std::string_view(data).substr(n), out);
    EXPECT_TRUE(good || out.empty());
    return good;
  };
  EXPECT_TRUE(opens(sealed, aad));
  for (size_t at : {size_t(0), size_t(16), size_t(40000), n - 1, n, sealed.size() - 1}) {
    if (at >= sealed.size()) continue;  // a short text has no such byte
    std::string bad = sealed;
    bad[at] = char(bad[at] ^ 0x20);
    EXPECT_FALSE(opens(bad, aad)) << at;
  }
  EXPECT_FALSE(opens(sealed, "ZARVEK-ENC1\n"));
  EXPECT_FALSE(opens(sealed, ""));
  GcmOpener o;
  std::string out;
  ASSERT_TRUE(GcmOpenBegin(o, key, nonce, aad));
  EXPECT_FALSE(GcmOpenFinish(o, "kurz", out));
  EXPECT_FALSE(GcmOpenBegin(o, key.substr(1), nonce, aad));
}

TEST(Crypto, GcmInPiecesRefusesWhatDoesNotAuthenticate) {
  for (size_t n : {size_t(0), size_t(70001)}) {
    SCOPED_TRACE(n);
    inEveryWay([n] { refusesWhatDoesNotAuthenticate(n); });
  }
}

// The highest memory the process has held so far, in bytes.
int64_t peakMemory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  c.cb = sizeof c;
  if (!GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c)) return -1;
  return int64_t(c.PeakWorkingSetSize);
#else
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return int64_t(u.ru_maxrss) * 1024;
#endif
}

// Sealing and opening in pieces never holds the whole text (a vault of any size): 256 MiB go
// through with a peak that grows by far less, and open again with the tag of the seal.
TEST(Crypto, GcmInPiecesHoldsNoWhole) {
  const std::string key = counting(32), nonce = counting(12), aad = "ZARVEK-BAK1\n";
  const std::string piece = counting(1 << 20);
  const int pieces = 256;
  const int64_t before = peakMemory();
  ASSERT_GT(before, 0);
  // Sealed twice in step: the first seal's output is opened as it comes, the second gives the
  // tag to check it against at the end.
  GcmSealer s;
  GcmOpener o;
  ASSERT_TRUE(GcmBegin(s, key, nonce, aad));
  ASSERT_TRUE(GcmOpenBegin(o, key, nonce, aad));
  std::string sealed, opened;
  Sha256Hasher plainHash;
  for (int i = 0; i < pieces; i++) {
    ASSERT_TRUE(GcmAdd(s, piece, sealed));
    ASSERT_TRUE(GcmOpenAdd(o, sealed, opened));
    ASSERT_TRUE(Sha256Add(plainHash, opened));
  }
  ASSERT_TRUE(GcmFinish(s, sealed));
  ASSERT_GE(sealed.size(), size_t(16));
  ASSERT_TRUE(GcmOpenAdd(o, std::string_view(sealed).substr(0, sealed.size() - 16), opened));
  ASSERT_TRUE(Sha256Add(plainHash, opened));
  ASSERT_TRUE(GcmOpenFinish(o, std::string_view(sealed).substr(sealed.size() - 16), opened));
  ASSERT_TRUE(Sha256Add(plainHash, opened));
  EXPECT_LT(peakMemory() - before, int64_t(64) << 20);
  Sha256Hasher want;
  for (int i = 0; i < pieces; i++) ASSERT_TRUE(Sha256Add(want, piece));
  EXPECT_EQ(hex(Sha256Finish(plainHash)), hex(Sha256Finish(want)));
}

TEST(Crypto, RandomBytesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; i++) {
    std::string b(16, '\0');
    ASSERT_TRUE(RandomBytes(b.data(), b.size()));
    seen.insert(b);
  }
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_TRUE(RandomBytes(nullptr, 0));
}

TEST(ConstantTimeEqual, LengthsAndBytes) {
  EXPECT_TRUE(ConstantTimeEqual("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEqual("abc", "ab"));
  EXPECT_FALSE(ConstantTimeEqual("", "a"));
}

TEST(Crypto, WipeLeavesZeros) {
  std::string k = "geheimer Schlüssel";
  Wipe(k);
  EXPECT_EQ(k, std::string(k.size(), '\0'));
}

}  // namespace
}  // namespace zarvek::base
