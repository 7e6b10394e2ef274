// Reading one folder for the content index, without following symbolic links. One Linux file
// and one Windows file implement it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::drives {

struct FolderEntry {
  std::string name;   // UTF-8
  bool dir = false;   // a folder itself, not a link to one
  int64_t size = 0;   // the entry's own size, 0 when it cannot be read
};

// What the entry at path is, without following a link; false when it cannot be read.
bool statEntry(const std::string& path, FolderEntry& out);

// The entries of the folder at path ("." and ".." left out), sorted by name in byte order.
// Entries for which drop(name, dir) is true are left out, and of the rest only the first
// keep names are kept, so that a huge folder costs no more memory than the caller can use.
// Returns false when the folder cannot be read; entries read before a later failure are kept.
bool readFolder(const std::string& path, size_t keep,
                const std::function<bool(std::string_view name, bool dir)>& drop,
                std::vector<FolderEntry>& out);

// path and name joined with the platform's separator.
std::string joinPath(const std::string& path, std::string_view name);

}  // namespace zarvek::drives
