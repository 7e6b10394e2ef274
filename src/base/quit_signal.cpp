#include "base/quit_signal.h"

namespace zarvek::base {

void Close(QuitSignal& q) {
  // Woken under the lock: a waiter that sees the signal closed cannot find it gone while the
  // closer still touches it.
  std::lock_guard lk(q.mu);
  if (q.closed) return;
  q.closed = true;
  q.cv.notify_all();
}

bool Closed(QuitSignal& q) {
  std::lock_guard lk(q.mu);
  return q.closed;
}

void Wait(QuitSignal& q) {
  std::unique_lock lk(q.mu);
  q.cv.wait(lk, [&] { return q.closed; });
}

bool WaitFor(QuitSignal& q, std::chrono::steady_clock::duration d) {
  return WaitUntil(q, std::chrono::steady_clock::now() + d);
}

bool WaitUntil(QuitSignal& q, std::chrono::steady_clock::time_point t) {
  std::unique_lock lk(q.mu);
  return q.cv.wait_until(lk, t, [&] { return q.closed; });
}

}  // namespace zarvek::base
