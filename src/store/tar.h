// Tar streams: a writer of POSIX ustar entries and a reader of the tar forms in common use
// (ustar, GNU, pax and the old form), both working piece by piece.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "store/error.h"
#include "store/gzip.h"

namespace zarvek::store {

inline constexpr size_t kTarBlock = 512;

// Writes ustar entries to a sink: every entry a regular file with mode 0644, owner and group
// 0 without names, time 0; the archive ends with two zero blocks and no further padding.
struct TarWriter {
  explicit TarWriter(Sink sink) : sink_(std::move(sink)) {}

  // Starts an entry of size bytes; exactly size bytes must follow through write. Names longer
  // than 100 bytes and sizes beyond 8 GiB - 1 are refused.
  Error begin(std::string_view name, int64_t size);
  Error write(std::string_view piece);
  // Ends the archive. Fails when the last entry is short of its size.
  Error close();

  Sink sink_;
  int64_t left_ = 0;  // bytes the current entry still needs
  int64_t size_ = 0;  // the current entry's size, until its padding is written
};

// One entry as the reader sees it: its name (from a pax or GNU long-name record where there
// is one), its type flag and its size.
struct TarEntry {
  std::string name;
  char type = '0';
  int64_t size = 0;
  bool regular() const { return type == '0' || type == '\0' || type == '7'; }
};

// Reads a tar stream handed to it piece by piece. For every entry onHeader decides whether its
// content is wanted; a wanted entry's whole content goes to onEntry, held in one string sized
// once from the header (so onHeader must refuse sizes too large to hold). An error from
// either stops the reading and is returned. Errors of the archive itself: "Sicherung
// beschädigt".
struct TarReader {
  std::function<Error(const TarEntry& e, bool& want)> onHeader;
  std::function<Error(const TarEntry& e, std::string content)> onEntry;
  // When set, a wanted entry's content goes here piece by piece as it is read, instead of
  // whole to onEntry; a call with last true (and an empty piece) ends each entry.
  std::function<Error(const TarEntry& e, std::string_view piece, bool last)> onPiece;

  // The next piece of the stream. Once the end marker was read, the rest is ignored.
  Error feed(std::string_view piece);
  // The stream is over: fails when it stopped inside a header or an entry.
  Error finish();
  // The archive's end marker was read.
  bool ended() const { return state_ == State::End; }

  Error entryDone();
  enum class State { Header, Data, End } state_ = State::Header;
  std::string block_;      // the header read so far
  TarEntry entry_;         // the entry whose data is being read
  bool want_ = false;      // its content is collected in content_
  char meta_ = 0;          // 'x' or 'L': the entry is a record for the next one
  std::string content_;
  int64_t left_ = 0, pad_ = 0;  // data bytes still to come, then padding
  std::string nextName_;   // from a pax or GNU long-name record, for the next entry
  int64_t nextSize_ = -1;  // from a pax record, for the next entry
};

}  // namespace zarvek::store
