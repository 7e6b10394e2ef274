// Fixtures shared by the PDF tests: a fixed clock, pictures made in memory, and the external
// PDF tools run on a written file.
#pragma once
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "base/clock.h"
#include "pdf/doc.h"

extern char** environ;

namespace zarvek::pdf::testing {

// Sets the clock to the given local date and time.
inline void SetLocalClock(int year, int mon, int day, int hour, int min, int sec) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = min;
  tm.tm_sec = sec;
  tm.tm_isdst = -1;
  auto tp = std::chrono::system_clock::from_time_t(std::mktime(&tm));
  base::SetClock([tp] { return tp; });
}

// A JPEG of w × h pixels in the pixel format pf (TJPF_RGB, TJPF_GRAY or TJPF_CMYK), every pixel
// being the bytes of px.
inline std::string MakeJPEG(int w, int h, int pf, std::vector<unsigned char> px) {
  // The pixel repeated by doubling copies: a loop per pixel is slow in the sanitizer build.
  std::vector<unsigned char> buf(size_t(w) * size_t(h) * px.size());
  std::copy(px.begin(), px.end(), buf.begin());
  for (size_t have = px.size(); have < buf.size(); have *= 2)
    std::memcpy(buf.data() + have, buf.data(), std::min(have, buf.size() - have));
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int samp = pf == TJPF_GRAY ? TJSAMP_GRAY : TJSAMP_444;
  int rc = tjCompress2(tj, buf.data(), w, 0, h, pf, &out, &size, samp, 95, 0);
  std::string s = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  return s;
}

// A PNG of w × h pixels in the simplified-API format fmt, from raw pixel bytes.
inline std::string MakePNG(int w, int h, png_uint_32 fmt, const std::vector<unsigned char>& px) {
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  img.width = png_uint_32(w);
  img.height = png_uint_32(h);
  img.format = fmt;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr)) return {};
  std::string s(size, '\0');
  if (!png_image_write_to_memory(&img, s.data(), &size, 0, px.data(), 0, nullptr)) return {};
  s.resize(size);
  return s;
}

// jpeg with an APP1 Exif segment right after its start marker whose first IFD holds the
// orientation tag (TIFF byte order big-endian "MM" or, with little, "II").
inline std::string WithExif(const std::string& jpeg, int orientation, bool little = false) {
  std::string tiff = little ? "II" : "MM";
  auto u16 = [&](unsigned v) {
    char hi = char(v >> 8), lo = char(v & 0xFF);
    tiff += little ? lo : hi;
    tiff += little ? hi : lo;
  };
  auto u32 = [&](uint32_t v) {
    u16(little ? v & 0xFFFF : v >> 16);
    u16(little ? v >> 16 : v & 0xFFFF);
  };
  u16(42), u32(8);                                               // header, IFD0 at 8
  u16(2);                                                        // two entries
  u16(0x0100), u16(3), u32(1), u16(64), u16(0);                  // ImageWidth, SHORT
  u16(0x0112), u16(3), u32(1), u16(unsigned(orientation)), u16(0);  // Orientation, SHORT
  u32(0);                                                        // no next IFD
  std::string body = std::string("Exif\0\0", 6) + tiff;
  size_t len = body.size() + 2;
  std::string seg = std::string("\xFF\xE1") + char(len >> 8) + char(len & 0xFF) + body;
  return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

// A 16-bit PNG of w × h pixels, grey (channels 1) or RGB (3), Adam7-interlaced when asked,
// without gamma information: each pixel's samples come from px(x, y, channel).
template <class F>
std::string MakePNG16(int w, int h, int channels, bool interlaced, F px) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), n);
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 16, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::vector<png_byte>> rows(size_t(h), std::vector<png_byte>(size_t(w) * size_t(channels) * 2));
  std::vector<png_bytep> ptrs;
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++)
      for (int c = 0; c < channels; c++) {
        unsigned v = px(x, y, c);
        rows[size_t(y)][size_t((x * channels + c) * 2)] = png_byte(v >> 8);
        rows[size_t(y)][size_t((x * channels + c) * 2 + 1)] = png_byte(v & 0xFF);
      }
    ptrs.push_back(rows[size_t(y)].data());
  }
  png_write_image(png, ptrs.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// The colours of the four quarters of an upright test picture: top left red, top right green,
// bottom left blue, bottom right yellow.
inline const unsigned char kQuarter[2][2][3] = {{{230, 30, 30}, {30, 200, 40}}, {{30, 40, 220}, {240, 220, 30}}};

// A JPEG of w × h stored pixels that shows the quarters of kQuarter upright under the Exif
// orientation o (in a little-endian Exif block with little). Built from what the orientation says about the stored rows and columns (the
// TIFF definition: which side of the upright picture the first row and the first column are),
// not from how a reader turns them.
inline std::string QuarterJPEG(int w, int h, int o, bool little = false) {
  // For each orientation: the side the first stored row lies on, the side the first stored
  // column lies on (t, b, l, r).
  static const char* sides[9] = {"", "tl", "tr", "br", "bl", "lt", "rt", "rb", "lb"};
  const char rowSide = sides[o][0], colSide = sides[o][1];
  auto opposite = [](char c) { return c == 't' ? 'b' : c == 'b' ? 't' : c == 'l' ? 'r' : 'l'; };
  std::vector<unsigned char> px;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      char a = y < h / 2 ? rowSide : opposite(rowSide);  // where this stored row lies
      char b = x < w / 2 ? colSide : opposite(colSide);  // where this stored column lies
      int top = (a == 't' || b == 't') ? 0 : 1;
      int left = (a == 'l' || b == 'l') ? 0 : 1;
      const unsigned char* c = kQuarter[top][left];
      px.insert(px.end(), c, c + 3);
    }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(tj, px.data(), w, 0, h, TJPF_RGB, &out, &size, TJSAMP_444, 95, 0);
  std::string s = rc == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  return WithExif(s, o, little);
}

// Writes data to a fresh file in the temporary folder and returns its path.
inline std::string WriteTemp(const std::string& data, const std::string& suffix = ".pdf") {
  std::string tmpl = "/tmp/zarvek-pdf-XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd >= 0) close(fd);
  std::string path = tmpl + suffix;
  std::rename(tmpl.c_str(), path.c_str());
  std::ofstream(path, std::ios::binary) << data;
  return path;
}

struct ToolResult {
  int status = -1;  // exit code, or -1 when the tool could not run
  std::string out;  // standard output
};

// Runs argv[0] (searched on PATH) and collects its standard output; standard error is dropped.
inline ToolResult RunTool(const std::vector<std::string>& argv) {
  ToolResult r;
  int fds[2];
  if (pipe(fds) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return r;
  }
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

// The pixels of a binary PPM (P6) as written by pdftoppm.
struct PPM {
  int w = 0, h = 0;
  std::string px;  // RGB
  const unsigned char* at(int x, int y) const {
    return reinterpret_cast<const unsigned char*>(px.data()) + 3 * (size_t(y) * size_t(w) + size_t(x));
  }
};

inline PPM ReadPPM(const std::string& data) {
  PPM p;
  size_t pos = 0;
  auto token = [&]() {
    while (pos < data.size() && isspace(static_cast<unsigned char>(data[pos]))) pos++;
    size_t s = pos;
    while (pos < data.size() && !isspace(static_cast<unsigned char>(data[pos]))) pos++;
    return data.substr(s, pos - s);
  };
  if (token() != "P6") return p;
  p.w = std::stoi(token());
  p.h = std::stoi(token());
  token();  // maximum value
  pos++;    // the single white-space byte before the pixels
  p.px = data.substr(pos);
  if (p.px.size() < size_t(p.w) * size_t(p.h) * 3) p.w = p.h = 0;
  return p;
}

// How often needle occurs in hay.
inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) n++;
  return n;
}

// text with every run of white space (line feeds included) turned into one blank, so that
// wrapped lines read as one.
inline std::string Flat(const std::string& text) {
  std::string out;
  bool blank = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

// Every text the document drew lies within its room (cell, key or value column, content width)
// and within the body of its page; returns a description of each that does not (empty when all
// do). Clipped texts count as faults too: a report must never need the clipping.
inline std::vector<std::string> Outside(const Doc& d) {
  std::vector<std::string> out;
  const double eps = 1e-6;
  for (const Placed& p : d.placed) {
    bool fits = p.x >= p.left - eps && p.x + p.width <= p.right + eps && p.left >= kLeft - eps &&
                p.right <= kLeft + kContentW + eps && p.baseline - p.size >= 0 &&
                p.baseline <= kBottom + eps && !p.clipped;
    if (!fits)
      out.push_back("page " + std::to_string(p.page + 1) + " x " + std::to_string(p.x) + "+" +
                    std::to_string(p.width) + " in [" + std::to_string(p.left) + ", " +
                    std::to_string(p.right) + "] baseline " + std::to_string(p.baseline) +
                    (p.clipped ? " clipped" : ""));
  }
  return out;
}

// The words of a PDF as pdftotext -bbox reports them, with their page (from 1).
struct Word {
  int page = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};
inline std::vector<Word> Words(const std::string& pdfPath) {
  std::vector<Word> out;
  ToolResult r = RunTool({"pdftotext", "-enc", "UTF-8", "-bbox", pdfPath, "-"});
  int page = 0;
  auto attr = [](const std::string& line, const char* name) {
    size_t p = line.find(std::string(name) + "=\"");
    return p == std::string::npos ? 0.0 : std::stod(line.substr(p + std::strlen(name) + 2));
  };
  size_t start = 0;
  while (start < r.out.size()) {
    size_t end = r.out.find('\n', start);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(start, end - start);
    start = end + 1;
    if (line.find("<page ") != std::string::npos) page++;
    size_t w = line.find("<word ");
    if (w == std::string::npos) continue;
    size_t gt = line.find('>', w), lt = line.find("</word>", w);
    if (gt == std::string::npos || lt == std::string::npos) continue;
    out.push_back(Word{page, attr(line, "xMin"), attr(line, "yMin"), attr(line, "xMax"),
                       attr(line, "yMax"), line.substr(gt + 1, lt - gt - 1)});
  }
  return out;
}

}  // namespace zarvek::pdf::testing
