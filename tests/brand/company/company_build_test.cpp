// The brand package built as a company edition (company "testfirma", a portal address where
// nothing listens, a built-in pack): the build-time values reach the code, the built-in pack
// is loaded, and the feed is asked.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "brand/feed.h"
#include "brand/theme.h"

namespace zarvek::brand {
namespace {

TEST(CompanyBuild, LoadsTheBuiltInPackAndAsksThePortal) {
  EXPECT_EQ(Built().companyID, "testfirma");
  EXPECT_EQ(Built().portalURL, "https://127.0.0.1:1/");
  EXPECT_TRUE(IsCompany(Built()));

  char tmpl[] = "/tmp/zarvek-company-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  auto theme = Load(dir.string());
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->CompanyName, "Testfirma GmbH");
  EXPECT_EQ(theme->Version, 3);
  EXPECT_EQ(theme->Base.at("accent"), "#0A5CFF");
  EXPECT_NE(CSS(theme.get()).find(" --accent: #0A5CFF;"), std::string::npos);

  FeedResult r = CheckFeed(std::chrono::steady_clock::now() + kFeedLimit, dir.string(), theme->Version);
  EXPECT_EQ(r.version, 0);
  EXPECT_EQ(r.err.rfind("Get \"https://127.0.0.1:1/theme/theme.json\": dial tcp: ", 0), 0u) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "theme.zip"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace zarvek::brand
