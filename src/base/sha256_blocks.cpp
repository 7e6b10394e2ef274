#include "base/sha256_blocks.h"

#include <cstring>

#include "base/whole_blocks.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define ZARVEK_X86_64 1
#endif

namespace zarvek::base {
namespace {

constexpr size_t kBlock = 64;

#ifdef ZARVEK_X86_64

alignas(16) const uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The instructions keep the eight working words in two registers, a, b, e, f in one and
// c, d, g, h in the other (highest lane first); two rounds at a time take two message words
// plus their round constants and give the new a, b, e, f, the old ones becoming c, d, g, h.
// The message schedule's sigma sums come from two further instructions, four words at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress(uint32_t state[8], const unsigned char* p,
                                                          size_t blocks) {
  const __m128i bigEndian = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  __m128i dcba = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xb1);
  __m128i hgfe = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1b);
  __m128i abef = _mm_alignr_epi8(dcba, hgfe, 8);
  __m128i cdgh = _mm_blend_epi16(hgfe, dcba, 0xf0);
  for (; blocks > 0; blocks--, p += kBlock) {
    const __m128i abefBefore = abef, cdghBefore = cdgh;
    __m128i w[4];
    for (int i = 0; i < 16; i++) {
      __m128i words;
      if (i < 4) {
        words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bigEndian);
      } else {
        // Words 4i to 4i+3 from the sixteen before them (w holds them four to a lane group).
        __m128i sum = _mm_add_epi32(_mm_sha256msg1_epu32(w[i % 4], w[(i + 1) % 4]),
                                    _mm_alignr_epi8(w[(i + 3) % 4], w[(i + 2) % 4], 4));
        words = _mm_sha256msg2_epu32(sum, w[(i + 3) % 4]);
      }
      w[i % 4] = words;
      __m128i k = _mm_add_epi32(words, _mm_load_si128(reinterpret_cast<const __m128i*>(kRound + 4 * i)));
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, k);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(k, 0x0e));
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  __m128i feba = _mm_shuffle_epi32(abef, 0x1b);
  __m128i dchg = _mm_shuffle_epi32(cdgh, 0xb1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(feba, dchg, 0xf0));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(dchg, feba, 8));
}

#else

void compress(uint32_t*, const unsigned char*, size_t) {}

#endif  // ZARVEK_X86_64

}  // namespace

bool HasProcessorSha256() {
#ifdef ZARVEK_X86_64
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (bit_SSSE3 | bit_SSE4_1)) != (bit_SSSE3 | bit_SSE4_1)) return false;
    return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA) != 0;
  }();
  return has;
#else
  return false;
#endif
}

void Sha256BlocksBegin(Sha256Blocks& s) {
  static const uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                      0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  s = Sha256Blocks{};
  std::memcpy(s.state, initial, sizeof initial);
}

void Sha256BlocksAdd(Sha256Blocks& s, std::string_view data) {
  s.length += data.size();
  TakeWholeBlocks(s.pending, s.pendingLen, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                  [&s](const unsigned char* blocks, size_t count) { compress(s.state, blocks, count); });
}

std::string Sha256BlocksFinish(Sha256Blocks& s) {
  // A one bit, zeros to 56 bytes of the last block, then the length in bits, big-endian.
  unsigned char tail[2 * kBlock] = {0x80};
  size_t pad = s.pendingLen < kBlock - 8 ? kBlock - 8 - s.pendingLen : 2 * kBlock - 8 - s.pendingLen;
  const uint64_t bits = s.length * 8;
  for (int i = 0; i < 8; i++) tail[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  Sha256BlocksAdd(s, std::string_view(reinterpret_cast<const char*>(tail), pad + 8));
  std::string digest(32, '\0');
  for (int i = 0; i < 8; i++)
    for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<char>(s.state[i] >> (24 - 8 * j));
  s = Sha256Blocks{};
  return digest;
}

}  // namespace zarvek::base
