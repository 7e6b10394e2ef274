// The two watchers that end a run without a quit request: the window watcher (the browser
// window the program opened was closed) and the idle watcher (no API requests for a long time).
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/quit_signal.h"

namespace zarvek::desktop {

// True while the window watcher waits for a browser process that it started; the idle
// watcher leaves the decision to it meanwhile.
extern std::atomic<bool> windowOpen;

struct WatchTimes {
  std::chrono::milliseconds minWindowLife{8000};  // a window closed sooner does not quit
  std::chrono::milliseconds idlePeriod{20000};    // how often the idle rule is checked
  std::chrono::milliseconds idleLimit{180000};    // quit after strictly longer without requests
};

// What the watchers need of the running program.
struct RunControl {
  std::shared_ptr<base::QuitSignal> done;  // the quit signal
  std::function<void()> quit;   // closes the quit signal (once; later calls do nothing)
  std::function<std::chrono::steady_clock::duration()> idleSince;  // since the last authorised API request
};

// Opens the window of dataDir on url and waits for its browser process: when it ends at least
// minWindowLife after the opening began, quits the run; sooner, it leaves windowOpen false
// and ends. Ends at once when the default opener was used (there is no process to watch).
void watchWindow(const RunControl& run, const std::string& dataDir, const std::string& url, const WatchTimes& t = {});

// Every idlePeriod: quits the run when no authorised API request came for more than
// idleLimit and no window is being watched. Never quits in no-window mode. Returns once the
// run is quitting.
void watchIdle(const RunControl& run, bool noWindow, const WatchTimes& t = {});

}  // namespace zarvek::desktop
