/*
 * Checks tag-ID formatting, parsing and code-content building against a JSON table of vectors,
 * then by brute force. load reads tag-ids.json from the test data folder and unmarshals it into
 * Table through the fields visitors, and each table test walks one of its lists. The last tests
 * format every number from 1 to 99999 and check the round trip, change single digits of one ID,
 * and feed megabyte inputs.
 */
#include "core/tagid.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "base/json.h"

namespace zarvek::core {
namespace {

// The vectors live in a JSON file so that the browser's copy of these rules runs the same table.
struct FormatCase {
  int64_t num = 0;
  std::string id;
};
// Each v call pairs a JSON key with the member it fills, so these key strings must match the keys
// in the shared file.
template <class V> void fields(V& v, FormatCase& c) {
  v("num", c.num);
  v("id", c.id);
}
struct ParseCase {
  std::string in;
  int64_t num = 0;
  std::string msg;
};
template <class V> void fields(V& v, ParseCase& c) {
  v("in", c.in);
  v("num", c.num);
  v("msg", c.msg);
}
struct CodeCase {
  std::string mode, prefix, base, id, want;
};
template <class V> void fields(V& v, CodeCase& c) {
  v("mode", c.mode);
  v("prefix", c.prefix);
  v("base", c.base);
  v("id", c.id);
  v("want", c.want);
}
struct Table {
  std::vector<FormatCase> format;
  std::vector<ParseCase> parse;
  std::vector<CodeCase> code;
};
template <class V> void fields(V& v, Table& t) {
  v("format", t.format);
  v("parse", t.parse);
  v("code", t.code);
}

Table load() {
  std::ifstream in(std::string(ZARVEK_TEST_DATA) + "/tag-ids.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Table t;
  // Unmarshal returns an empty string on success; EXPECT rather than ASSERT still returns whatever
  // was filled.
  EXPECT_EQ(base::json::Unmarshal(text, t), "");
  // Without this check, an empty or unread table would let every loop below pass without testing
  // anything.
  EXPECT_FALSE(t.format.empty());
  return t;
}

TEST(TagID, FormatTable) {
  for (const auto& c : load().format) {
    EXPECT_EQ(FormatTagID(c.num), c.id) << c.num;
    // Parsing the formatted ID must give back the same number.
    EXPECT_EQ(ParseTagID(c.id).num, c.num) << c.id;
  }
}

TEST(TagID, ParseTable) {
  for (const auto& c : load().parse) {
    auto r = ParseTagID(c.in);
    // The input is quoted so that leading or trailing spaces show in a failure.
    EXPECT_EQ(r.num, c.num) << "\"" << c.in << "\"";
    EXPECT_EQ(r.message, c.msg) << "\"" << c.in << "\"";
  }
}

TEST(TagID, CodeContentTable) {
  for (const auto& c : load().code)
    EXPECT_EQ(CodeContent(c.mode, c.prefix, c.base, c.id), c.want) << c.mode << " " << c.base;
}

TEST(TagID, EveryNumberRoundTripsAndEverySingleDigitErrorIsCaught) {
  for (int64_t n = 1; n <= 99999; n++) {
    std::string id = FormatTagID(n);
    ASSERT_EQ(id.size(), 7u);
    ASSERT_EQ(ParseTagID(id).num, n) << id;
  }
  // Luhn catches every change of one digit.
  std::string id = FormatTagID(31415);
  // Positions 0 to 4 are the digits and 6 is the check digit; 5 is the dash, as in the form
  // 00042-2.
  for (size_t pos : {0, 1, 2, 3, 4, 6})
    for (char d = '0'; d <= '9'; d++) {
      if (d == id[pos]) continue;
      std::string bad = id;
      bad[pos] = d;
      EXPECT_EQ(ParseTagID(bad).num, 0) << bad;
    }
}

TEST(TagID, LongInputIsHandledInLinearTime) {
  // A megabyte of digits before the ID: a parser that retried a match from every start position
  // would take quadratic time here.
  std::string s(1 << 20, '7');
  s += "00042-2";
  EXPECT_EQ(ParseTagID(s).num, 42);
  EXPECT_EQ(ParseTagID(std::string(1 << 20, '-')).message, "Keine Tag-ID erkannt (Form 00042-2)");
}

}  // namespace
}  // namespace zarvek::core
