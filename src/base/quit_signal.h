// The quit signal of a run: closed once and never reopened; any thread may close it, and any
// number of threads may wait for it, each sleeping on the signal's own mutex and condition
// variable. Nothing is registered with the signal and no waiter, on waking, waits for the
// closer to leave anything: std::stop_token's waits do (the callback a waiting
// condition_variable_any registers is taken down through a semaphore), and where the system
// has no futex, as on Windows, the standard library can miss that semaphore's wake-up and the
// waiter never returns.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zarvek::base {

struct QuitSignal {
  std::mutex mu;
  std::condition_variable cv;  // notified (all) at the close and at the changes of waiters' own
  bool closed = false;         // guarded by mu

  QuitSignal() = default;
  QuitSignal(const QuitSignal&) = delete;
  QuitSignal& operator=(const QuitSignal&) = delete;
};

// Closes the signal and wakes every waiter; later calls do nothing. Safe from any thread.
void Close(QuitSignal& q);

// Whether the signal is closed.
bool Closed(QuitSignal& q);

// Blocks until the signal is closed.
void Wait(QuitSignal& q);

// Blocks until the signal is closed or d has passed; true when it is closed.
bool WaitFor(QuitSignal& q, std::chrono::steady_clock::duration d);

// Blocks until the signal is closed or the time t; true when it is closed.
bool WaitUntil(QuitSignal& q, std::chrono::steady_clock::time_point t);

// For a waiter that also waits for something of its own (the backup loop's wake-up): that
// state is guarded by q.mu, and whoever changes it does so under q.mu and then calls
// q.cv.notify_all(). With lk holding q.mu, blocks until the signal is closed, woken() holds
// or the time t; true unless the time came first. woken runs under q.mu.
template <class Pred>
bool WaitUntil(QuitSignal& q, std::unique_lock<std::mutex>& lk, std::chrono::steady_clock::time_point t,
               Pred woken) {
  return q.cv.wait_until(lk, t, [&] { return q.closed || woken(); });
}

}  // namespace zarvek::base
