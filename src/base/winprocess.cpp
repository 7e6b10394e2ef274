/*
 * Resolves a command name to a program path by the rules of PATH and PATHEXT, and joins argv into
 * one quoted command line. The file system is reached only through the isFile callback.
 * PrepareWindowsStart checks the arguments, then calls WindowsLookPath, which splits both
 * variables with splitList and tries candidates through findExecutable, and then
 * WindowsCommandLine.
 */
#include "base/winprocess.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"

namespace zarvek::base {
namespace {

bool isSep(char c) { return c == '\\' || c == '/'; }

// Absolute in the Windows sense: "C:\..." or a network path "\\server\...". A path that is
// only rooted ("\x") or only has a drive ("C:x") depends on the working folder.
bool isAbs(std::string_view p) {
  if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) return true;
  return p.size() >= 3 && p[1] == ':' && isSep(p[2]);
}

// filepath.SplitList on Windows: ';' separates, double quotes protect a ';' and are dropped.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  // An empty list gives no entries. Otherwise "a;\"b;c\"" gives "a" and "b;c", and a trailing ';'
  // gives a final empty entry.
  if (list.empty()) return out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(std::move(cur));
  return out;
}

std::vector<std::string> extensions(std::string_view pathext) {
  std::vector<std::string> exts;
  for (std::string& e : splitList(ToLower(pathext))) {
    if (e.empty()) continue;
    // Entries are lowercased and given a leading dot, so "EXE" becomes ".exe".
    if (e[0] != '.') e.insert(e.begin(), '.');
    exts.push_back(std::move(e));
  }
  // The default applies only to an empty value; a value of bare separators leaves no extensions,
  // so the name is tried only as it stands.
  if (pathext.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

// A dot after the last separator.
bool hasExt(std::string_view file) {
  size_t dot = file.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A dot before the last separator belongs to a folder, so "dir.x\prog" has no extension.
  size_t sep = file.find_last_of(":\\/");
  return sep == std::string_view::npos || sep < dot;
}

std::optional<std::string> findExecutable(const std::string& file, const std::vector<std::string>& exts,
                                          const IsFileFunc& isFile) {
  if (exts.empty()) return isFile(file) ? std::optional(file) : std::nullopt;
  if (hasExt(file) && isFile(file)) return file;
  for (const std::string& e : exts)
    if (isFile(file + e)) return file + e;
  return std::nullopt;
}

}  // namespace

std::vector<void*> InheritList(const std::vector<void*>& handles) {
  std::vector<void*> out;
  for (void* h : handles) {
    if (h == nullptr || h == reinterpret_cast<void*>(intptr_t(-1))) continue;
    if (std::find(out.begin(), out.end(), h) == out.end()) out.push_back(h);
  }
  return out;
}

std::string WindowsCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); i++) {
    const std::string& a = argv[i];
    if (i) line += ' ';
    // An empty argument is quoted too, so it still takes a place in the line.
    if (!a.empty() && a.find_first_of(" \t\n\v\"") == std::string::npos) {
      line += a;
      continue;
    }
    line += '"';
    size_t backslashes = 0;
    for (char c : a) {
      if (c == '\\') {
        backslashes++;
        continue;
      }
      // Backslashes count literally unless a quote follows. Before a quote they are doubled plus
      // one, so the argument a\"b is written as "a\\\"b".
      if (c == '"') {
        line.append(2 * backslashes + 1, '\\');
      } else {
        line.append(backslashes, '\\');
      }
      backslashes = 0;
      line += c;
    }
    line.append(2 * backslashes, '\\');
    line += '"';
  }
  return line;
}

std::optional<std::string> WindowsLookPath(std::string_view name, std::string_view pathVar,
                                           std::string_view pathextVar, const IsFileFunc& isFile) {
  if (name.empty()) return std::nullopt;
  std::vector<std::string> exts = extensions(pathextVar);
  if (name.find_first_of(":\\/") != std::string_view::npos) return findExecutable(std::string(name), exts, isFile);
  for (std::string dir : splitList(pathVar)) {
    if (!isAbs(dir)) continue;
    while (dir.size() > 3 && isSep(dir.back())) dir.pop_back();
    if (!isSep(dir.back())) dir += '\\';
    if (auto f = findExecutable(dir + std::string(name), exts, isFile)) return f;
  }
  return std::nullopt;
}

std::string PrepareWindowsStart(const Command& cmd, std::string_view pathVar, std::string_view pathextVar,
                                const IsFileFunc& isFile, WindowsLaunch& out) {
  if (cmd.argv.empty() || cmd.argv[0].empty()) return "exec: no command";
  for (const std::string& a : cmd.argv)
    if (a.find('\0') != std::string::npos) return "exec: argument holds a NUL byte";
  auto program = WindowsLookPath(cmd.argv[0], pathVar, pathextVar, isFile);
  if (!program) return "exec: " + Quote(cmd.argv[0]) + ": executable file not found in %PATH%";
  out.program = *program;
  out.commandLine = WindowsCommandLine(cmd.argv);
  out.hidden = cmd.hideWindow;
  return "";
}

}  // namespace zarvek::base
