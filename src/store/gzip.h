// Plain gzip streams.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store/error.h"

namespace zarvek::store {

// Where a writer hands its output, piece by piece; an error stops the writer and is returned
// by the call that wrote.
using Sink = std::function<Error(std::string_view piece)>;

// One gzip member written piece by piece to a sink: the default level, no file name, time 0
// and the Unix system byte, so that the same content gives the same bytes on every system.
// Nothing is held but zlib's own window and one output buffer.
struct GzipWriter {
  explicit GzipWriter(Sink sink);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Compresses piece; the sink receives output whenever a buffer is full.
  Error write(std::string_view piece);
  // Writes the rest and the trailer. Nothing may be written afterwards.
  Error close();

  struct State;
  std::unique_ptr<State> st_;
};

// data compressed as one gzip member at the default level, as GzipWriter writes it.
std::string Gzip(std::string_view data);
inline std::string gz(std::string_view data) { return Gzip(data); }

// Whether data starts with a gzip member head this reader takes: the magic bytes, the deflate
// method and no reserved flag bits.
bool GzipHeadOK(std::string_view data);

// The content of one or more concatenated gzip members, each read to its end and checked
// against its checksum and length. Errors: "gzip: ungültiger Kopf", "gzip: Daten beschädigt"
// (also a checksum or length that does not match), "gzip: unerwartetes Ende".
Error Gunzip(std::string_view data, std::string& out);

// The same content handed to sink piece by piece, so that no more than one piece is held at a
// time. sink returns false to stop early; the result is then no error.
Error GunzipTo(std::string_view data, const std::function<bool(std::string_view piece)>& sink);

// Gunzip for compressed data that itself arrives piece by piece: neither the compressed nor the
// plain stream is ever held whole. The content goes to the sink as it is decompressed (what
// came before a fault first); an error of the sink stops the reading and is returned as it is.
// Errors as Gunzip's.
struct GunzipStream {
  explicit GunzipStream(Sink sink);
  ~GunzipStream();
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;

  // The next compressed piece.
  Error feed(std::string_view piece);
  // The compressed data is over: fails when it held no member or ended inside one.
  Error finish();
  // A member's head was read: the data began as gzip.
  bool begun() const;

  struct State;
  std::unique_ptr<State> st_;
};

}  // namespace zarvek::store
