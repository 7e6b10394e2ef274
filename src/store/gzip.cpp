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

struct GzipWriter::State {
  Sink sink;
  z_stream z{};
  gz_header head{};
  char buf[65536];
  bool closed = false;
  Error failed;

  // Runs deflate over the input set in z until it is taken (or, when finishing, until the
  // end), handing every full buffer to the sink.
  Error run(int flush) {
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return failed = Error("gzip: Komprimierung fehlgeschlagen");
      size_t n = sizeof buf - z.avail_out;
      if (n > 0)
        if (Error e = sink(std::string_view(buf, n))) return failed = e;
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return {};
  }
};

GzipWriter::GzipWriter(Sink sink) : st_(std::make_unique<State>()) {
  st_->sink = std::move(sink);
  if (deflateInit2(&st_->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::bad_alloc();
  // zlib writes the system it was built for into the header; every build writes Unix's.
  st_->head.os = 3;
  deflateSetHeader(&st_->z, &st_->head);
}

GzipWriter::~GzipWriter() { deflateEnd(&st_->z); }

Error GzipWriter::write(std::string_view piece) {
  State& s = *st_;
  if (s.failed) return s.failed;
  if (s.closed) return s.failed = Error("gzip: Strom bereits geschlossen");
  while (!piece.empty()) {
    size_t in = std::min(kChunk, piece.size());
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    s.z.avail_in = uInt(in);
    if (Error e = s.run(Z_NO_FLUSH)) return e;
    piece.remove_prefix(in);
  }
  return {};
}

Error GzipWriter::close() {
  State& s = *st_;
  if (s.failed || s.closed) return s.failed;
  s.closed = true;
  s.z.next_in = nullptr;
  s.z.avail_in = 0;
  return s.run(Z_FINISH);
}

std::string Gzip(std::string_view data) {
  std::string out;
  out.reserve(data.size() / 2 + 64);
  GzipWriter w([&](std::string_view piece) {
    out.append(piece);
    return Error();
  });
  if (w.write(data) || w.close()) throw std::bad_alloc();  // only a zlib failure gets here
  return out;
}

Error Gunzip(std::string_view data, std::string& out) {
  out.clear();
  return GunzipTo(data, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

bool GzipHeadOK(std::string_view data) {
  return data.size() >= 10 && uint8_t(data[0]) == 0x1f && uint8_t(data[1]) == 0x8b && uint8_t(data[2]) == 8 &&
         (uint8_t(data[3]) & 0xe0) == 0;
}

Error GunzipTo(std::string_view data, const std::function<bool(std::string_view)>& sink) {
  if (!GzipHeadOK(data)) return Error("gzip: ungültiger Kopf");
  size_t off = 0;
  char buf[65536];
  // One member after the other, as Go's reader does.
  while (off < data.size()) {
    if (!GzipHeadOK(data.substr(off))) return Error("gzip: ungültiger Kopf");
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
        // What was decompressed before a fault goes out first: the reader sees how far the
        // data was whole.
        if (!sink(std::string_view(buf, sizeof buf - z.avail_out))) {
          inflateEnd(&z);
          return {};
        }
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
          inflateEnd(&z);
          return Error("gzip: Daten beschädigt");
        }
      } while (z.avail_out == 0 && rc != Z_STREAM_END);
      off += in - z.avail_in;
    }
    inflateEnd(&z);
  }
  return {};
}

}  // namespace zarvek::store
