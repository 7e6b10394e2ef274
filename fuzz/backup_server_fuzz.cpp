// Feeds raw request bytes to the vault server: token check, vault names and version IDs taken
// from the path, query values, upload bodies. Whatever comes in, nothing but vault folders
// may appear in the storage folder, and no temporary upload file may stay behind. The input
// is also read as a vault index and thinned out by the retention rule.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/protocol.h"
#include "backup/retain.h"
#include "backup/server.h"
#include "base/json.h"
#include "base/log.h"
#include "net/server.h"

using namespace zarvek;

namespace {

std::string storage;  // removed when the fuzzer exits

backup::Server& server() {
  static backup::Server* s = [] {
    base::SetLogCapture([](std::string_view) {});
    auto* srv = new backup::Server;
    srv->Dir = storage =
        (std::filesystem::temp_directory_path() / ("zarvek-backup-fuzz-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(srv->Dir);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(storage, ec);
    });
    srv->Token = "fuzz-token-0123456789";
    srv->MaxSize = 1 << 16;
    return srv;
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  backup::Server& s = server();
  static net::Handler h = backup::Handler(s);
  (void)net::ServeBytes(h, in);
  if (DIR* d = opendir(s.Dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != ".." && !backup::IsVaultName(n)) __builtin_trap();
    }
    closedir(d);
  }

  std::vector<backup::Version> versions;
  if (base::json::Unmarshal(in, versions).empty()) {
    backup::Retained r = backup::Retain(versions, {1740834309, 0});
    if (r.keep.size() + r.drop.size() != versions.size()) __builtin_trap();
    if (versions.size() >= 10 && r.keep.size() < 10) __builtin_trap();
    auto byID = [](const backup::Version& a, const backup::Version& b) { return a.ID < b.ID; };
    if (!std::is_sorted(r.keep.begin(), r.keep.end(), byID)) __builtin_trap();
  }
  return 0;
}
