#include "base/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace zarvek::base {
namespace {

using namespace std::chrono_literals;

std::string run(const std::vector<std::string>& argv, Exit& ex, std::string* err = nullptr,
                std::chrono::milliseconds timeout = 0ms, bool ownGroup = false) {
  Command c;
  c.argv = argv;
  c.readStdout = true;
  c.readStderr = err != nullptr;
  c.timeout = timeout;
  c.ownGroup = ownGroup;
  std::string out;
  EXPECT_EQ(base::Run(c, ex, &out, err), "");
  return out;
}

// A temporary folder with small scripts, put first on PATH for the life of the fixture.
struct PathDir {
  std::string dir, oldPath;
  PathDir() {
    char tmpl[] = "/tmp/zarvek-proc-XXXXXX";
    dir = mkdtemp(tmpl);
    oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (dir + ":" + oldPath).c_str(), 1);
  }
  ~PathDir() {
    setenv("PATH", oldPath.c_str(), 1);
    std::system(("rm -rf " + dir).c_str());
  }
  void file(const std::string& name, const std::string& body, mode_t mode) {
    std::ofstream(dir + "/" + name) << body;
    chmod((dir + "/" + name).c_str(), mode);
  }
};

TEST(Process, RunCollectsOutputAndExit) {
  Exit ex;
  std::string err;
  EXPECT_EQ(run({"sh", "-c", "echo out; echo err >&2; exit 3"}, ex, &err), "out\n");
  EXPECT_EQ(err, "err\n");
  EXPECT_EQ(ex.code, 3);
  EXPECT_FALSE(ex.ok());

  run({"sh", "-c", "kill -TERM $$"}, ex);
  EXPECT_EQ(ex.code, -1);
  EXPECT_EQ(ex.signal, SIGTERM);

  // Standard input is /dev/null: a reader sees its end at once.
  EXPECT_EQ(run({"cat"}, ex), "");
  EXPECT_TRUE(ex.ok());

  // Output beyond the cap is read and dropped, so the writer is not blocked.
  Command c;
  c.argv = {"sh", "-c", "head -c 300000 /dev/zero"};
  c.readStdout = true;
  c.maxOutput = 1000;
  std::string out;
  ASSERT_EQ(base::Run(c, ex, &out), "");
  EXPECT_EQ(out.size(), 1000u);
  EXPECT_TRUE(ex.ok());
}

TEST(Process, StartErrorsNameTheProgram) {
  Exit ex;
  Command c;
  c.argv = {"zarvek-no-such-program"};
  EXPECT_EQ(base::Run(c, ex), "exec: \"zarvek-no-such-program\": executable file not found in $PATH");
  Child child;
  EXPECT_EQ(Start(c, child), "exec: \"zarvek-no-such-program\": executable file not found in $PATH");

  PathDir p;
  p.file("noexec", "#!/bin/sh\n", 0644);
  p.file("badinterp", "#!/zarvek/none/sh\n", 0755);
  c.argv = {p.dir + "/noexec"};
  EXPECT_EQ(base::Run(c, ex), "fork/exec " + p.dir + "/noexec: permission denied");
  c.argv = {"badinterp"};
  EXPECT_EQ(base::Run(c, ex), "fork/exec " + p.dir + "/badinterp: no such file or directory");
}

TEST(Process, LookPathTakesExecutableFilesFromAbsoluteEntries) {
  PathDir p;
  p.file("zv-exec", "#!/bin/sh\n", 0755);
  p.file("zv-plain", "#!/bin/sh\n", 0644);
  mkdir((p.dir + "/zv-dir").c_str(), 0755);
  EXPECT_EQ(LookPath("zv-exec"), p.dir + "/zv-exec");
  EXPECT_EQ(LookPath("zv-plain"), std::nullopt);
  EXPECT_EQ(LookPath("zv-dir"), std::nullopt);
  EXPECT_EQ(LookPath(p.dir + "/zv-exec"), p.dir + "/zv-exec");
  EXPECT_EQ(LookPath(""), std::nullopt);

  // A relative entry would depend on the working folder: it is skipped.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(p.dir.c_str()), 0);
  setenv("PATH", ".:", 1);
  EXPECT_EQ(LookPath("zv-exec"), std::nullopt);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(Process, ChildInheritsNoDescriptorsAndDefaultSignals) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 57), 57);
  Exit ex;
  std::string fds = run({"sh", "-c", "ls /proc/$$/fd"}, ex);
  EXPECT_EQ(fds.find("57\n"), std::string::npos) << fds;
  close(57);
  close(fd);

  // With SIGPIPE ignored here, a child that inherited that would see write errors instead of
  // ending quietly.
  struct sigaction old {}, ign {};
  ign.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ign, &old);
  std::string err;
  EXPECT_EQ(run({"sh", "-c", "yes | head -n 1"}, ex, &err), "y\n");
  EXPECT_EQ(err, "");
  sigaction(SIGPIPE, &old, nullptr);

  // The program ignores SIGXFSZ; a child that writes past its file-size limit still ends by
  // the signal, as it would started from a shell.
  sigaction(SIGXFSZ, &ign, &old);
  const std::string big = ::testing::TempDir() + "zarvek-xfsz-" + std::to_string(getpid());
  run({"sh", "-c", "ulimit -f 1; exec head -c 4096 /dev/zero >\"$0\"", big}, ex);
  sigaction(SIGXFSZ, &old, nullptr);
  std::remove(big.c_str());
  EXPECT_EQ(ex.signal, SIGXFSZ);
}

// A child starts with no signal blocked, whatever the thread that starts it blocks.
TEST(Process, ChildStartsWithNoSignalBlocked) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGUSR1);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  Exit ex;
  std::string out = run({"sh", "-c", "grep SigBlk /proc/$$/status"}, ex);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(out, "SigBlk:\t0000000000000000\n");
}

// After the program raised its limit on open files, the programs it starts get the limit it
// had before (the one it was started with), through Run and Start alike.
TEST(Process, ChildGetsTheFileLimitFromBeforeTheRaise) {
  rlimit start{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
  // A soft limit below the hard one, as a desktop session starts programs with.
  const rlim_t low = std::min<rlim_t>(1024, start.rlim_max / 2);
  ASSERT_GE(low, 64u) << "hard limit " << start.rlim_max;
  rlimit lowered = start;
  lowered.rlim_cur = low;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  RaiseFileLimit();
  rlimit raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, start.rlim_max);

  const std::string want = std::to_string(low) + "\n" + std::to_string(start.rlim_max) + "\n";
  Exit ex;
  EXPECT_EQ(run({"sh", "-c", "ulimit -Sn; ulimit -Hn"}, ex), want);
  const std::string file = ::testing::TempDir() + "zarvek-nofile-" + std::to_string(getpid());
  Command c;
  c.argv = {"sh", "-c", "{ ulimit -Sn; ulimit -Hn; } >\"$0\"", file};
  Child child;
  ASSERT_EQ(Start(c, child), "");
  EXPECT_TRUE(Wait(child).ok());
  std::ifstream in(file);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), want);
  std::remove(file.c_str());
  // The limit this test process had (its later children keep the lower one).
  setrlimit(RLIMIT_NOFILE, &start);
}

// Programs started from many threads at once each run what they were given, with their own
// output and exit code.
TEST(Process, ManyThreadsStartProgramsAtOnce) {
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> threads;
  std::vector<int> right(kThreads, 0);
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &right] {
      for (int i = 0; i < kEach; i++) {
        const std::string word = std::to_string(t) + "-" + std::to_string(i);
        Command c;
        c.argv = {"sh", "-c", "echo \"$0\"; echo \"$0\" >&2; exit 5", word};
        c.readStdout = c.readStderr = true;
        Exit ex;
        std::string out, err;
        if (base::Run(c, ex, &out, &err) == "" && out == word + "\n" && err == word + "\n" && ex.code == 5) right[t]++;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(right[t], kEach) << "thread " << t;
}

TEST(Process, OwnGroupAndTimeOutKillTheWholeGroup) {
  Exit ex;
  std::string same = run({"sh", "-c", "echo $$; cut -d' ' -f5 /proc/$$/stat"}, ex, nullptr, 0ms, true);
  size_t nl = same.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(same.substr(0, nl + 1), same.substr(nl + 1)) << "pid and process group differ";
  std::string inherited = run({"sh", "-c", "cut -d' ' -f5 /proc/$$/stat"}, ex);
  EXPECT_EQ(inherited, std::to_string(getpgrp()) + "\n");

  // The grandchild keeps the output open; killing the group ends both.
  auto t0 = std::chrono::steady_clock::now();
  std::string out = run({"sh", "-c", "echo started; sleep 30 & sleep 30"}, ex, nullptr, 300ms, true);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(out, "started\n");
  EXPECT_TRUE(ex.timedOut);
  EXPECT_EQ(ex.signal, SIGKILL);
  EXPECT_LT(took, 10s);

  // A child that closed its output but goes on running is still bounded by the time-out.
  t0 = std::chrono::steady_clock::now();
  run({"sh", "-c", "exec >/dev/null; sleep 30"}, ex, nullptr, 200ms);
  EXPECT_TRUE(ex.timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  // A quick child within its time-out is not marked.
  run({"true"}, ex, nullptr, 5000ms);
  EXPECT_TRUE(ex.ok());
}

TEST(Process, StartThenWaitOrReapLater) {
  Command c;
  c.argv = {"sh", "-c", "exit 7"};
  Child child;
  ASSERT_EQ(Start(c, child), "");
  EXPECT_GT(child.pid, 0);
  Exit ex = Wait(child);
  EXPECT_EQ(ex.code, 7);
  EXPECT_EQ(child.pid, -1);

  c.argv = {"true"};
  ASSERT_EQ(Start(c, child), "");
  pid_t pid = child.pid;
  ReapLater(child);
  // Once reaped, the process is gone: signal 0 fails.
  for (int i = 0; i < 500 && kill(pid, 0) == 0; i++) usleep(10000);
  EXPECT_NE(kill(pid, 0), 0);
}

TEST(Process, HostNameIsThisComputers) {
  char buf[256] = {};
  ASSERT_EQ(gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(HostName(), buf);
}

}  // namespace
}  // namespace zarvek::base
