// The theme feed against a fake portal on a loopback HTTPS server whose self-signed
// certificate (made by the openssl program) the check is told to trust.
#include "brand/feed.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "brand/theme.h"
#include "net/router.h"
#include "packs.h"

namespace zarvek::brand {
namespace {

using namespace std::chrono_literals;
using net::testing::TestServer;
using testing::kPNG;
using testing::makeZip;
using testing::themeJSON;

// Lower-case hex of the SHA-256 digest; each byte becomes its high nibble, then its low nibble.
std::string sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr);
  std::ostringstream s;
  for (unsigned int i = 0; i < n; i++) s << "0123456789abcdef"[md[i] >> 4] << "0123456789abcdef"[md[i] & 15];
  return s.str();
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the fake portal answers, and what it was asked.
struct Portal {
  // The handler runs on the server's thread while the test thread changes answers and reads
  // counts, so every access to the fields below takes this lock.
  std::mutex mu;
  int feedStatus = 200;
  std::string feed;
  int packStatus = 200;
  std::string pack;
  std::string redirect;  // when set, the pack address answers 302 to this
  // The request path without its query is counted, so a call to packURL() counts under
  // "/packs/p.zip".
  std::map<std::string, int> asked;
};

struct Feed : ::testing::Test {
  // Static, so one certificate and key serve every test in the suite; only dir, portal and server
  // are made anew per test.
  static inline std::filesystem::path certDir;
  static inline std::string cert, key;
  std::filesystem::path dir;
  Portal portal;
  std::unique_ptr<TestServer> ts;
  Edition ed;

  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/zarvek-portal-XXXXXX";
    certDir = mkdtemp(tmpl);
    cert = (certDir / "cert.pem").string();
    key = (certDir / "key.pem").string();
    auto r = net::testing::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                       "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=portal",
                                       "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(r.code, 0) << "openssl req: " << r.out;
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(certDir); }

  void SetUp() override {
    char tmpl[] = "/tmp/zarvek-feed-XXXXXX";
    dir = mkdtemp(tmpl);
    ts = std::make_unique<TestServer>(
        [this](net::Answer& w, net::Request& r) {
          std::lock_guard lk(portal.mu);
          portal.asked[r.path]++;
          if (r.path == "/theme/theme.json") {
            net::WriteHeader(w, portal.feedStatus);
            net::Write(w, portal.feed);
          } else if (r.path == "/packs/p.zip" && !portal.redirect.empty()) {
            net::Redirect(w, r, portal.redirect, 302);
          } else if (r.path == "/packs/p.zip" || r.path == "/cdn/p.zip") {
            net::WriteHeader(w, portal.packStatus);
            net::Write(w, portal.pack);
          } else {
            net::NotFound(w);
          }
        },
        10s, cert, key);
    // The edition names company "acme", the server's portal address and the test certificate as
    // the CA file to trust.
    ed = Edition{"acme", "https://" + ts->addr + "/", cert};
  }
  void TearDown() override {
    // The server is stopped before its directory is removed, so no request still in flight finds
    // it gone.
    ts.reset();
    std::filesystem::remove_all(dir);
  }

  // The query stands for a token that error messages must not repeat; see the 500 case below.
  std::string packURL() const { return "https://" + ts->addr + "/packs/p.zip?sig=geheim"; }
  // Announces pack as version with its true size and checksum unless given others.
  void announce(int64_t version, const std::string& pack, std::optional<int64_t> size = std::nullopt,
                std::optional<std::string> sum = std::nullopt, std::optional<std::string> url = std::nullopt) {
    std::lock_guard lk(portal.mu);
    portal.pack = pack;
    portal.feed = "{\"version\":" + std::to_string(version) + ",\"pack\":\"" + url.value_or(packURL()) +
                  "\",\"sha256\":\"" + sum.value_or(sha256Hex(pack)) +
                  "\",\"size\":" + std::to_string(size.value_or(int64_t(pack.size()))) + "}";
  }
  int asked(const std::string& path) {
    std::lock_guard lk(portal.mu);
    return portal.asked[path];
  }
  // Every check gets the full kFeedLimit from now and stores into this test's dir.
  FeedResult check(int64_t current) { return CheckFeed(std::chrono::steady_clock::now() + kFeedLimit, dir.string(), current, ed); }
  std::string pack(int64_t version, const std::string& company = "acme") {
    // A pack is a zip of a theme.json for company and version with accent #0a5cff, plus the icon
    // it names.
    return makeZip({{"theme.json", themeJSON(company, int(version), R"({"accent":"#0a5cff"})", "z.png")}, {"z.png", kPNG}});
  }
};

TEST_F(Feed, ANewerPackIsStoredForTheNextStart) {
  std::string p = pack(5);
  std::string upper = sha256Hex(p);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  announce(5, p, std::nullopt, upper);  // the checksum's case does not matter
  // A pack already stored must be replaced, not kept.
  std::ofstream(dir / "theme.zip") << "die vorige Fassung";
  FeedResult r = check(3);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.version, 5);
  EXPECT_EQ(readFile(dir / "theme.zip"), p);
  struct stat st;
  ASSERT_EQ(::stat((dir / "theme.zip").c_str(), &st), 0);
  // The stored pack is readable by its owner only, and the temporary file is gone once it is
  // renamed into place.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir / "theme.zip.tmp"));

  // The next start takes it over the older built-in pack.
  std::string builtIn = pack(3);
  // The next Load is given this built-in pack as version 3 and must prefer the stored version 5.
  base::EmbeddedFile files[] = {{"theme.zip", builtIn}};
  auto t = Load(dir.string(), ed, base::EmbedTable{files, 1});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Version, 5);
  EXPECT_EQ(t->Icon, kPNG);
}

TEST_F(Feed, NothingNewerOrAnAnnouncementOutOfBoundsIsSkippedWithoutError) {
  std::string p = pack(5);
  struct {
    const char* what;
    int64_t current;
    std::optional<int64_t> size;
    std::optional<std::string> url;
  } cases[] = {
      {"same version", 5, std::nullopt, std::nullopt},
      {"older version", 6, std::nullopt, std::nullopt},
      {"size 0", 3, 0, std::nullopt},
      {"size negative", 3, -1, std::nullopt},
      {"over 40 MiB", 3, kMaxPackBytes + 1, std::nullopt},
      {"plain http", 3, std::nullopt, "http://" + ts->addr + "/packs/p.zip"},
      {"HTTPS in capitals", 3, std::nullopt, "HTTPS://" + ts->addr + "/packs/p.zip"},
      {"a file", 3, std::nullopt, "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    announce(5, p, c.size, std::nullopt, c.url);
    FeedResult r = check(c.current);
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.version, 0) << c.what;
  }
  // The feed was fetched once per case, but none of them led to fetching the pack or writing a
  // file.
  EXPECT_EQ(asked("/theme/theme.json"), int(std::size(cases)));
  EXPECT_EQ(asked("/packs/p.zip"), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "theme.zip"));
}

TEST_F(Feed, DamagedOrInvalidPacksAreNotStored) {
  std::string p = pack(5);
  struct {
    const char* what;
    std::string pack;
    std::optional<int64_t> size;
    std::optional<std::string> sum;
    std::string want;
  } cases[] = {
      {"other checksum", p, std::nullopt, sha256Hex(p + "x"), std::string(kErrPackDamaged)},
      {"checksum cut short", p, std::nullopt, sha256Hex(p).substr(0, 63), std::string(kErrPackDamaged)},
      {"shorter than announced", p, int64_t(p.size() + 1), std::nullopt, std::string(kErrPackDamaged)},
      {"longer than announced", p, int64_t(p.size() - 1), sha256Hex(p.substr(0, p.size() - 1)),
       std::string(kErrPackDamaged)},
      {"another company", pack(5, "other"), std::nullopt, std::nullopt, std::string(kErrPackInvalid)},
      {"another version inside", pack(4), std::nullopt, std::nullopt, std::string(kErrPackInvalid)},
      {"no zip", "kein zip", std::nullopt, std::nullopt, std::string(kErrPackInvalid)},
  };
  for (const auto& c : cases) {
    announce(5, c.pack, c.size, c.sum);
    FeedResult r = check(3);
    EXPECT_EQ(r.err, c.want) << c.what;
    // Neither the final file nor its temporary file may remain after a refused pack.
    EXPECT_EQ(r.version, 0) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "theme.zip")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir / "theme.zip.tmp")) << c.what;
  }
}

TEST_F(Feed, AnswersOtherThan200AndUnreadableFeeds) {
  std::string base = "https://" + ts->addr;
  {
    std::lock_guard lk(portal.mu);
    portal.feedStatus = 404;
  }
  // An error answer names the address and status; no pack is asked for.
  EXPECT_EQ(check(0).err, base + "/theme/theme.json: 404 Not Found");

  {
    std::lock_guard lk(portal.mu);
    portal.feedStatus = 200;
    portal.packStatus = 500;
  }
  announce(5, pack(5));
  // The pack's address is named without its query, which may carry a token.
  EXPECT_EQ(check(0).err, base + "/packs/p.zip: 500 Internal Server Error");

  std::string good;
  {
    std::lock_guard lk(portal.mu);
    good = portal.feed;
  }
  // The last one would be read whole without the 4 MiB limit on the feed.
  for (std::string feed : {std::string("<html>"), std::string("{\"version\":\"5\"}"), std::string(4 << 20, ' ') + good}) {
    {
      std::lock_guard lk(portal.mu);
      portal.feed = feed;
    }
    FeedResult r = check(0);
    EXPECT_NE(r.err, "") << feed.substr(0, 40);
    EXPECT_EQ(r.version, 0);
  }
  // Only the 500 step reached the pack address; none of the unreadable feeds did.
  EXPECT_EQ(asked("/packs/p.zip"), 1);
}

TEST_F(Feed, HttpsOnlyWithTheTrustedCertificate) {
  std::string p = pack(5);
  announce(5, p);
  Edition untrusted = ed;
  // With no CA file, the self-signed certificate cannot be verified and the check fails before any
  // feed is read.
  untrusted.caFile = "";
  FeedResult r = CheckFeed(std::chrono::steady_clock::now() + kFeedLimit, dir.string(), 0, untrusted);
  EXPECT_EQ(r.err.rfind("Get \"https://" + ts->addr + "/theme/theme.json\": tls: failed to verify certificate", 0), 0u)
      << r.err;

  // A redirect of the pack to plain http is not followed; one to https is.
  {
    std::lock_guard lk(portal.mu);
    portal.redirect = "http://" + ts->addr + "/cdn/p.zip";
  }
  r = check(0);
  // The plain http redirect target is refused, so "/cdn/p.zip" was never asked.
  EXPECT_EQ(r.err, "Get \"https://" + ts->addr + "/packs/p.zip\": unsupported protocol scheme \"http\"");
  EXPECT_EQ(asked("/cdn/p.zip"), 0);
  {
    std::lock_guard lk(portal.mu);
    portal.redirect = "https://" + ts->addr + "/cdn/p.zip";
  }
  r = check(0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.version, 5);
  EXPECT_EQ(asked("/cdn/p.zip"), 1);
}

TEST_F(Feed, NormalBuildAsksNothingAndTheDeadlineEndsTheCheck) {
  announce(5, pack(5));
  // An empty edition, one with no company, and one whose portal is plain http all leave the check
  // quiet, with no request sent.
  for (const Edition& normal : {Edition{}, Edition{"", ed.portalURL, ed.caFile},
                                Edition{"acme", "http://" + ts->addr + "/", ed.caFile}}) {
    FeedResult r = CheckFeed(std::chrono::steady_clock::now() + kFeedLimit, dir.string(), 0, normal);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.version, 0);
  }
  // The default edition is checked only when the build has no company, since a company build would
  // ask its own portal.
  if (Built().companyID.empty()) {
    EXPECT_EQ(CheckFeed(std::chrono::steady_clock::now() + kFeedLimit, dir.string(), 0).version, 0);
  }
  EXPECT_EQ(asked("/theme/theme.json"), 0);

  // A deadline already past ends the check with a deadline error before any request reaches the
  // server.
  FeedResult late = CheckFeed(std::chrono::steady_clock::now() - 1s, dir.string(), 0, ed);
  EXPECT_EQ(late.err, "Get \"https://" + ts->addr + "/theme/theme.json\": context deadline exceeded");
  EXPECT_EQ(asked("/theme/theme.json"), 0);
}

TEST_F(Feed, AFailedWriteIsReportedAndLeavesNoPack) {
  announce(5, pack(5));
  std::string gone = (dir / "fehlt").string();
  FeedResult r = CheckFeed(std::chrono::steady_clock::now() + kFeedLimit, gone, 0, ed);
  // The missing directory shows up when the temporary file is opened, so nothing is stored and
  // version stays 0.
  EXPECT_EQ(r.err, "open " + gone + "/theme.zip.tmp: no such file or directory");
  EXPECT_EQ(r.version, 0);
}

}  // namespace
}  // namespace zarvek::brand
