// Shared pieces of the store tests: scratch folders, files, and running other programs.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "store/store.h"

extern char** environ;

namespace zarvek::store::testing {

// A fresh folder, removed again at the end of the test.
struct TempDir {
  std::string path;
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "zarvek-store-XXXXXX";
    char* p = ::mkdtemp(tmpl.data());
    if (!p) throw std::runtime_error("mkdtemp");
    path = p;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::shared_ptr<Store> mustOpen(const std::string& dir, std::string_view pw = "") {
  Opened o = Open(dir, pw);
  EXPECT_FALSE(o.err) << o.err.text;
  return o.store;
}

// While it lives, every save of the database (the atomic write of "zarvek.json" or
// "zarvek.json.enc") fails at its start with error e, as on a full disk, after the first pass
// saves have gone through.
struct SaveFails {
  static inline int err = 0;
  static inline int pass = 0;
  explicit SaveFails(int e = ENOSPC, int letThrough = 0) {
    err = e;
    pass = letThrough;
    base::atomicStepHook = [](const std::string& path, std::string_view step) {
      auto endsWith = [&](std::string_view tail) { return std::string_view(path).ends_with("/" + std::string(tail)); };
      if (step != "open" || !(endsWith(kPlainName) || endsWith(kEncName))) return 0;
      if (pass > 0) {
        pass--;
        return 0;
      }
      return err;
    };
  }
  ~SaveFails() { base::atomicStepHook = nullptr; }
  SaveFails(const SaveFails&) = delete;
  SaveFails& operator=(const SaveFails&) = delete;
};

// The store's database as it is in memory, as compact JSON: what a rollback check compares (the
// text the store hands out is kept from before a refused change and would not show a wrong
// rollback).
inline std::string stateOf(Store& s) { return CompactJSON(s.Current()); }

inline std::string readFile(const std::string& path) {
  std::string err;
  std::string s = base::ReadFileAll(path, err);
  if (!err.empty()) ADD_FAILURE() << err;
  return s;
}

inline void writeFile(const std::string& path, const std::string& data) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << data;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

// A child process with its standard output (and, if wanted, input) on pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's stdout
  int in = -1;   // write end of the child's stdin, or -1
  std::string buf;

  static Child spawn(const std::vector<std::string>& args, bool withStdin = false) {
    Child c;
    int o[2], i[2] = {-1, -1};
    if (::pipe2(o, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (withStdin && ::pipe2(i, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, o[1], 1);
    if (withStdin) posix_spawn_file_actions_adddup2(&fa, i[0], 0);
    else posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&c.pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(o[1]);
    if (withStdin) ::close(i[0]);
    if (rc != 0) throw std::runtime_error("spawn " + args[0]);
    c.out = o[0];
    c.in = i[1];
    return c;
  }

  // The next line of output (without its line feed); false at the end of the output or
  // after timeoutMs (by default three minutes: a helper opening a folder with a password runs
  // its key derivation, which takes tens of seconds under the sanitizers on a busy machine).
  bool line(std::string& l, int timeoutMs = 180000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buf.find('\n');
      if (nl != std::string::npos) {
        l = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        return true;
      }
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{out, POLLIN, 0};
      if (::poll(&p, 1, left) <= 0) continue;
      char tmp[4096];
      ssize_t n = ::read(out, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, size_t(n));
    }
  }

  // Every remaining line until the output ends.
  std::vector<std::string> rest() {
    std::vector<std::string> lines;
    std::string l;
    while (line(l)) lines.push_back(l);
    return lines;
  }

  void closeStdin() {
    if (in >= 0) ::close(in);
    in = -1;
  }

  void kill9() { ::kill(pid, SIGKILL); }

  int wait() {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out >= 0) ::close(out);
    out = -1;
    closeStdin();
    return status;
  }
};

// The whole standard output of a program run to its end; status receives its exit code.
inline std::string run(const std::vector<std::string>& args, int* status = nullptr) {
  Child c = Child::spawn(args);
  std::string all;
  char tmp[4096];
  ssize_t n;
  while ((n = ::read(c.out, tmp, sizeof tmp)) > 0) all.append(tmp, size_t(n));
  int st = c.wait();
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return all;
}

// Runs a Python script with Debian's interpreter (where python3-cryptography lives).
inline std::string python(const std::string& script, const std::vector<std::string>& args, int* status = nullptr) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, status);
}

// Every file under dir (relative paths, one a line, sorted) that opens as a container of the
// data folder with password, tried by python3-cryptography with each file's own salt.
inline std::string filesOpeningWith(const std::string& dir, const std::string& password) {
  static const char* script = R"(
import os, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
top, pw = sys.argv[1], sys.argv[2].encode()
keys, found = {}, []
for root, _, names in os.walk(top):
    for n in names:
        p = os.path.join(root, n)
        data = open(p, 'rb').read()
        if len(data) < 56 or data[:12] != b'ZARVEK-ENC1\n':
            continue
        salt = data[12:28]
        if salt not in keys:
            keys[salt] = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=210000).derive(pw)
        try:
            AESGCM(keys[salt]).decrypt(data[28:40], data[40:], data[:12])
            found.append(os.path.relpath(p, top))
        except Exception:
            pass
print('\n'.join(sorted(found)), end='')
)";
  int status = -1;
  std::string out = python(script, {dir, password}, &status);
  EXPECT_EQ(status, 0) << "python3-cryptography";
  return out;
}

// The relative paths of the regular files under dir that are not containers of the data
// folder, sorted, one a line.
inline std::string plainFilesUnder(const std::string& dir) {
  std::vector<std::string> plain;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::string err;
    std::string head = base::ReadFileAll(e.path().string(), err).substr(0, 12);
    if (head != std::string("ZARVEK-ENC1\n", 12)) plain.push_back(std::filesystem::relative(e.path(), dir).string());
  }
  std::sort(plain.begin(), plain.end());
  std::string out;
  for (const std::string& p : plain) out += (out.empty() ? "" : "\n") + p;
  return out;
}

}  // namespace zarvek::store::testing
