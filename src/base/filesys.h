// The file-system steps that differ between Linux and Windows, each one thin call of the
// system. Paths are UTF-8 (the Windows forms turn them into UTF-16 at the call). Every
// function returns 0 or an errno value (Windows errors are mapped to the nearest one), so that
// callers word failures one way: PathError(op, path, e) of atomic_file.h.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::base {

// An open file: a descriptor, or a HANDLE in the Windows build. Move-only; closed when it goes
// (a failure of that close is lost: call CloseFile first where it matters).
struct File {
  intptr_t h = -1;

  File() = default;
  File(File&& o) noexcept : h(o.h) { o.h = -1; }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();
  bool open() const { return h != -1; }
};

// Opens path for reading.
int OpenRead(const std::string& path, File& f);

// Creates path, which must not exist, for writing; a link standing there is not followed. The
// Linux form applies mode less the umask, and a mode without group and other bits exactly;
// the Windows form gives an owner-only mode a protected access list for the user and SYSTEM
// alone (OwnerOnlySDDL, winsecurity.h) and leaves any other to the folder's inherited rights.
int CreateExclusive(const std::string& path, unsigned mode, File& f);

// Opens path for writing from its start, created when missing and emptied when present. The
// Linux form applies mode less the umask to a new file and narrows an existing one to an
// owner-only mode; the Windows form gives an owner-only file, new or existing, the access
// list of CreateExclusive and leaves any other to the inherited rights.
int CreateOrTruncate(const std::string& path, unsigned mode, File& f);

// Opens path for appending, creating it with mode (less the umask) when missing.
int OpenAppend(const std::string& path, unsigned mode, File& f);

// Reads up to size bytes into buf; n = 0 at the end of the file.
int ReadSome(File& f, char* buf, size_t size, size_t& n);

// Moves the read position of f to offset bytes from its start.
int SeekFile(File& f, int64_t offset);

// Writes all of data.
int WriteAll(File& f, std::string_view data);

// Flushes the file's data to the disk. File systems that cannot flush count as flushed.
int SyncFile(File& f);

// The file's size in bytes, -1 when it is not a regular file.
int FileSize(File& f, int64_t& size);

// Closes f (it is closed afterwards whatever the result).
int CloseFile(File& f);

// What stands at a path; a symbolic link is described, not followed.
struct PathInfo {
  bool isDir = false;  // a folder (on Windows also a link to one: it carries the folder mark itself)
  bool isRegular = false;
  bool isLink = false;
};

// Describes path; ENOENT when nothing stands there.
int StatPath(const std::string& path, PathInfo& info);

// Creates the folder path with mode (less the umask; the Windows form gives an owner-only
// mode the access list of CreateExclusive, handed down to what is made in the folder, and
// lets any other inherit the parent's rights). EEXIST when something stands there.
int MakeDir(const std::string& path, unsigned mode);

// Removes the file path; ENOENT when missing.
int RemoveFile(const std::string& path);

// Moves from to to, replacing a file at to in one step. The Windows form writes the change
// through to the disk before it returns; a target that another program holds open (a virus
// scanner, a backup or sync tool) is tried again for up to 2 s, then EBUSY (EACCES when the
// system kept denying access and no other program holds either file); a read-only target is
// replaced as on Linux (EROFS where its mark cannot be taken off).
int RenameFile(const std::string& from, const std::string& to);

// The cause of a failed file write with error e in German words for the user, where this
// system's form of e says more than the system's own text ("keine Schreibrechte"; the Windows
// form: a file another program holds open, EBUSY); "" otherwise. again tells whether the same
// write may succeed in a moment (only a held file).
std::string WriteCause(int e, bool& again);

// Makes to a second name of the file from (a hard link).
int HardLink(const std::string& from, const std::string& to);

// Flushes the entries of the folder dir (renames and removals in it) to the disk. Windows has
// no such step (its renames are written through): the Windows form does nothing.
int SyncFolder(const std::string& dir);

struct DirEntry {
  std::string name;
  bool isDir = false;  // a folder itself, not a link to one
};

// The entries of the folder dir without "." and "..", in the system's order.
int ReadDir(const std::string& dir, std::vector<DirEntry>& out);

#ifdef _WIN32
// The errno value nearest to a Windows error code (GetLastError), as the functions above give.
int ErrnoOf(unsigned long winError);
#endif

// Whether c separates the elements of a path: '/' everywhere, also '\' in the Windows build.
bool IsPathSeparator(char c);

// path as the user sees paths of the system: with every '/' turned into '\' in the Windows
// build (the program joins its paths with '/', which Windows takes too); unchanged on Linux.
std::string NativePath(std::string_view path);

}  // namespace zarvek::base
