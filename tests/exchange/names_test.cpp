#include "app/download.h"

#include <gtest/gtest.h>

#include <ctime>

#include "base/clock.h"

namespace zarvek::app {
namespace {

TEST(Download, SlugMakesFileNameFragments) {
  const std::pair<std::string, std::string> cases[] = {
      {"Rund 30×20, Edelstahl/gebürstet", "Rund-30x20_-Edelstahl-gebuerstet"},
      {" Äpfel ", "Äpfel"},  // capital umlauts stay
      {"Maß/Größe", "Mass-Groesse"},
      {"--/ a /--", "a"},
      {"---", ""},
      {"", ""},
      {"Dogtag 35×19,5", "Dogtag-35x19_5"},
      {"A.B:C\"D", "A.B:C\"D"},  // everything else stays; attachment() cleans the header value
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(slug(in), want) << in;
}

TEST(Download, ParseNumsKeepsPositiveIntegersInOrder) {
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

TEST(Download, QueryIntReadsAsAtoi) {
  const std::pair<std::string, int64_t> cases[] = {
      {"42", 42}, {"+42", 42}, {"-42", -42}, {"007", 7}, {"", 0}, {"abc", 0}, {"12abc", 0}, {" 1", 0},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0}, {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", 0}, {"+", 0}, {"-", 0}, {"1.0", 0},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(queryInt(in), want) << in;
}

TEST(Download, SendFileSetsTheDownloadHeaders) {
  net::Answer w;
  sendFile(w, "bogen-Maß-vorderseite.svg", "image/svg+xml", "<svg/>");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "<svg/>");
  EXPECT_EQ(w.header.get("Content-Type"), "image/svg+xml");
  EXPECT_EQ(w.header.get("Cache-Control"), "no-store");
  EXPECT_EQ(w.header.get("Content-Disposition"),
            "attachment; filename=\"bogen-Ma_-vorderseite.svg\"; filename*=UTF-8''bogen-Ma%C3%9F-vorderseite.svg");
}

TEST(Download, StampMinuteIsLocalDateAndTime) {
  const time_t at = 1709993100;  // 2024-03-09 14:05 UTC
  base::SetClock([at] { return base::TimePoint(std::chrono::seconds(at)); });
  struct tm tm;
  localtime_r(&at, &tm);
  char want[32];
  strftime(want, sizeof want, "%Y%m%d-%H%M", &tm);
  EXPECT_EQ(stampMinute(), want);
  base::SetClock(nullptr);
}

}  // namespace
}  // namespace zarvek::app
