// Small file-system helpers of the store.
#pragma once
#include <string>
#include <string_view>

#include "base/digest.h"
#include "store/error.h"

namespace zarvek::store {

// Whether something stands at path (a failure other than "not found" counts as present, so
// that the later read reports it).
bool pathExists(const std::string& path);

// Creates dir and its missing parents with mode (less the umask).
Error mkdirAll(const std::string& dir, unsigned mode);

// Creates dir with mode and its missing parents with parentMode (each less the umask; see
// base::MakeDir for what an owner-only mode means on Windows). An existing dir is left as it is.
Error mkdirAll(const std::string& dir, unsigned mode, unsigned parentMode);

// Removes path; a missing path is no failure, other failures are ignored.
void removeQuiet(const std::string& path);

// The folder part of path (up to its last '/'), "." when there is none.
std::string dirOf(const std::string& path);

// Whether id is 64 lower-case hexadecimal digits, the only form of an attached file's ID.
bool validFileID(std::string_view id);

// Lower-case hexadecimal SHA-256 of data: the ID of an attached file.
using base::sha256Hex;

// The atomic write of the store (flushed, previous generation kept when keepPrevious) as an
// Error (see writeError).
Error writeAtomic(const std::string& path, std::string_view data, unsigned mode, bool keepPrevious = false);

// The error of a failed atomic write of path whose failing step gave errno e and text: the
// user's German text of base::SaveError, or text as it is when no system call failed (e 0).
Error writeError(const std::string& path, int e, std::string text);

// The whole file as an Error-reporting read (code NotFound for a missing file).
Error readAll(const std::string& path, std::string& out);

}  // namespace zarvek::store
