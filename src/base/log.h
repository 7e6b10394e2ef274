// The process log: one line per message, "YYYY/MM/DD HH:MM:SS message" in local time, written
// whole under a mutex, first to the log file (when one is set) and then to standard error.
// Never pass a token, a password, a query string or a URL with credentials.
#pragma once
#include <functional>
#include <string_view>

#include "base/filesys.h"

namespace zarvek::base {

// Writes one log line; a line feed inside msg is kept, one is appended at the end.
void Log(std::string_view msg);

// Makes every later line go to f as well (before standard error); the log keeps f open and
// closes the file set before. An unopened File stops writing to a file.
void SetLogFile(File f);

// Makes every later line go to fn instead of the file and standard error (for tests); an
// empty fn restores the normal targets. fn receives the whole line with its line feed.
void SetLogCapture(std::function<void(std::string_view line)> fn);

}  // namespace zarvek::base
