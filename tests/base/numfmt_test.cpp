/*
 * Table-driven tests of the number formatting and parsing helpers: each test runs a list of inputs
 * through one function and compares the result with the expected text or value. One test switches
 * the process to a German locale and back to "C", and the last reads its cases from a JSON data
 * file.
 */
#include "base/numfmt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zarvek::base {
namespace {

// Rounding works on the stored binary value: 2.675 is held just below itself, so it gives "2.67",
// while exact ties round to even (0.125 gives "0.12", 2.5 gives "2").
TEST(NumFmt, FixedRoundsTheBinaryValueCorrectly) {
  struct Case {
    double v;
    int prec;
    const char* want;
  } cases[] = {
      {0.125, 2, "0.12"},  {0.375, 2, "0.38"}, {2.675, 2, "2.67"}, {1.005, 2, "1.00"},
      {-0.001, 2, "-0.00"}, {2.5, 0, "2"},     {3.5, 0, "4"},      {1e21, 1, "1000000000000000000000.0"},
      {NAN, 2, "NaN"},     {INFINITY, 2, "+Inf"}, {-INFINITY, 3, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFixed(c.v, c.prec), c.want) << c.v;
}

// Per the cases, 1e6 has one significant digit and is printed with an exponent, while 123456 is
// printed in full.
TEST(NumFmt, GoPercentV) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {35, "35"}, {0.5, "0.5"}, {1e6, "1e+06"}, {123456, "123456"}, {1e-5, "1e-05"},
      {0.0001, "0.0001"}, {-2.5e-7, "-2.5e-07"}, {1e21, "1e+21"}, {0, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatGoFloat(c.v), c.want) << c.v;
}

// Numbers in files must not follow the process locale (German uses a decimal comma).
TEST(NumFmt, IndependentOfTheProcessLocale) {
  // setlocale returns null when the locale is not installed, and the test is then skipped.
  const char* set = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!set) GTEST_SKIP() << "locale de_DE.UTF-8 is not generated on this machine";
  EXPECT_EQ(FormatFixed(0.125, 2), "0.12");
  EXPECT_EQ(FormatJSONFloat(2.5), "2.5");
  EXPECT_EQ(FormatGoFloat(1e-5), "1e-05");
  // Puts the "C" locale back so that later tests in this process are not affected.
  std::setlocale(LC_ALL, "C");
}

// Per the cases, zero, negatives, words, values above INT64_MAX and entries with inner space are
// dropped, and repeats are kept.
TEST(NumFmt, ParseNumsKeepsPositiveIntegersInOrder) {
  const std::pair<std::string, std::vector<int64_t>> cases[] = {
      {"12, 7,x,0,-3,7", {12, 7, 7}},
      {"", {}},
      {",,", {}},
      {"+5, 1e3, 9223372036854775807, 9223372036854775808, 3 4", {5, 9223372036854775807}},
      {"\t42\u00a0", {42}},  // Unicode white space is trimmed
      {"4\u00a02", {}},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(parseNums(in), want) << in;
}

// The whole text must be a signed decimal that fits in int64; anything else, leading space
// included, reads as 0.
TEST(NumFmt, QueryIntReadsAsAtoi) {
  const std::pair<std::string, int64_t> cases[] = {
      {"42", 42}, {"+42", 42}, {"-42", -42}, {"007", 7}, {"", 0}, {"abc", 0}, {"12abc", 0}, {" 1", 0},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0}, {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0}, {"+", 0}, {"-", 0}, {"1.0", 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(queryInt(in), want) << in;
}

}  // namespace
}  // namespace zarvek::base

namespace zarvek::base {
namespace {

// The cases live in a JSON file so that the browser's number entry runs the same table.
TEST(NumFmt, TypedNumbersAsTheUIReadsThem) {
  std::ifstream in(std::string(ZARVEK_TEST_DATA) + "/typed-numbers.json");
  nlohmann::json doc = nlohmann::json::parse(in);
  // Without this check, an empty or cut-short file would pass with no case checked.
  ASSERT_GT(doc["cases"].size(), 40u);
  for (const nlohmann::json& c : doc["cases"]) {
    const std::string text = c[0].get<std::string>();
    const nlohmann::json& want = c[1];
    TypedNumber got = ReadTypedNumber(text);
    if (want.is_number()) {
      EXPECT_TRUE(got.ok && !got.unusual) << text;
      EXPECT_EQ(got.value, want.get<double>()) << text;
    } else if (want.is_object()) {
      EXPECT_TRUE(got.ok && got.unusual) << text;
      EXPECT_EQ(got.value, want["unusual"].get<double>()) << text;
    } else {
      EXPECT_FALSE(got.ok) << text;
      EXPECT_FALSE(got.unusual) << text;
      EXPECT_EQ(got.doubtful, want == "doubt") << text;
    }
  }
}

}  // namespace
}  // namespace zarvek::base
