#include "base/gcm_blocks.h"

#include <algorithm>
#include <cstring>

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

void hashBlock(GcmBlocks& g, const unsigned char* block) {
  for (size_t i = 0; i < kBlock; i++) g.x[i] ^= block[i];
  multiplyH(g.x, g.table);
}

// Hashes data in whole blocks, keeping a rest of less than a block for the next call.
void hashText(GcmBlocks& g, const unsigned char* p, size_t n) {
  if (g.pendingLen > 0) {
    size_t take = std::min(n, kBlock - g.pendingLen);
    std::memcpy(g.pending + g.pendingLen, p, take);
    g.pendingLen += take;
    p += take;
    n -= take;
    if (g.pendingLen < kBlock) return;
    hashBlock(g, g.pending);
    g.pendingLen = 0;
  }
  for (; n >= kBlock; p += kBlock, n -= kBlock) hashBlock(g, p);
  std::memcpy(g.pending, p, n);
  g.pendingLen = n;
}

// Hashes the rest with zeros to a whole block.
void hashRest(GcmBlocks& g) {
  if (g.pendingLen == 0) return;
  std::memset(g.pending + g.pendingLen, 0, kBlock - g.pendingLen);
  hashBlock(g, g.pending);
  g.pendingLen = 0;
}

void nextCounter(unsigned char c[16]) {
  for (int i = 15; i >= 12; i--)
    if (++c[i] != 0) break;
}

// Key stream for at least n more bytes, made from the following counter blocks.
bool makeStream(GcmBlocks& g, size_t n) {
  size_t blocks = std::min(kStreamBlocks, (n + kBlock - 1) / kBlock);
  g.stream.resize(blocks * kBlock);
  auto* s = reinterpret_cast<unsigned char*>(g.stream.data());
  for (size_t b = 0; b < blocks; b++) {
    std::memcpy(s + b * kBlock, g.counter, kBlock);
    nextCounter(g.counter);
  }
  g.streamAt = 0;
  return g.cipher(s, s, blocks);
}

}  // namespace

bool GcmBlocksBegin(GcmBlocks& g, BlockCipher cipher, std::string_view nonce, std::string_view aad, bool decrypt) {
  g = GcmBlocks{};
  g.cipher = std::move(cipher);
  g.decrypt = decrypt;
  if (nonce.size() != 12 || !g.cipher) return false;
  unsigned char h[kBlock] = {};
  if (!g.cipher(h, h, 1)) return false;
  // The table of H's multiples: H at 8, its halvings at 4, 2 and 1, the sums between.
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
  std::memset(h, 0, sizeof h);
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
    for (size_t i = 0; i < n; i++) dst[done + i] = src[done + i] ^ s[i];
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
  std::fill(g.stream.begin(), g.stream.end(), '\0');
  std::memset(g.table, 0, sizeof g.table);
  std::memset(g.tagMask, 0, sizeof g.tagMask);
  return true;
}

}  // namespace zarvek::base
