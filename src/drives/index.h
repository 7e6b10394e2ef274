// The content index of a drive: one line per folder and file below its mount points, so
// that the listing can be searched later without the drive.
//
// Lines (UTF-8, each ending in a line feed):
//   file    <size in bytes> TAB <path relative to its mount point>
//   folder  "-" TAB <relative path> "/"
//   marker  "#" TAB "unvollständig: Grenze erreicht (<entries> Einträge)"   (only when a bound was hit)
// Paths use "/" on every platform; a line feed or carriage return inside a name is written as
// U+FFFD, so that every entry stays one line.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvek::drives {

struct IndexResult {
  std::string text;
  int64_t count = 0;  // entries written
  int64_t bytes = 0;  // sum of the listed file sizes
};

// Walks each root in order, depth first, names in byte order, without following symbolic
// links, leaving out the folders of the system and the trash ("lost+found", "$RECYCLE.BIN",
// ...). Stops at maxEntries entries or once limit has passed, and then ends the text with
// the marker line. Never fails: what cannot be read is left out.
IndexResult Index(const std::vector<std::string>& roots, int64_t maxEntries, std::chrono::milliseconds limit);

// The bounds the drive routes use.
inline constexpr int64_t kIndexMaxEntries = 300000;
inline constexpr std::chrono::seconds kIndexTimeLimit{90};

}  // namespace zarvek::drives
