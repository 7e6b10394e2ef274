#include "app/watch.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_desktop.h"

namespace zarvek::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kWatchURL = "http://127.0.0.1:4711/start?t=" + std::string(48, 'b');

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
  App a;
  a.DataDir = d.dir + "/daten";
  std::thread t([&] { watchWindow(a, kWatchURL, fast()); });
  // While the browser runs, the watcher reports an open window and nothing quits.
  for (int i = 0; i < 200 && !windowOpen; i++) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(windowOpen.load());
  EXPECT_FALSE(Done(a).stop_requested());
  t.join();
  EXPECT_TRUE(Done(a).stop_requested());
  windowOpen = false;
}

TEST(WatchWindow, ShortLivedWindowOrDefaultOpenerLeavesTheRunToTheIdleRule) {
  FakeDesktop d;
  d.program("chromium");  // hands over at once, as a browser that is already running does
  App a;
  a.DataDir = d.dir + "/daten";
  watchWindow(a, kWatchURL, fast());
  EXPECT_FALSE(Done(a).stop_requested());
  EXPECT_FALSE(windowOpen.load());

  unlink((d.bin + "/chromium").c_str());
  d.program("xdg-open", "/bin/sh", "/bin/sleep 0.8");
  auto t0 = Clock::now();
  watchWindow(a, kWatchURL, fast());
  EXPECT_LT(Clock::now() - t0, 400ms);  // nothing to wait for
  EXPECT_FALSE(Done(a).stop_requested());
  EXPECT_FALSE(windowOpen.load());
  EXPECT_NE(d.call("xdg-open"), "");
}

TEST(WatchIdle, QuitsOnlyAfterTheLimitWithoutWindow) {
  App a;
  auto t0 = Clock::now();
  Stamp(a);
  watchIdle(a, false, fast());
  EXPECT_TRUE(Done(a).stop_requested());
  EXPECT_GT(Clock::now() - t0, 150ms);

  // A watched window holds the run open; once it is gone, the rule applies again.
  App b;
  windowOpen = true;
  std::thread t([&] { watchIdle(b, false, fast()); });
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(Done(b).stop_requested());
  windowOpen = false;
  t.join();
  EXPECT_TRUE(Done(b).stop_requested());
}

TEST(WatchIdle, NoWindowModeNeverQuitsButEndsWithTheRun) {
  App a;
  std::thread t([&] { watchIdle(a, true, fast()); });
  std::this_thread::sleep_for(400ms);
  EXPECT_FALSE(Done(a).stop_requested());
  Quit(a);
  t.join();  // the watcher notices the quit and ends
}

}  // namespace
}  // namespace zarvek::app
