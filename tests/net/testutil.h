// Helpers for the net tests: a server on a free loopback port, and running a program.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/server.h"

extern char** environ;

namespace zarvek::net::testing {

// Serve runs on th until the destructor calls Close, and serveErr receives what it returned; addr
// is the address the listener actually got, since port 0 lets the system pick a free one.
struct TestServer {
  Server srv;
  std::string addr;
  std::string serveErr;
  std::thread th;

  explicit TestServer(Handler h, std::chrono::milliseconds headerTimeout = std::chrono::seconds(30),
                      std::string cert = "", std::string key = "")
      : TestServer(std::move(h), ServerLimits{headerTimeout}, std::move(cert), std::move(key)) {}
  // The listener is opened before the thread starts, so addr is known and the port accepts
  // connections once the constructor returns; a failure throws. The thread reaches srv and
  // serveErr through this, so the object must stay in place while it runs.
  TestServer(Handler h, const ServerLimits& limits, std::string cert = "", std::string key = "") {
    Listener l;
    std::string err = Listen("127.0.0.1:0", l);
    if (!err.empty()) throw std::runtime_error(err);
    addr = l.addr;
    srv = NewServer(std::move(h), limits);
    th = std::thread([this, l = std::move(l), cert, key]() mutable {
      serveErr = cert.empty() ? Serve(srv, l) : ServeTLS(srv, l, cert, key);
    });
  }
  std::string url(const std::string& path) const { return "http://" + addr + path; }
  // Waits (bounded) until every connection thread has ended.
  bool idle(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    auto end = std::chrono::steady_clock::now() + limit;
    // Checks every 5 ms, and returns false once the limit has passed with connections still
    // counted.
    while (ActiveConnections(srv) > 0) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  // First Close, then join the serving thread, then wait up to 5 s for the connection threads; the
  // result of idle is not checked.
  ~TestServer() {
    Close(srv);
    th.join();
    idle();
  }
};

struct RunResult {
  int code = -1;
  std::string out;  // standard output and standard error together
};

// Runs argv (found on PATH) with stdin from input, and waits for it.
inline RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input = "") {
  RunResult r;
  int inPipe[2], outPipe[2];
  // With O_CLOEXEC the pipe ends do not reach the child; only the dup2 copies on 0, 1 and 2
  // survive exec. On failure, code stays -1.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&fa, outPipe[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes the child's ends of the pipes, so that read sees end of file once the child
  // has exited.
  close(inPipe[0]);
  close(outPipe[1]);
  if (rc != 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return r;
  }
  // Input is written on a thread of its own while output is read here, so that neither side blocks
  // on a full pipe; closing inPipe[1] gives the child end of input.
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(inPipe[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      off += size_t(n);
    }
    close(inPipe[1]);
  });
  char buf[4096];
  ssize_t n;
  while ((n = read(outPipe[0], buf, sizeof buf)) > 0) r.out.append(buf, size_t(n));
  close(outPipe[0]);
  writer.join();
  int st = 0;
  waitpid(pid, &st, 0);
  // A child ended by a signal reports 128 plus the signal number, as shells do.
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

inline bool HaveProgram(const std::string& name) {
  return RunProgram({"sh", "-c", "command -v " + name}).code == 0;
}

// A request whose body is the given text, for tests of body readers.
inline Request RequestWithBody(std::string body, size_t chunk = 7) {
  Request r;
  r.contentLength = int64_t(body.size());
  auto state = std::make_shared<std::pair<std::string, size_t>>(std::move(body), 0);
  // Each call hands out at most chunk bytes (7 by default) and returns 0 at the end, so readers
  // get the body in pieces. The state is shared, so copies of the Request share one read position.
  r.pull = [state, chunk](char* buf, size_t n, std::string&) -> size_t {
    auto& [s, off] = *state;
    size_t k = std::min({n, chunk, s.size() - off});
    std::copy_n(s.data() + off, k, buf);
    off += k;
    return k;
  };
  return r;
}

}  // namespace zarvek::net::testing
