// The drive watcher with a fake lsblk: first-seen times, newest first, errors beside the last
// good list, and the polling task.
#include "drives/watcher.h"

#include <gtest/gtest.h>

#include <thread>

#include "fake_tools.h"

namespace zarvek::drives {
namespace {

using namespace std::chrono_literals;

// An lsblk answer with one disk per name; the serial is the name, "" gives no serial.
std::string answer(const std::vector<std::string>& serials) {
  std::string s = R"({"blockdevices":[)";
  int n = 0;
  for (const std::string& serial : serials) {
    // n is bumped as each name is made, so disks are named sda, sdb and so on in list order, and n
    // > 1 from the second disk on puts the comma between entries.
    std::string name = "sd" + std::string(1, char('a' + n++));
    if (n > 1) s += ",";
    // An empty serial is written as JSON null, which the watcher then keys by device path.
    s += R"({"name":")" + name + R"(","path":"/dev/)" + name + R"(","type":"disk","size":1000,"serial":)" +
         (serial.empty() ? "null" : "\"" + serial + "\"") + "}";
  }
  return s + "]}";
}

std::vector<std::string> keys(const std::vector<Drive>& ds) {
  std::vector<std::string> k;
  for (const Drive& d : ds) k.push_back(d.Key);
  return k;
}

TEST(Watcher, PollPeriodPerPlatform) {
  EXPECT_EQ(kLinuxPollPeriod, 4s);
  EXPECT_EQ(kWindowsPollPeriod, 8s);
#ifdef _WIN32
  EXPECT_EQ(kPollPeriod, kWindowsPollPeriod);
#else
  EXPECT_EQ(kPollPeriod, kLinuxPollPeriod);
#endif
}

struct WatcherTest : ::testing::Test {
  testing::FakeTools t;
  base::TimePoint now = std::chrono::system_clock::from_time_t(1741180032);  // 2025-03-05 13:07:12 UTC
  void SetUp() override {
    // The watcher reads time through this lambda, so each now += 10s below moves its clock;
    // TearDown must undo it because the lambda captures this fixture.
    base::SetClock([this] { return now; });
  }
  void TearDown() override { base::SetClock(nullptr); }
};

// First-seen times order the list newest first: A and B at t0 keep the listing's order, C at
// t0+10s leads, and A, gone at t0+20s and back at t0+30s, gets a fresh time and leads in turn.
TEST_F(WatcherTest, NewestFirstAndSeenAgainCountsAsNew) {
  auto w = NewWatcher();
  EXPECT_FALSE(w->started);
  t.set("lsblk.json", answer({"A", "B"}));
  Refresh(*w);
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"A", "B"}));

  now += 10s;
  t.set("lsblk.json", answer({"A", "B", "C"}));
  Refresh(*w);
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"C", "A", "B"}));

  now += 10s;  // A unplugged ...
  t.set("lsblk.json", answer({"B", "C"}));
  Refresh(*w);
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(Snapshot(*w).seen.count("A"), 0u);

  now += 10s;  // ... and back: new again
  t.set("lsblk.json", answer({"A", "B", "C"}));
  Refresh(*w);
  WatcherSnapshot s = Snapshot(*w);
  EXPECT_EQ(keys(s.list), (std::vector<std::string>{"A", "C", "B"}));
  EXPECT_EQ(s.err, "");
  ASSERT_EQ(s.seen.size(), 3u);
  // B keeps its first time through four listings, while A has 1741180062, thirty seconds later,
  // from its return.
  EXPECT_EQ(s.seen["B"], base::FormatRFC3339(std::chrono::system_clock::from_time_t(1741180032)));
  EXPECT_EQ(s.seen["A"], base::FormatRFC3339(std::chrono::system_clock::from_time_t(1741180062)));
}

TEST_F(WatcherTest, TimeFormat) {
  // Seen times are local with offset: the fixture's 13:07:12 UTC shows as 14:07:12+01:00 under
  // Europe/Berlin; tzset makes the C library reread TZ after each change.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  auto w = NewWatcher();
  t.set("lsblk.json", answer({"A"}));
  Refresh(*w);
  EXPECT_EQ(Snapshot(*w).seen["A"], "2025-03-05T14:07:12+01:00");
  unsetenv("TZ");
  tzset();
}

TEST_F(WatcherTest, DrivesWithoutSerialAreKeyedByPath) {
  auto w = NewWatcher();
  t.set("lsblk.json", answer({"", ""}));
  Refresh(*w);
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"/dev/sda", "/dev/sdb"}));
  Drive d;
  ASSERT_TRUE(Find(*w, "/dev/sdb", d));
  EXPECT_EQ(d.Path, "/dev/sdb");
  // d still holds /dev/sdb from the call above, so the next line shows a miss clears it; keys
  // match whole, not by prefix.
  EXPECT_FALSE(Find(*w, "/dev/sd", d));
  EXPECT_EQ(d.Key, "");
  EXPECT_FALSE(Find(*w, "", d));
}

TEST_F(WatcherTest, FailedListingKeepsTheLastList) {
  auto w = NewWatcher();
  t.set("lsblk.json", answer({"A", "B"}));
  Refresh(*w);
  now += 10s;
  // The fail entry makes the fake lsblk fail whatever its content; the last good list and its seen
  // times stay, with the error beside them.
  t.set("lsblk.fail", "");
  Refresh(*w);
  WatcherSnapshot s = Snapshot(*w);
  EXPECT_EQ(keys(s.list), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(s.err, "lsblk nicht verfügbar – Datenträgererkennung nicht möglich");
  EXPECT_EQ(s.seen.size(), 2u);
  Drive d;
  EXPECT_TRUE(Find(*w, "B", d));

  t.unset("lsblk.fail");
  // Unparsable output is an error too and keeps the list; one good listing then clears the error
  // and drops A.
  t.set("lsblk.json", "kaputt");
  Refresh(*w);
  s = Snapshot(*w);
  EXPECT_NE(s.err, "");
  EXPECT_EQ(s.list.size(), 2u);

  t.set("lsblk.json", answer({"B"}));
  Refresh(*w);
  s = Snapshot(*w);
  EXPECT_EQ(s.err, "");
  EXPECT_EQ(keys(s.list), (std::vector<std::string>{"B"}));
}

// Four threads each run five rounds of Refresh, Find and Snapshot on one watcher; with the answer
// and the clock fixed, the end state is the plain listing.
TEST_F(WatcherTest, ConcurrentRefreshesAndReaders) {
  auto w = NewWatcher();
  t.set("lsblk.json", answer({"A", "B", "C"}));
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++)
    ts.emplace_back([&] {
      for (int j = 0; j < 5; j++) {
        Refresh(*w);
        Drive d;
        Find(*w, "B", d);
        Snapshot(*w);
      }
    });
  for (auto& th : ts) th.join();
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(WatcherTest, PollingStartsOnceAndEndsWithTheWatcher) {
  base::SetClock(nullptr);
  t.set("lsblk.json", answer({"A"}));
  auto w = NewWatcher();
  Start(w, 50ms);
  Start(w, 50ms);
  EXPECT_TRUE(w->started);
  EXPECT_EQ(PollingTasks(), 1);
  // Each wait is bounded at 3000 × 10 ms = 30 s, so a stalled poller fails the test instead of
  // hanging it.
  for (int i = 0; i < 3000 && Snapshot(*w).list.empty(); i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"A"}));
  t.set("lsblk.json", answer({"A", "B"}));
  for (int i = 0; i < 3000 && Snapshot(*w).list.size() < 2; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(keys(Snapshot(*w).list), (std::vector<std::string>{"B", "A"}));
  // Releasing the test's only pointer to the watcher must let the polling task end, bringing the
  // count to zero.
  w.reset();
  for (int i = 0; i < 3000 && PollingTasks() > 0; i++) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(PollingTasks(), 0);
}

}  // namespace
}  // namespace zarvek::drives
