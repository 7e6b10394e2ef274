// The Linux form of the allocator set-up: glibc's malloc.
#if !defined(_WIN32)
#include <malloc.h>

#include "base/memory.h"

namespace zarvek::base {

namespace {

// Blocks from this size up are mapped one by one and unmapped when freed.
constexpr int kLargeBlock = 1 << 20;

}  // namespace

void SetUpAllocator() {
  // By default glibc raises this threshold to the size of every mapped block that is freed
  // (up to 32 MiB), and the threshold for trimming its heaps to twice that: after one large
  // answer, answers of several megabytes are carved from the heaps, one per thread, and each
  // heap keeps what they freed. A program that answers many connections at once thus stayed at
  // the memory of its busiest moment. A fixed threshold ends that adjustment (of both): a heap
  // is trimmed once more than 128 KiB lies free at its top. Work that frees and takes again a
  // large set of small blocks (a report on many assets) then maps its pages anew each time; a
  // larger trim threshold would spare that but keeps as much in every per-thread heap, which is
  // the memory this set-up gives back.
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
}

}  // namespace zarvek::base
#endif
