#include "desktop/watch.h"

#include <condition_variable>
#include <mutex>

#include "desktop/window.h"

namespace zarvek::desktop {

std::atomic<bool> windowOpen{false};

void watchWindow(const RunControl& run, const std::string& dataDir, const std::string& url, const WatchTimes& t) {
  auto opened = std::chrono::steady_clock::now();
  auto child = OpenWindow(dataDir, url);
  if (!child) return;
  windowOpen = true;
  base::Wait(*child);
  // The time includes the browser's start: a browser that only hands the address to an
  // already running one ends at once and must not end the run.
  if (std::chrono::steady_clock::now() - opened >= t.minWindowLife) {
    run.quit();
    return;
  }
  windowOpen = false;
}

void watchIdle(const RunControl& run, bool noWindow, const WatchTimes& t) {
  std::mutex m;
  std::condition_variable_any cv;
  for (;;) {
    std::unique_lock lk(m);
    // Sleeps one period, waking early only when the run quits anyway.
    if (cv.wait_for(lk, run.done, t.idlePeriod, [] { return false; }) || run.done.stop_requested()) return;
    if (noWindow) continue;
    if (run.idleSince() > t.idleLimit && !windowOpen) {
      run.quit();
      return;
    }
  }
}

}  // namespace zarvek::desktop
