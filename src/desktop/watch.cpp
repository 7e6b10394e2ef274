#include "app/watch.h"

#include <condition_variable>
#include <mutex>

#include "app/window.h"

namespace zarvek::app {

std::atomic<bool> windowOpen{false};

void watchWindow(App& a, const std::string& url, const WatchTimes& t) {
  auto opened = std::chrono::steady_clock::now();
  auto child = OpenWindow(a.DataDir, url);
  if (!child) return;
  windowOpen = true;
  base::Wait(*child);
  // The time includes the browser's start: a browser that only hands the address to an
  // already running one ends at once and must not end the run.
  if (std::chrono::steady_clock::now() - opened >= t.minWindowLife) {
    Quit(a);
    return;
  }
  windowOpen = false;
}

void watchIdle(App& a, bool noWindow, const WatchTimes& t) {
  std::mutex m;
  std::condition_variable_any cv;
  std::stop_token done = Done(a);
  for (;;) {
    std::unique_lock lk(m);
    // Sleeps one period, waking early only when the run quits anyway.
    if (cv.wait_for(lk, done, t.idlePeriod, [] { return false; }) || done.stop_requested()) return;
    if (noWindow) continue;
    if (IdleSince(a) > t.idleLimit && !windowOpen) {
      Quit(a);
      return;
    }
  }
}

}  // namespace zarvek::app
