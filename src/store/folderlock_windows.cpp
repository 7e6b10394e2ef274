// The folder lock through LockFileEx.
#ifdef _WIN32
#include "store/folderlock.h"

#include <windows.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <tuple>

#include "base/atomic_file.h"
#include "base/filesys.h"
#include "base/wintext.h"
#include "store/store.h"

namespace zarvek::store {

// A byte-range lock belongs to its handle, so a second handle of the lock file would refuse
// this very process: the lock files held are remembered, by the identity of the file (volume
// and file index), which cannot pass to another file while the handle stays open.
Error lockFolder(const std::string& dir) {
  static std::mutex mu;
  static std::set<std::tuple<DWORD, DWORD, DWORD>> held;
  std::string file = dir + "/" + std::string(kLockName);
  std::lock_guard<std::mutex> lock(mu);
  // A link in the lock file's place is opened itself, not followed, as O_NOFOLLOW does.
  HANDLE h = CreateFileW(base::Wide(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    int e = base::ErrnoOf(GetLastError());
    return SysError(base::PathError("open", file, e), e);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) {
    int e = base::ErrnoOf(GetLastError());
    CloseHandle(h);
    return SysError(base::PathError("stat", file, e), e);
  }
  auto id = std::make_tuple(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
  if (held.count(id)) {
    CloseHandle(h);  // another handle of the file: closing it leaves the held lock in place
    return {};
  }
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    DWORD e = GetLastError();
    CloseHandle(h);
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_IO_PENDING) return folderBusy(dir);
    return Error(base::PathError("lock", file, base::ErrnoOf(e)));
  }
  held.insert(id);  // the handle stays open for the life of the process
  return {};
}

}  // namespace zarvek::store
#endif
