// The folder lock through flock.
#if !defined(_WIN32)
#include "store/folderlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "store/store.h"

namespace zarvek::store {

// flock belongs to the open file, so a second open of the lock file would refuse this very
// process: the lock files held are remembered. They are known by their own identity, not the
// folder's: their descriptors stay open, so their inode numbers cannot pass to another file,
// while a removed folder's number soon goes to a new one.
Error lockFolder(const std::string& dir) {
  static std::mutex mu;
  static std::set<std::pair<dev_t, ino_t>> held;
  std::string file = dir + "/" + std::string(kLockName);
  std::lock_guard<std::mutex> lock(mu);
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 && (errno == EROFS || errno == EACCES || errno == EPERM)) {
    // A folder on write-protected media, or one this user may only read, still opens: flock
    // works on a descriptor opened for reading, and each change is refused when it is saved.
    // Where no lock file could ever be made, the folder itself is locked.
    int e = errno;
    fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) errno = e;
  }
  if (fd < 0) return SysError(base::PathError("open", file, errno), errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return SysError(base::PathError("stat", file, e), e);
  }
  if (held.count({st.st_dev, st.st_ino})) {
    ::close(fd);  // another description of the file: closing it leaves the held lock in place
    return {};
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    if (e == EWOULDBLOCK) return folderBusy(dir);
    return Error(base::PathError("flock", file, e));
  }
  held.insert({st.st_dev, st.st_ino});  // fd stays open for the life of the process
  return {};
}

}  // namespace zarvek::store
#endif
