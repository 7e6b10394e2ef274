// Shared set-up of the operation tests: a fixed clock in UTC, a seeded database, and helpers
// that run an operation and check that a refusal leaves the database byte-identical.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/clock.h"
#include "store/db.h"
#include "store/error.h"

namespace zarvek::store::testing {

inline constexpr const char* kNow = "2025-03-01T13:05:09Z";
inline constexpr const char* kToday = "2025-03-01";

// The refusal of a date that is not a day of the calendar written YYYY-MM-DD.
inline std::string badDate(const std::string& field, const std::string& text) {
  return field + ": „" + text + "“ ist kein gültiges Datum – bitte als JJJJ-MM-TT angeben.";
}

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    hadTZ_ = tz != nullptr;
    if (hadTZ_) oldTZ_ = tz;
    setenv("TZ", "UTC0", 1);
    tzset();
    base::SetClock([] { return base::TimePoint(std::chrono::seconds(1740834309)); });
    db = NewDB();
  }
  void TearDown() override {
    base::SetClock(nullptr);
    if (hadTZ_) setenv("TZ", oldTZ_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // Runs the operation; a refusal fails the test.
  OpResult ok(std::string_view name, std::string_view raw) {
    try {
      return db.Apply(name, raw);
    } catch (const Error& e) {
      ADD_FAILURE() << name << " " << raw << " refused: " << e.text;
      return {};
    }
  }
  // The ID an operation returns (-1 when it returns no single integer).
  int64_t okID(std::string_view name, std::string_view raw) {
    OpResult r = ok(name, raw);
    const int64_t* id = std::get_if<int64_t>(&r);
    return id ? *id : -1;
  }
  // Runs an operation that must refuse and returns its text; the database must be unchanged.
  std::string refusal(std::string_view name, std::string_view raw) {
    std::string before = CompactJSON(db);
    try {
      db.Apply(name, raw);
    } catch (const Error& e) {
      EXPECT_EQ(CompactJSON(db), before) << name << " " << raw << " changed the database before refusing";
      return e.text;
    }
    ADD_FAILURE() << name << " " << raw << " did not refuse";
    return "";
  }

  DB db;

 private:
  bool hadTZ_ = false;
  std::string oldTZ_;
};

}  // namespace zarvek::store::testing
