// The file-system steps through the Win32 calls, with UTF-16 paths.
#ifdef _WIN32
#include "base/filesys.h"

#include <windows.h>

#include <cerrno>

#include "base/wintext.h"

namespace zarvek::base {
namespace {

HANDLE handle(const File& f) { return reinterpret_cast<HANDLE>(f.h); }

}  // namespace

int ErrnoOf(unsigned long e) {
  switch (e) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    default: return EIO;
  }
}

namespace {

int lastErrno() { return ErrnoOf(GetLastError()); }

int openFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags, File& f) {
  f = File();
  // Others may read, and may rename or delete the file (the atomic write renames over files
  // that readers hold open).
  HANDLE h = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastErrno();
  f.h = reinterpret_cast<intptr_t>(h);
  return 0;
}

}  // namespace

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (h != -1) CloseHandle(handle(*this));
    h = o.h;
    o.h = -1;
  }
  return *this;
}

File::~File() {
  if (h != -1) CloseHandle(handle(*this));
}

int OpenRead(const std::string& path, File& f) {
  return openFile(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, f);
}

int CreateExclusive(const std::string& path, unsigned, File& f) {
  // CREATE_NEW fails on anything standing there, a link included; the new file takes the
  // folder's inherited permissions (the data folder lies in the user's own profile).
  return openFile(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, f);
}

int CreateOrTruncate(const std::string& path, unsigned, File& f) {
  return openFile(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, f);
}

int OpenAppend(const std::string& path, unsigned, File& f) {
  return openFile(path, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, f);
}

int ReadSome(File& f, char* buf, size_t size, size_t& n) {
  n = 0;
  DWORD got = 0;
  DWORD want = DWORD(std::min<size_t>(size, 1u << 30));
  if (!ReadFile(handle(f), buf, want, &got, nullptr)) {
    DWORD e = GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) return 0;
    return ErrnoOf(e);
  }
  n = got;
  return 0;
}

int SeekFile(File& f, int64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = offset;
  return SetFilePointerEx(handle(f), to, nullptr, FILE_BEGIN) ? 0 : lastErrno();
}

int WriteAll(File& f, std::string_view data) {
  while (!data.empty()) {
    DWORD put = 0;
    DWORD want = DWORD(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(handle(f), data.data(), want, &put, nullptr)) return lastErrno();
    data.remove_prefix(put);
  }
  return 0;
}

int SyncFile(File& f) {
  if (!FlushFileBuffers(handle(f))) {
    DWORD e = GetLastError();
    if (e == ERROR_INVALID_FUNCTION || e == ERROR_NOT_SUPPORTED) return 0;
    return ErrnoOf(e);
  }
  return 0;
}

int FileSize(File& f, int64_t& size) {
  size = -1;
  if (GetFileType(handle(f)) != FILE_TYPE_DISK) return 0;
  LARGE_INTEGER n;
  if (!GetFileSizeEx(handle(f), &n)) return lastErrno();
  size = n.QuadPart;
  return 0;
}

int CloseFile(File& f) {
  if (f.h == -1) return EBADF;
  HANDLE h = handle(f);
  f.h = -1;
  return CloseHandle(h) ? 0 : lastErrno();
}

int StatPath(const std::string& path, PathInfo& info) {
  info = PathInfo{};
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &a)) return lastErrno();
  info.isLink = (a.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.isDir = (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  info.isRegular = !info.isLink && !info.isDir;
  return 0;
}

int MakeDir(const std::string& path, unsigned) {
  return CreateDirectoryW(Wide(path).c_str(), nullptr) ? 0 : lastErrno();
}

int RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) ? 0 : lastErrno(); }

int RenameFile(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : lastErrno();
}

int HardLink(const std::string& from, const std::string& to) {
  return CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr) ? 0 : lastErrno();
}

int SyncFolder(const std::string&) { return 0; }

int ReadDir(const std::string& dir, std::vector<DirEntry>& out) {
  out.clear();
  WIN32_FIND_DATAW d;
  HANDLE h = FindFirstFileW(Wide(dir + "\\*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND ? 0 : ErrnoOf(e);  // an empty folder has no entries at all
  }
  int err = 0;
  do {
    std::string name = Narrow(d.cFileName);
    if (name == "." || name == "..") continue;
    bool link = (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    out.push_back(DirEntry{name, !link && (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(h, &d));
  if (GetLastError() != ERROR_NO_MORE_FILES) err = lastErrno();
  FindClose(h);
  return err;
}

bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace zarvek::base
#endif
