#include "base/gcm_blocks.h"

#include "base/whole_blocks.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ZARVEK_X86_64 1
#endif

namespace zarvek::base {
namespace {

constexpr size_t kBlock = 16;
constexpr size_t kStreamBlocks = 4096;  // key stream made per call of the cipher: 64 KiB
// GCM's counter runs through 32 bits, the first value going to the tag.
constexpr uint64_t kMaxText = ((uint64_t(1) << 32) - 2) * kBlock;

uint64_t loadBE(const unsigned char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v = (v << 8) | p[i];
  return v;
}

void storeBE(unsigned char* p, uint64_t v) {
  for (int i = 7; i >= 0; i--, v >>= 8) p[i] = static_cast<unsigned char>(v);
}

// GHASH's multiplication by H, four bits at a time from a table of H's multiples (Shoup's
// method): x becomes x·H in GF(2^128) with GCM's bit order, its last four bits first.
void multiplyH(unsigned char x[16], const uint64_t table[16][2]) {
  // The reduction of the four bits shifted out at the low end.
  static const uint64_t rem4[16] = {0x0000, 0x1C20, 0x3840, 0x2460, 0x7080, 0x6CA0, 0x48C0, 0x54E0,
                                    0xE100, 0xFD20, 0xD940, 0xC560, 0x9180, 0x8DA0, 0xA9C0, 0xB5E0};
  uint64_t hi = table[x[15] & 0xf][0], lo = table[x[15] & 0xf][1];
  auto step = [&](unsigned nibble) {
    uint64_t rem = lo & 0xf;
    lo = (hi << 60) | (lo >> 4);
    hi = (hi >> 4) ^ (rem4[rem] << 48) ^ table[nibble][0];
    lo ^= table[nibble][1];
  };
  step(x[15] >> 4);
  for (int at = 14; at >= 0; at--) {
    step(x[at] & 0xf);
    step(x[at] >> 4);
  }
  storeBE(x, hi);
  storeBE(x + 8, lo);
}

// Zeros over key material in a way the compiler keeps, also just before the memory is freed.
void wipe(void* p, size_t n) {
  auto* v = static_cast<volatile unsigned char*>(p);
  while (n-- > 0) *v++ = 0;
}

#ifdef ZARVEK_X86_64

bool cpuHas(unsigned ecxBits) {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & ecxBits) == ecxBits;
}

// AES-256 with the processor's instructions: the 15 round keys, and blocks encrypted eight at
// a time (the instructions of independent blocks overlap).
struct AesRoundKeys {
  __m128i k[15];
  ~AesRoundKeys() { wipe(k, sizeof k); }
};

__attribute__((target("aes"))) __m128i expandWith(__m128i prev, __m128i word) {
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  prev = _mm_xor_si128(prev, _mm_slli_si128(prev, 4));
  return _mm_xor_si128(prev, word);
}

// Round keys i and i+1 from the two before: the first takes the last word of its predecessor
// rotated, substituted and given the round constant, the second that word only substituted.
template <int kRcon>
__attribute__((target("aes"))) void expandPair(__m128i* k, int i) {
  k[i] = expandWith(k[i - 2], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i - 1], kRcon), 0xff));
  if (i + 1 < 15) k[i + 1] = expandWith(k[i - 1], _mm_shuffle_epi32(_mm_aeskeygenassist_si128(k[i], 0), 0xaa));
}

__attribute__((target("aes"))) void aesExpand(const unsigned char* key, AesRoundKeys& r) {
  r.k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key));
  r.k[1] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16));
  expandPair<0x01>(r.k, 2);
  expandPair<0x02>(r.k, 4);
  expandPair<0x04>(r.k, 6);
  expandPair<0x08>(r.k, 8);
  expandPair<0x10>(r.k, 10);
  expandPair<0x20>(r.k, 12);
  expandPair<0x40>(r.k, 14);
}

__attribute__((target("aes"))) void aesEncrypt(const AesRoundKeys& r, const unsigned char* in, unsigned char* out,
                                                size_t blocks) {
  auto load = [](const unsigned char* p, __m128i k) {
    return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k);
  };
  auto store = [](unsigned char* p, __m128i x) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); };
  // Eight blocks in named variables, so that they stay in registers.
  for (; blocks >= 8; blocks -= 8, in += 8 * kBlock, out += 8 * kBlock) {
    __m128i x0 = load(in, r.k[0]), x1 = load(in + 16, r.k[0]), x2 = load(in + 32, r.k[0]), x3 = load(in + 48, r.k[0]),
            x4 = load(in + 64, r.k[0]), x5 = load(in + 80, r.k[0]), x6 = load(in + 96, r.k[0]),
            x7 = load(in + 112, r.k[0]);
    for (int round = 1; round < 14; round++) {
      const __m128i k = r.k[round];
      x0 = _mm_aesenc_si128(x0, k);
      x1 = _mm_aesenc_si128(x1, k);
      x2 = _mm_aesenc_si128(x2, k);
      x3 = _mm_aesenc_si128(x3, k);
      x4 = _mm_aesenc_si128(x4, k);
      x5 = _mm_aesenc_si128(x5, k);
      x6 = _mm_aesenc_si128(x6, k);
      x7 = _mm_aesenc_si128(x7, k);
    }
    const __m128i last = r.k[14];
    store(out, _mm_aesenclast_si128(x0, last));
    store(out + 16, _mm_aesenclast_si128(x1, last));
    store(out + 32, _mm_aesenclast_si128(x2, last));
    store(out + 48, _mm_aesenclast_si128(x3, last));
    store(out + 64, _mm_aesenclast_si128(x4, last));
    store(out + 80, _mm_aesenclast_si128(x5, last));
    store(out + 96, _mm_aesenclast_si128(x6, last));
    store(out + 112, _mm_aesenclast_si128(x7, last));
  }
  for (; blocks > 0; blocks--, in += kBlock, out += kBlock) {
    __m128i x = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), r.k[0]);
    for (int round = 1; round < 14; round++) x = _mm_aesenc_si128(x, r.k[round]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_aesenclast_si128(x, r.k[14]));
  }
}

// GHASH by carry-less multiplication. The blocks are taken with their bytes reversed: GCM's
// bit order then becomes a bit-reversed polynomial, whose carry-less product is the reversed
// product shifted right by one; shifting it back and reducing modulo x^128 + x^7 + x^2 + x + 1
// in that order (Gueron and Kounavis) gives the next value. Four blocks share one reduction
// through H's powers: ((y + a)H^4 + bH^3 + cH^2 + dH).
#define ZARVEK_GHASH_TARGET __attribute__((target("pclmul,ssse3")))

ZARVEK_GHASH_TARGET __m128i reversed(__m128i v) {
  return _mm_shuffle_epi8(v, _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

ZARVEK_GHASH_TARGET __m128i loadReversed(const void* p) {
  return reversed(_mm_loadu_si128(static_cast<const __m128i*>(p)));
}

// The 256-bit carry-less product of a and b, added into lo (low half) and hi.
ZARVEK_GHASH_TARGET void addProduct(__m128i a, __m128i b, __m128i& lo, __m128i& hi) {
  __m128i mid = _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x01), _mm_clmulepi64_si128(a, b, 0x10));
  lo = _mm_xor_si128(lo, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x00), _mm_slli_si128(mid, 8)));
  hi = _mm_xor_si128(hi, _mm_xor_si128(_mm_clmulepi64_si128(a, b, 0x11), _mm_srli_si128(mid, 8)));
}

// v shifted right by kBits (less than 64) as one 128-bit number.
template <int kBits>
ZARVEK_GHASH_TARGET __m128i shiftRight128(__m128i v) {
  return _mm_or_si128(_mm_srli_epi64(v, kBits), _mm_srli_si128(_mm_slli_epi64(v, 64 - kBits), 8));
}

ZARVEK_GHASH_TARGET inline __attribute__((always_inline)) __m128i reduce(__m128i lo, __m128i hi) {
  // Shifted left by one bit, as one 256-bit number.
  __m128i loTop = _mm_srli_epi64(lo, 63), hiTop = _mm_srli_epi64(hi, 63);
  lo = _mm_or_si128(_mm_slli_epi64(lo, 1), _mm_slli_si128(loTop, 8));
  hi = _mm_or_si128(_mm_or_si128(_mm_slli_epi64(hi, 1), _mm_slli_si128(hiTop, 8)), _mm_srli_si128(loTop, 8));
  // The low half folded in: its low word's multiples by x^63, x^62, x^57 go into its high word,
  // then the whole low half and its shifts by 1, 2 and 7 into the high half.
  __m128i t = _mm_xor_si128(_mm_xor_si128(_mm_slli_epi64(lo, 63), _mm_slli_epi64(lo, 62)), _mm_slli_epi64(lo, 57));
  lo = _mm_xor_si128(lo, _mm_slli_si128(t, 8));
  lo = _mm_xor_si128(_mm_xor_si128(lo, shiftRight128<1>(lo)), _mm_xor_si128(shiftRight128<2>(lo), shiftRight128<7>(lo)));
  return _mm_xor_si128(hi, lo);
}

ZARVEK_GHASH_TARGET __m128i multiply(__m128i a, __m128i b) {
  __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
  addProduct(a, b, lo, hi);
  return reduce(lo, hi);
}

ZARVEK_GHASH_TARGET void carrylessPowers(const unsigned char h[16], uint64_t powers[4][2]) {
  __m128i p[4];
  p[0] = loadReversed(h);
  for (int i = 1; i < 4; i++) p[i] = multiply(p[i - 1], p[0]);
  for (int i = 0; i < 4; i++) _mm_storeu_si128(reinterpret_cast<__m128i*>(powers[i]), p[i]);
  wipe(p, sizeof p);
}

ZARVEK_GHASH_TARGET void carrylessHash(unsigned char x[16], const uint64_t powers[4][2], const unsigned char* p,
                                       size_t blocks) {
  __m128i h[4];
  for (int i = 0; i < 4; i++) h[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(powers[i]));
  __m128i y = loadReversed(x);
  for (; blocks >= 4; blocks -= 4, p += 4 * kBlock) {
    __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
    addProduct(_mm_xor_si128(y, loadReversed(p)), h[3], lo, hi);
    addProduct(loadReversed(p + kBlock), h[2], lo, hi);
    addProduct(loadReversed(p + 2 * kBlock), h[1], lo, hi);
    addProduct(loadReversed(p + 3 * kBlock), h[0], lo, hi);
    y = reduce(lo, hi);
  }
  for (; blocks > 0; blocks--, p += kBlock) y = multiply(_mm_xor_si128(y, loadReversed(p)), h[0]);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(x), reversed(y));
  wipe(h, sizeof h);
}

#undef ZARVEK_GHASH_TARGET
#endif  // ZARVEK_X86_64

// Hashes whole blocks into the running value.
void hashBlocks(GcmBlocks& g, const unsigned char* p, size_t blocks) {
#ifdef ZARVEK_X86_64
  if (g.carryless) {
    carrylessHash(g.x, g.powers, p, blocks);
    return;
  }
#endif
  for (; blocks > 0; blocks--, p += kBlock) {
    for (size_t i = 0; i < kBlock; i++) g.x[i] ^= p[i];
    multiplyH(g.x, g.table);
  }
}

void hashBlock(GcmBlocks& g, const unsigned char* block) { hashBlocks(g, block, 1); }

// Hashes data in whole blocks, keeping a rest of less than a block for the next call.
void hashText(GcmBlocks& g, const unsigned char* p, size_t n) {
  TakeWholeBlocks(g.pending, g.pendingLen, p, n,
                  [&g](const unsigned char* blocks, size_t count) { hashBlocks(g, blocks, count); });
}

// Hashes the rest with zeros to a whole block.
void hashRest(GcmBlocks& g) {
  if (g.pendingLen == 0) return;
  std::memset(g.pending + g.pendingLen, 0, kBlock - g.pendingLen);
  hashBlock(g, g.pending);
  g.pendingLen = 0;
}

// The counter block's last four bytes: GCM's 32-bit counter, big-endian, wrapping.
uint32_t counterOf(const unsigned char c[16]) {
  return uint32_t(c[12]) << 24 | uint32_t(c[13]) << 16 | uint32_t(c[14]) << 8 | c[15];
}

void setCounter(unsigned char c[16], uint32_t n) {
  for (int i = 15; i >= 12; i--, n >>= 8) c[i] = static_cast<unsigned char>(n);
}

void nextCounter(unsigned char c[16]) { setCounter(c, counterOf(c) + 1); }

// Key stream for at least n more bytes, made from the following counter blocks.
bool makeStream(GcmBlocks& g, size_t n) {
  size_t blocks = std::min(kStreamBlocks, (n + kBlock - 1) / kBlock);
  g.stream.resize(blocks * kBlock);
  auto* s = reinterpret_cast<unsigned char*>(g.stream.data());
  const uint32_t first = counterOf(g.counter);
  for (size_t b = 0; b < blocks; b++) {
    uint32_t count = first + uint32_t(b);
    if constexpr (std::endian::native == std::endian::little) count = __builtin_bswap32(count);
    std::memcpy(s + b * kBlock, g.counter, 12);
    std::memcpy(s + b * kBlock + 12, &count, 4);
  }
  setCounter(g.counter, first + uint32_t(blocks));
  g.streamAt = 0;
  return g.cipher(s, s, blocks);
}

// out = a ^ b over n bytes, a word at a time.
void xorBytes(unsigned char* out, const unsigned char* a, const unsigned char* b, size_t n) {
  for (; n >= 8; n -= 8, out += 8, a += 8, b += 8) {
    uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    x ^= y;
    std::memcpy(out, &x, 8);
  }
  for (size_t i = 0; i < n; i++) out[i] = a[i] ^ b[i];
}

// The table of H's multiples: H at 8, its halvings at 4, 2 and 1, the sums between.
void makeTable(GcmBlocks& g, const unsigned char h[16]) {
  uint64_t vh = loadBE(h), vl = loadBE(h + 8);
  g.table[8][0] = vh;
  g.table[8][1] = vl;
  for (int i = 4; i > 0; i >>= 1) {
    uint64_t carry = (0 - (vl & 1)) & (uint64_t(0xe1) << 56);
    vl = (vh << 63) | (vl >> 1);
    vh = (vh >> 1) ^ carry;
    g.table[i][0] = vh;
    g.table[i][1] = vl;
  }
  for (int i = 2; i < 16; i <<= 1)
    for (int j = 1; j < i; j++) {
      g.table[i + j][0] = g.table[i][0] ^ g.table[j][0];
      g.table[i + j][1] = g.table[i][1] ^ g.table[j][1];
    }
}

}  // namespace

bool HasProcessorAes() {
#ifdef ZARVEK_X86_64
  static const bool has = cpuHas(bit_AES);
  return has;
#else
  return false;
#endif
}

bool HasCarrylessGhash() {
#ifdef ZARVEK_X86_64
  static const bool has = cpuHas(bit_PCLMUL | bit_SSSE3);
  return has;
#else
  return false;
#endif
}

BlockCipher ProcessorAes(std::string_view key) {
#ifdef ZARVEK_X86_64
  if (key.size() != 32 || !HasProcessorAes()) return nullptr;
  auto rounds = std::make_shared<AesRoundKeys>();
  aesExpand(reinterpret_cast<const unsigned char*>(key.data()), *rounds);
  return [rounds](const unsigned char* in, unsigned char* out, size_t blocks) {
    aesEncrypt(*rounds, in, out, blocks);
    return true;
  };
#else
  (void)key;
  return nullptr;
#endif
}

bool GcmBlocksBegin(GcmBlocks& g, BlockCipher cipher, std::string_view nonce, std::string_view aad, bool decrypt,
                    GhashForm form) {
  g = GcmBlocks{};
  g.cipher = std::move(cipher);
  g.decrypt = decrypt;
  if (nonce.size() != 12 || !g.cipher) return false;
  if (form == GhashForm::carryless && !HasCarrylessGhash()) return false;
  unsigned char h[kBlock] = {};
  if (!g.cipher(h, h, 1)) return false;
  g.carryless = form == GhashForm::carryless || (form == GhashForm::fastest && HasCarrylessGhash());
#ifdef ZARVEK_X86_64
  if (g.carryless) carrylessPowers(h, g.powers);
#endif
  if (!g.carryless) makeTable(g, h);
  wipe(h, sizeof h);
  // The first counter block (nonce, then 1) goes to the tag; the text starts at the next.
  std::memcpy(g.counter, nonce.data(), 12);
  g.counter[15] = 1;
  if (!g.cipher(g.counter, g.tagMask, 1)) return false;
  nextCounter(g.counter);
  hashText(g, reinterpret_cast<const unsigned char*>(aad.data()), aad.size());
  hashRest(g);
  g.aadLen = aad.size();
  g.good = true;
  return true;
}

bool GcmBlocksAdd(GcmBlocks& g, std::string_view in, std::string& out) {
  out.clear();
  if (!g.good) return false;
  if (in.size() > kMaxText - g.textLen) {
    g.good = false;
    return false;
  }
  out.resize(in.size());
  const auto* src = reinterpret_cast<const unsigned char*>(in.data());
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  for (size_t done = 0; done < in.size();) {
    if (g.streamAt == g.stream.size() && !makeStream(g, in.size() - done)) {
      g.good = false;
      out.clear();
      return false;
    }
    size_t n = std::min(in.size() - done, g.stream.size() - g.streamAt);
    const auto* s = reinterpret_cast<const unsigned char*>(g.stream.data()) + g.streamAt;
    xorBytes(dst + done, src + done, s, n);
    // The tag covers the ciphertext: what comes in when opening, what goes out when sealing.
    hashText(g, g.decrypt ? src + done : dst + done, n);
    g.streamAt += n;
    done += n;
  }
  g.textLen += in.size();
  return true;
}

bool GcmBlocksTag(GcmBlocks& g, std::string& tag) {
  tag.clear();
  if (!g.good) return false;
  g.good = false;
  hashRest(g);
  unsigned char lengths[kBlock];
  storeBE(lengths, g.aadLen * 8);
  storeBE(lengths + 8, g.textLen * 8);
  hashBlock(g, lengths);
  tag.resize(kBlock);
  for (size_t i = 0; i < kBlock; i++) tag[i] = static_cast<char>(g.x[i] ^ g.tagMask[i]);
  // What was derived from the key goes with the state.
  wipe(g.stream.data(), g.stream.size());
  wipe(g.table, sizeof g.table);
  wipe(g.powers, sizeof g.powers);
  wipe(g.tagMask, sizeof g.tagMask);
  return true;
}

}  // namespace zarvek::base
