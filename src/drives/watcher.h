// The drive watcher: keeps the last drive list current by polling, remembers when each drive
// was first seen in this run, and keeps the newest drives first.
#pragma once
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "drives/drive.h"

namespace zarvek::drives {

// How often the watcher lists the drives once started; on Windows each listing starts
// PowerShell, which costs far more than lsblk.
inline constexpr std::chrono::seconds kLinuxPollPeriod{4};
inline constexpr std::chrono::seconds kWindowsPollPeriod{8};
#ifdef _WIN32
inline constexpr std::chrono::seconds kPollPeriod = kWindowsPollPeriod;
#else
inline constexpr std::chrono::seconds kPollPeriod = kLinuxPollPeriod;
#endif

// Wakes a polling task that sleeps, once its watcher is gone.
struct PollSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool gone = false;
};

struct Watcher {
  std::mutex mu;                                  // guards everything below
  std::vector<Drive> list;                        // newest first
  std::map<std::string, base::TimePoint> seen;    // drive key -> first seen in this run
  std::string err;                                // last listing error, "" after a good one
  bool started = false;                           // the polling task runs
  std::shared_ptr<PollSignal> poll;               // set once the polling task runs

  Watcher() = default;
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
};

// An idle watcher with nothing seen.
std::shared_ptr<Watcher> NewWatcher();

// Starts the polling task once (later calls do nothing): it refreshes at once and then after
// every period. It ends when the watcher is gone, otherwise with the process.
void Start(const std::shared_ptr<Watcher>& w, std::chrono::milliseconds period);

// The number of polling tasks still running (for tests: a task ends soon after its watcher).
int PollingTasks();

// Lists the drives (without holding the lock) and takes the result: on an error only err
// changes; else new keys get the current time, vanished keys are forgotten, and the list is
// stored sorted by first-seen time, newest first (ties in listing order).
void Refresh(Watcher& w);

// A copy of the list, the first-seen times as local RFC 3339 text, and the last error.
struct WatcherSnapshot {
  std::vector<Drive> list;
  std::map<std::string, std::string> seen;
  std::string err;
};
WatcherSnapshot Snapshot(Watcher& w);

// A copy of the first listed drive whose key is exactly key; false when there is none.
bool Find(Watcher& w, std::string_view key, Drive& out);

// Takes a listing result as Refresh does (for Refresh and its tests).
void apply(Watcher& w, const std::string& err, std::vector<Drive> list);

}  // namespace zarvek::drives
