/*
 * Checks the Data Matrix encoder from text to module matrix. It covers ASCII encodation into
 * codewords, the choice of symbol size by capacity, Reed-Solomon check codewords with block
 * interleaving, the placement of codewords in the mapping matrix, and the finder and clock
 * borders. When the libdmtx headers are present, every symbol size is compared module for module
 * with libdmtx forced to the same scheme and size. Finally, rendered PNGs are read back by
 * dmtxread and ZXingReader, run as child processes with a timeout; that test is skipped when
 * either program is missing from PATH.
 */
#include "core/datamatrix.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tagid.h"

#if __has_include(<dmtx.h>)
#include <dmtx.h>
// Set only when the libdmtx header exists, so the comparison test compiles either way and is
// skipped without it.
#define HAVE_DMTX 1
#endif

// The environment handed to posix_spawnp in run.
extern char** environ;

namespace zarvek::core {
namespace {

using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------
// Codeword vectors.

TEST(DataMatrix, ASCIIEncodation) {
  struct Case {
    std::string text;
    Bytes words;
  } cases[] = {
      {"123456", {142, 164, 186}},
      {"00042-2", {130, 134, 51, 46, 51}},
      {"KRV00042-2", {76, 83, 87, 130, 134, 51, 46, 51}},
      {"12345", {142, 164, 54}},         // a digit at the end stands alone
      {"1a2", {50, 98, 51}},             // a digit before a non-digit stands alone
      {"\xc3\x84", {235, 68, 235, 5}},   // "Ä": upper shift twice
      {"\xff", {235, 128}},
      {"", {}},
  };
  // A digit pair is 130 plus its value, a lone character is its byte plus 1, and a byte above 127
  // is 235 followed by the byte minus 127. So "123456" gives 12+130, 34+130, 56+130 = 142, 164,
  // 186; the trailing '5' of "12345" gives 53+1 = 54; and 0xC3 gives 235, 68 while 0x84 gives 235,
  // 5.
  for (const Case& c : cases) EXPECT_EQ(dmEncodeASCII(c.text), c.words) << c.text;
}

TEST(DataMatrix, CodewordStreams) {
  struct Case {
    std::string text;
    int size;
    Bytes words;  // data, pads, then check codewords
  } cases[] = {
      {"123456", 10, {142, 164, 186, 114, 25, 5, 88, 102}},
      {"", 10, {129, 175, 70}},
      {"00042-2", 12, {130, 134, 51, 46, 51}},
      {"KRV00042-2", 14, {76, 83, 87, 130, 134, 51, 46, 51}},
      {"\xc3\x84", 12, {235, 68, 235, 5, 129}},
  };
  // Only the listed prefix is compared. For "" that prefix is the first pad, 129, followed by two
  // more pads whose values differ from 129 because later pads change with their position.
  for (const Case& c : cases) {
    auto st = dmCodewords(c.text);
    ASSERT_TRUE(st) << c.text;
    EXPECT_EQ(st->Size->Size, c.size) << c.text;
    // The stream always fills the chosen size exactly: data, then pads, then check codewords.
    ASSERT_EQ(st->Words.size(), size_t(st->Size->Data + st->Size->Check));
    Bytes head(st->Words.begin(), st->Words.begin() + long(c.words.size()));
    EXPECT_EQ(head, c.words) << c.text;
  }
}

TEST(DataMatrix, LargestSymbolAndTooLong) {
  // 408 digits are 204 digit-pair codewords: exactly the capacity of 52x52, two blocks.
  auto st = dmCodewords(std::string(408, '7'));
  ASSERT_TRUE(st);
  EXPECT_EQ(st->Size->Size, 52);
  EXPECT_EQ(st->Size->Blocks, 2);
  // Interleaving: block j holds data j, j+2, ...; its check codeword l sits at 204 + 2l + j.
  Bytes even, odd;
  // Even indices form block 0 and odd ones block 1; each block gets its own 42 check codewords, 84
  // in all.
  for (size_t i = 0; i < 204; i++) (i % 2 ? odd : even).push_back(st->Words[i]);
  Bytes ce = rsECC(even, 42), co = rsECC(odd, 42);
  for (size_t l = 0; l < 42; l++) {
    EXPECT_EQ(st->Words[204 + 2 * l], ce[l]);
    EXPECT_EQ(st->Words[204 + 2 * l + 1], co[l]);
  }
  auto m = DataMatrix(std::string(408, '7'));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->N, 52);

  EXPECT_FALSE(dmCodewords(std::string(409, '7')));  // 205 codewords
  EXPECT_FALSE(DataMatrix(std::string(409, '7')));
  EXPECT_FALSE(DataMatrix(std::string(103, '\xc4')));  // 206 codewords of upper shift
  EXPECT_EQ(errTooLong, "Inhalt zu lang für den Datamatrix-Code");
}

TEST(DataMatrix, HugeInputIsRefusedWithoutEncodingAllOfIt) {
  std::string big(50'000'000, 'x');
  // With a limit of 204 codewords, encoding stops soon after the limit is passed, so the
  // 50-million-byte input yields at most 206 codewords.
  EXPECT_LE(dmEncodeASCII(big, 204).size(), 206u);
  EXPECT_FALSE(DataMatrix(big));
}

TEST(DataMatrix, SymbolChoiceFollowsCapacities) {
  int prev = 0;
  // For this to hold, dmSizes must be ordered by rising capacity. Each 'a' is one codeword, so
  // prev+1 of them overflow the previous size and land in this one.
  for (const DMSize& s : dmSizes) {
    // Exactly the capacity fits; one more codeword needs the next size.
    auto fit = dmCodewords(std::string(size_t(s.Data), 'a'));
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->Size->Size, s.Size);
    if (prev > 0) {
      auto over = dmCodewords(std::string(size_t(prev) + 1, 'a'));
      ASSERT_TRUE(over);
      EXPECT_EQ(over->Size->Size, s.Size);
    }
    prev = s.Data;
  }
}

TEST(DataMatrix, FinderAndClockPatterns) {
  auto m = DataMatrix(std::string(80, 'z'));  // 36x36: 2x2 regions of 16
  ASSERT_TRUE(m);
  ASSERT_EQ(m->N, 36);
  for (int b = 0; b < 2; b++) {
    for (int k = 0; k < 18; k++) {
      // o is the first row of region row b; each region spans 18 modules, 16 plus its 2-module
      // border. The left column and each region's bottom row are solid, the top row alternates
      // starting dark, and the right column alternates starting light. The row checks cover the
      // first 18 columns.
      int o = b * 18;
      EXPECT_TRUE(m->Dark(o + k, 0));             // left column
      EXPECT_TRUE(m->Dark(o + 17, k));            // bottom row
      EXPECT_EQ(m->Dark(o, k), k % 2 == 0);       // top row
      EXPECT_EQ(m->Dark(o + k, 35), k % 2 == 1);  // right column
    }
  }
}

// ---------------------------------------------------------------------------------------
// Against libdmtx, forced to ASCII encodation and to each size.

#ifdef HAVE_DMTX
Matrix libdmtxMatrix(const std::string& text, int sizeIdx) {
  DmtxEncode* enc = dmtxEncodeCreate();
  dmtxEncodeSetProp(enc, DmtxPropScheme, DmtxSchemeAscii);
  // Forcing ASCII and the size index makes libdmtx encode as the code under test does; module size
  // 1 and no margin give one cell per module.
  dmtxEncodeSetProp(enc, DmtxPropSizeRequest, sizeIdx);
  dmtxEncodeSetProp(enc, DmtxPropModuleSize, 1);
  dmtxEncodeSetProp(enc, DmtxPropMarginSize, 0);
  Matrix m;
  std::string buf = text;
  if (dmtxEncodeDataMatrix(enc, int(buf.size()), reinterpret_cast<unsigned char*>(buf.data())) ==
      DmtxPass) {
    // sizeIdx indexes dmSizes in the same order as libdmtx's size requests. N stays 0 when libdmtx
    // refuses, which the caller reports.
    int n = dmSizes[size_t(sizeIdx)].Size;
    m.N = n;
    m.Cells.assign(size_t(n) * size_t(n), 0);
    // libdmtx counts symbol rows from the bottom.
    for (int r = 0; r < n; r++)
      for (int c = 0; c < n; c++)
        m.Cells[size_t(r) * size_t(n) + size_t(c)] =
            (dmtxSymbolModuleStatus(enc->message, sizeIdx, n - 1 - r, c) & DmtxModuleOnRGB) ? 1 : 0;
  }
  dmtxEncodeDestroy(&enc);
  return m;
}
#endif

TEST(DataMatrix, EqualsLibdmtxAtEverySize) {
#ifndef HAVE_DMTX
  GTEST_SKIP() << "libdmtx headers not installed (scripts/setup installs libdmtx-dev)";
#else
  int prev = 0;
  for (size_t idx = 0; idx < dmSizes.size(); idx++) {
    const DMSize& s = dmSizes[idx];
    // Contents that need exactly this size: digits, digit pairs, letters, upper-shifted
    // bytes, and varying pad lengths.
    std::vector<std::string> texts;
    std::string mixed;
    // Tag ids are appended until the text has twice as many characters as the size has data
    // codewords, enough to trim from.
    for (int i = 0; mixed.size() < size_t(s.Data) * 2; i++) mixed += FormatTagID(i * 7919 % 99999 + 1);
    std::string letters;
    for (int i = 0; i < s.Data; i++) letters += char('A' + i % 26);
    std::string shifted;
    // Each byte from 0xA0 upward costs two codewords, so s.Data/2 of them fill the size at most.
    for (int i = 0; i < s.Data / 2; i++) shifted += char(0xA0 + i % 90);
    texts.push_back(letters);  // exactly full
    texts.push_back(shifted);
    for (std::string t : {mixed, letters}) {
      // Trim to the smallest prefix that still needs this size (most pad codewords).
      while (!t.empty() && dmEncodeASCII(t).size() > size_t(prev)) t.pop_back();
      t += "Z";
      texts.push_back(t);
    }
    for (const std::string& t : texts) {
      auto st = dmCodewords(t);
      ASSERT_TRUE(st) << t;
      ASSERT_EQ(st->Size->Size, s.Size) << t;
      auto ours = DataMatrix(t);
      ASSERT_TRUE(ours);
      Matrix ref = libdmtxMatrix(t, int(idx));
      // N is 0 when libdmtx refused the text.
      ASSERT_EQ(ref.N, s.Size) << "libdmtx refused " << t;
      EXPECT_EQ(ours->Cells, ref.Cells) << "size " << s.Size << " text " << t;
    }
    prev = s.Data;
  }
#endif
}

// The mapping matrices where the sweep leaves the bottom-right corner unset get the fixed
// pattern; every other size is filled completely.
TEST(DataMatrix, FixedCornerPatternOnlyWhereTheSweepLeavesAGap) {
  for (const DMSize& s : dmSizes) {
    int n = s.Region * s.Regions;
    size_t total = size_t(s.Data + s.Check);
    Bytes zeros(total, 0), ones(total, 0xFF);
    // Codewords of all zeros and of all ones are placed; a module that is equal in both results
    // was set by no codeword.
    Bytes light = dmPlace(zeros, n, n), dark = dmPlace(ones, n, n);
    size_t unplaced = 0;
    for (size_t i = 0; i < light.size(); i++)
      if (light[i] == dark[i]) unplaced++;
    bool gap = s.Size == 12 || s.Size == 16 || s.Size == 20 || s.Size == 24;
    EXPECT_EQ(unplaced, gap ? 4u : 0u) << s.Size;
    if (gap) {
      size_t N = size_t(n);
      // In the four gap sizes the bottom-right 2x2 block holds the fixed pattern: the last cell
      // and the cell diagonally up-left of it are dark, the other two light.
      EXPECT_EQ(light[N * N - 1], 1);
      EXPECT_EQ(light[N * N - N - 2], 1);
      EXPECT_EQ(light[N * N - 2], 0);
      EXPECT_EQ(light[N * N - N - 1], 0);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Rendered symbols read back by real decoders.

struct RunResult {
  int status = -1;
  std::string out;
};

// Runs argv with stdout captured, stdin and stderr on /dev/null; killed after timeoutSec.
RunResult run(const std::vector<std::string>& args, int timeoutSec) {
  RunResult res;
  int fds[2];
  if (pipe(fds) != 0) return res;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // The child's stdout becomes the pipe's write end; both original pipe descriptors are closed in
  // the child after the dup.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its write end so that read sees end of file once the child exits.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return res;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  char buf[4096];
  for (;;) {
    // Milliseconds left until the deadline. When none are left the child is killed, and waitpid
    // then yields a status of -1.
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A poll timeout or error loops back to the deadline check, which ends the loop.
    if (poll(&p, 1, left) <= 0) continue;
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    res.out.append(buf, size_t(n));
  }
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  // A child killed by a signal reports -1, as does a failed spawn, which returns before this
  // point.
  res.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return res;
}

bool haveTool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // The <= bound makes the loop also handle the segment after the last colon; empty segments are
  // skipped, not read as the current folder.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Writes m as a grey PNG with `scale` pixels per module and a quiet zone of `quiet` modules.
void writePNG(const Matrix& m, const std::string& path, int scale, int quiet) {
  // The quiet zone is on both sides: a 12-module symbol with quiet 2 and scale 8 is (12+4)*8 = 128
  // pixels square. The image starts all white.
  int side = (m.N + 2 * quiet) * scale;
  std::vector<unsigned char> px(size_t(side) * size_t(side), 255);
  for (int r = 0; r < m.N; r++)
    for (int c = 0; c < m.N; c++)
      if (m.Dark(r, c))
        for (int y = 0; y < scale; y++)
          for (int x = 0; x < scale; x++)
            px[size_t((quiet + r) * scale + y) * size_t(side) + size_t((quiet + c) * scale + x)] = 0;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(side);
  img.height = png_uint_32(side);
  img.format = PNG_FORMAT_GRAY;
  // A row stride of 0 lets libpng use the width as the stride for one grey byte per pixel.
  ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr)) << img.message;
}

TEST(DataMatrix, RenderedSymbolsDecodeWithDmtxreadAndZXing) {
  for (const char* tool : {"dmtxread", "ZXingReader"})
    if (!haveTool(tool)) GTEST_SKIP() << tool << " not installed (scripts/setup installs it)";
  std::string url = "HTTPS://inventar.example.org/x/T/00042-2";
  ASSERT_EQ(url.size(), 40u);
  fs::path dir = fs::temp_directory_path() / ("zarvek-dm-" + std::to_string(getpid()));
  fs::create_directories(dir);
  int i = 0;
  for (std::string text : {FormatTagID(42), CodeContent("prefix", "KRV", "", FormatTagID(31337)), url,
                           FormatTagID(99999)}) {
    auto m = DataMatrix(text);
    ASSERT_TRUE(m) << text;
    std::string png = (dir / ("s" + std::to_string(i++) + ".png")).string();
    writePNG(*m, png, 8, 2);
    RunResult d = run({"dmtxread", "-N1", "-m", "20000", png}, 60);
    EXPECT_EQ(d.status, 0) << text;
    EXPECT_EQ(d.out, text) << "dmtxread";
    RunResult z = run({"ZXingReader", "-format", "DataMatrix", "-bytes", png}, 60);
    EXPECT_EQ(z.status, 0) << text;
    EXPECT_EQ(z.out, text) << "ZXingReader";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zarvek::core
