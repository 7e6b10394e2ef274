// File systems of a test's own: a full disk or a read-only folder made for one test, seen by
// it alone. Mounting needs root (or a user namespace); tests skip with a message without it.
#pragma once
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "base/filesys.h"

namespace zarvek::testing {

// Runs fn on a thread of its own whose mounts are its own: a private copy of the process's
// mounts, so that what it mounts is seen by it (and the threads it starts) alone and goes away
// with it. False, and fn not run, where this process may not have mounts of its own.
inline bool WithOwnMounts(const std::function<void()>& fn) {
  bool ok = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ok = true;
    fn();
  });
  t.join();
  return ok;
}

// "" when a system call returned 0, else what failed.
inline std::string SysResult(int rc, std::string_view what) {
  return rc == 0 ? "" : std::string(what) + ": " + std::strerror(errno);
}

// Mounts an empty file system of 1 MiB over dir (inside WithOwnMounts); "" or what failed.
inline std::string MountSmallDisk(const std::string& dir) {
  return SysResult(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), "mount tmpfs");
}

// Fills the file system of dir to the last byte with the file "füller"; "" or what failed.
inline std::string FillDisk(const std::string& dir) {
  base::File f;
  if (int e = base::CreateExclusive(dir + "/füller", 0644, f)) return "filler: " + std::string(std::strerror(e));
  const std::string block(1 << 16, 'x');
  int e = 0;
  while ((e = base::WriteAll(f, block)) == 0) {
  }
  return e == ENOSPC ? "" : "filler: " + std::string(std::strerror(e));
}

// Frees what FillDisk took; "" or what failed.
inline std::string EmptyDisk(const std::string& dir) {
  int e = base::RemoveFile(dir + "/füller");
  return e == 0 ? "" : "filler: " + std::string(std::strerror(e));
}

// One way a save can fail for the data folder dir: prepare runs before the store opens, set
// makes the save fail, lift ends that (each gives "" or what went wrong). The message names
// cause and ends with detail. With upload, the write that fails is the upload of a file that
// the change then saves, and the message names the uploaded file as the user named it.
struct SaveFailure {
  using Step = std::function<std::string(const std::string& dir)>;
  const char* name;
  bool mounts;  // needs mounts of its own
  Step prepare, set, lift;
  std::string cause, detail;
  bool upload = false;
};

}  // namespace zarvek::testing
