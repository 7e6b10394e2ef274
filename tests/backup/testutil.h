// Helpers for the backup tests: temporary folders, a self-signed PEM pair, a vault server on
// a free loopback port, and the program itself as a running process.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../net/testutil.h"
#include "../tempdir.h"
#include "backup/server.h"
#include "base/json.h"

namespace zarvek::backup::testing {

using net::testing::HaveProgram;
using net::testing::RunProgram;
using net::testing::RunResult;
inline const std::string kToken = "0123456789abcdef0123";
inline const std::string kVault = "0123456789abcdef0123456789abcdef";

using zarvek::testing::TempDir;

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : 0u;
}

// A self-signed certificate for 127.0.0.1 and localhost with its key, made by openssl.
struct Pem {
  TempDir dir{"pem"};
  std::string cert = dir / "cert.pem", key = dir / "key.pem";
  bool ok = false;
  Pem() {
    ok = RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-days", "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                     "-keyout", key, "-out", cert})
             .code == 0;
  }
};

// One request as a vault server received it.
struct Hit {
  std::string method, path;
  std::chrono::steady_clock::time_point at;
  int64_t length = 0;  // the declared body length, -1 for a chunked body
};

// A vault server with its storage folder, on a free loopback port (HTTPS when pem is given),
// under the given limits of its HTTP server. It notes every request it receives.
struct VaultServer {
  TempDir dir{"store"};
  Server s;
  std::mutex hitsMu;
  std::vector<Hit> hits;
  std::unique_ptr<net::testing::TestServer> ts;
  std::string base;  // "http://127.0.0.1:port" or "https://..."

  explicit VaultServer(std::string token = "0123456789abcdef0123", int64_t maxSize = 0, const Pem* pem = nullptr,
                       net::ServerLimits limits = {std::chrono::seconds(30)}) {
    s.Dir = dir.path.string();
    s.Token = std::move(token);
    s.MaxSize = maxSize;
    net::Handler h = [this, inner = Handler(s)](net::Answer& a, net::Request& r) {
      {
        std::lock_guard lk(hitsMu);
        hits.push_back(Hit{r.method, r.path, std::chrono::steady_clock::now(), r.contentLength});
      }
      inner(a, r);
    };
    ts = std::make_unique<net::testing::TestServer>(std::move(h), limits, pem ? pem->cert : "", pem ? pem->key : "");
    base = std::string(pem ? "https://" : "http://") + ts->addr;
  }
  ~VaultServer() { ts.reset(); }

  // The requests so far with this method whose path ends with suffix.
  std::vector<Hit> Hits(const std::string& method, const std::string& suffix = "") {
    std::lock_guard lk(hitsMu);
    std::vector<Hit> out;
    for (const auto& h : hits)
      if (h.method == method && h.path.size() >= suffix.size() &&
          h.path.compare(h.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(h);
    return out;
  }
};

// What the server says of a vault whose index is damaged, to an upload and to its versions.
inline const std::string kVaultDamaged =
    "Der Index dieses Tresors auf dem Server fehlt oder ist beschädigt – keine neue Sicherung, bis der Betreiber "
    "des Servers ihn wiederhergestellt hat.";

// A damaged "index.json" of a vault that holds the files of listed (at least one version).
struct DamagedIndex {
  const char* name;
  std::optional<std::string> index;  // nullopt: none
  const char* logged;                // what the server logs of it
};

// Every way an index is damaged while the vault's version files are there: missing, cut, not
// a list of versions, entries that are no versions, an ID listed twice.
inline std::vector<DamagedIndex> DamagedIndexes(const std::vector<Version>& listed) {
  const std::string sound = base::json::MarshalIndent(listed, " ");
  const std::string& first = listed.front().ID;
  std::vector<Version> twice = listed;
  twice.insert(twice.begin(), listed.front());  // an older version listed again beside itself
  const char* unreadable = "index.json nicht lesbar";
  return {
      {"missing", std::nullopt, "index.json fehlt"},
      {"cut short", sound.substr(0, sound.size() / 2), unreadable},
      {"empty file", "", unreadable},
      {"null", "null", unreadable},
      {"true", "true", unreadable},
      {"a number", "7", unreadable},
      {"an empty object", "{}", unreadable},
      {"not a list", "{\"id\":\"" + first + "\"}", unreadable},
      {"null in the list", "[null]", unreadable},
      {"a number in the list", "[1]", unreadable},
      {"an empty entry", "[{}]", unreadable},
      {"entry without an ID", "[{\"rev\":1,\"size\":64}]", unreadable},
      {"entry with an empty ID", "[{\"id\":\"\",\"rev\":1,\"size\":64}]", unreadable},
      {"wrong type", "[{\"id\":\"" + first + "\",\"size\":\"64\"}]", unreadable},
      {"an ID listed twice", base::json::MarshalIndent(twice, " "), unreadable},
  };
}

// A loopback port that was free a moment ago.
inline int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

#ifdef ZARVEK_BIN
// The program started with arguments and extra environment; standard output and error are
// collected into files. Stopped (by its own process ID) when destroyed.
struct Process {
  pid_t pid = -1;
  TempDir io{"proc"};
  int code = -1;

  Process(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> envs;
    for (char** e = environ; *e; e++) {
      std::string kv = *e;
      if (kv.rfind("ZARVEK_BACKUP_TOKEN=", 0) != 0) envs.push_back(kv);
    }
    for (const auto& e : env) envs.push_back(e);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    std::string out = io / "stdout", err = io / "stderr";
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv{const_cast<char*>(ZARVEK_BIN)}, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&pid, ZARVEK_BIN, &fa, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  std::string out() const { return ReadFile(io / "stdout"); }
  std::string err() const { return ReadFile(io / "stderr"); }
  // Waits for the end (bounded); false when the process still runs.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid > 0) {
      int st = 0;
      pid_t r = ::waitpid(pid, &st, WNOHANG);
      if (r == pid) {
        code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        pid = -1;
        return true;
      }
      if (std::chrono::steady_clock::now() > end) return false;
      usleep(10000);
    }
    return true;
  }
  // Waits until standard output holds a whole line; false when the process ended first.
  bool waitLine(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (out().find('\n') == std::string::npos) {
      if (!running() || std::chrono::steady_clock::now() > end) return false;
      usleep(10000);
    }
    return true;
  }
  bool running() {
    if (pid <= 0) return false;
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      pid = -1;
      return false;
    }
    return true;
  }
  ~Process() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};
#endif

}  // namespace zarvek::backup::testing
