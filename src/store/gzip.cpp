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
  bool stopped = false;
  GunzipStream g([&](std::string_view piece) {
    if (sink(piece)) return Error();
    stopped = true;
    return Error("gzip: angehalten");
  });
  Error e = g.feed(data);
  if (stopped) return {};
  return e ? e : g.finish();
}

struct GunzipStream::State {
  Sink sink;
  z_stream z{};
  bool open = false;      // z is initialised
  bool inMember = false;  // a member's head was read and its end not yet
  bool begun = false;     // a member's head was read
  std::string head;       // the head of the next member, while it is shorter than gzip's 10 bytes
  Error failed;
  char buf[65536];

  // Decompresses from in until the member ends or in is used up; what is used is taken off in.
  Error inflateSome(std::string_view& in) {
    while (!in.empty() && inMember) {
      size_t n = std::min(kChunk, in.size());
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      z.avail_in = uInt(n);
      int rc;
      size_t made = 0;
      do {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        size_t out = sizeof buf - z.avail_out;
        made += out;
        if (out > 0)
          if (Error e = sink(std::string_view(buf, out))) return failed = e;
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return failed = Error("gzip: Daten beschädigt");
      } while (rc != Z_STREAM_END && z.avail_out == 0);
      size_t used = n - z.avail_in;
      in.remove_prefix(used);
      if (rc == Z_STREAM_END) inMember = false;
      else if (used == 0 && made == 0) return failed = Error("gzip: Daten beschädigt");  // no way on
    }
    return {};
  }
};

GunzipStream::GunzipStream(Sink sink) : st_(std::make_unique<State>()) { st_->sink = std::move(sink); }

GunzipStream::~GunzipStream() {
  if (st_->open) inflateEnd(&st_->z);
}

bool GunzipStream::begun() const { return st_->begun; }

Error GunzipStream::feed(std::string_view piece) {
  State& s = *st_;
  if (s.failed) return s.failed;
  while (!piece.empty()) {
    if (s.inMember) {
      if (Error e = s.inflateSome(piece)) return e;
      continue;
    }
    // One member after the other, as Go's reader does; each must begin with a head this
    // reader takes, which may come split over pieces.
    size_t take = std::min(size_t(10) - s.head.size(), piece.size());
    s.head.append(piece.substr(0, take));
    piece.remove_prefix(take);
    if (s.head.size() < 10) break;
    if (!GzipHeadOK(s.head)) return s.failed = Error("gzip: ungültiger Kopf");
    if (!s.open) {
      if (inflateInit2(&s.z, 15 + 16) != Z_OK) throw std::bad_alloc();
      s.open = true;
    } else if (inflateReset(&s.z) != Z_OK) {
      return s.failed = Error("gzip: Daten beschädigt");
    }
    s.inMember = s.begun = true;
    std::string head = std::move(s.head);
    s.head.clear();
    std::string_view h = head;
    if (Error e = s.inflateSome(h)) return e;
  }
  return {};
}

Error GunzipStream::finish() {
  State& s = *st_;
  if (s.failed) return s.failed;
  if (!s.begun || !s.head.empty()) return s.failed = Error("gzip: ungültiger Kopf");
  if (s.inMember) return s.failed = Error("gzip: unerwartetes Ende");
  return {};
}

}  // namespace zarvek::store
