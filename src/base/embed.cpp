/*
 * Looks up an embedded file by binary search over its table, which must be sorted by path in byte
 * order for lower_bound to find it.
 */
#include "base/embed.h"

#include <algorithm>

namespace zarvek::base {

std::optional<std::string_view> FindEmbedded(const EmbedTable& table, std::string_view path) {
  const EmbeddedFile* end = table.files + table.count;
  const EmbeddedFile* it = std::lower_bound(
      table.files, end, path, [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == end || it->path != path) return std::nullopt;
  return it->data;
}

}  // namespace zarvek::base
