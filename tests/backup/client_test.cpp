#include "backup/client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "testutil.h"

namespace zarvek::backup {
namespace {

using net::Answer;
using net::Request;
using net::testing::TestServer;
using testing::HaveProgram;
using testing::Pem;
using testing::VaultServer;

using testing::kToken;
using testing::kVault;

// What a fake server saw of the last request.
struct Seen {
  std::mutex mu;
  std::string method, target, auth, agent, body;
};

// A fake server that records each request and answers with status, type and text.
std::unique_ptr<TestServer> fake(Seen& seen, int status, std::string type, std::string text) {
  return std::make_unique<TestServer>([&seen, status, type, text](Answer& a, Request& r) {
    std::string b;
    net::ReadAll(r, b, 1 << 24);
    {
      std::lock_guard lk(seen.mu);
      seen.method = r.method;
      seen.target = r.target;
      seen.auth = std::string(r.header.get("Authorization"));
      seen.agent = std::string(r.header.get("User-Agent"));
      seen.body = b;
    }
    if (!type.empty()) a.header.set("Content-Type", type);
    net::WriteHeader(a, status);
    net::Write(a, text);
  });
}

Client at(const TestServer& ts) { return Client{"http://" + ts.addr, kToken, false}; }

TEST(BackupClient, AddressIsTrimmedAndGetsHttpsWhenItHasNoScheme) {
  if (!HaveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
  Pem pem;
  ASSERT_TRUE(pem.ok);
  VaultServer tls(kToken, 0, &pem);
  std::string hostPort = tls.base.substr(8);
  // Blanks, trailing slashes and no scheme: https:// in front, the slashes gone.
  EXPECT_FALSE(Check(Client{" \t" + hostPort + "//\n", kToken, true}));
  // The self-signed certificate is refused unless the check is switched off.
  Error e = Check(Client{hostPort, kToken, false});
  EXPECT_EQ(e.text.rfind("Backup-Server nicht erreichbar: ", 0), 0u) << e.text;
  EXPECT_EQ(e.text.find(hostPort), std::string::npos);

  VaultServer plain(kToken);
  EXPECT_FALSE(Check(Client{plain.base + "/", kToken, false}));
  // Without a scheme a plain server is spoken to with TLS, which fails.
  EXPECT_EQ(Check(Client{plain.base.substr(7), kToken, true}).text.rfind("Backup-Server nicht erreichbar: ", 0), 0u);

  for (std::string empty : {"", "   ", " / ", "//"})
    EXPECT_EQ(Check(Client{empty, kToken, false}).text, "Kein Backup-Server eingetragen") << empty;

  EXPECT_EQ(Check(Client{plain.base, "falsch", false}).text, "Der Backup-Server lehnt das Zugangstoken ab");
}

TEST(BackupClient, RequestsCarryTokenAgentQueryAndEscapedSegments) {
  Seen seen;
  auto ts = fake(seen, 200, "application/json", "{\"id\":\"20250301T130509Z-4f0a9c\",\"ok\":true}\n");
  std::string id;
  ASSERT_FALSE(Put(at(*ts), kVault, "a b/c", 42, "höst", true, "DATEN", id));
  EXPECT_EQ(id, "20250301T130509Z-4f0a9c");
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.target, "/v1/vault/" + kVault + "?base=a+b%2Fc&force=1&host=h%C3%B6st&rev=42");
  EXPECT_EQ(seen.auth, "Bearer " + kToken);
  EXPECT_EQ(seen.agent, "Zarvek");
  EXPECT_EQ(seen.body, "DATEN");
  ASSERT_FALSE(Put(at(*ts), kVault, "", -1, "", false, "", id));
  EXPECT_EQ(seen.target, "/v1/vault/" + kVault + "?base=&host=&rev=-1");

  std::string bytes;
  ASSERT_FALSE(Get(at(*ts), kVault, "x/../y?z", bytes));
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/v1/vault/" + kVault + "/blob/x%2F..%2Fy%3Fz");
  // A vault name from outside stays one path segment too.
  std::vector<Version> versions;
  Versions(at(*ts), "a/b?c", versions);
  EXPECT_EQ(seen.target, "/v1/vault/a%2Fb%3Fc/versions");
}

TEST(BackupClient, AnswersBecomeGermanSentences) {
  Seen seen;
  const std::string unexpected = "Unerwartete Antwort – ist das ein Zarvek-Backup-Server?";
  struct {
    int status;
    std::string type, text, want;
  } cases[] = {
      {200, "text/html", "<html><body>Willkommen</body></html>", unexpected},
      {200, "application/json", "{\"vaults\":[]}", unexpected},
      {200, "application/json", "", unexpected},
      {302, "text/html", "<a href=\"/login\">", unexpected},
      {500, "application/json", "{\"error\":\"Speichern fehlgeschlagen\"}\n", "Backup-Server: Speichern fehlgeschlagen"},
      {502, "text/html", "<h1>Bad Gateway</h1>", "Backup-Server: 502 Bad Gateway"},
      {404, "application/json", "{\"error\":\"\"}", "Backup-Server: 404 Not Found"},
      {401, "application/json", "{\"error\":\"Zugangstoken falsch\"}", "Der Backup-Server lehnt das Zugangstoken ab"},
      {200, "application/json", "[{\"vault\":\"" + kVault + "\",\"head\":{\"id\":\"v\"},\"count\":3}]", ""},
      {200, "application/json", "null", ""},
  };
  for (const auto& tc : cases) {
    auto ts = fake(seen, tc.status, tc.type, tc.text);
    std::vector<VaultInfo> list;
    Error e = Vaults(at(*ts), list);
    EXPECT_EQ(e.text, tc.want) << tc.status << " " << tc.text;
    if (tc.want.empty() && tc.text != "null") {
      ASSERT_EQ(list.size(), 1u);
      EXPECT_EQ(list[0].Head.ID, "v");
      EXPECT_EQ(list[0].Count, 3);
    }
  }
  // The status answer must say ok.
  for (std::string text : {"{\"ok\":false}", "null", "{}"}) {
    auto ts = fake(seen, 200, "application/json", text);
    EXPECT_EQ(Check(at(*ts)).text, "Unerwartete Antwort vom Backup-Server") << text;
  }
  auto arr = fake(seen, 200, "application/json", "[]");
  EXPECT_EQ(Check(at(*arr)).text, unexpected);
  auto good = fake(seen, 200, "application/json", "{\"ok\":true,\"server\":\"Zarvek-Backup\"}\n");
  EXPECT_FALSE(Check(at(*good)));
  EXPECT_EQ(seen.target, "/v1/status");

  // A JSON reply is read up to 8 MiB only.
  std::string big = "[" + std::string(8 << 20, ' ') + "]";
  auto large = fake(seen, 200, "application/json", big);
  std::vector<Version> versions;
  EXPECT_EQ(Versions(at(*large), kVault, versions).text, unexpected);
}

TEST(BackupClient, ConflictsCarryTheServersHead) {
  Seen seen;
  struct {
    std::string text, want, id;
  } cases[] = {
      {"{\"error\":\"Auf dem Server liegt ein neuerer Stand (von einem anderen Rechner).\",\"head\":{\"id\":\"h1\","
       "\"at\":\"2025-03-01T13:05:09Z\",\"rev\":9,\"size\":80,\"host\":\"buero-pc\",\"base\":\"h0\"}}\n",
       "Auf dem Server liegt ein neuerer Stand von buero-pc", "h1"},
      {"{\"head\":{\"id\":\"h2\",\"host\":\"\"}}", "Auf dem Server liegt ein neuerer Stand von einem anderen Rechner", "h2"},
      {"<html>conflict</html>", "Auf dem Server liegt ein neuerer Stand von einem anderen Rechner", ""},
      {"{\"head\":{\"id\":\"h3\",\"rev\":\"neun\"}}", "Auf dem Server liegt ein neuerer Stand von einem anderen Rechner", ""},
  };
  for (const auto& tc : cases) {
    auto ts = fake(seen, 409, "application/json", tc.text);
    std::string id = "alt";
    Error e = Put(at(*ts), kVault, "b", 1, "h", false, "x", id);
    EXPECT_EQ(e.text, tc.want);
    ASSERT_TRUE(e.conflict);
    EXPECT_EQ(e.conflict->ID, tc.id);
    EXPECT_EQ(id, "");
  }
  auto ts = fake(seen, 409, "", "");
  std::string id;
  Error e = Put(at(*ts), kVault, "b", 1, "h", false, "x", id);
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(e.conflict->Rev, 0);
  // 409 means a conflict only for uploads.
  std::vector<Version> versions;
  EXPECT_EQ(Versions(at(*ts), kVault, versions).text, "Backup-Server: 409 Conflict");
}

TEST(BackupClient, DownloadsAndUnreachableServers) {
  Seen seen;
  std::string blob(9 << 20, 'z');  // larger than a JSON reply may be
  auto ok = fake(seen, 200, "application/octet-stream", blob);
  std::string got;
  ASSERT_FALSE(Get(at(*ok), kVault, "20250301T130509Z-4f0a9c", got));
  EXPECT_TRUE(got == blob);
  auto noContent = fake(seen, 204, "", "");
  got = "alt";
  EXPECT_FALSE(Get(at(*noContent), kVault, "id", got));
  EXPECT_EQ(got, "");
  auto missing = fake(seen, 404, "application/json", "{\"error\":\"Version nicht gefunden\"}\n");
  EXPECT_EQ(Get(at(*missing), kVault, "id", got).text, "Backup-Server: Version nicht gefunden");

  // An answer longer than the largest vault file is refused (a wrong or hostile address);
  // one of exactly that size is taken.
  const int64_t limit = int64_t(blob.size());
  auto huge = fake(seen, 200, "application/octet-stream", blob + "z");
  got = "alt";
  EXPECT_EQ(Get(at(*huge), kVault, "id", got, limit).text,
            "Keine Zarvek-Sicherung: die Antwort des Backup-Servers ist zu groß");
  EXPECT_EQ(got, "");
  ASSERT_FALSE(Get(at(*ok), kVault, "id", got, limit));
  EXPECT_EQ(got.size(), blob.size());
  EXPECT_EQ(kMaxVaultFile, (int64_t(2) << 30) + 56);

  // A refused connection: only the part of the cause after its last ": ".
  int port = testing::FreePort();
  Error e = Check(Client{"http://127.0.0.1:" + std::to_string(port), kToken, false});
  EXPECT_EQ(e.text, "Backup-Server nicht erreichbar: connection refused");
  EXPECT_EQ(Put(Client{"http://127.0.0.1:" + std::to_string(port), kToken, false}, kVault, "", 1, "", false, "x", got)
                .text,
            "Backup-Server nicht erreichbar: connection refused");
}

}  // namespace
}  // namespace zarvek::backup
