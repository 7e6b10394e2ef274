// Files embedded into the executable at build time (see scripts/embedgen.cpp).
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

namespace zarvek::base {

// One embedded file: its path relative to the embedded folder ('/' separated) and its bytes.
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
};

// A generated table of files, sorted by path in byte order.
struct EmbedTable {
  const EmbeddedFile* files;
  size_t count;
};

// The bytes of the file at path, or nothing when the table has no such file.
std::optional<std::string_view> FindEmbedded(const EmbedTable& table, std::string_view path);

}  // namespace zarvek::base
