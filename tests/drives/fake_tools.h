// Fake lsblk and smartctl: a folder of scripts as the only entry of PATH. What each script
// answers is steered by files beside it, so that tests change it between calls.
//   lsblk:    answers lsblk.json (after the seconds in lsblk.sleep); fails with lsblk.fail
//             present, and with lsblk.oldonly present when asked for MOUNTPOINTS. Each
//             call's arguments are appended to lsblk.args.
//   smartctl: answers smartctl.json and ends with the status in smartctl.exit (0 without);
//             sleeps the seconds in smartctl.sleep first. Its arguments, one per line, go to
//             smartctl.args.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace zarvek::drives::testing {

inline std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string fixture(const std::string& name) { return readText(std::string(ZARVEK_TEST_DATA) + "/drives/" + name); }

struct FakeTools {
  std::string dir;
  std::string oldPath;
  bool hadPath = false;

  FakeTools() {
    char tmpl[] = "/tmp/zarvek-drivetools-XXXXXX";
    dir = mkdtemp(tmpl);
    script("lsblk", "printf '%s\\n' \"$*\" >> \"$d/lsblk.args\"\n"
                    "[ -e \"$d/lsblk.sleep\" ] && /bin/sleep \"$(/bin/cat \"$d/lsblk.sleep\")\"\n"
                    "[ -e \"$d/lsblk.fail\" ] && exit 1\n"
                    "case \"$*\" in *MOUNTPOINTS*) [ -e \"$d/lsblk.oldonly\" ] && exit 1;; esac\n"
                    "exec /bin/cat \"$d/lsblk.json\"\n");
    script("smartctl", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/smartctl.args\"\n"
                       "[ -e \"$d/smartctl.sleep\" ] && /bin/sleep \"$(/bin/cat \"$d/smartctl.sleep\")\"\n"
                       "/bin/cat \"$d/smartctl.json\"\n"
                       "[ -e \"$d/smartctl.exit\" ] && exit \"$(/bin/cat \"$d/smartctl.exit\")\"\n"
                       "exit 0\n");
    if (const char* p = std::getenv("PATH")) {
      hadPath = true;
      oldPath = p;
    }
    setenv("PATH", dir.c_str(), 1);
  }
  ~FakeTools() {
    if (hadPath) setenv("PATH", oldPath.c_str(), 1);
    else unsetenv("PATH");
    std::system(("/bin/rm -rf '" + dir + "'").c_str());
  }
  FakeTools(const FakeTools&) = delete;
  FakeTools& operator=(const FakeTools&) = delete;

  void script(const std::string& name, const std::string& body) {
    std::string p = dir + "/" + name;
    writeText(p, "#!/bin/sh\nd='" + dir + "'\n" + body);
    chmod(p.c_str(), 0755);
  }
  void set(const std::string& name, const std::string& text) { writeText(dir + "/" + name, text); }
  void unset(const std::string& name) { ::unlink((dir + "/" + name).c_str()); }
  std::string get(const std::string& name) { return readText(dir + "/" + name); }
  // Takes a tool away (not executable: not found on PATH) or gives it back.
  void disable(const std::string& name) { chmod((dir + "/" + name).c_str(), 0644); }
  void enable(const std::string& name) { chmod((dir + "/" + name).c_str(), 0755); }
};

}  // namespace zarvek::drives::testing
