// Fake desktop programs for the window tests: a folder of recording scripts as the only PATH
// entry, and a private temporary folder.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "base/log.h"

namespace zarvek::desktop {

struct EnvGuard {
  std::string name, old;
  bool had;
  EnvGuard(const char* n, const char* value) : name(n) {
    const char* o = std::getenv(n);
    had = o != nullptr;
    if (had) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// A folder of fake desktop programs as the only entry of PATH, and a private TMPDIR. Each fake
// program writes its name and arguments, one per line, to <dir>/calls/<name>.
struct FakeDesktop {
  std::string dir, bin, tmp;
  std::optional<EnvGuard> path, tmpdir;
  FakeDesktop() {
    char tmpl[] = "/tmp/zarvek-window-XXXXXX";
    dir = mkdtemp(tmpl);
    bin = dir + "/bin";
    tmp = dir + "/tmp";
    mkdir(bin.c_str(), 0755);
    mkdir(tmp.c_str(), 0755);
    mkdir((dir + "/calls").c_str(), 0755);
    path.emplace("PATH", bin.c_str());
    tmpdir.emplace("TMPDIR", tmp.c_str());
    base::SetLogCapture([](std::string_view) {});
  }
  ~FakeDesktop() {
    base::SetLogCapture(nullptr);
    std::system(("/bin/rm -rf " + dir).c_str());
  }
  // A program that records its call, then runs then (shell text).
  void program(const std::string& name, const std::string& interp = "/bin/sh", const std::string& then = "") {
    std::string p = bin + "/" + name;
    std::ofstream(p) << "#!" << interp << "\n"
                     << "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                     << dir << "/calls/" << name << ".tmp && /bin/mv " << dir << "/calls/" << name << ".tmp "
                     << dir << "/calls/" << name << "\n" << then << "\n";
    chmod(p.c_str(), 0755);
  }
  // The recorded call of name, waiting up to 30 s for it (an opener is not waited for).
  std::string call(const std::string& name) {
    std::string p = dir + "/calls/" + name;
    for (int i = 0; i < 3000 && access(p.c_str(), F_OK) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

}  // namespace zarvek::desktop
