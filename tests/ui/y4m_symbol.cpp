// y4m_symbol CONTENT OUT.y4m: writes a short Y4M video (640x480, I420) showing the DataMatrix
// symbol of CONTENT from our own encoder, black on white with a quiet zone, for Chromium's fake
// camera in the browser tests.
#include <cstdio>
#include <string>
#include <vector>

#include "core/datamatrix.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: y4m_symbol CONTENT OUT.y4m\n");
    return 2;
  }
  auto m = zarvek::core::DataMatrix(argv[1]);
  if (!m) {
    std::fprintf(stderr, "y4m_symbol: content too long\n");
    return 1;
  }
  const int W = 640, H = 480, frames = 10;
  const int px = 220 / (m->N + 4);  // module size so that symbol and quiet zone span 220 px
  const int side = m->N * px;
  const int x0 = (W - side) / 2, y0 = (H - side) / 2;
  std::vector<unsigned char> y(size_t(W) * H, 235);
  for (int r = 0; r < m->N; r++)
    for (int c = 0; c < m->N; c++)
      if (m->Dark(r, c))
        for (int dy = 0; dy < px; dy++)
          for (int dx = 0; dx < px; dx++) y[size_t(y0 + r * px + dy) * W + size_t(x0 + c * px + dx)] = 16;
  std::vector<unsigned char> uv(size_t(W / 2) * (H / 2), 128);
  std::FILE* f = std::fopen(argv[2], "wb");
  if (!f) {
    std::perror(argv[2]);
    return 1;
  }
  std::string head = "YUV4MPEG2 W" + std::to_string(W) + " H" + std::to_string(H) + " F10:1 Ip A1:1 C420jpeg\n";
  std::fwrite(head.data(), 1, head.size(), f);
  for (int i = 0; i < frames; i++) {
    std::fwrite("FRAME\n", 1, 6, f);
    std::fwrite(y.data(), 1, y.size(), f);
    std::fwrite(uv.data(), 1, uv.size(), f);
    std::fwrite(uv.data(), 1, uv.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}
