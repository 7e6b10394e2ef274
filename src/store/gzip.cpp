#include "store/gzip.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <new>

namespace zarvek::store {

namespace {
// zlib counts in uInt; feed it in pieces.
constexpr size_t kChunk = size_t(1) << 20;
}

std::string Gzip(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  std::string out;
  out.reserve(data.size() / 2 + 64);
  size_t off = 0;
  char buf[65536];
  int rc = Z_OK;
  do {
    size_t in = std::min(kChunk, data.size() - off);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + off));
    z.avail_in = uInt(in);
    off += in;
    int flush = off == data.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0);
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

Error Gunzip(std::string_view data, std::string& out) {
  out.clear();
  return GunzipTo(data, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

Error GunzipTo(std::string_view data, const std::function<bool(std::string_view)>& sink) {
  if (data.size() < 10 || uint8_t(data[0]) != 0x1f || uint8_t(data[1]) != 0x8b || uint8_t(data[2]) != 8)
    return Error("gzip: ungültiger Kopf");
  size_t off = 0;
  char buf[65536];
  // One member after the other, as Go's reader does.
  while (off < data.size()) {
    if (data.size() - off < 10 || uint8_t(data[off]) != 0x1f || uint8_t(data[off + 1]) != 0x8b)
      return Error("gzip: ungültiger Kopf");
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) throw std::bad_alloc();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      size_t in = std::min(kChunk, data.size() - off);
      if (in == 0) {
        inflateEnd(&z);
        return Error("gzip: unerwartetes Ende");
      }
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + off));
      z.avail_in = uInt(in);
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
          inflateEnd(&z);
          return Error("gzip: Daten beschädigt");
        }
        if (!sink(std::string_view(buf, sizeof buf - z.avail_out))) {
          inflateEnd(&z);
          return {};
        }
      } while (z.avail_out == 0 && rc != Z_STREAM_END);
      off += in - z.avail_in;
    }
    inflateEnd(&z);
  }
  return {};
}

}  // namespace zarvek::store
