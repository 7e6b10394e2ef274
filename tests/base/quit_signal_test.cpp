// The quit signal: closed once, waited for from any thread, and no waiter left asleep by a
// close that races with its wait. The same file runs in the Linux build and, under Wine, in
// the Windows build, whose standard library lost such a wake-up in std::stop_token's waits.
#include "base/quit_signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zarvek::base {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

TEST(QuitSignal, ClosesOnceAndStaysClosed) {
  QuitSignal q;
  EXPECT_FALSE(Closed(q));
  EXPECT_FALSE(WaitFor(q, 1ms));
  EXPECT_FALSE(WaitUntil(q, steady::now() + 1ms));
  Close(q);
  Close(q);  // later calls do nothing
  EXPECT_TRUE(Closed(q));
  Wait(q);  // returns at once
  EXPECT_TRUE(WaitFor(q, 1h));
  EXPECT_TRUE(WaitUntil(q, steady::now() + 1h));
  std::unique_lock lk(q.mu);
  EXPECT_TRUE(WaitUntil(q, lk, steady::now() + 1h, [] { return false; }));
}

// A waiter that waits for something of its own too: its change wakes it without a close, and
// a close wakes it without a change.
TEST(QuitSignal, WakesAWaiterForItsOwnChange) {
  QuitSignal q;
  bool slot = false;  // guarded by q.mu
  std::atomic<int> woken{0};
  std::thread waiter([&] {
    std::unique_lock lk(q.mu);
    for (;;) {
      if (!WaitUntil(q, lk, steady::now() + 1h, [&] { return slot; })) continue;
      if (q.closed) return;
      slot = false;
      woken++;
    }
  });
  {
    std::lock_guard lk(q.mu);
    slot = true;
    q.cv.notify_all();
  }
  for (int i = 0; i < 6000 && woken == 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(woken.load(), 1);
  EXPECT_FALSE(Closed(q));
  Close(q);
  waiter.join();
}

// How a racing waiter waits, chosen round by round.
enum class WaitKind { wait, waitFor, waitUntil, ownState, count };

// The waiter/closer race, many thousands of rounds: in each a fresh signal that two waiters
// wait for (in every form) while two closers close it; every round must end with both waiters
// back and seeing the signal closed. The threads run through all rounds, so that the close and
// the wait meet at any point of each other; a round not over after a minute is a waiter that
// stayed asleep.
TEST(QuitSignal, NoWaiterStaysAsleepWhenACloseRacesWithItsWait) {
#ifdef _WIN32
  // Under Wine each wake-up is a round trip to the Wine server, a hundred times the cost on
  // Linux; std::stop_token's wait stayed asleep there within the first twenty rounds.
  constexpr int kRounds = 500;
#else
  constexpr int kRounds = 20000;
#endif
  constexpr int kWaiters = 2, kClosers = 2;
  struct Race {
    std::mutex mu;
    std::condition_variable cv;
    int round = 0;     // the round under way
    int finished = 0;  // threads done with it
    bool over = false;
    std::shared_ptr<QuitSignal> q;
    std::atomic<int> missed{0};  // waiters back without the signal closed
  };
  auto race = std::make_shared<Race>();
  auto worker = [race](bool closer, int n) {
    for (int done = 0;;) {
      std::shared_ptr<QuitSignal> q;
      {
        std::unique_lock lk(race->mu);
        race->cv.wait(lk, [&] { return race->over || race->round > done; });
        if (race->over) return;
        done = race->round;
        q = race->q;
      }
      if (closer) {
        Close(*q);
      } else {
        bool seen = true;
        switch (WaitKind((done + n) % int(WaitKind::count))) {
          case WaitKind::wait:
            Wait(*q);
            break;
          case WaitKind::waitFor:
            seen = WaitFor(*q, 1h);
            break;
          case WaitKind::waitUntil:
            seen = WaitUntil(*q, steady::now() + 1h);
            break;
          default: {
            std::unique_lock lk(q->mu);
            seen = WaitUntil(*q, lk, steady::now() + 1h, [] { return false; }) && q->closed;
          }
        }
        if (!seen || !Closed(*q)) race->missed++;
      }
      std::lock_guard lk(race->mu);
      if (++race->finished == kWaiters + kClosers) race->cv.notify_all();
    }
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters + kClosers; i++) threads.emplace_back(worker, i >= kWaiters, i);
  const auto start = steady::now();
  int stuck = 0;
  for (int r = 1; r <= kRounds && !stuck; r++) {
    std::unique_lock lk(race->mu);
    race->q = std::make_shared<QuitSignal>();
    race->finished = 0;
    race->round = r;
    race->cv.notify_all();
    if (!race->cv.wait_until(lk, steady::now() + 60s, [&] { return race->finished == kWaiters + kClosers; })) stuck = r;
  }
  {
    std::lock_guard lk(race->mu);
    race->over = true;
    race->cv.notify_all();
  }
  EXPECT_EQ(stuck, 0) << "a waiter of round " << stuck << " was still asleep a minute after the close";
  EXPECT_EQ(race->missed.load(), 0);
  for (auto& t : threads) {
    // A thread that never woke cannot be joined; it ends with the process.
    if (stuck) t.detach();
    else t.join();
  }
  RecordProperty("seconds", std::to_string(std::chrono::duration<double>(steady::now() - start).count()));
}

}  // namespace
}  // namespace zarvek::base
