// The Linux form of starting programs: posix_spawnp, pipes and waitpid.
#if !defined(_WIN32)
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace zarvek::base {
namespace {

// Go words system errors in lower case ("permission denied").
std::string errText(int e) {
  std::string s = std::strerror(e);
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = char(s[0] - 'A' + 'a');
  return s;
}

bool executableFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

struct Pipes {
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  ~Pipes() {
    for (int* p : {out, err}) {
      closeFd(p[0]);
      closeFd(p[1]);
    }
  }
};

// Starts cmd with the given write ends for standard output and error (-1: /dev/null).
std::string spawn(const Command& cmd, int outFd, int errFd, pid_t& pid) {
  if (cmd.argv.empty()) return "exec: no command";
  const std::string& name = cmd.argv[0];
  std::string path = name;
  if (name.find('/') == std::string::npos) {
    auto found = LookPath(name);
    if (!found) return "exec: \"" + name + "\": executable file not found in $PATH";
    path = *found;
  }
  std::vector<char*> argv;
  for (const auto& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  if (errFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, errFd, 2);
  else
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, def;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&at, &none);
  // Dispositions this process may have set to "ignore" (a server ignores SIGPIPE) would be
  // inherited across exec; the child starts with the defaults instead.
  sigemptyset(&def);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ})
    sigaddset(&def, s);
  posix_spawnattr_setsigdefault(&at, &def);
  if (cmd.ownGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&at, 0);
  }
  posix_spawnattr_setflags(&at, flags);

  int rc = posix_spawnp(&pid, path.c_str(), &fa, &at, argv.data(), environ);
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return "fork/exec " + path + ": " + errText(rc);
  return "";
}

Exit exitOf(int status) {
  Exit e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

int waitBlocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executableFile(name)) return name;
    return std::nullopt;
  }
  const char* env = std::getenv("PATH");
  std::string pathList = env ? env : "";
  size_t start = 0;
  while (start <= pathList.size()) {
    size_t end = pathList.find(':', start);
    if (end == std::string::npos) end = pathList.size();
    std::string dir = pathList.substr(start, end - start);
    start = end + 1;
    // A relative entry (also the empty one, meaning the working folder) would make the
    // program depend on where it was started from; Go refuses those too.
    if (dir.empty() || dir[0] != '/') continue;
    std::string p = dir + "/" + name;
    if (executableFile(p)) return p;
  }
  return std::nullopt;
}

std::string Start(const Command& cmd, Child& child) {
  pid_t pid = -1;
  std::string err = spawn(cmd, -1, -1, pid);
  if (!err.empty()) return err;
  child.pid = pid;
  return "";
}

Exit Wait(Child& child) {
  if (child.pid <= 0) return Exit{};
  int status = waitBlocking(child.pid);
  child.pid = -1;
  return exitOf(status);
}

void ReapLater(Child child) {
  if (child.pid <= 0) return;
  std::thread([pid = child.pid] { waitBlocking(pid); }).detach();
}

std::string ExecutablePath(std::string& err) {
  err.clear();
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) {
    err = std::string("readlink /proc/self/exe: ") + std::strerror(errno);
    return "";
  }
  buf[n] = '\0';
  char* real = ::realpath(buf, nullptr);
  if (real == nullptr) return "";
  std::string path = real;
  std::free(real);
  return path;
}

std::vector<std::string> CommandLine(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void RawStdio() {}

int64_t ProcessID() { return int64_t(::getpid()); }

std::string HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string Run(const Command& cmd, Exit& exit, std::string* out, std::string* err) {
  exit = Exit{};
  Pipes p;
  bool wantOut = cmd.readStdout && out, wantErr = cmd.readStderr && err;
  if ((wantOut && ::pipe2(p.out, O_CLOEXEC) != 0) || (wantErr && ::pipe2(p.err, O_CLOEXEC) != 0))
    return "pipe: " + errText(errno);
  pid_t pid = -1;
  std::string e = spawn(cmd, p.out[1], p.err[1], pid);
  closeFd(p.out[1]);
  closeFd(p.err[1]);
  if (!e.empty()) return e;

  using clock = std::chrono::steady_clock;
  const bool timed = cmd.timeout.count() > 0;
  const auto deadline = clock::now() + cmd.timeout;
  auto kill = [&] {
    ::kill(cmd.ownGroup ? -pid : pid, SIGKILL);
    exit.timedOut = true;
  };

  // Read both streams until they end (or the time is up).
  struct Stream {
    int fd;
    std::string* dst;
  };
  std::vector<Stream> streams;
  if (wantOut) streams.push_back({p.out[0], out});
  if (wantErr) streams.push_back({p.err[0], err});
  char buf[65536];
  while (!streams.empty() && !exit.timedOut) {
    std::vector<pollfd> pfds;
    for (auto& s : streams) pfds.push_back({s.fd, POLLIN, 0});
    int wait = -1;
    if (timed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) {
        kill();
        break;
      }
      wait = int(std::min<int64_t>(left.count(), 1000));
    }
    int n = ::poll(pfds.data(), pfds.size(), wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t i = pfds.size(); i-- > 0;) {
      if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t r = ::read(pfds[i].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        streams.erase(streams.begin() + long(i));
        continue;
      }
      std::string* dst = streams[i].dst;
      size_t room = cmd.maxOutput > dst->size() ? cmd.maxOutput - dst->size() : 0;
      dst->append(buf, std::min(room, size_t(r)));
    }
  }

  // Wait for the end, still under the time-out.
  int status = 0;
  if (timed && !exit.timedOut) {
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) break;
      if (w < 0 && errno != EINTR) break;
      if (clock::now() >= deadline) {
        kill();
        status = waitBlocking(pid);
        break;
      }
      std::this_thread::sleep_for(pause);
      if (pause < std::chrono::milliseconds(50)) pause *= 2;
    }
  } else {
    status = waitBlocking(pid);
  }
  bool timedOut = exit.timedOut;
  exit = exitOf(status);
  exit.timedOut = timedOut;
  return "";
}

}  // namespace zarvek::base
#endif
