#include "store/fileutil.h"

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"

namespace zarvek::store {

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

Error mkdirAll(const std::string& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error(base::PathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = dirOf(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (Error e = mkdirAll(parent, mode)) return e;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return SysError(base::PathError("mkdir", dir, errno), errno);
  return {};
}

void removeQuiet(const std::string& path) { ::unlink(path.c_str()); }

std::string dirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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
  std::string err = base::WriteFileAtomic(path, data, opt);
  if (!err.empty()) return Error(err);
  return {};
}

Error readAll(const std::string& path, std::string& out) {
  std::string err;
  int e = 0;
  out = base::ReadFileAll(path, err, &e);
  if (!err.empty()) return SysError(err, e);
  return {};
}

}  // namespace zarvek::store
