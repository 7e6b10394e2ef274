// Replacing a file so that readers and crashes only ever see its old or its new content.
#pragma once
#include <functional>
#include <string>
#include <string_view>

namespace zarvek::base {

struct AtomicWrite {
  // Permissions of the new file, less the process's umask. A mode without group and other bits
  // (0600) is set exactly, whatever stale file stood in the way.
  unsigned mode = 0666;
  // Flush the data to the disk before it replaces the target, and the folder entry after.
  // Without it the routine is the plain ".tmp + rename" form for files that can be rebuilt.
  bool durable = true;
  // Keep the replaced content as path + ".bak". The target stays in place until the rename:
  // it is hard-linked (copied where links fail) to ".bak", never moved away.
  bool keepPrevious = false;
};

// Called, when set, before each step of an atomic write with the target's path and the step:
// "open", "write", "sync", "close", "link", "keep", "rename", "syncdir". A non-zero errno
// makes that step fail with it. Only tests set it, to fail or stop a write at an exact point.
extern int (*atomicStepHook)(const std::string& path, std::string_view step);

// Writes data to path + ".tmp" and renames that over path. Returns "" on success, else the
// failing step as Go's os package words it ("open /d/x.tmp: permission denied"), with the
// step's errno in *errnoOut when asked for (0 on success); on failure the target is untouched
// and the ".tmp" file this write made is removed again (one that stood in the way and could
// not be removed stays).
std::string WriteFileAtomic(const std::string& path, std::string_view data,
                            const AtomicWrite& opt = {}, int* errnoOut = nullptr);

// Takes one piece of a file's content; false once a write has failed (later pieces are then
// dropped).
using PieceWriter = std::function<bool(std::string_view)>;

// WriteFileAtomic with the content made while it is written: fill hands it to the writer in
// pieces and returns "" or its own error text, which is returned with errno 0 (the target
// then stays untouched and the ".tmp" file is removed).
std::string WriteFileAtomicWith(const std::string& path, const AtomicWrite& opt,
                                const std::function<std::string(const PieceWriter&)>& fill,
                                int* errnoOut = nullptr);

// What the user is told when writing path failed with errno e: "Speichern fehlgeschlagen: ",
// the cause in German words ("kein Platz auf dem Datenträger"), the file as the system shows
// paths, and then detail, the system's own text of the failing step; where the same write may
// succeed in a moment (another program holds the file), the advice to try again.
std::string SaveError(std::string_view path, int e, std::string_view detail);

// SaveError with another lead than "Speichern fehlgeschlagen", for writes that are a step of
// something else ("Sicherung konnte nicht zwischengespeichert werden").
std::string WriteError(std::string_view lead, std::string_view path, int e, std::string_view detail);

// Flushes the entries of folder dir to the disk (renames and removals in it). Returns "" or
// the error text.
std::string SyncDir(const std::string& dir);

// The whole content of path, or the error text in err ("open /d/x: no such file or
// directory"); errnoOut receives the errno of a failure (0 on success).
std::string ReadFileAll(const std::string& path, std::string& err, int* errnoOut = nullptr);

// Go's error text of a failed system call on a path: op + " " + path + ": " + strerror(e), the
// path with the system's own separators (NativePath).
std::string PathError(std::string_view op, std::string_view path, int e);

}  // namespace zarvek::base
