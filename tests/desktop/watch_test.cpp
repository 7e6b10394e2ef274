#include "desktop/watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fake_desktop.h"

namespace zarvek::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kWatchURL = "http://127.0.0.1:4711/start?t=" + std::string(48, 'b');

// A run as the program's App provides it: a quit signal and the time of the last request.
struct FakeRun {
  std::shared_ptr<base::QuitSignal> quit = std::make_shared<base::QuitSignal>();
  Clock::time_point lastPing = Clock::now();
  RunControl control() {
    return {quit, [this] { base::Close(*quit); }, [this] { return Clock::now() - lastPing; }};
  }
  bool quitting() const { return base::Closed(*quit); }
};

WatchTimes fast() {
  WatchTimes t;
  t.minWindowLife = 400ms;
  t.idlePeriod = 20ms;
  t.idleLimit = 150ms;
  return t;
}

TEST(WatchWindow, ClosingALongLivedWindowQuits) {
  FakeDesktop d;
  d.program("chromium", "/bin/sh", "/bin/sleep 0.8");
  FakeRun a;
  std::thread t([&] { watchWindow(a.control(), d.dir + "/daten", kWatchURL, fast()); });
  // While the browser runs, the watcher reports an open window and nothing quits.
  for (auto until = Clock::now() + 30s; !windowOpen && Clock::now() < until;) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(windowOpen.load());
  EXPECT_FALSE(a.quitting());
  t.join();
  EXPECT_TRUE(a.quitting());
  windowOpen = false;
}

TEST(WatchWindow, ShortLivedWindowOrDefaultOpenerLeavesTheRunToTheIdleRule) {
  FakeDesktop d;
  // A window life far beyond what the start of a browser that hands over takes, however
  // slow the machine.
  WatchTimes t = fast();
  t.minWindowLife = 10s;
  d.program("chromium");  // hands over at once, as a browser that is already running does
  FakeRun a;
  watchWindow(a.control(), d.dir + "/daten", kWatchURL, t);
  EXPECT_FALSE(a.quitting());
  EXPECT_FALSE(windowOpen.load());

  // The default opener runs until the test lets it go (at most 20 s): the watcher returns
  // while it still runs.
  unlink((d.bin + "/chromium").c_str());
  const std::string go = d.dir + "/go", ended = d.dir + "/ended";
  d.program("xdg-open", "/bin/sh",
            "i=0; while [ ! -e " + go + " ] && [ $i -lt 400 ]; do /bin/sleep 0.05; i=$((i+1)); done; : >" + ended);
  watchWindow(a.control(), d.dir + "/daten", kWatchURL, t);
  EXPECT_NE(access(ended.c_str(), F_OK), 0) << "the watcher waited for the opener";
  std::ofstream{go};
  for (auto until = Clock::now() + 30s; access(ended.c_str(), F_OK) != 0 && Clock::now() < until;)
    std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(a.quitting());
  EXPECT_FALSE(windowOpen.load());
  EXPECT_NE(d.call("xdg-open"), "");
}

TEST(WatchIdle, QuitsOnlyAfterTheLimitWithoutWindow) {
  FakeRun a;
  auto t0 = Clock::now();
  a.lastPing = t0;
  watchIdle(a.control(), false, fast());
  EXPECT_TRUE(a.quitting());
  EXPECT_GT(Clock::now() - t0, 150ms);

  // A watched window holds the run open; once it is gone, the rule applies again.
  FakeRun b;
  windowOpen = true;
  std::thread t([&] { watchIdle(b.control(), false, fast()); });
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(b.quitting());
  windowOpen = false;
  t.join();
  EXPECT_TRUE(b.quitting());
}

TEST(WatchIdle, NoWindowModeNeverQuitsButEndsWithTheRun) {
  FakeRun a;
  std::thread t([&] { watchIdle(a.control(), true, fast()); });
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(a.quitting());
  base::Close(*a.quit);
  t.join();  // the watcher notices the quit and ends
}

}  // namespace
}  // namespace zarvek::desktop
