/*
 * Turns text into a square ECC 200 DataMatrix symbol. dmEncodeASCII makes data codewords from the
 * text's bytes, and dmCodewords picks the smallest fitting row of dmSizes, pads the data and
 * appends Reed-Solomon check codewords per interleaved block. dmPlace lays the stream onto a bit
 * grid through Placer, and DataMatrix cuts that grid into data regions framed by finder and clock
 * lines. The shared Field tables are built on the first call to field() and only read afterwards.
 * Each step consumes the previous one's result, so they run in that order.
 */
#include "core/datamatrix.h"

namespace zarvek::core {

// Rows follow the DMSize field order (Size, Region, Regions, Data, Check, Blocks) and grow in
// size, so the first row that fits is the smallest; for example, 10x10 has one 8x8 region, 3 data
// and 5 check codewords.
const std::array<DMSize, 15> dmSizes = {{
    {10, 8, 1, 3, 5, 1},
    {12, 10, 1, 5, 7, 1},
    {14, 12, 1, 8, 10, 1},
    {16, 14, 1, 12, 12, 1},
    {18, 16, 1, 18, 14, 1},
    {20, 18, 1, 22, 18, 1},
    {22, 20, 1, 30, 20, 1},
    {24, 22, 1, 36, 24, 1},
    {26, 24, 1, 44, 28, 1},
    {32, 14, 2, 62, 36, 1},
    {36, 16, 2, 86, 42, 1},
    {40, 18, 2, 114, 48, 1},
    {44, 20, 2, 144, 56, 1},
    {48, 22, 2, 174, 68, 1},
    {52, 24, 2, 204, 84, 2},
}};

namespace {

// Equals the Data of the largest row; encoding stops once past it, so text that is too long is
// rejected cheaply.
constexpr size_t kMaxData = 204;

// GF(256) with the polynomial 0x12D and generator 2, and the generator polynomials of every
// per-block check count in dmSizes; built once, read-only afterwards.
struct Field {
  // Doubled so that exp[log a + log b] needs no reduction mod 255: the largest sum is 254 + 254 =
  // 508, inside 512.
  unsigned char exp[512];
  unsigned char log[256];
  // Indexed by per-block check count, for example 84 / 2 = 42 for 52x52; only counts that occur in
  // dmSizes are filled here.
  std::vector<unsigned char> gen[256];  // by degree; highest-order coefficient first

  Field() {
    int x = 1;
    for (int i = 0; i < 255; i++) {
      exp[i] = exp[i + 255] = (unsigned char)x;
      log[x] = (unsigned char)i;
      x <<= 1;
      // Reduces by the field polynomial on overflow: 2^7 = 128 doubles to 256, and 256 ^ 0x12D =
      // 45.
      if (x & 0x100) x ^= 0x12D;
    }
    exp[510] = exp[511] = exp[0];
    // Has no meaning for zero; mul returns 0 before it would read this.
    log[0] = 0;
    for (const DMSize& s : dmSizes) {
      int n = s.Check / s.Blocks;
      if (gen[n].empty()) gen[n] = generator(n);
    }
  }
  unsigned char mul(unsigned char a, unsigned char b) const {
    if (a == 0 || b == 0) return 0;
    return exp[log[a] + log[b]];
  }
  // (x + 2^1)(x + 2^2)...(x + 2^n).
  std::vector<unsigned char> generator(int n) const {
    std::vector<unsigned char> g{1};
    for (int i = 1; i <= n; i++) {
      // The i-th root 2^i.
      unsigned char a = exp[i % 255];
      std::vector<unsigned char> next(g.size() + 1);
      next[0] = g[0];
      // Multiplies g by (x + a) with the highest-order coefficient first, so each new coefficient
      // adds a times the previous higher one.
      for (size_t j = 1; j < g.size(); j++) next[j] = g[j] ^ mul(g[j - 1], a);
      next[g.size()] = mul(g.back(), a);
      g = std::move(next);
    }
    return g;
  }
};

const Field& field() {
  static const Field f;
  return f;
}

// The 253-state randomisation of the pad codeword at 1-based stream position p.
unsigned char randomPad(size_t p) {
  int m = int((149 * p) % 253);
  int v = 130 + m;
  // Example: for p = 1, m = 149 and v = 279, which is above 254, so the pad is 149 - 124 = 25.
  return (unsigned char)(v <= 254 ? v : m - 124);
}

// The ECC 200 placement of the codeword stream into an nrow x ncol mapping matrix. Each cell
// holds 0 while unset, else 10 * codeword number (1-based) + bit number (1 = most significant).
struct Placer {
  int nrow, ncol;
  std::vector<int> cell;

  void module(int row, int col, int chr, int bit) {
    // A module placed off the top or left edge wraps to the opposite side with the ECC 200 shift
    // of the other coordinate.
    if (row < 0) {
      row += nrow;
      col += 4 - ((nrow + 4) % 8);
    }
    if (col < 0) {
      col += ncol;
      row += 4 - ((ncol + 4) % 8);
    }
    if (row < 0 || row >= nrow || col < 0 || col >= ncol) return;
    int& c = cell[size_t(row) * size_t(ncol) + size_t(col)];
    // The first codeword to claim a cell keeps it; later writes are ignored.
    if (c == 0) c = 10 * chr + bit;
  }
  // The standard eight-module shape of one codeword with its corner at (row, col).
  void utah(int row, int col, int chr) {
    module(row - 2, col - 2, chr, 1);
    module(row - 2, col - 1, chr, 2);
    module(row - 1, col - 2, chr, 3);
    module(row - 1, col - 1, chr, 4);
    module(row - 1, col, chr, 5);
    module(row, col - 2, chr, 6);
    module(row, col - 1, chr, 7);
    module(row, col, chr, 8);
  }
  void corner1(int chr) {
    module(nrow - 1, 0, chr, 1);
    module(nrow - 1, 1, chr, 2);
    module(nrow - 1, 2, chr, 3);
    module(0, ncol - 2, chr, 4);
    module(0, ncol - 1, chr, 5);
    module(1, ncol - 1, chr, 6);
    module(2, ncol - 1, chr, 7);
    module(3, ncol - 1, chr, 8);
  }
  void corner2(int chr) {
    module(nrow - 3, 0, chr, 1);
    module(nrow - 2, 0, chr, 2);
    module(nrow - 1, 0, chr, 3);
    module(0, ncol - 4, chr, 4);
    module(0, ncol - 3, chr, 5);
    module(0, ncol - 2, chr, 6);
    module(0, ncol - 1, chr, 7);
    module(1, ncol - 1, chr, 8);
  }
  void corner3(int chr) {
    module(nrow - 3, 0, chr, 1);
    module(nrow - 2, 0, chr, 2);
    module(nrow - 1, 0, chr, 3);
    module(0, ncol - 2, chr, 4);
    module(0, ncol - 1, chr, 5);
    module(1, ncol - 1, chr, 6);
    module(2, ncol - 1, chr, 7);
    module(3, ncol - 1, chr, 8);
  }
  void corner4(int chr) {
    module(nrow - 1, 0, chr, 1);
    module(nrow - 1, ncol - 1, chr, 2);
    module(0, ncol - 3, chr, 3);
    module(0, ncol - 2, chr, 4);
    module(0, ncol - 1, chr, 5);
    module(1, ncol - 3, chr, 6);
    module(1, ncol - 2, chr, 7);
    module(1, ncol - 1, chr, 8);
  }
  bool unset(int row, int col) const { return cell[size_t(row) * size_t(ncol) + size_t(col)] == 0; }

  void run() {
    int chr = 1, row = 4, col = 0;
    do {
      // The corner shapes replace a regular codeword only at these sweep positions and for these
      // ncol remainders.
      if (row == nrow && col == 0) corner1(chr++);
      if (row == nrow - 2 && col == 0 && ncol % 4 != 0) corner2(chr++);
      if (row == nrow - 2 && col == 0 && ncol % 8 == 4) corner3(chr++);
      if (row == nrow + 4 && col == 2 && ncol % 8 == 0) corner4(chr++);
      // Sweep up and to the right ...
      do {
        if (row < nrow && col >= 0 && unset(row, col)) utah(row, col, chr++);
        row -= 2;
        col += 2;
      } while (row >= 0 && col < ncol);
      // Steps from where the upward sweep ended to the start of the next diagonal going down.
      row += 1;
      col += 3;
      // ... then down and to the left.
      do {
        if (row >= 0 && col < ncol && unset(row, col)) utah(row, col, chr++);
        row += 2;
        col -= 2;
      } while (row < nrow && col >= 0);
      row += 3;
      col += 1;
    } while (row < nrow || col < ncol);
  }
};

}  // namespace

std::vector<unsigned char> dmEncodeASCII(std::string_view text, size_t limit) {
  std::vector<unsigned char> out;
  out.reserve(text.size() < kMaxData ? text.size() + 2 : kMaxData + 2);
  auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  // One input byte can add two codewords, so the output can reach limit + 2. That is still above
  // 204, so dmCodewords then finds no symbol.
  for (size_t i = 0; i < text.size() && out.size() <= limit; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (digit(c) && i + 1 < text.size() && digit(static_cast<unsigned char>(text[i + 1]))) {
      unsigned char d = static_cast<unsigned char>(text[i + 1]);
      // A digit pair becomes one codeword: "42" gives 130 + 42 = 172.
      out.push_back((unsigned char)(130 + 10 * (c - '0') + (d - '0')));
      i++;
    } else if (c >= 128) {
      // Upper shift, then the byte minus 127: byte 200 gives 235, 73.
      out.push_back(235);
      out.push_back((unsigned char)(c - 127));
    } else {
      // Plain ASCII is its value plus one: 'A' gives 66.
      out.push_back((unsigned char)(c + 1));
    }
  }
  return out;
}

std::vector<unsigned char> rsECC(const std::vector<unsigned char>& data, int n) {
  const Field& f = field();
  if (n <= 0 || n > 255) return {};
  std::vector<unsigned char> built;
  const std::vector<unsigned char>* g = &f.gen[n];
  // Builds a generator on the spot for a count that the table lacks.
  if (g->empty()) {
    built = f.generator(n);
    g = &built;
  }
  std::vector<unsigned char> r(size_t(n), 0);
  // Polynomial division: r holds the running remainder, highest order first. g[0] is 1, which is
  // why its term is skipped.
  for (unsigned char d : data) {
    unsigned char factor = d ^ r[0];
    for (int i = 0; i + 1 < n; i++) r[size_t(i)] = r[size_t(i) + 1] ^ f.mul(factor, (*g)[size_t(i) + 1]);
    r[size_t(n) - 1] = f.mul(factor, (*g)[size_t(n)]);
  }
  return r;
}

std::optional<DMStream> dmCodewords(std::string_view text) {
  std::vector<unsigned char> data = dmEncodeASCII(text, kMaxData);
  const DMSize* size = nullptr;
  for (const DMSize& s : dmSizes) {
    if (size_t(s.Data) >= data.size()) {
      size = &s;
      break;
    }
  }
  if (!size) return std::nullopt;

  size_t nd = size_t(size->Data), nb = size_t(size->Blocks), nc = size_t(size->Check);
  // The first pad is 129 and later pads are randomised by their 1-based position; "A" in 10x10
  // gives 66, 129, 70.
  if (data.size() < nd) data.push_back(129);
  while (data.size() < nd) data.push_back(randomPad(data.size() + 1));

  DMStream st;
  st.Size = size;
  st.Words = data;
  st.Words.resize(nd + nc);
  for (size_t j = 0; j < nb; j++) {
    std::vector<unsigned char> block;
    // Block j takes every nb-th data codeword starting at j. Its l-th check codeword goes to nd +
    // nb * l + j, so the check codewords of all blocks interleave the same way.
    for (size_t i = j; i < nd; i += nb) block.push_back(data[i]);
    std::vector<unsigned char> check = rsECC(block, int(nc / nb));
    for (size_t l = 0; l < check.size(); l++) st.Words[nd + nb * l + j] = check[l];
  }
  return st;
}

std::vector<unsigned char> dmPlace(const std::vector<unsigned char>& words, int nrow, int ncol) {
  if (nrow <= 0 || ncol <= 0) return {};
  Placer p{nrow, ncol, std::vector<int>(size_t(nrow) * size_t(ncol), 0)};
  p.run();
  std::vector<unsigned char> out(p.cell.size(), 0);
  for (size_t i = 0; i < p.cell.size(); i++) {
    int v = p.cell[i];
    if (v == 0) continue;
    // A cell value v gives codeword v / 10 - 1 and bit v % 10, read from the most significant end;
    // 23 means codeword index 1, shift 5.
    size_t chr = size_t(v / 10 - 1);
    int bit = v % 10;
    if (chr < words.size()) out[i] = (words[chr] >> (8 - bit)) & 1;
  }
  // A corner the sweep left untouched gets the fixed pattern: dark on the diagonal.
  size_t last = size_t(nrow) * size_t(ncol) - 1;
  // The fixed pattern is dark at the bottom-right cell and at the cell diagonally above-left of
  // it.
  if (p.cell[last] == 0 && nrow >= 2 && ncol >= 2) {
    out[last] = 1;
    out[last - size_t(ncol) - 1] = 1;
  }
  return out;
}

std::optional<Matrix> DataMatrix(std::string_view text) {
  std::optional<DMStream> st = dmCodewords(text);
  if (!st) return std::nullopt;
  const DMSize& s = *st->Size;
  // span is the side of the mapping grid without frames: for 32x32 (Region 14, Regions 2) it is
  // 28, and 2 * (14 + 2) gives back 32.
  int rs = s.Region, span = s.Region * s.Regions;
  std::vector<unsigned char> map = dmPlace(st->Words, span, span);

  Matrix m;
  m.N = s.Size;
  m.Cells.assign(size_t(s.Size) * size_t(s.Size), 0);
  auto set = [&](int r, int c) { m.Cells[size_t(r) * size_t(s.Size) + size_t(c)] = 1; };
  // Each region has a one-module frame on every side.
  int block = rs + 2;
  for (int br = 0; br < s.Regions; br++) {
    for (int bc = 0; bc < s.Regions; bc++) {
      int top = br * block, left = bc * block;
      // Finder: left column and bottom row dark. Clock: top row dark at even columns, right
      // column dark at odd rows, counted from the block's corner.
      for (int k = 0; k < block; k++) {
        set(top + k, left);
        set(top + block - 1, left + k);
        if (k % 2 == 0) set(top, left + k);
        if (k % 2 == 1) set(top + k, left + block - 1);
      }
      // Region cells are copied one module inside the frame.
      for (int i = 0; i < rs; i++)
        for (int j = 0; j < rs; j++)
          if (map[size_t(br * rs + i) * size_t(span) + size_t(bc * rs + j)])
            set(top + 1 + i, left + 1 + j);
    }
  }
  return m;
}

}  // namespace zarvek::core
