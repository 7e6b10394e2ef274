/*
 * Picks, across all drives, the longest mount point that contains path; a candidate no longer than
 * the current best is skipped, so a tie keeps the first one found.
 */
#include "drives/drive.h"

#include "base/utf8.h"

namespace zarvek::drives {

std::string MountOf(const std::vector<Drive>& drives, std::string_view path) {
  std::string best;
  for (const Drive& d : drives) {
    for (const std::string& m : mountsOf(d)) {
      if (m.empty() || m.size() <= best.size()) continue;
      bool under;
      char last = m.back();
      if (last == '/' || last == '\\') {
        // "/" or a drive root such as "D:\": everything that begins with it.
#ifdef _WIN32
        under = path.size() >= m.size() && base::EqualFold(path.substr(0, m.size()), m);
#else
        under = path.substr(0, m.size()) == m;
#endif
      } else {
        // Without a trailing separator the mount must match whole or be followed by a separator,
        // so /media/a holds /media/a/x but not /media/ab.
        under = path == m || (path.size() > m.size() && path.substr(0, m.size()) == m &&
                              (path[m.size()] == '/' || path[m.size()] == '\\'));
      }
      if (under) best = m;
    }
  }
  return best;
}

}  // namespace zarvek::drives
