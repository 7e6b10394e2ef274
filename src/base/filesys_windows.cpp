// The file-system steps through the Win32 calls, with UTF-16 paths.
#ifdef _WIN32
#include "base/filesys.h"

#include <windows.h>
// windows.h first: the security headers need its types.
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/atomic_file.h"
#include "base/winsecurity.h"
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
    case ERROR_ACCESS_DENIED: return EACCES;
    // Another program has the file open without sharing it: this passes once it lets go.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_WRITE_PROTECT: return EROFS;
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

int openFile(const std::string& path, DWORD access, DWORD disposition, DWORD flags, File& f,
             SECURITY_ATTRIBUTES* sa = nullptr) {
  f = File();
  // Others may read, and may rename or delete the file (the atomic write renames over files
  // that readers hold open).
  HANDLE h = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, sa,
                         disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return lastErrno();
  f.h = reinterpret_cast<intptr_t>(h);
  return 0;
}

// The SID of the user this process runs as, as text; "" when the system does not tell it.
const std::string& userSid() {
  static const std::string sid = [] {
    std::string out;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buf(size);
    wchar_t* text = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text)) {
      out = Narrow(text);
      LocalFree(text);
    }
    CloseHandle(token);
    return out;
  }();
  return sid;
}

// What a new file or folder is created with where Linux gives it an owner-only mode: an
// explicit access list for this user and SYSTEM. Without it the new entry would take the
// folder's inherited rights, and a folder beside the program (under C:\ say) lets every
// local user read.
struct OwnerOnly {
  PSECURITY_DESCRIPTOR sd = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

  OwnerOnly() = default;
  OwnerOnly(const OwnerOnly&) = delete;
  OwnerOnly& operator=(const OwnerOnly&) = delete;
  ~OwnerOnly() {
    if (sd) LocalFree(sd);
  }
};

// Fills o for a file or a folder. A secret is never written with inherited rights: when the
// descriptor cannot be made, the creation fails.
int ownerOnly(bool folder, OwnerOnly& o) {
  std::string sddl = OwnerOnlySDDL(userSid(), folder);
  if (sddl.empty()) return EACCES;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1, &o.sd, nullptr))
    return lastErrno();
  o.sa.lpSecurityDescriptor = o.sd;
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

int CreateExclusive(const std::string& path, unsigned mode, File& f) {
  // CREATE_NEW fails on anything standing there, a link included. An owner-only file gets its
  // access list at creation; any other takes the folder's inherited permissions.
  OwnerOnly o;
  if (OwnerOnlyMode(mode))
    if (int e = ownerOnly(false, o)) return e;
  return openFile(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, f,
                  OwnerOnlyMode(mode) ? &o.sa : nullptr);
}

int CreateOrTruncate(const std::string& path, unsigned mode, File& f) {
  if (!OwnerOnlyMode(mode)) return openFile(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, f);
  OwnerOnly o;
  if (int e = ownerOnly(false, o)) return e;
  if (int e = openFile(path, GENERIC_WRITE | WRITE_DAC, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, f, &o.sa)) return e;
  // An existing file keeps its rights through the truncation: they are narrowed here, as the
  // Linux form narrows the mode (a file has nothing below it to pass the list on to). On
  // failure f is closed.
  if (SetKernelObjectSecurity(handle(f), DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, o.sd))
    return 0;
  int e = lastErrno();
  f = File();
  return e;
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

int MakeDir(const std::string& path, unsigned mode) {
  OwnerOnly o;
  if (OwnerOnlyMode(mode))
    if (int e = ownerOnly(true, o)) return e;
  return CreateDirectoryW(Wide(path).c_str(), OwnerOnlyMode(mode) ? &o.sa : nullptr) ? 0 : lastErrno();
}

int RemoveFile(const std::string& path) { return DeleteFileW(Wide(path).c_str()) ? 0 : lastErrno(); }

namespace {

// How long a replace waits for another program to let go of the target.
constexpr ULONGLONG kReplaceWaitMs = 2000;

// Whether another program has the file open without letting others delete it.
bool heldOpen(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace

int RenameFile(const std::string& from, const std::string& to) {
  const std::wstring src = Wide(from), dst = Wide(to);
  const ULONGLONG until = GetTickCount64() + kReplaceWaitMs;
  DWORD readOnly = INVALID_FILE_ATTRIBUTES;  // the target's attributes when its read-only mark was taken off
  DWORD pause = 10;
  for (;;) {
    if (MoveFileExW(src.c_str(), dst.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    DWORD e = GetLastError();
    if (e == ERROR_ACCESS_DENIED && readOnly == INVALID_FILE_ATTRIBUTES) {
      DWORD a = GetFileAttributesW(dst.c_str());
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
      // Linux replaces a read-only file in a writable folder; Windows refuses until the mark
      // is off. It goes with the old file (and comes back should the replace fail after all).
      if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_READONLY)) {
        if (!SetFileAttributesW(dst.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY))) return EROFS;
        readOnly = a;
        continue;
      }
    }
    // Scanners, backup and sync tools open files for a moment without letting others delete
    // them: the replace is tried again until they let go.
    bool held = e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION || e == ERROR_ACCESS_DENIED;
    if (!held || GetTickCount64() >= until) {
      if (readOnly != INVALID_FILE_ATTRIBUTES) SetFileAttributesW(dst.c_str(), readOnly);
      if (!held) return ErrnoOf(e);
      // A replace is denied alike when another program holds a file and when the user may not
      // change the folder; only the first passes. Which one it is shows when either file is
      // opened for deletion.
      if (e == ERROR_ACCESS_DENIED && !heldOpen(dst) && !heldOpen(src)) return EACCES;
      return EBUSY;
    }
    Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 100);
  }
}

std::string WriteCause(int e, bool& again) {
  // Only a file that another program holds (EBUSY, ErrnoOf and RenameFile) may pass in a
  // moment; missing rights, a write-protected medium or a full disk stay until the user acts.
  again = e == EBUSY;
  switch (e) {
    case EBUSY: return "von einem anderen Programm geöffnet, etwa einem Virenscanner oder einer Sicherung";
    case EACCES: return "keine Schreibrechte";
    case EROFS: return "Datei oder Datenträger ist schreibgeschützt";
    default: return "";
  }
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

std::string NativePath(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace zarvek::base
#endif
