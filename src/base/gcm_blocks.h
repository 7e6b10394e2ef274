// AES-GCM put together from the block cipher alone: counter mode for the text and GHASH for
// the tag, as the GCM standard (NIST SP 800-38D) defines them. It serves a system whose library
// seals GCM only in one call over the whole text (Wine's CNG): with it, a vault of any size is
// sealed and opened in pieces there too, giving the same bytes as the one-call form. Where the
// library chains its own GCM calls, that is used instead.
//
// Speed: a library's block cipher may cost far more per block than the cipher itself (Wine's
// CNG sets its cipher up anew for every 16-byte block, whatever the size of the call), so the
// processor's own AES instructions serve as the block cipher where it has them, and GHASH
// multiplies with the processor's carry-less multiplication where it has that. Each is chosen
// at run time; the program is built for any x86-64, and the portable forms stay for the rest.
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

// Whether the processor has the instructions of ProcessorAes, and of the carry-less GHASH.
bool HasProcessorAes();
bool HasCarrylessGhash();

// AES-256 encryption with the processor's AES instructions, as a BlockCipher for the 32-byte
// key; an empty function where the processor has none or the key has another size. The round
// keys are wiped when the last copy of the function goes.
BlockCipher ProcessorAes(std::string_view key);

// How GHASH multiplies by its key: the fastest this processor has (carry-less where it can),
// or one form by name (for tests, which must check both whatever the processor is).
enum class GhashForm { fastest, table, carryless };

struct GcmBlocks {
  BlockCipher cipher;
  bool decrypt = false;
  bool good = false;
  bool carryless = false;
  // GHASH: the hash key H as a table of its 16 multiples by 4-bit values (table form) or as
  // its first four powers in the processor's order (carry-less form), the running value, and
  // the bytes of text not yet hashed (less than a block).
  uint64_t table[16][2] = {};
  uint64_t powers[4][2] = {};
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

// Starts with the 12-byte nonce and aad; false on a failure, a nonce of another size, or a
// carry-less form asked of a processor without it.
bool GcmBlocksBegin(GcmBlocks& g, BlockCipher cipher, std::string_view nonce, std::string_view aad, bool decrypt,
                    GhashForm form = GhashForm::fastest);
// The next piece of plain text (sealing) or ciphertext (opening): its counterpart, of the same
// length, in out. Opened text is not authenticated before GcmBlocksTag's tag is checked.
bool GcmBlocksAdd(GcmBlocks& g, std::string_view in, std::string& out);
// The 16-byte tag of everything given; the state is used up.
bool GcmBlocksTag(GcmBlocks& g, std::string& tag);

}  // namespace zarvek::base
