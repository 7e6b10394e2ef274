// Starting programs on Windows, as plain text work: where a program is found and the command
// line it receives. Built and tested on every platform; process_windows.cpp hands the result
// to CreateProcess.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace zarvek::base {

// Whether a path names an existing file (not a folder).
using IsFileFunc = std::function<bool(const std::string& path)>;

// argv as one Windows command line, each argument quoted so that the program's argument
// parser (CommandLineToArgvW rules) gives it back unchanged.
std::string WindowsCommandLine(const std::vector<std::string>& argv);

// Go's exec.LookPath on Windows, given the values of PATH and PATHEXT: a name holding ':', '\'
// or '/' is checked as it stands; any other is searched in the absolute folders of PATH, in
// order (the working folder and relative entries are never searched). The name itself is
// tried when it has an extension, then the name with each extension of PATHEXT
// (".com;.exe;.bat;.cmd" when it is empty). Returns the first existing file, or nullopt.
std::optional<std::string> WindowsLookPath(std::string_view name, std::string_view pathVar,
                                           std::string_view pathextVar, const IsFileFunc& isFile);

// The handles a started program may inherit, for CreateProcess's explicit handle list: the
// given ones in order, without null or invalid (-1) handles and without repetitions (the
// system refuses a list that names a handle twice). Only these are passed on, not every
// inheritable handle that another thread has open at that moment.
std::vector<void*> InheritList(const std::vector<void*>& handles);

// What CreateProcess receives for a command.
struct WindowsLaunch {
  std::string program;      // full path of the program, so that the system searches nothing
  std::string commandLine;  // the arguments as one line, argv[0] as given
  bool hidden = false;      // start the program's window hidden
};

// Prepares cmd for CreateProcess with the values of PATH and PATHEXT. Returns "" and fills out,
// or the error Start reports: no program named, the program not found, or an argument holding
// a NUL byte (which would cut the command line short).
std::string PrepareWindowsStart(const Command& cmd, std::string_view pathVar, std::string_view pathextVar,
                                const IsFileFunc& isFile, WindowsLaunch& out);

}  // namespace zarvek::base
