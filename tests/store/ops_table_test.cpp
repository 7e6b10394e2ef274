#include "store/ops.h"

#include <gtest/gtest.h>

#include "ops_testing.h"
#include "store/ops_shared.h"
#include "store/request.h"

namespace zarvek::store::testing {
namespace {

struct Row {
  const char* name;
  bool refuses;  // unreadable data is refused rather than read as zero
};

// Every operation in registration order with what it does with unreadable data.
const Row kTable[] = {
    {"settings.save", true},    {"owner.save", true},       {"owner.delete", false},
    {"label.save", true},       {"label.delete", false},    {"template.save", true},
    {"template.delete", false}, {"person.save", true},      {"person.delete", false},
    {"filter.save", true},      {"filter.delete", false},   {"format.save", true},
    {"format.delete", false},   {"fixture.save", true},     {"fixture.delete", false},
    {"laser.save", true},       {"laser.delete", false},    {"logo.save", true},
    {"logo.delete", false},     {"tags.create", true},      {"tags.engraved", true},
    {"tag.requeue", false},     {"tag.note", false},        {"tag.badscan", false},
    {"tag.destroy", false},     {"tag.release", false},     {"asset.save", true},
    {"asset.copy", false},      {"asset.assign", false},    {"asset.unassign", false},
    {"asset.status", false},    {"asset.writeoff", true},   {"event.add", true},
    {"event.correct", true},    {"doc.save", true},         {"doc.delete", false},
    {"location.save", true},    {"location.delete", false}, {"set.save", true},
    {"set.delete", false},      {"packlist.save", true},    {"packlist.delete", false},
    {"packcheck.save", true},   {"inventory.save", true},   {"loan.create", true},
    {"loan.return", false},     {"loan.extend", false},     {"task.save", true},
    {"task.delete", false},     {"task.done", false},       {"compat.save", true},
    {"compat.delete", false},   {"rma.save", true},         {"rma.return", true},
    {"mass.apply", true},       {"health.add", true},       {"index.add", true},
    {"index.delete", false},
};

TEST(OpTable, AllNamesInRegistrationOrder) {
  auto ops = Ops();
  ASSERT_EQ(ops.size(), 58u);
  ASSERT_EQ(std::size(kTable), 58u);
  for (size_t i = 0; i < ops.size(); i++) {
    EXPECT_EQ(ops[i].name, kTable[i].name) << "position " << i + 1;
    EXPECT_NE(ops[i].fn, nullptr);
    EXPECT_EQ(findOp(kTable[i].name), ops[i].fn);
  }
}

// The outcome of one call: the refusal text, or the result and the database afterwards.
std::string outcome(DB db, const char* name, std::string_view raw) {
  try {
    OpResult r = db.Apply(name, raw);
    return "ok " + ResultJSON(r).text + " " + CompactJSON(db);
  } catch (const Error& e) {
    return "refused " + e.text;
  }
}

using OpTableTest = OpsTest;

TEST_F(OpTableTest, UnreadableDataIsRefusedOrReadAsZero) {
  // Something on which the ignoring operations could act: an asset without owner, a tag.
  ok("asset.save", R"({"name":"Laptop"})");
  ok("tags.create", R"({"count":1,"label_id":1,"format_id":1})");
  // Valid JSON whose values have the wrong types: every request record has at least one of
  // these keys, so each operation meets a field it cannot read.
  const std::string_view wrongTypes =
      R"({"id":"x","asset_id":"x","asset_ids":"x","num":"x","nums":"x","count":"x","next_number":"x"})";
  for (const Row& row : kTable) {
    for (std::string_view bad : {std::string_view("{\"id\":"), std::string_view("[1,2]"),
                                 std::string_view("\"x\""), wrongTypes}) {
      SCOPED_TRACE(std::string(row.name) + " with " + std::string(bad));
      std::string got = outcome(db, row.name, bad);
      if (row.refuses) {
        EXPECT_EQ(got.rfind("refused Ungültige Eingabe: ", 0), 0u) << got;
      } else {
        // Acts exactly as a request whose fields are all zero or empty.
        EXPECT_EQ(got, outcome(db, row.name, "{}"));
        EXPECT_EQ(got.find("Ungültige Eingabe"), std::string::npos) << got;
      }
    }
  }
}

TEST_F(OpTableTest, UnknownNamesAreQuotedAndChangeNothing) {
  EXPECT_EQ(refusal("asset.delete", "{}"), "unbekannte Aktion \"asset.delete\"");
  EXPECT_EQ(refusal("Owner.Save", "{}"), "unbekannte Aktion \"Owner.Save\"");
  EXPECT_EQ(refusal("a\"b\\c\n\xff", "{}"), "unbekannte Aktion \"a\\\"b\\\\c\\n\\xff\"");
  EXPECT_EQ(refusal("", ""), "unbekannte Aktion \"\"");
}

TEST_F(OpTableTest, LoanAndTaskRequestsAreReadAsListed) {
  EXPECT_EQ(refusal("loan.create", R"({"asset_id":1})"), "Asset nicht gefunden.");
  EXPECT_EQ(refusal("loan.create", R"({"asset_id":"1"})").rfind("Ungültige Eingabe: ", 0), 0u);
  // task.done goes on with what it could read: no task 0.
  EXPECT_EQ(refusal("task.done", R"({"id":"x"})"), "Aufgabe nicht gefunden.");
}

TEST(OpResultJSON, NullNumberOrList) {
  EXPECT_EQ(ResultJSON(OpResult{}).text, "null");
  EXPECT_EQ(ResultJSON(OpResult{int64_t(7)}).text, "7");
  EXPECT_EQ(ResultJSON(OpResult{std::vector<int64_t>{1, 2, 99999}}).text, "[1,2,99999]");
}

TEST(Decode, ZeroRecordAndReadingFaults) {
  struct Case {
    std::string_view raw;
    int64_t id;
    std::string_view errPrefix;  // "" = no fault
  };
  const Case cases[] = {
      {"", 0, ""},
      {"null", 0, ""},
      {"{}", 0, ""},
      {R"({"id":5,"other":[1]})", 5, ""},
      {R"({"id":null})", 0, ""},
      {R"({"id":"5"})", 0, "Ungültige Eingabe: "},
      {R"({"id":5.0})", 0, "Ungültige Eingabe: "},
      {R"({"id":1e2})", 0, "Ungültige Eingabe: "},
      {R"({"id":9223372036854775808})", 0, "Ungültige Eingabe: "},
      {R"({"id":5)", 0, "Ungültige Eingabe: kein gültiges JSON"},
      {" ", 0, "Ungültige Eingabe: kein gültiges JSON"},
      {"7", 0, "Ungültige Eingabe: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.raw));
    Decoded<idReq> d = decode<idReq>(c.raw);
    EXPECT_EQ(d.req.ID, c.id);
    if (c.errPrefix.empty()) EXPECT_EQ(d.err, "");
    else EXPECT_EQ(d.err.rfind(c.errPrefix, 0), 0u) << d.err;
  }
  // A bad field leaves only itself at zero.
  Decoded<Owner> o = decode<Owner>(R"({"id":"x","short":"AB","logo_id":3})");
  EXPECT_EQ(o.req.ID, 0);
  EXPECT_EQ(o.req.Short, "AB");
  EXPECT_EQ(o.req.LogoID, 3);
  EXPECT_NE(o.err, "");
  EXPECT_THROW(decodeOrRefuse<Owner>(R"({"id":"x"})"), Error);
  EXPECT_EQ(decodeIgnoring<Owner>(R"({"id":"x","short":"AB"})").Short, "AB");
}

TEST_F(OpTableTest, UpsertAndRemove) {
  DB d;
  EXPECT_EQ(okID("owner.save", R"({"short":"X"})"), 3);  // seeded owners are 1 and 2
  d.Next.clear();
  EXPECT_EQ(upsert(d, d.Owners, "owner", Owner{0, "A", "", 0, false}), 1);
  EXPECT_EQ(upsert(d, d.Owners, "owner", Owner{0, "B", "", 0, false}), 2);
  EXPECT_EQ(upsert(d, d.Owners, "owner", Owner{1, "A2", "", 0, false}), 1);
  EXPECT_EQ(d.Owners[0].Short, "A2");
  EXPECT_THROW(upsert(d, d.Owners, "owner", Owner{9, "C", "", 0, false}), Error);
  remove(d.Owners, 9);
  EXPECT_EQ(d.Owners.size(), 2u);
  remove(d.Owners, 1);
  ASSERT_EQ(d.Owners.size(), 1u);
  EXPECT_EQ(d.Owners[0].ID, 2);
  // Removing the highest record does not give its ID again.
  remove(d.Owners, 2);
  EXPECT_EQ(upsert(d, d.Owners, "owner", Owner{0, "D", "", 0, false}), 3);
}

}  // namespace
}  // namespace zarvek::store::testing
