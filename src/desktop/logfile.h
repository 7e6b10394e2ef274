// The log file of a data folder, rotated at start.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::desktop {

inline constexpr std::string_view kLogFile = "zarvek.log";
// A log larger than this is moved aside (to its name with ".1" appended) at start.
inline constexpr int64_t kLogRotateSize = 2097152;

// Points the process log at dataDir's log file (appended, created with mode 0644) and standard
// error, after moving a too large log aside. When the file cannot be opened the log stays on
// standard error alone. The file stays open until the process ends.
void SetupLog(const std::string& dataDir);

}  // namespace zarvek::desktop
