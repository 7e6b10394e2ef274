// A fresh folder for one test's files.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zarvek::testing {

// Removed at the end unless ZARVEK_KEEP_TEST_FILES is set. The name, the process and a counter
// keep folders of tests that run at the same time apart.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& name) {
    static int n = 0;
    path = std::filesystem::temp_directory_path() /
           ("zarvek-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(n++));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    if (!std::getenv("ZARVEK_KEEP_TEST_FILES")) std::filesystem::remove_all(path);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string operator/(const std::string& name) const { return (path / name).string(); }
  // Writes data to name inside the folder and returns its path.
  std::string write(const std::string& name, const std::string& data) const {
    std::string p = (path / name).string();
    std::ofstream(p, std::ios::binary) << data;
    return p;
  }
  // The content of name inside the folder ("" when it cannot be read).
  std::string read(const std::string& name) const {
    std::ifstream f(path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

}  // namespace zarvek::testing
