/*
 * Wraps the base file-system layer in the store's Error type: existence checks, recursive folder
 * creation, path splitting, file-ID checks, and atomic writes and whole reads whose failures
 * become user-facing German texts or NotFound-coded errors.
 */
#include "store/fileutil.h"

#include <cerrno>

#include "base/atomic_file.h"
#include "base/filesys.h"

namespace zarvek::store {

bool pathExists(const std::string& path) {
  base::PathInfo info;
  return base::StatPath(path, info) != ENOENT;
}

namespace {

// A path that names only a root: "/", or on Windows a drive ("C:", "C:\") or a share root.
bool isRoot(const std::string& p) {
  if (p.size() == 1 && base::IsPathSeparator(p[0])) return true;
  // This applies only where a backslash separates paths: "C:" is a drive root, and so are "C:\"
  // and "C:/", where the third character is a separator.
  if (base::IsPathSeparator('\\') && p.size() >= 2 && p.size() <= 3 && p[1] == ':')
    return p.size() == 2 || base::IsPathSeparator(p[2]);
  return false;
}

}  // namespace

Error mkdirAll(const std::string& dir, unsigned mode) { return mkdirAll(dir, mode, mode); }

Error mkdirAll(const std::string& dir, unsigned mode, unsigned parentMode) {
  base::PathInfo info;
  if (base::StatPath(dir, info) == 0) {
    // A link to a folder counts as the folder, as stat follows it.
    if (info.isDir || (info.isLink && base::StatPath(dir + "/.", info) == 0 && info.isDir)) return {};
    return Error(base::PathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirOf(dir);
  // The recursion stops at ".", at a root, or where dirOf gives the path back; for "a/b/c" it
  // makes "a", then "a/b", then "a/b/c".
  if (parent != dir && parent != "." && !isRoot(parent)) {
    if (Error e = mkdirAll(parent, parentMode)) return e;
  }
  // EEXIST is accepted because the folder may appear between the stat above and this call.
  if (int e = base::MakeDir(dir, mode); e != 0 && e != EEXIST) return SysError(base::PathError("mkdir", dir, e), e);
  return {};
}

void removeQuiet(const std::string& path) { base::RemoveFile(path); }

std::string dirOf(const std::string& path) {
  size_t sep = path.size();
  while (sep > 0 && !base::IsPathSeparator(path[sep - 1])) sep--;
  if (sep == 0) return ".";
  if (sep == 1) return path.substr(0, 1);
  // The separator itself is dropped: "/x/y" gives "/x" and "y/" gives "y", while "/x" keeps "/".
  return path.substr(0, sep - 1);
}

bool validFileID(std::string_view id) {
  if (id.size() != 64) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Error writeAtomic(const std::string& path, std::string_view data, unsigned mode, bool keepPrevious) {
  base::AtomicWrite opt;
  opt.mode = mode;
  opt.durable = true;
  opt.keepPrevious = keepPrevious;
  int e = 0;
  std::string err = base::WriteFileAtomic(path, data, opt, &e);
  if (!err.empty()) return writeError(path, e, std::move(err));
  return {};
}

Error writeError(const std::string& path, int e, std::string text) {
  return Error(e ? base::SaveError(path, e, text) : std::move(text));
}

Error readAll(const std::string& path, std::string& out) {
  std::string err;
  int e = 0;
  out = base::ReadFileAll(path, err, &e);
  if (!err.empty()) return SysError(err, e);
  return {};
}

}  // namespace zarvek::store
