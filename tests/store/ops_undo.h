// Runs an operation the way the program does, inside the store's update, so that a refusal
// that comes after the operation has started changing records is seen to be undone.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/store.h"
#include "testutil.h"

namespace zarvek::store::testing {

// Event lines of one asset: kind, date and text.
inline std::vector<std::string> journalOf(const DB& db, int64_t asset) {
  std::vector<std::string> out;
  for (const Event& e : db.Events)
    if (e.AssetID == asset) out.push_back(e.Kind + " " + e.Date + " " + e.Text);
  return out;
}

// Runs the operation in the store's update and returns the error it ended with. The database
// in the store must be byte for byte what it was before.
inline std::string undoneIn(Store& s, std::string_view name, std::string_view raw, std::string_view how) {
  const std::string before = stateOf(s);
  Error e = s.Update([&](DB& d) {
    d.Apply(name, raw);
    return Error();
  });
  EXPECT_TRUE(e) << name << " " << raw << " did not fail " << how;
  EXPECT_EQ(stateOf(s), before) << name << " " << raw << " failed " << how << " but left changes behind";
  return e.text;
}

// Runs the operation in the store's update and returns the refusal text; the refusal must leave
// nothing behind.
inline std::string refusedIn(Store& s, std::string_view name, std::string_view raw) {
  return undoneIn(s, name, raw, "with a refusal");
}

// Runs the operation in the store's update while the database cannot be saved and returns the
// error; the failed save must leave nothing of the change behind.
inline std::string unsavedIn(Store& s, std::string_view name, std::string_view raw) {
  SaveFails full;
  return undoneIn(s, name, raw, "to be saved");
}

// Puts db into a fresh store and runs the operation there as refusedIn does.
inline std::string refusedInStore(const DB& db, std::string_view name, std::string_view raw) {
  TempDir dir;
  Opened o = Open(dir / "daten", "");
  if (o.err || !o.store) {
    ADD_FAILURE() << "open: " << o.err.text;
    return "";
  }
  if (Error e = o.store->Replace(CompactJSON(db))) {
    ADD_FAILURE() << "replace: " << e.text;
    return "";
  }
  return refusedIn(*o.store, name, raw);
}

}  // namespace zarvek::store::testing
