#include "backup/retain.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace zarvek::backup {
namespace {

// A version uploaded at Unix time t (UTC).
Version at(int64_t t) {
  std::string s = base::FormatRFC3339(base::TimePoint(std::chrono::seconds(t)), true);
  std::string id;
  for (char c : s)
    if (c != '-' && c != ':') id += c;
  Version v;
  v.ID = id + "-000000";
  v.At = s;
  return v;
}

constexpr int64_t kDay = 86400;
const int64_t kNow = 1740834309;  // 2025-03-01T13:05:09Z

TEST(Retain, HourlyUploadsForFortyDays) {
  const int64_t now = kNow + 4 * kDay;  // 2025-03-05T13:05:09Z: the oldest 10 days lie in January
  std::vector<Version> versions;
  for (int64_t t = now - 40 * kDay + 3600; t <= now; t += 3600) versions.push_back(at(t));
  std::reverse(versions.begin(), versions.end());  // the order of the input does not matter
  Retained r = Retain(versions, {now, 0});
  ASSERT_EQ(r.keep.size() + r.drop.size(), versions.size());
  ASSERT_TRUE(std::is_sorted(r.keep.begin(), r.keep.end(), [](auto& a, auto& b) { return a.ID < b.ID; }));
  ASSERT_TRUE(std::is_sorted(r.drop.begin(), r.drop.end(), [](auto& a, auto& b) { return a.ID < b.ID; }));

  std::set<std::string> kept;
  for (const auto& v : r.keep) kept.insert(v.At);
  // The last 10 uploads.
  for (int64_t i = 0; i < 10; i++) EXPECT_TRUE(kept.count(at(now - i * 3600).At)) << i;
  // One per day for the last 30 days: each day's last upload (23:05:09).
  for (int64_t d = 1; d <= 30; d++) {
    Version last = at(now - d * kDay + 10 * 3600);
    EXPECT_TRUE(kept.count(last.At)) << last.At;
  }
  // Older than 30 days only the newest of their month.
  for (const auto& v : r.keep) {
    base::Instant i;
    ASSERT_TRUE(base::ParseRFC3339(v.At, i));
    if (now - i.sec > 30 * kDay) {
      EXPECT_EQ(v.At, "2025-01-31T23:05:09Z");
    }
  }
  EXPECT_TRUE(kept.count("2025-01-31T23:05:09Z"));
  EXPECT_EQ(r.keep.size(), 10u + 30 + 1);
}

TEST(Retain, WindowsAreInclusiveAndOddDatesAreKept) {
  std::vector<Version> versions;
  for (int i = 0; i < 10; i++) versions.push_back(at(kNow - i));  // the last 10 mark nothing by themselves
  Version day30 = at(kNow - 30 * kDay);          // exactly 30 days: inside the day window
  Version day30b = at(kNow - 30 * kDay - 1);     // same day, older, and past 30 days by 1 s
  Version month366 = at(kNow - 366 * kDay);      // exactly 366 days: keeps its month
  Version month367 = at(kNow - 367 * kDay);      // older than 366 days: dropped
  Version broken;
  broken.ID = "20200101T000000Z-abcdef";
  broken.At = "gestern";
  Version future = at(kNow + 5 * kDay);
  Version sameDayAsFuture = at(kNow + 5 * kDay - 60);
  for (auto v : {day30, day30b, month366, month367, broken, future, sameDayAsFuture}) versions.push_back(v);
  Retained r = Retain(versions, {kNow, 0});
  std::set<std::string> kept;
  for (const auto& v : r.keep) kept.insert(v.At);
  EXPECT_TRUE(kept.count(day30.At));
  EXPECT_FALSE(kept.count(day30b.At));  // its day and month are taken by newer versions
  EXPECT_TRUE(kept.count(month366.At));
  EXPECT_FALSE(kept.count(month367.At));
  EXPECT_TRUE(kept.count("gestern"));
  EXPECT_TRUE(kept.count(future.At));  // among the last 10 by ID
  // The day of a future version is marked by it; the older one of that day is among the last
  // 10 anyway, so both stay.
  EXPECT_TRUE(kept.count(sameDayAsFuture.At));
  // Nanoseconds count: 366 days and 1 ns is outside the month window.
  std::vector<Version> edge;
  for (int i = 0; i < 10; i++) edge.push_back(at(kNow - i));
  edge.push_back(at(kNow - 366 * kDay));
  EXPECT_EQ(Retain(edge, {kNow, 0}).keep.size(), 11u);
  EXPECT_EQ(Retain(edge, {kNow, 1}).keep.size(), 10u);
}

// An index that lists a version twice: the server deletes the files of dropped versions by
// their IDs, so a version whose other entry is kept must not be among them.
TEST(Retain, VersionListedTwiceIsNeverDroppedWhileKept) {
  const int64_t now = kNow + 10 * kDay;  // 2025-03-11
  std::vector<Version> versions;
  for (int i = 0; i < 11; i++) versions.push_back(at(now - i * 60));  // today, the newest upload among them
  const Version old = at(now - 5 * kDay);  // same month, its day kept by the day window
  versions.push_back(old);
  versions.push_back(old);
  Retained r = Retain(versions, {now, 0});
  EXPECT_EQ(std::count_if(r.keep.begin(), r.keep.end(), [&](const Version& v) { return v.ID == old.ID; }), 1);
  for (const Version& v : r.drop) EXPECT_NE(v.ID, old.ID);
  std::set<std::string> kept;
  for (const Version& v : r.keep) kept.insert(v.ID);
  for (const Version& v : r.drop) EXPECT_FALSE(kept.count(v.ID)) << v.ID;
  EXPECT_EQ(r.drop.size(), 1u);  // the oldest of today's: outside the last 10, its day marked
}

TEST(Retain, EmptyAndFewVersions) {
  EXPECT_TRUE(Retain({}, {kNow, 0}).keep.empty());
  std::vector<Version> old;
  for (int i = 0; i < 12; i++) old.push_back(at(kNow - 400 * kDay - i));
  Retained r = Retain(old, {kNow, 0});
  ASSERT_EQ(r.keep.size(), 10u);  // all older than a year: only the last 10 remain
  EXPECT_EQ(r.keep.front().At, old[9].At);
  EXPECT_EQ(r.drop.size(), 2u);
}

}  // namespace
}  // namespace zarvek::backup
