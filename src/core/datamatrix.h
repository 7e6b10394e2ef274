// The DataMatrix code engraved on a tag: square ECC 200 symbols from 10x10 to 52x52 modules,
// ASCII encodation only (digit pairs, upper shift for bytes of 128 and more).
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zarvek::core {

// The message for a content that needs more than 204 codewords.
inline constexpr std::string_view errTooLong = "Inhalt zu lang für den Datamatrix-Code";

// One square ECC 200 symbol: size in modules, modules per data region side, data regions per
// side, data codewords, check codewords (all blocks together), interleaved blocks.
struct DMSize {
  int Size, Region, Regions, Data, Check, Blocks;
};

// The 15 square symbols from 10x10 to 52x52, smallest first.
extern const std::array<DMSize, 15> dmSizes;

// A symbol without quiet zone: N x N modules, row by row from the top, 1 = dark.
struct Matrix {
  int N = 0;
  std::vector<unsigned char> Cells;
  bool Dark(int row, int col) const { return Cells[size_t(row) * size_t(N) + size_t(col)] != 0; }
  bool operator==(const Matrix&) const = default;
};

// The symbol of text (taken as its bytes), or nothing when the content needs more than 204
// codewords; the caller then reports errTooLong.
std::optional<Matrix> DataMatrix(std::string_view text);

// The steps of DataMatrix, each usable on its own.

// ASCII encodation of text. Stops as soon as more than limit codewords are produced, so a
// huge text costs no more than limit + 2 codewords.
std::vector<unsigned char> dmEncodeASCII(std::string_view text, size_t limit = SIZE_MAX);

// The complete codeword stream of text: data and pad codewords, then the interleaved check
// codewords; with the chosen symbol. Nothing when the content is too long.
struct DMStream {
  const DMSize* Size = nullptr;
  std::vector<unsigned char> Words;
};
std::optional<DMStream> dmCodewords(std::string_view text);

// Reed-Solomon check codewords (GF(256), polynomial 0x12D, roots 2^1 .. 2^n) of one block,
// highest-order coefficient first. n must be one of the symbols' per-block check counts.
std::vector<unsigned char> rsECC(const std::vector<unsigned char>& data, int n);

// The mapping matrix (nrow x ncol, row by row, 1 = dark) of a codeword stream, with the
// ECC 200 placement including its corner shapes and the fixed bottom-right pattern.
std::vector<unsigned char> dmPlace(const std::vector<unsigned char>& words, int nrow, int ncol);

}  // namespace zarvek::core
