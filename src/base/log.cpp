/*
 * Builds each log line with its timestamp before taking the mutex, so formatting never holds the
 * lock. Under the mutex the line goes either to the capture function alone or to the log file and
 * then standard error.
 */
#include "base/log.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "base/clock.h"

namespace zarvek::base {
namespace {

std::mutex logMu;
File logFile;
std::function<void(std::string_view)> capture;

// Loops until every byte is out, since a write may take only part of the text. It retries after
// EINTR and silently drops the rest on any other error.
void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(size_t(n));
  }
}

}  // namespace

void Log(std::string_view msg) {
  std::string line = FormatLogTime(Clock());
  line += ' ';
  line += msg;
  line += '\n';
  std::lock_guard lk(logMu);
  if (capture) {
    capture(line);
    return;
  }
  if (logFile.open()) WriteAll(logFile, line);
  writeAll(2, line);
}

void SetLogFile(File f) {
  std::lock_guard lk(logMu);
  logFile = std::move(f);
}

void SetLogCapture(std::function<void(std::string_view)> fn) {
  std::lock_guard lk(logMu);
  capture = std::move(fn);
}

}  // namespace zarvek::base
