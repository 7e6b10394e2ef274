// Snapshots: the database (compact JSON, "zarvek.json") and the plain content of every listed
// attached file ("dateien/" + ID) in one gzip-compressed ustar archive; entries are regular
// files with mode 0644, owner 0/0 and time 0. Store::Snapshot writes one, Store::RestoreSnapshot
// puts one in place.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "store/db.h"
#include "store/error.h"
#include "store/gzip.h"
#include "store/tar.h"

namespace zarvek::store {

// Limits of what a snapshot may unpack to: one entry (1 GiB), and all entries together
// (4 GiB).
struct SnapshotLimits {
  int64_t entry = int64_t(1) << 30;
  int64_t total = int64_t(4) << 30;
};

struct SnapshotEntry {
  std::string name;
  std::string_view data;
};

// Writes a snapshot archive piece by piece to a sink, so that it can be compressed, sealed and
// sent without being held whole: entries in the order they are added, then close. The bytes
// are those writeSnapshotArchive gives for the same entries.
struct SnapshotWriter {
  explicit SnapshotWriter(Sink sink) : gz_(std::move(sink)), tar_([this](std::string_view p) { return gz_.write(p); }) {}
  SnapshotWriter(const SnapshotWriter&) = delete;
  SnapshotWriter& operator=(const SnapshotWriter&) = delete;

  // A whole entry.
  Error add(std::string_view name, std::string_view data);
  // An entry of size bytes, whose content follows through write, exactly size bytes of it.
  Error begin(std::string_view name, int64_t size) { return tar_.begin(name, size); }
  Error write(std::string_view piece) { return tar_.write(piece); }
  // Ends the archive and the compressed stream.
  Error close();

  GzipWriter gz_;
  TarWriter tar_;
};

// The archive of entries, in their order.
Error writeSnapshotArchive(const std::vector<SnapshotEntry>& entries, std::string& archive);

// The normalised database of an archive and its attached files by ID. The compressed stream is
// read to its end. Errors: "Sicherung nicht lesbar" (no gzip), "Sicherung beschädigt" (damaged
// archive or compressed data), "Sicherung beschädigt: " and the gzip error (after the archive's
// end: a checksum or length that does not match, a cut trailer, bytes after it), "Sicherung
// zu groß: ..."
// (an entry or the whole beyond the limits), "Bestand in der Sicherung beschädigt",
// "Die Sicherung enthält keinen Bestand". Only regular entries count; file entries need a
// name of 64 lower-case hexadecimal digits (others are skipped). Contents are not checked
// against their IDs here.
Error ParseSnapshot(std::string_view archive, DB& db, std::map<std::string, std::string>& files,
                    const SnapshotLimits& limits = {});

// Where reading a snapshot hands each attached file as it comes: begun with its ID and size,
// then its content in pieces, then ended. Without them files are skipped (their sizes still
// count against the limits). An error of any stops the reading and is returned.
struct SnapshotFiles {
  std::function<Error(const std::string& id, int64_t size)> begin;
  std::function<Error(std::string_view piece)> piece;
  std::function<Error()> end;
};

// Hands the compressed archive's pieces, in order, to the feed it gets and returns "" or its
// own error (an error of feed it returns as it is, or ignores: reading stops all the same).
using SnapshotSource = std::function<Error(const Sink& feed)>;

// ParseSnapshot for an archive that arrives piece by piece from source, with the attached
// files handed to files as they come: only the database is held whole. Errors as
// ParseSnapshot's, and source's own.
Error ReadSnapshot(const SnapshotSource& source, DB& db, const SnapshotFiles& files,
                   const SnapshotLimits& limits = {});

}  // namespace zarvek::store
