// The process log: one line per message, "YYYY/MM/DD HH:MM:SS message" in local time, written
// whole under a mutex, first to the log file (when one is set) and then to standard error.
// Never pass a token, a password, a query string or a URL with credentials.
#pragma once
#include <functional>
#include <string_view>

namespace zarvek::base {

// Writes one log line; a line feed inside msg is kept, one is appended at the end.
void Log(std::string_view msg);

// Makes every later line go to fd as well (before standard error); -1 stops that. The caller
// keeps fd open for as long as it is set.
void SetLogFile(int fd);

// Makes every later line go to fn instead of the file and standard error (for tests); an
// empty fn restores the normal targets. fn receives the whole line with its line feed.
void SetLogCapture(std::function<void(std::string_view line)> fn);

}  // namespace zarvek::base
