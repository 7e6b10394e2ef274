// SHA-256 (FIPS 180-4) with the processor's SHA instructions, for a system whose own library
// hashes slowly: Wine's CNG computes SHA-256 in plain C at a fifth of the speed of the
// processor's instructions, and a restore hashes every attached file. The program is built
// for any x86-64, so whether the processor has the instructions is asked at run time; where
// it has none, the system's library is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::base {

// Whether the processor has the instructions Sha256Blocks needs.
bool HasProcessorSha256();

// The state of one digest. The caller checks HasProcessorSha256 before using it.
struct Sha256Blocks {
  uint32_t state[8] = {};
  unsigned char pending[64] = {};  // bytes not yet hashed (less than a block)
  size_t pendingLen = 0;
  uint64_t length = 0;  // bytes given so far
};

void Sha256BlocksBegin(Sha256Blocks& s);
void Sha256BlocksAdd(Sha256Blocks& s, std::string_view data);
// The 32 raw bytes of the digest of everything given; the state is used up.
std::string Sha256BlocksFinish(Sha256Blocks& s);

}  // namespace zarvek::base
