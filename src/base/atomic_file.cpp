#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarvek::base {

namespace {

// The system's message for e, in lower case as Go spells it.
std::string sysMessage(int e) {
  std::string msg = std::strerror(e);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = char(msg[0] - 'A' + 'a');
  return msg;
}

std::string writeAll(int fd, std::string_view data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("write", path, errno);
    }
    off += size_t(n);
  }
  return "";
}

// Some file systems cannot sync at all; that is no reason to refuse the write.
bool syncUnsupported(int e) { return e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes bak hold the content of path without moving path away. Failures are ignored: the
// previous generation is a courtesy, the target itself is what must survive.
void keepPrevious(const std::string& path, const std::string& bak, const AtomicWrite& opt) {
  ::unlink(bak.c_str());
  if (::link(path.c_str(), bak.c_str()) == 0) return;
  if (errno == ENOENT) return;  // no target: nothing to keep
  std::string err;
  std::string old = ReadFileAll(path, err);
  if (!err.empty()) return;
  struct stat st {};
  AtomicWrite copy;
  copy.mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : opt.mode;
  copy.durable = opt.durable;
  WriteFileAtomic(bak, old, copy);
}

}  // namespace

std::string PathError(std::string_view op, std::string_view path, int e) {
  std::string out(op);
  out += ' ';
  out += path;
  out += ": ";
  out += sysMessage(e);
  return out;
}

std::string WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWrite& opt) {
  const std::string tmp = path + ".tmp";
  // A stale ".tmp" (left by a crash, perhaps with other permissions) is replaced by a fresh
  // file, so that the mode asked for is the mode the target gets.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return PathError("remove", tmp, errno);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, opt.mode);
  if (fd < 0) return PathError("open", tmp, errno);
  if ((opt.mode & 077) == 0 && ::fchmod(fd, opt.mode) != 0) {
    std::string err = PathError("chmod", tmp, errno);
    ::close(fd);
    return err;
  }
  std::string err = writeAll(fd, data, tmp);
  if (err.empty() && opt.durable && ::fsync(fd) != 0 && !syncUnsupported(errno))
    err = PathError("sync", tmp, errno);
  if (!err.empty()) {
    ::close(fd);
    return err;
  }
  if (::close(fd) != 0) return PathError("close", tmp, errno);
  if (opt.keepPrevious) keepPrevious(path, path + ".bak", opt);
  if (::rename(tmp.c_str(), path.c_str()) != 0)
    return "rename " + tmp + " " + path + ": " + sysMessage(errno);
  if (opt.durable) SyncDir(folderOf(path));
  return "";
}

std::string SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathError("open", dir, errno);
  std::string err;
  if (::fsync(fd) != 0 && !syncUnsupported(errno)) err = PathError("sync", dir, errno);
  ::close(fd);
  return err;
}

std::string ReadFileAll(const std::string& path, std::string& err, int* errnoOut) {
  err.clear();
  if (errnoOut) *errnoOut = 0;
  auto fail = [&](std::string_view op) {
    if (errnoOut) *errnoOut = errno;
    err = PathError(op, path, errno);
    return std::string();
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(size_t(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      errno = e;
      return fail("read");
    }
    if (n == 0) break;
    out.append(buf, size_t(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zarvek::base
