// How the operations of write-off, places, loans, repair cases, mass actions and drive records
// treat a request they cannot read: the saving ones refuse it, the others go on with what
// could be read.
#include <gtest/gtest.h>

#include "ops_testing.h"

namespace zarvek::store::testing {
namespace {

using Reading = OpsTest;

TEST_F(Reading, UnreadableRequestsRefusedOrIgnored) {
  const char* refusing[] = {"asset.writeoff", "doc.save",    "location.save", "set.save",    "packlist.save",
                            "packcheck.save", "inventory.save", "loan.create", "task.save",   "compat.save",
                            "rma.save",       "rma.return",  "mass.apply",    "health.add",  "index.add"};
  const char* ignoring[] = {"doc.delete",  "location.delete", "set.delete",    "packlist.delete", "loan.return",
                            "loan.extend", "task.delete",     "task.done",     "compat.delete",   "index.delete"};
  for (const char* op : refusing) {
    SCOPED_TRACE(op);
    for (const char* raw : {R"({"id":"x","asset_id":"x","asset_ids":"x"})", "{", "[1]"})
      EXPECT_EQ(refusal(op, raw).rfind("Ungültige Eingabe: ", 0), 0u) << raw;
  }
  for (const char* op : ignoring) {
    SCOPED_TRACE(op);
    for (const char* raw : {R"({"id":"x","asset_id":"x","asset_ids":"x"})", "{", "[1]"}) {
      std::string before = CompactJSON(db);
      try {
        db.Apply(op, raw);
        EXPECT_EQ(CompactJSON(db), before) << raw;  // nothing named: nothing to change
      } catch (const Error& e) {
        EXPECT_EQ(e.text.find("Ungültige Eingabe"), std::string::npos) << raw << ": " << e.text;
      }
    }
  }
}

}  // namespace
}  // namespace zarvek::store::testing
