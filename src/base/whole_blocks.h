// Data that arrives in pieces of any size taken in whole blocks, as block ciphers and hashes
// take it: what does not fill a block waits for the next piece.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace zarvek::base {

// Hands p's n bytes to take(blocks, count) in whole blocks of kSize, first completing the
// pendingLen bytes held in pending, and keeps the rest (less than a block) there.
template <size_t kSize, class Take>
void TakeWholeBlocks(unsigned char (&pending)[kSize], size_t& pendingLen, const unsigned char* p, size_t n,
                     const Take& take) {
  if (pendingLen > 0) {
    size_t fill = std::min(n, kSize - pendingLen);
    std::memcpy(pending + pendingLen, p, fill);
    pendingLen += fill;
    p += fill;
    n -= fill;
    if (pendingLen < kSize) return;
    take(pending, size_t(1));
    pendingLen = 0;
  }
  if (n >= kSize) take(p, n / kSize);
  p += n / kSize * kSize;
  n %= kSize;
  std::memcpy(pending, p, n);
  pendingLen = n;
}

}  // namespace zarvek::base
