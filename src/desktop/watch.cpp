#include "desktop/watch.h"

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
  for (;;) {
    // Sleeps one period, waking early only when the run quits anyway.
    if (base::WaitFor(*run.done, t.idlePeriod)) return;
    if (noWindow) continue;
    if (run.idleSince() > t.idleLimit && !windowOpen) {
      run.quit();
      return;
    }
  }
}

}  // namespace zarvek::desktop
