// The Linux form of starting programs: a vfork-like clone, pipes and waitpid.
#if !defined(_WIN32)
#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

// The soft limit on open files that this process had before RaiseFileLimit raised it: the
// limit that the programs it starts get back. RLIM_INFINITY while it was never raised (a
// limit that can be raised is never infinite).
std::atomic<rlim_t> keptFileLimit{RLIM_INFINITY};

// What the child does between its start and the exec, all prepared by the parent: until the
// exec the child runs in the parent's memory (the parent's calling thread waits meanwhile,
// its other threads run on), so it may neither allocate nor take a lock.
struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  int outFd, errFd;  // write ends for standard output and error; -1: /dev/null
  bool ownGroup;
  bool setFileLimit;
  rlim_t fileLimit;
  sigset_t defaults;  // signals set back to their default disposition
  // Written by the child when a step before the exec, or the exec itself, failed.
  int failed;
};

// Opens /dev/null as descriptor fd; false with errno set when that fails.
__attribute__((no_sanitize("address", "undefined"))) bool devNullAs(int fd, int flags) {
  int n = ::open("/dev/null", flags);
  if (n < 0) return false;
  if (n == fd) return true;
  int rc = ::dup2(n, fd);
  ::close(n);
  return rc == fd;
}

// The child's part, up to the exec. Not instrumented: its frames lie on a stack of their own
// that is unmapped once the child has gone.
__attribute__((no_sanitize("address", "undefined"))) int childMain(void* arg) {
  ChildPlan& p = *static_cast<ChildPlan*>(arg);
  // Handlers of this process must not run in the child, which shares its memory: every signal
  // with a handler, and those this process ignores that the child must not (a server ignores
  // SIGPIPE), go back to the default, while all signals are still blocked.
  for (int sig = 1; sig < NSIG; sig++) {
    struct sigaction sa;
    if (sig == SIGKILL || sig == SIGSTOP || ::sigaction(sig, nullptr, &sa) != 0) continue;
    bool handled = (sa.sa_flags & SA_SIGINFO) || (sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN);
    if (!handled && sigismember(&p.defaults, sig) != 1) continue;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
  }
  if (p.ownGroup && ::setpgid(0, 0) != 0) goto failed;
  if (p.setFileLimit) {
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) goto failed;
    rl.rlim_cur = p.fileLimit < rl.rlim_max ? p.fileLimit : rl.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) goto failed;
  }
  // The pipes' ends move out of the way of the standard streams first (a parent that runs
  // without some of its own has them there).
  for (int* fd : {&p.outFd, &p.errFd}) {
    if (*fd >= 0 && *fd < 3 && (*fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3)) < 0) goto failed;
  }
  if (!devNullAs(0, O_RDONLY)) goto failed;
  if (p.outFd >= 0 ? ::dup2(p.outFd, 1) != 1 : !devNullAs(1, O_WRONLY)) goto failed;
  if (p.errFd >= 0 ? ::dup2(p.errFd, 2) != 2 : !devNullAs(2, O_WRONLY)) goto failed;
  ::closefrom(3);
  {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
  }
  ::execve(p.path, p.argv, p.envp);
failed:
  p.failed = errno ? errno : EINVAL;
  ::_exit(127);
}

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

  ChildPlan plan{};
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.envp = environ;
  plan.outFd = outFd;
  plan.errFd = errFd;
  plan.ownGroup = cmd.ownGroup;
  plan.fileLimit = keptFileLimit.load();
  plan.setFileLimit = plan.fileLimit != RLIM_INFINITY;
  // Dispositions this process may have set to "ignore" would be inherited across exec; the
  // child starts with the defaults instead.
  sigemptyset(&plan.defaults);
  for (int s : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ})
    sigaddset(&plan.defaults, s);

  // posix_spawn cannot give the child a limit on open files, so the child is started as it
  // starts one: a process that shares this one's memory, on a stack of its own, while this
  // thread waits until it has called exec (or failed). No signal reaches it before it has set
  // its dispositions.
  constexpr size_t kStack = 256 << 10;
  void* stack = ::mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return "fork/exec " + path + ": " + errText(errno);
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  pid = ::clone(childMain, static_cast<char*>(stack) + kStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  int cloneErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::munmap(stack, kStack);
  if (pid < 0) return "fork/exec " + path + ": " + errText(cloneErr);
  if (plan.failed != 0) {
    // The child ended without running the program; it is reaped here.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return "fork/exec " + path + ": " + errText(plan.failed);
  }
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

void RaiseFileLimit() {
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return;
  keptFileLimit.store(rl.rlim_cur);  // before the raise: a program started meanwhile gets it either way
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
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
