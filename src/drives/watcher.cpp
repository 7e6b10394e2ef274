#include "drives/watcher.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <thread>

namespace zarvek::drives {

namespace {
std::atomic<int> pollers{0};
}

std::shared_ptr<Watcher> NewWatcher() { return std::make_shared<Watcher>(); }

Watcher::~Watcher() {
  if (!poll) return;
  std::lock_guard lk(poll->mu);
  poll->gone = true;
  poll->cv.notify_all();
}

int PollingTasks() { return pollers.load(); }

void Start(const std::shared_ptr<Watcher>& w, std::chrono::milliseconds period) {
  auto sig = std::make_shared<PollSignal>();
  {
    std::lock_guard lk(w->mu);
    if (w->started) return;
    w->started = true;
    w->poll = sig;
  }
  // The task holds the watcher only while it refreshes, so that a watcher that is dropped
  // (in tests; the program keeps its one) ends the task at once.
  std::weak_ptr<Watcher> weak = w;
  pollers++;
  std::thread([weak, sig, period] {
    for (;;) {
      if (auto w = weak.lock()) Refresh(*w);
      else break;
      std::unique_lock lk(sig->mu);
      if (sig->cv.wait_for(lk, period, [&] { return sig->gone; })) break;
    }
    pollers--;
  }).detach();
}

void apply(Watcher& w, const std::string& err, std::vector<Drive> list) {
  std::lock_guard lk(w.mu);
  if (!err.empty()) {
    w.err = err;
    return;
  }
  w.err.clear();
  const base::TimePoint now = base::Clock();
  std::set<std::string> keys;
  for (const Drive& d : list) {
    keys.insert(d.Key);
    w.seen.emplace(d.Key, now);  // keeps an earlier time
  }
  std::erase_if(w.seen, [&](const auto& kv) { return !keys.count(kv.first); });
  std::stable_sort(list.begin(), list.end(),
                   [&](const Drive& a, const Drive& b) { return w.seen.at(a.Key) > w.seen.at(b.Key); });
  w.list = std::move(list);
}

void Refresh(Watcher& w) {
  std::vector<Drive> list;
  std::string err;
  try {
    err = List(list);
  } catch (const std::exception& e) {
    // Not even a listing error can be allowed to end the polling task.
    err = e.what();
    if (err.empty()) err = "Datenträgererkennung fehlgeschlagen";
  }
  apply(w, err, std::move(list));
}

WatcherSnapshot Snapshot(Watcher& w) {
  std::lock_guard lk(w.mu);
  WatcherSnapshot s{w.list, {}, w.err};
  for (const auto& [key, t] : w.seen) s.seen[key] = base::FormatRFC3339(t);
  return s;
}

bool Find(Watcher& w, std::string_view key, Drive& out) {
  std::lock_guard lk(w.mu);
  for (const Drive& d : w.list) {
    if (d.Key == key) {
      out = d;
      return true;
    }
  }
  out = Drive{};
  return false;
}

}  // namespace zarvek::drives
