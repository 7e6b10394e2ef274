#include "base/atomic_file.h"

#include <cerrno>
#include <cstring>

#include "base/filesys.h"

namespace zarvek::base {

int (*atomicStepHook)(const std::string& path, std::string_view step) = nullptr;

namespace {

// The system's message for e, in lower case as Go spells it.
std::string sysMessage(int e) {
  std::string msg = std::strerror(e);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = char(msg[0] - 'A' + 'a');
  return msg;
}

std::string folderOf(const std::string& path) {
  size_t sep = path.size();
  while (sep > 0 && !IsPathSeparator(path[sep - 1])) sep--;
  if (sep == 0) return ".";
  if (sep == 1) return path.substr(0, 1);
  return path.substr(0, sep - 1);
}

int step(const std::string& path, std::string_view name) {
  return atomicStepHook ? atomicStepHook(path, name) : 0;
}

// Makes path + ".bak" hold the content of path without moving path away: a second name of the
// file is made beside it and then renamed over the older ".bak", so that a ".bak" stands at
// every moment. Failures are ignored: the previous generation is a courtesy, the target
// itself is what must survive.
void keepPrevious(const std::string& path, const AtomicWrite& opt) {
  const std::string bak = path + ".bak", link = bak + ".tmp";
  RemoveFile(link);  // left by an interrupted write
  int e = step(path, "link");
  if (e == 0) e = HardLink(path, link);
  if (e == ENOENT) return;  // no target: nothing to keep
  if (e == 0) {
    e = step(path, "keep");
    if (e == 0) e = RenameFile(link, bak);
    if (e != 0) RemoveFile(link);
    return;
  }
  // A file system without links: a copy, itself written atomically (through the same ".tmp").
  std::string err;
  std::string old = ReadFileAll(path, err);
  if (!err.empty()) return;
  AtomicWrite copy;
  copy.mode = opt.mode;
  copy.durable = opt.durable;
  WriteFileAtomic(bak, old, copy);
}

}  // namespace

std::string PathError(std::string_view op, std::string_view path, int e) {
  std::string out(op);
  out += ' ';
  out += NativePath(path);
  out += ": ";
  out += sysMessage(e);
  return out;
}

std::string SaveError(std::string_view path, int e, std::string_view detail) {
  return WriteError("Speichern fehlgeschlagen", path, e, detail);
}

std::string WriteError(std::string_view lead, std::string_view path, int e, std::string_view detail) {
  bool again = false;
  std::string cause = WriteCause(e, again);
  if (cause.empty()) {
    bool full = e == ENOSPC;
#ifdef EDQUOT
    full = full || e == EDQUOT;
#endif
    // A limit on the size of the files this process may write (a ulimit), not on the disk.
    cause = full ? "kein Platz auf dem Datenträger"
            : e == EFBIG ? "die Datei würde die erlaubte Größe überschreiten"
                         : "die Datei lässt sich nicht schreiben";
  }
  std::string out = std::string(lead) + ": " + cause + " (" + NativePath(path) + ") – ";
  out += detail;
  if (again) out += ". Bitte gleich noch einmal versuchen.";
  return out;
}

std::string WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWrite& opt, int* errnoOut) {
  return WriteFileAtomicWith(
      path, opt,
      [data](const PieceWriter& put) {
        put(data);
        return std::string();
      },
      errnoOut);
}

std::string WriteFileAtomicWith(const std::string& path, const AtomicWrite& opt,
                                const std::function<std::string(const PieceWriter&)>& fill, int* errnoOut) {
  if (errnoOut) *errnoOut = 0;
  // The text of a failed step, its errno kept for the caller.
  auto failed = [errnoOut](int e, std::string text) {
    if (errnoOut) *errnoOut = e;
    return text;
  };
  const std::string tmp = path + ".tmp";
  // The previous generation (".bak") stays until the new content is written and flushed: a
  // write that fails or is cut short leaves both generations as they were.
  // A stale ".tmp" (left by a crash, perhaps with other permissions) is replaced by a fresh
  // file, so that the mode asked for is the mode the target gets.
  if (int e = RemoveFile(tmp); e != 0 && e != ENOENT) return failed(e, PathError("remove", tmp, e));
  File f;
  if (int e = step(path, "open"); e != 0 || (e = CreateExclusive(tmp, opt.mode, f)) != 0)
    return failed(e, PathError("open", tmp, e));
  // From here on a failure takes the ".tmp" away: written whole, it holds a state the caller
  // is told was not stored, and a start that misses the target would take it up; cut short,
  // it holds space a full disk needs.
  auto abandon = [&](int e, std::string text) {
    if (f.open()) CloseFile(f);
    RemoveFile(tmp);
    return failed(e, std::move(text));
  };
  int e = step(path, "write");
  PieceWriter put = [&](std::string_view piece) {
    if (e == 0) e = WriteAll(f, piece);
    return e == 0;
  };
  std::string fillErr;
  try {
    fillErr = fill(put);
  } catch (...) {
    CloseFile(f);
    RemoveFile(tmp);
    throw;
  }
  if (!fillErr.empty()) {
    CloseFile(f);
    RemoveFile(tmp);
    return fillErr;
  }
  if (e) return abandon(e, PathError("write", tmp, e));
  if (opt.durable && ((e = step(path, "sync")) != 0 || (e = SyncFile(f)) != 0))
    return abandon(e, PathError("sync", tmp, e));
  if ((e = step(path, "close")) != 0 || (e = CloseFile(f)) != 0) return abandon(e, PathError("close", tmp, e));
  if (opt.keepPrevious) keepPrevious(path, opt);
  if ((e = step(path, "rename")) != 0 || (e = RenameFile(tmp, path)) != 0)
    return abandon(e, PathError("rename", tmp + " " + path, e));
  if (opt.durable && step(path, "syncdir") == 0) SyncDir(folderOf(path));
  return "";
}

std::string SyncDir(const std::string& dir) {
  if (int e = SyncFolder(dir)) return PathError("sync", dir, e);
  return "";
}

std::string ReadFileAll(const std::string& path, std::string& err, int* errnoOut) {
  err.clear();
  if (errnoOut) *errnoOut = 0;
  auto fail = [&](std::string_view op, int e) {
    if (errnoOut) *errnoOut = e;
    err = PathError(op, path, e);
    return std::string();
  };
  File f;
  if (int e = OpenRead(path, f)) return fail("open", e);
  std::string out;
  int64_t size = -1;
  if (FileSize(f, size) == 0 && size > 0) out.reserve(size_t(size));
  char buf[65536];
  for (;;) {
    size_t n = 0;
    if (int e = ReadSome(f, buf, sizeof buf, n)) return fail("read", e);
    if (n == 0) break;
    out.append(buf, n);
  }
  return out;
}

}  // namespace zarvek::base
