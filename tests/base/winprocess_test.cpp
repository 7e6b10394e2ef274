// Starting programs on Windows, as far as it is text work: the command line and where a
// program is found. Tested here on every platform.
#include "base/winprocess.h"

#include <gtest/gtest.h>

#include <set>

namespace zarvek::base {
namespace {

// The arguments after the first as the program's startup code reads them back from its
// command line (the rules of CommandLineToArgvW and the C runtime).
std::vector<std::string> parseArgs(std::string_view line) {
  std::vector<std::string> out;
  size_t i = 0;
  auto blank = [&](size_t k) { return k < line.size() && (line[k] == ' ' || line[k] == '\t'); };
  // Skip the program name (it has no escapes).
  bool q = false;
  while (i < line.size() && (q || !blank(i))) {
    if (line[i] == '"') q = !q;
    i++;
  }
  for (;;) {
    while (blank(i)) i++;
    if (i >= line.size()) return out;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !blank(i))) {
      size_t bs = 0;
      while (i < line.size() && line[i] == '\\') bs++, i++;
      if (i < line.size() && line[i] == '"') {
        arg.append(bs / 2, '\\');
        if (bs % 2) {
          arg += '"';
        } else {
          quoted = !quoted;
        }
        i++;
      } else {
        arg.append(bs, '\\');
        if (i < line.size() && (quoted || !blank(i))) arg += line[i++];
      }
    }
    out.push_back(std::move(arg));
  }
}

TEST(WinProcess, CommandLine) {
  struct Case {
    std::vector<std::string> argv;
    std::string want;
  } cases[] = {
      {{"powershell.exe", "-NoProfile"}, "powershell.exe -NoProfile"},
      {{"a b", ""}, "\"a b\" \"\""},
      {{"say \"hi\""}, "\"say \\\"hi\\\"\""},
      {{"C:\\dir\\"}, "C:\\dir\\"},
      {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
      {{"a\\\\\"b c"}, "\"a\\\\\\\\\\\"b c\""},
      {{"'\\'"}, "'\\'"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsCommandLine(c.argv), c.want) << c.want;

  // Whatever the arguments hold, the program gets exactly them back.
  std::vector<std::string> argv = {"C:\\Program Files\\x.exe", "", " ", "a\tb", "\\", "\\\\", "\"", "\\\"",
                                   "a\\\\\"\\", "C:\\my dir\\", "x\"\" y", "--app=http://127.0.0.1:1/start?t=ab",
                                   "--user-data-dir=C:\\Users\\J\xC3\xBCrgen M\\Temp\\Zarvek-Fenster-0a",
                                   "& calc.exe", "\" & calc.exe & \"", "line\nbreak"};
  std::vector<std::string> back = parseArgs(WindowsCommandLine(argv));
  EXPECT_EQ(back, std::vector<std::string>(argv.begin() + 1, argv.end()));
}

TEST(WinProcess, LookPathSearchesOnlyAbsoluteFoldersOfPath) {
  std::set<std::string> files = {
      "C:\\Windows\\system32\\rundll32.exe",
      ".\\rundll32.exe",       // in the working folder
      "bin\\tool.exe",         // under a relative PATH entry
      "C:\\tools\\tool.exe",
      "C:\\tools\\both.com",
      "C:\\tools\\both.exe",
      "C:\\a;b\\semi.exe",
      "C:\\tools\\x.v2.exe",
      "C:\\tools\\run.bat",
      "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
      "\\\\server\\share\\net.exe",
  };
  IsFileFunc isFile = [&](const std::string& p) { return files.count(p) > 0; };
  const std::string path = "C:\\Windows\\system32;.;bin;;C:\\tools\\;\"C:\\a;b\";\\\\server\\share";
  struct Case {
    std::string name, pathext;
    std::optional<std::string> want;
  } cases[] = {
      {"rundll32", ".COM;.EXE;.BAT;.CMD", "C:\\Windows\\system32\\rundll32.exe"},
      {"rundll32.exe", "", "C:\\Windows\\system32\\rundll32.exe"},
      {"tool", "", "C:\\tools\\tool.exe"},      // not the one under "bin"
      {"both", "", "C:\\tools\\both.com"},      // PATHEXT order, the default when unset
      {"both", ".exe;com", "C:\\tools\\both.exe"},
      {"semi", "", "C:\\a;b\\semi.exe"},        // a quoted entry keeps its ';'
      {"x.v2", "", "C:\\tools\\x.v2.exe"},
      {"run", ".exe", std::nullopt},           // .bat is not in PATHEXT
      {"net", "", "\\\\server\\share\\net.exe"},
      {"missing", "", std::nullopt},
      {"", "", std::nullopt},
      // A path is checked as it stands and never searched for.
      {"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe", "",
       "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"},
      {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", "", std::nullopt},
      {"C:\\tools\\tool", "", "C:\\tools\\tool.exe"},
      {".\\rundll32.exe", "", ".\\rundll32.exe"},
  };
  for (const Case& c : cases) EXPECT_EQ(WindowsLookPath(c.name, path, c.pathext, isFile), c.want) << c.name;
  // With nothing but the working folder on PATH nothing is found there.
  EXPECT_EQ(WindowsLookPath("rundll32", ".;;", "", isFile), std::nullopt);
  EXPECT_EQ(WindowsLookPath("rundll32", "", "", isFile), std::nullopt);
}

TEST(WinProcess, PrepareStart) {
  IsFileFunc isFile = [](const std::string& p) { return p == "C:\\Windows\\system32\\rundll32.exe"; };
  Command cmd;
  cmd.argv = {"rundll32", "url.dll,FileProtocolHandler", "http://127.0.0.1:4711/start?t=ab"};
  cmd.hideWindow = true;
  WindowsLaunch l;
  ASSERT_EQ(PrepareWindowsStart(cmd, "C:\\Windows\\system32", "", isFile, l), "");
  EXPECT_EQ(l.program, "C:\\Windows\\system32\\rundll32.exe");
  EXPECT_EQ(l.commandLine, "rundll32 url.dll,FileProtocolHandler http://127.0.0.1:4711/start?t=ab");
  EXPECT_TRUE(l.hidden);

  cmd.hideWindow = false;
  ASSERT_EQ(PrepareWindowsStart(cmd, "C:\\Windows\\system32", "", isFile, l), "");
  EXPECT_FALSE(l.hidden);

  EXPECT_EQ(PrepareWindowsStart(cmd, "C:\\elsewhere", "", isFile, l),
            "exec: \"rundll32\": executable file not found in %PATH%");
  cmd.argv.back() = std::string("http://x/\0 & calc", 17);
  EXPECT_EQ(PrepareWindowsStart(cmd, "C:\\Windows\\system32", "", isFile, l), "exec: argument holds a NUL byte");
  cmd.argv.clear();
  EXPECT_EQ(PrepareWindowsStart(cmd, "C:\\Windows\\system32", "", isFile, l), "exec: no command");
}

TEST(WinProcess, InheritListNamesEachHandleOnce) {
  auto h = [](intptr_t v) { return reinterpret_cast<void*>(v); };
  // PowerShell's standard input and error are the same NUL handle: named once, in order.
  EXPECT_EQ(InheritList({h(0x10), h(0x20), h(0x10)}), (std::vector<void*>{h(0x10), h(0x20)}));
  // No null and no invalid handle is passed on.
  EXPECT_EQ(InheritList({nullptr, h(-1), h(0x30)}), (std::vector<void*>{h(0x30)}));
  EXPECT_TRUE(InheritList({}).empty());
}

}  // namespace
}  // namespace zarvek::base
