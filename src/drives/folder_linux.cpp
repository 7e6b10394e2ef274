/*
 * Lists a folder on POSIX systems in two passes. readdir gives names and, where the file system
 * fills d_type, a folder flag. Only the names that survive drop and the keep limit are then
 * lstat'ed for their size and an exact folder flag.
 */
#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "drives/folder.h"

namespace zarvek::drives {

namespace {

bool byName(const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; }

// Keeps the keep smallest names of v (in no particular order).
void trim(std::vector<FolderEntry>& v, size_t keep) {
  if (v.size() <= keep) return;
  std::nth_element(v.begin(), v.begin() + long(keep), v.end(), byName);
  v.resize(keep);
}

}  // namespace

bool statEntry(const std::string& path, FolderEntry& out) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  out.dir = S_ISDIR(st.st_mode);
  out.size = int64_t(st.st_size);
  return true;
}

bool readFolder(const std::string& path, size_t keep,
                const std::function<bool(std::string_view, bool)>& drop, std::vector<FolderEntry>& out) {
  out.clear();
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  // Names first; sizes only for the names that are kept.
  const size_t slack = std::max<size_t>(keep, 4096);
  while (struct dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry fe;
    fe.name = std::string(name);
    // With DT_UNKNOWN the entry is lstat'ed at once because drop needs the folder flag; a failed
    // lstat counts it as a file.
    if (e->d_type == DT_UNKNOWN) {
      FolderEntry st;
      fe.dir = statEntry(joinPath(path, name), st) && st.dir;
    } else {
      fe.dir = e->d_type == DT_DIR;
    }
    if (drop(fe.name, fe.dir)) continue;
    out.push_back(std::move(fe));
    if (out.size() > keep + slack) trim(out, keep);
  }
  ::closedir(dir);
  trim(out, keep);
  std::sort(out.begin(), out.end(), byName);
  for (FolderEntry& fe : out) {
    FolderEntry st;
    if (statEntry(joinPath(path, fe.name), st)) {
      fe.size = st.size;
      fe.dir = st.dir;
    }
  }
  return true;
}

std::string joinPath(const std::string& path, std::string_view name) {
  std::string p = path;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

}  // namespace zarvek::drives
#endif
