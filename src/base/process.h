// Starting other programs: argument arrays (never a shell), standard streams on /dev/null unless
// the caller reads them, no inherited descriptors beyond the three standard ones, default
// signal handling in the child, the limit on open files this process started with, and every
// child reaped. One Linux file and one Windows file
// implement it; the Windows form starts, waits and looks up programs but collects no output.
#pragma once
#if !defined(_WIN32)
#include <sys/types.h>
#endif

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zarvek::base {

struct Command {
  std::vector<std::string> argv;  // argv[0] names the program; without a '/' it is searched on PATH
  bool readStdout = false;        // collect standard output (else /dev/null)
  bool readStderr = false;        // collect standard error (else /dev/null)
  bool ownGroup = false;          // start the child in a process group of its own
  bool hideWindow = false;        // Windows: start the program with its window hidden
  std::chrono::milliseconds timeout{0};  // Run only: kill the child after this long; 0 = none
  size_t maxOutput = 64u << 20;   // Run only: bytes kept per stream; the rest is read and dropped
};

// A started child process. It must be waited for (Wait) or handed to ReapLater, exactly once.
struct Child {
#if defined(_WIN32)
  void* handle = nullptr;  // the process handle
#else
  pid_t pid = -1;
#endif
};

// How a child ended.
struct Exit {
  int code = -1;      // exit code, -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, 0 when none
  bool timedOut = false;  // Run killed it after its time-out
  bool ok() const { return code == 0 && signal == 0 && !timedOut; }
};

// Go's exec.LookPath: a name with a '/' is checked as it stands, any other is searched in the
// folders of PATH (an empty entry meaning the working folder is skipped). Returns the path of
// an executable regular file, or nullopt. On Windows: WindowsLookPath (winprocess.h).
std::optional<std::string> LookPath(const std::string& name);

// Starts cmd without waiting (readStdout/readStderr and timeout are ignored: the streams go to
// /dev/null). Returns "" and fills child, or the error text ("exec: \"x\": executable file not
// found in $PATH", "fork/exec /usr/bin/x: permission denied").
std::string Start(const Command& cmd, Child& child);

// Waits for child to end and reaps it.
Exit Wait(Child& child);

// Reaps child on a detached thread once it ends (for programs whose end nobody waits for).
void ReapLater(Child child);

// The path of the running program with links resolved. "" with err set when the program
// cannot be found; "" with err empty when only the resolution of links failed (Linux).
std::string ExecutablePath(std::string& err);

// The program's command line as UTF-8, its name first (the Windows form reads the UTF-16
// command line: the narrow argv there is in the ANSI code page).
std::vector<std::string> CommandLine(int argc, char** argv);

// Makes standard output and error pass bytes as they are written: the Windows C library
// would turn every line feed into a carriage return and a line feed, which other programs
// reading the start address or the version then get too. Nothing to do on Linux.
void RawStdio();

// Raises this process's soft limit on open files to its hard limit, and keeps the soft limit it
// had: the programs it starts from then on get that one back (they were not made for more; a
// program using select() fails on descriptors past 1024). Nothing to do on Windows, which has
// no such limit.
void RaiseFileLimit();

// The ID of this process.
int64_t ProcessID();

// This computer's host name, "" when it cannot be read.
std::string HostName();

// Not in the Windows build: its callers run on Linux only (PowerShell has a runner of its own).
#if !defined(_WIN32)
// Starts cmd, collects the streams asked for, and waits. With a time-out the child (its whole
// group when ownGroup is set) is killed once the time is up; what it wrote until then is kept.
// Returns "" when the program started (whatever its exit), else the start error.
std::string Run(const Command& cmd, Exit& exit, std::string* out = nullptr, std::string* err = nullptr);
#endif

}  // namespace zarvek::base
