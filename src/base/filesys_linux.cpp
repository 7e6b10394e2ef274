// The file-system steps through the POSIX calls.
#if !defined(_WIN32)
#include "base/filesys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"

namespace zarvek::base {
namespace {

// The descriptor kept in File's h; -1 means closed.
int fd(const File& f) { return int(f.h); }

// Some file systems cannot sync at all; that is no reason to refuse a write.
bool syncUnsupported(int e) { return e == EINVAL || e == ENOTSUP || e == EOPNOTSUPP || e == ENOSYS; }

// Every open goes through here: f is closed first, so on failure it stays closed and errno is
// returned; O_CLOEXEC keeps the descriptor out of programs started later.
int openFile(const std::string& path, int flags, unsigned mode, File& f) {
  f = File();
  int d = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  if (d < 0) return errno;
  f.h = d;
  return 0;
}

}  // namespace

// Closes the descriptor already held before taking o's; the self check keeps a self-move from
// closing its own descriptor.
File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (h != -1) ::close(int(h));
    h = o.h;
    o.h = -1;
  }
  return *this;
}

File::~File() {
  if (h != -1) ::close(int(h));
}

int OpenRead(const std::string& path, File& f) { return openFile(path, O_RDONLY, 0, f); }

namespace {

// An owner-only mode must hold exactly: the umask may only take bits away, but an older file
// keeps its wider rights through open(). On failure f is closed.
int holdOwnerOnly(unsigned mode, File& f) {
  // A mode with any group or other bit (say 0644) is left to open and the umask; an owner-only one
  // such as 0600 is forced with fchmod, which also narrows an existing file opened by
  // CreateOrTruncate.
  if ((mode & 077) != 0 || ::fchmod(fd(f), mode) == 0) return 0;
  int e = errno;
  f = File();
  return e;
}

}  // namespace

int CreateExclusive(const std::string& path, unsigned mode, File& f) {
  // With O_EXCL, a file or link already at path makes open fail with EEXIST.
  if (int e = openFile(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, mode, f)) return e;
  return holdOwnerOnly(mode, f);
}

int CreateOrTruncate(const std::string& path, unsigned mode, File& f) {
  if (int e = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, mode, f)) return e;
  return holdOwnerOnly(mode, f);
}

int OpenAppend(const std::string& path, unsigned mode, File& f) {
  return openFile(path, O_WRONLY | O_APPEND | O_CREAT, mode, f);
}

// Retries a read interrupted by a signal; a short read is returned as it is, and n = 0 means end
// of file.
int ReadSome(File& f, char* buf, size_t size, size_t& n) {
  n = 0;
  for (;;) {
    ssize_t r = ::read(fd(f), buf, size);
    if (r >= 0) {
      n = size_t(r);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int SeekFile(File& f, int64_t offset) {
  return ::lseek(fd(f), off_t(offset), SEEK_SET) < 0 ? errno : 0;
}

// write may take only part of data; the loop resumes after the written bytes and retries on EINTR.
int WriteAll(File& f, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd(f), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(size_t(n));
  }
  return 0;
}

int SyncFile(File& f) {
  if (::fsync(fd(f)) != 0 && !syncUnsupported(errno)) return errno;
  return 0;
}

int FileSize(File& f, int64_t& size) {
  struct stat st {};
  if (::fstat(fd(f), &st) != 0) return errno;
  size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
  return 0;
}

// h is set to -1 before close so that the destructor never closes the descriptor again, even when
// close fails.
int CloseFile(File& f) {
  if (f.h == -1) return EBADF;
  int d = fd(f);
  f.h = -1;
  return ::close(d) == 0 ? 0 : errno;
}

int StatPath(const std::string& path, PathInfo& info) {
  info = PathInfo{};
  struct stat st {};
  // lstat describes a link itself rather than its target.
  if (::lstat(path.c_str(), &st) != 0) return errno;
  info.isDir = S_ISDIR(st.st_mode);
  info.isRegular = S_ISREG(st.st_mode);
  info.isLink = S_ISLNK(st.st_mode);
  return 0;
}

int MakeDir(const std::string& path, unsigned mode) { return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno; }

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int RenameFile(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int HardLink(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int SyncFolder(const std::string& dir) {
  File f;
  // O_DIRECTORY refuses anything but a folder; on an fsync error f is closed by its destructor.
  if (int e = openFile(dir, O_RDONLY | O_DIRECTORY, 0, f)) return e;
  if (::fsync(fd(f)) != 0 && !syncUnsupported(errno)) return errno;
  return CloseFile(f);
}

int ReadDir(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return errno;
  // readdir signals an error only through errno, so errno is cleared before each call to tell a
  // failure from the end of the folder.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirEntry entry{name, e->d_type == DT_DIR};
    if (e->d_type == DT_UNKNOWN) {
      // Some file systems leave the type to a stat of the entry.
      PathInfo info;
      entry.isDir = StatPath(dir + "/" + name, info) == 0 && info.isDir;
    }
    out.push_back(std::move(entry));
    errno = 0;
  }
  int e = errno;
  ::closedir(d);
  return e;
}

bool IsPathSeparator(char c) { return c == '/'; }

std::string WriteCause(int e, bool& again) {
  again = false;
  switch (e) {
    case EROFS: return "Ordner ist schreibgeschützt";
    case EACCES:
    case EPERM: return "keine Schreibrechte";
    default: return "";
  }
}

// Linux paths already use '/', so nothing changes.
std::string NativePath(std::string_view path) { return std::string(path); }

}  // namespace zarvek::base
#endif
