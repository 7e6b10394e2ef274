#include "exchange/names.h"

#include <gtest/gtest.h>

#include <ctime>

#include "base/clock.h"

namespace zarvek::exchange {
namespace {

TEST(Names, SlugMakesFileNameFragments) {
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

TEST(Names, StampMinuteIsLocalDateAndTime) {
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
}  // namespace zarvek::exchange
