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

// A name made of a long title stays within what file systems take (255 bytes, and room for
// what browsers add while saving), cut at a character boundary.
TEST(Names, FileNameFitsFileSystems) {
  const std::string a146(146, 'a');
  std::string e73;  // 146 bytes
  for (int i = 0; i < 73; i++) e73 += "é";
  const std::pair<std::string, std::string> cases[] = {
      {"geraete-uebersicht", "geraete-uebersicht.pdf"},
      {a146, a146 + ".pdf"},
      {a146 + "b", a146 + ".pdf"},
      {std::string(1000, 'x'), std::string(146, 'x') + ".pdf"},
      // a character of two bytes that does not fit whole is left out whole
      {std::string(145, 'a') + "éé", std::string(145, 'a') + ".pdf"},
      {e73 + "ééééé", e73 + ".pdf"},
      // no hyphen, underscore or blank is left where the cut falls
      {std::string(144, 'a') + "-_b", std::string(144, 'a') + ".pdf"},
  };
  for (const auto& [base, want] : cases) {
    std::string got = fileName(base, ".pdf");
    EXPECT_EQ(got, want) << base;
    EXPECT_LE(got.size(), kMaxFileName);
  }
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
