// AES-GCM put together from the block cipher alone: counter mode for the text and GHASH for
// the tag, as the GCM standard (NIST SP 800-38D) defines them. It serves a system whose library
// seals GCM only in one call over the whole text (Wine's CNG): with it, a vault of any size is
// sealed and opened in pieces there too, giving the same bytes as the one-call form. Where the
// library chains its own GCM calls, that is used instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace zarvek::base {

// The key's block cipher over whole 16-byte blocks (AES in ECB mode): blocks * 16 bytes from in
// to out; false on a failure of the library.
using BlockCipher = std::function<bool(const unsigned char* in, unsigned char* out, size_t blocks)>;

struct GcmBlocks {
  BlockCipher cipher;
  bool decrypt = false;
  bool good = false;
  // GHASH: the hash key H as a table of its 16 multiples by 4-bit values, the running value,
  // and the bytes of text not yet hashed (less than a block).
  uint64_t table[16][2] = {};
  unsigned char x[16] = {};
  unsigned char pending[16] = {};
  size_t pendingLen = 0;
  uint64_t aadLen = 0, textLen = 0;
  // Counter mode: the first counter block's cipher (for the tag), the next counter, and the
  // key stream made ahead of the text.
  unsigned char tagMask[16] = {};
  unsigned char counter[16] = {};
  std::string stream;
  size_t streamAt = 0;
};

// Starts with the 12-byte nonce and aad; false on a failure or a nonce of another size.
bool GcmBlocksBegin(GcmBlocks& g, BlockCipher cipher, std::string_view nonce, std::string_view aad, bool decrypt);
// The next piece of plain text (sealing) or ciphertext (opening): its counterpart, of the same
// length, in out. Opened text is not authenticated before GcmBlocksTag's tag is checked.
bool GcmBlocksAdd(GcmBlocks& g, std::string_view in, std::string& out);
// The 16-byte tag of everything given; the state is used up.
bool GcmBlocksTag(GcmBlocks& g, std::string& tag);

}  // namespace zarvek::base
