#include "desktop/watch.h"

#include <gtest/gtest.h>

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
  for (int i = 0; i < 200 && !windowOpen; i++) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(windowOpen.load());
  EXPECT_FALSE(a.quitting());
  t.join();
  EXPECT_TRUE(a.quitting());
  windowOpen = false;
}

TEST(WatchWindow, ShortLivedWindowOrDefaultOpenerLeavesTheRunToTheIdleRule) {
  FakeDesktop d;
  d.program("chromium");  // hands over at once, as a browser that is already running does
  FakeRun a;
  watchWindow(a.control(), d.dir + "/daten", kWatchURL, fast());
  EXPECT_FALSE(a.quitting());
  EXPECT_FALSE(windowOpen.load());

  unlink((d.bin + "/chromium").c_str());
  d.program("xdg-open", "/bin/sh", "/bin/sleep 0.8");
  auto t0 = Clock::now();
  watchWindow(a.control(), d.dir + "/daten", kWatchURL, fast());
  EXPECT_LT(Clock::now() - t0, 400ms);  // nothing to wait for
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
