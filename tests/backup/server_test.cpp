#include "backup/server.h"

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "backup/client.h"
#include "backup/vault.h"
#include "base/json.h"
#include "base/log.h"
#include "testutil.h"

namespace zarvek::backup {
namespace {

using testing::HaveProgram;
using testing::ModeOf;
using testing::ReadFile;
using testing::RunProgram;
using testing::TempDir;
using testing::VaultServer;

using testing::kToken;
using testing::kVault;
const std::string kOther = "fedcba9876543210fedcba9876543210";

// A vault file as the server sees it: the magic and some bytes.
std::string body(size_t n) {
  std::string b(kVaultMagic);
  while (b.size() < n) b += char('a' + b.size() % 26);
  return b.substr(0, n);
}

Client client(const VaultServer& vs) { return Client{vs.base, kToken, false}; }

struct Curl {
  int status = 0;
  std::string type;
  std::string body;
};

// curl against the server: extra arguments, then the path. The last line of its output is
// the status and the content type.
Curl curl(const VaultServer& vs, std::vector<std::string> args, const std::string& path) {
  std::vector<std::string> argv{"curl", "-sS", "--noproxy", "*", "-w", "\n%{http_code} %{content_type}"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back(vs.base + path);
  auto r = RunProgram(argv);
  Curl c;
  size_t nl = r.out.rfind('\n');
  if (nl == std::string::npos) return c;
  c.body = r.out.substr(0, nl);
  std::string tail = r.out.substr(nl + 1);
  c.status = std::atoi(tail.c_str());
  size_t sp = tail.find(' ');
  if (sp != std::string::npos) c.type = tail.substr(sp + 1);
  return c;
}

std::vector<std::string> auth() { return {"-H", "Authorization: Bearer " + kToken}; }

// Every name in dir, sorted.
std::vector<std::string> files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class BackupServer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("curl")) GTEST_SKIP() << "curl not installed";
    base::SetLogCapture([this](std::string_view l) { log += l; });
  }
  void TearDown() override {
    base::SetLogCapture(nullptr);
    base::SetClock(nullptr);
  }
  std::string log;
};

TEST_F(BackupServer, UploadsBuildOnTheHeadOrAreForced) {
  VaultServer vs(kToken);
  Client c = client(vs);
  std::string id1, id2, id3, none;
  ASSERT_FALSE(Put(c, kVault, "", 7, "laptop", false, body(100), id1));
  EXPECT_TRUE(IsVersionID(id1)) << id1;
  ASSERT_FALSE(Put(c, kVault, id1, 8, "laptop", false, body(120), id2));

  // A stale base gets the head; nothing is stored.
  Error e = Put(c, kVault, id1, 9, "laptop", false, body(130), none);
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(e.text, "Auf dem Server liegt ein neuerer Stand von laptop");
  EXPECT_EQ(e.conflict->ID, id2);
  EXPECT_EQ(e.conflict->Base, id1);
  EXPECT_EQ(e.conflict->Size, 120);
  EXPECT_EQ(none, "");

  // Forced: accepted, and the old head is recorded as its base.
  ASSERT_FALSE(Put(c, kVault, "irgendwas", 3, "desktop", true, body(140), id3));
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(c, kVault, versions));
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].ID, id1);
  EXPECT_EQ(versions[0].Base, "");
  EXPECT_EQ(versions[0].Rev, 7);
  EXPECT_EQ(versions[1].Base, id1);
  EXPECT_EQ(versions[2].ID, id3);
  EXPECT_EQ(versions[2].Base, id2);
  EXPECT_EQ(versions[2].Host, "desktop");
  EXPECT_EQ(versions[2].Size, 140);
  EXPECT_EQ(versions[2].At.size(), 20u);
  EXPECT_EQ(versions[2].At.back(), 'Z');
  // The ID is the upload instant in UTC.
  std::string stamp;
  for (char ch : versions[2].At)
    if (ch != '-' && ch != ':') stamp += ch;
  EXPECT_EQ(id3.substr(0, 16), stamp);

  // A non-empty base on a vault without versions: 409 with an all-empty head.
  Curl empty = curl(vs, {"-X", "PUT", "--data-binary", body(60), "-H", "Authorization: Bearer " + kToken},
                    "/v1/vault/" + kOther + "?base=" + id1 + "&host=x&rev=1");
  EXPECT_EQ(empty.status, 409);
  EXPECT_EQ(empty.type, "application/json");
  EXPECT_EQ(empty.body,
            "{\"error\":\"Auf dem Server liegt ein neuerer Stand (von einem anderen Rechner).\","
            "\"head\":{\"id\":\"\",\"at\":\"\",\"rev\":0,\"size\":0,\"host\":\"\",\"base\":\"\"}}\n");
  e = Put(c, kOther, "x", 1, "h", false, body(60), none);
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(e.text, "Auf dem Server liegt ein neuerer Stand von einem anderen Rechner");

  // Storage: folder 0700, files 0600, the index indented by one space, nothing temporary left.
  std::string dir = vs.dir / kVault;
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(dir + "/index.json"), 0600u);
  EXPECT_EQ(ModeOf(dir + "/" + id3 + ".zvb"), 0600u);
  EXPECT_EQ(ReadFile(dir + "/" + id3 + ".zvb"), body(140));
  EXPECT_EQ(files(dir), (std::vector<std::string>{id1 + ".zvb", id2 + ".zvb", id3 + ".zvb", "index.json"}));
  EXPECT_EQ(files(vs.dir.path.string()), (std::vector<std::string>{kVault, kOther}));
  std::string index = ReadFile(dir + "/index.json");
  EXPECT_EQ(index.substr(0, 12), "[\n {\n  \"id\":");
  EXPECT_EQ(index, base::json::MarshalIndent(versions, " "));
  EXPECT_NE(log.find("Tresor 01234567: Version " + id3 + " (140 Bytes, desktop)"), std::string::npos) << log;
}

TEST_F(BackupServer, UploadsWithinOneSecondStillSortInUploadOrder) {
  VaultServer vs(kToken);
  Client c = client(vs);
  const int64_t t = 1740834309;  // 2025-03-01T13:05:09Z
  base::SetClock([t] { return base::TimePoint(std::chrono::seconds(t)); });
  std::vector<std::string> ids;
  std::string head;
  for (int i = 0; i < 4; i++) {
    std::string id;
    ASSERT_FALSE(Put(c, kVault, head, i, "h", false, body(60), id)) << i;
    ids.push_back(head = id);
  }
  // The clock went back an hour: the next version still comes after the head.
  base::SetClock([t] { return base::TimePoint(std::chrono::seconds(t - 3600)); });
  std::string id;
  ASSERT_FALSE(Put(c, kVault, head, 4, "h", false, body(60), id));
  ids.push_back(id);
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(c, kVault, versions));
  ASSERT_EQ(versions.size(), 5u);
  const char* ats[] = {"2025-03-01T13:05:09Z", "2025-03-01T13:05:10Z", "2025-03-01T13:05:11Z",
                       "2025-03-01T13:05:12Z", "2025-03-01T13:05:13Z"};
  for (size_t i = 0; i < 5; i++) {
    EXPECT_EQ(versions[i].ID, ids[i]);
    EXPECT_EQ(versions[i].At, ats[i]);
    EXPECT_EQ(versions[i].Base, i ? ids[i - 1] : "");
  }
  EXPECT_EQ(ids[4].substr(0, 17), "20250301T130513Z-");
}

TEST_F(BackupServer, QueryValuesAreReadAsGoReadsThem) {
  VaultServer vs(kToken);
  std::string longHost(100, 'h');
  struct {
    std::string query;
    int64_t rev;
    std::string host;
  } cases[] = {
      {"rev=12&host=a%20b", 12, "a b"},
      {"rev=abc&host=x", 0, "x"},
      {"rev=%2B5", 5, ""},
      {"rev=-3", -3, ""},
      {"rev=99999999999999999999", 0, ""},
      {"host=" + longHost, 0, std::string(80, 'h')},
      {"force=true&base=alt", -1, ""},  // not exactly "1": not forced, the base is stale
  };
  std::string head;
  for (const auto& tc : cases) {
    Curl r = curl(vs, {"-X", "PUT", "--data-binary", body(50), "-H", "Authorization: Bearer " + kToken},
                  "/v1/vault/" + kVault + "?" + tc.query + (head.empty() || tc.rev == -1 ? "" : "&base=" + head));
    if (tc.rev == -1) {
      EXPECT_EQ(r.status, 409) << tc.query;
      continue;
    }
    ASSERT_EQ(r.status, 200) << tc.query << r.body;
    std::vector<Version> vs2;
    ASSERT_FALSE(Versions(client(vs), kVault, vs2));
    head = vs2.back().ID;
    EXPECT_EQ(vs2.back().Rev, tc.rev) << tc.query;
    EXPECT_EQ(vs2.back().Host, tc.host) << tc.query;
  }
  // force=1 with a wrong base.
  Curl forced = curl(vs, {"-X", "PUT", "--data-binary", body(50), "-H", "Authorization: Bearer " + kToken},
                     "/v1/vault/" + kVault + "?force=1&base=alt");
  EXPECT_EQ(forced.status, 200);
  EXPECT_EQ(forced.body.substr(0, 7), "{\"id\":\"");
  EXPECT_EQ(forced.body.substr(forced.body.size() - 13), "\",\"ok\":true}\n");
}

TEST_F(BackupServer, BodyLimitsAndMagic) {
  VaultServer vs(kToken, 100);
  std::string id;
  std::string up = "/v1/vault/" + kVault + "?force=1";
  auto put = [&](const std::string& data, std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"-X", "PUT", "--data-binary", "@-", "-H", "Authorization: Bearer " + kToken};
    args.insert(args.end(), extra.begin(), extra.end());
    TempDir t("body");
    args[3] = "@" + t.write("b", data);
    return curl(vs, args, up);
  };
  EXPECT_EQ(put(body(100)).status, 200);
  Curl big = put(body(101));
  EXPECT_EQ(big.status, 413);
  EXPECT_EQ(big.body, "{\"error\":\"Sicherung zu groß oder abgebrochen\"}\n");
  // Without a declared length the limit holds while reading.
  EXPECT_EQ(put(body(100), {"-H", "Transfer-Encoding: chunked"}).status, 200);
  EXPECT_EQ(put(body(101), {"-H", "Transfer-Encoding: chunked"}).status, 413);
  EXPECT_EQ(put(body(5000), {"-H", "Transfer-Encoding: chunked"}).status, 413);

  Curl shortBody = put(body(11));
  EXPECT_EQ(shortBody.status, 400);
  EXPECT_EQ(shortBody.body, "{\"error\":\"keine verschlüsselte Zarvek-Sicherung\"}\n");
  EXPECT_EQ(put("ZARVEK-ENC1\n" + std::string(60, 'x')).status, 400);
  EXPECT_EQ(put("").status, 400);

  // Exactly the two accepted uploads are stored; refused bodies leave nothing behind.
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  EXPECT_EQ(versions.size(), 2u);
  EXPECT_EQ(files(vs.dir.path.string()), std::vector<std::string>{kVault});

  // Our client sees the refusal of a large body as the server's sentence.
  std::string id2;
  EXPECT_EQ(Put(client(vs), kVault, "", 1, "h", true, body(4 << 20), id2).text,
            "Backup-Server: Sicherung zu groß oder abgebrochen");

  // The default limit is 2 GiB: a declared length one byte above it is refused unread.
  VaultServer def(kToken);
  Curl huge = curl(def, {"-X", "PUT", "-H", "Authorization: Bearer " + kToken, "-H", "Content-Length: 2147483649",
                         "--data-binary", body(20)}, up);
  EXPECT_EQ(huge.status, 413);
}

TEST_F(BackupServer, PathsAndTheirAnswers) {
  VaultServer vs(kToken);
  std::string id;
  ASSERT_FALSE(Put(client(vs), kVault, "", 1, "h", false, body(300), id));
  std::string missing = "20250301T130509Z-4f0a9c";
  struct {
    std::string method, path;
    int status;
    std::string body;
  } cases[] = {
      {"GET", "/v1/vault/ABC/versions", 400, "{\"error\":\"ungültiger Tresor\"}\n"},
      {"GET", "/v1/vault/" + kVault.substr(1) + "/versions", 400, "{\"error\":\"ungültiger Tresor\"}\n"},
      {"GET", "/v1/vault/", 400, "{\"error\":\"ungültiger Tresor\"}\n"},
      {"GET", "/v1/vault/" + kVault + "/blob/nicht-gueltig", 404, "{\"error\":\"unbekannt\"}\n"},
      {"GET", "/v1/vault/" + kVault + "/blob/20250301T130509Z-4F0A9C", 404, "{\"error\":\"unbekannt\"}\n"},
      {"GET", "/v1/vault/" + kVault + "/blob/" + missing, 404, "{\"error\":\"Version nicht gefunden\"}\n"},
      {"GET", "/v1/vault/" + kOther + "/blob/" + missing, 404, "{\"error\":\"Version nicht gefunden\"}\n"},
      {"POST", "/v1/vault/" + kVault + "/blob/" + id, 404, "{\"error\":\"unbekannt\"}\n"},
      {"GET", "/v1/vault/" + kVault, 404, "{\"error\":\"unbekannt\"}\n"},
      {"PUT", "/v1/vault/" + kVault + "/versions", 404, "{\"error\":\"unbekannt\"}\n"},
      {"GET", "/v1/vault/" + kVault + "/versions/x", 404, "{\"error\":\"unbekannt\"}\n"},
      {"GET", "/v1/vault/" + kVault + "/blob/" + id + "/x", 404, "{\"error\":\"unbekannt\"}\n"},
      {"GET", "/v1/vault/" + kOther + "/versions", 200, "[]\n"},
      {"GET", "/v1/andere", 404, "404 page not found\n"},
      {"GET", "/", 404, "404 page not found\n"},
  };
  for (const auto& tc : cases) {
    Curl r = curl(vs, {"-X", tc.method, "-H", "Authorization: Bearer " + kToken}, tc.path);
    EXPECT_EQ(r.status, tc.status) << tc.method << " " << tc.path;
    EXPECT_EQ(r.body, tc.body) << tc.method << " " << tc.path;
    if (tc.body[0] == '{' || tc.body[0] == '[') {
      EXPECT_EQ(r.type, "application/json") << tc.path;
    }
  }

  Curl blob = curl(vs, auth(), "/v1/vault/" + kVault + "/blob/" + id);
  EXPECT_EQ(blob.status, 200);
  EXPECT_EQ(blob.type, "application/octet-stream");
  EXPECT_EQ(blob.body, body(300));

  Curl status = curl(vs, auth(), "/v1/status");
  EXPECT_EQ(status.status, 200);
  ASSERT_EQ(status.body.size(), std::string("{\"ok\":true,\"server\":\"Zarvek-Backup\",\"time\":\"2025-03-01T13:05:09Z\"}\n").size());
  EXPECT_EQ(status.body.rfind("{\"ok\":true,\"server\":\"Zarvek-Backup\",\"time\":\"", 0), 0u);
  EXPECT_EQ(status.body.substr(status.body.size() - 4), "Z\"}\n");
  EXPECT_EQ(curl(vs, {"-X", "DELETE", "-H", "Authorization: Bearer " + kToken}, "/v1/status").status, 200);
}

// A version's download answers one byte range with those bytes alone (206), as the client's
// look at a version's first bytes asks; a range past the end is refused (416), and any other
// Range header gets the whole version.
TEST_F(BackupServer, RangedDownloadOfAVersion) {
  VaultServer vs(kToken);
  std::string id;
  const std::string stored = body(300);
  ASSERT_FALSE(Put(client(vs), kVault, "", 1, "h", false, stored, id));
  const std::string path = "/v1/vault/" + kVault + "/blob/" + id;
  TempDir t("range");
  const std::string headers = t / "headers";
  struct {
    std::vector<std::string> args;
    int status;
    std::string body, contentRange;
  } cases[] = {
      {{"-r", "0-43"}, 206, stored.substr(0, 44), "bytes 0-43/300"},
      {{"-r", "290-"}, 206, stored.substr(290), "bytes 290-299/300"},
      {{"-r", "-7"}, 206, stored.substr(293), "bytes 293-299/300"},
      {{"-r", "250-1000"}, 206, stored.substr(250), "bytes 250-299/300"},
      {{"-r", "300-310"}, 416, "invalid range: failed to overlap\n", "bytes */300"},
      {{"-H", "Range: bytes=-0"}, 416, "invalid range: failed to overlap\n", "bytes */300"},
      {{"-r", "0-1,5-6"}, 200, stored, ""},
      {{"-H", "Range: bytes=x-y"}, 200, stored, ""},
      {{"-H", "Range: items=0-1"}, 200, stored, ""},
      {{"-r", "0-43", "-H", "If-Range: \"x\""}, 200, stored, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.args.back());
    std::vector<std::string> args = auth();
    args.insert(args.end(), {"-D", headers});
    args.insert(args.end(), tc.args.begin(), tc.args.end());
    Curl r = curl(vs, args, path);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    std::string h = ReadFile(headers), range;
    if (size_t at = h.find("\r\nContent-Range: "); at != std::string::npos)
      range = h.substr(at + 17, h.find("\r\n", at + 2) - at - 17);
    EXPECT_EQ(range, tc.contentRange);
    if (tc.status != 416) {
      EXPECT_NE(h.find("\r\nAccept-Ranges: bytes\r\n"), std::string::npos) << h;
    }
  }

  // The client's look at a version's first bytes gets them alone.
  const size_t before = vs.Hits("GET").size();
  std::string first;
  ASSERT_FALSE(GetHead(client(vs), kVault, id, 44, first));
  EXPECT_EQ(first, stored.substr(0, 44));
  EXPECT_EQ(vs.Hits("GET").size(), before + 1);
}

// A version file that cannot be read is answered 503, which clients try again later, with the
// cause logged; never a head that promises a body that does not come.
TEST_F(BackupServer, UnreadableVersionFileIsOverload) {
  struct {
    const char* name;
    std::function<void(const std::string& path)> spoil;
    const char* logged;
  } cases[] = {
      {"a folder in its place", [](const std::string& p) { std::filesystem::create_directory(p); },
       "keine reguläre Datei"},
      // The process's own memory at address 0 fails to read with an I/O error.
      {"a failing read", [](const std::string& p) { std::filesystem::create_symlink("/proc/self/mem", p); },
       "input/output error"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    log.clear();
    VaultServer vs(kToken);
    std::string id;
    ASSERT_FALSE(Put(client(vs), kVault, "", 1, "h", false, body(300), id));
    const std::string path = vs.dir / (kVault + "/" + id + ".zvb");
    std::filesystem::remove(path);
    tc.spoil(path);
    for (std::vector<std::string> range : {std::vector<std::string>{}, std::vector<std::string>{"-r", "0-43"}}) {
      std::vector<std::string> args = auth();
      args.insert(args.end(), {"-m", "10"});  // a server that falls silent fails the test, not hangs it
      args.insert(args.end(), range.begin(), range.end());
      Curl r = curl(vs, args, "/v1/vault/" + kVault + "/blob/" + id);
      EXPECT_EQ(r.status, 503) << r.body;
      EXPECT_EQ(r.body, "{\"error\":\"Backup-Server überlastet – später erneut versuchen\"}\n");
    }
    EXPECT_NE(log.find("Tresor 01234567: nicht bedient, "), std::string::npos) << log;
    EXPECT_NE(log.find(tc.logged), std::string::npos) << log;
    // The client's look at the version's first bytes shows the server's own text.
    std::string first;
    EXPECT_EQ(GetHead(client(vs), kVault, id, 44, first).text,
              "Backup-Server: Backup-Server überlastet – später erneut versuchen");
  }
}

TEST_F(BackupServer, TokenIsCheckedOnEveryRoute) {
  VaultServer vs(kToken);
  std::vector<std::vector<std::string>> refused = {
      {},
      {"-H", "Authorization: Bearer falsch"},
      {"-H", "Authorization: " + kToken},
      {"-H", "Authorization: bearer " + kToken},
      {"-H", "Authorization: Bearer  " + kToken},
      {"-H", "Authorization: Bearer " + kToken + "x"},
      {"-H", "Authorization: Bearer " + kToken.substr(0, 19)},
      {"-H", "Authorization: Basic " + kToken},
      {"-u", "x:" + kToken},
  };
  for (const std::string& path : {std::string("/v1/status"), std::string("/v1/vaults"),
                                  "/v1/vault/" + kVault + "/versions", std::string("/v1/vault/ABC/versions")}) {
    for (const auto& h : refused) {
      Curl r = curl(vs, h, path);
      EXPECT_EQ(r.status, 401) << path << " " << (h.empty() ? "" : h.back());
      EXPECT_EQ(r.body, "{\"error\":\"Zugangstoken falsch\"}\n");
    }
  }
  EXPECT_EQ(curl(vs, {"-X", "PUT", "--data-binary", body(60)}, "/v1/vault/" + kVault).status, 401);
  EXPECT_EQ(curl(vs, auth(), "/v1/status").status, 200);

  // A server without a token admits nobody.
  VaultServer open("");
  EXPECT_EQ(curl(open, {"-H", "Authorization: Bearer "}, "/v1/status").status, 401);
  Server s;
  net::Request r;
  r.header.set("Authorization", "Bearer ");
  EXPECT_FALSE(backup::auth(s, r));
  s.Token = "t";
  r.header.set("Authorization", "Bearer t");
  EXPECT_TRUE(backup::auth(s, r));
}

TEST_F(BackupServer, VaultListAndVersionsOfEmptyVaults) {
  VaultServer vs(kToken);
  std::vector<VaultInfo> list;
  ASSERT_FALSE(Vaults(client(vs), list));
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(curl(vs, auth(), "/v1/vaults").body, "[]\n");

  std::string a1, a2, b1;
  ASSERT_FALSE(Put(client(vs), kOther, "", 4, "zwei", false, body(70), b1));
  ASSERT_FALSE(Put(client(vs), kVault, "", 1, "eins", false, body(80), a1));
  ASSERT_FALSE(Put(client(vs), kVault, a1, 2, "eins", false, body(90), a2));
  // Neither a folder without versions, nor a folder with another name, nor a file counts.
  std::filesystem::create_directories(vs.dir / "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
  std::filesystem::create_directories(vs.dir / "ABCDEF0123456789ABCDEF0123456789");
  vs.dir.write("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "[]");
  std::filesystem::create_directories(vs.dir / "cccccccccccccccccccccccccccccccc");
  vs.dir.write("cccccccccccccccccccccccccccccccc/index.json", "kaputt");
  ASSERT_FALSE(Vaults(client(vs), list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Vault, kVault);
  EXPECT_EQ(list[0].Count, 2);
  EXPECT_EQ(list[0].Head.ID, a2);
  EXPECT_EQ(list[0].Head.Base, a1);
  EXPECT_EQ(list[1].Vault, kOther);
  EXPECT_EQ(list[1].Head.Host, "zwei");
  EXPECT_EQ(curl(vs, auth(), "/v1/vaults").body.rfind("[{\"vault\":\"" + kVault + "\",\"head\":{\"id\":\"" + a2, 0), 0u);
}

TEST_F(BackupServer, RetentionDeletesDroppedVersionsAfterTheIndexIsWritten) {
  VaultServer vs(kToken);
  Client c = client(vs);
  const int64_t t0 = 1700000000;
  std::vector<std::string> ids;
  std::string head;
  for (int i = 0; i < 12; i++) {
    base::SetClock([t = t0 + i * 40 * 86400] { return base::TimePoint(std::chrono::seconds(t)); });
    std::string id;
    ASSERT_FALSE(Put(c, kVault, head, i, "h", false, body(60 + i), id));
    ids.push_back(head = id);
  }
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(c, kVault, versions));
  ASSERT_EQ(versions.size(), 10u);  // the two oldest are more than 366 days old
  EXPECT_EQ(versions.front().ID, ids[2]);
  std::string dir = vs.dir / kVault;
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + ids[0] + ".zvb"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/" + ids[1] + ".zvb"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + ids[2] + ".zvb"));
  std::string bytes;
  EXPECT_EQ(Get(c, kVault, ids[0], bytes).text, "Backup-Server: Version nicht gefunden");

  // An index that cannot be written: 500, and neither the new version nor a deletion happens.
  base::SetClock([t = t0 + 12 * 40 * 86400] { return base::TimePoint(std::chrono::seconds(t)); });
  std::filesystem::create_directory(dir + "/index.json.tmp");  // the temporary name is taken
  vs.dir.write(kVault + "/index.json.tmp/x", "");
  std::string id;
  Error e = Put(c, kVault, head, 12, "h", false, body(60), id);
  EXPECT_EQ(e.text, "Backup-Server: Index nicht speicherbar");
  EXPECT_NE(log.find("Tresor 01234567: Index nicht speicherbar (remove " + dir + "/index.json.tmp: "), std::string::npos)
      << log;
  EXPECT_TRUE(std::filesystem::exists(dir + "/" + ids[2] + ".zvb"));
  ASSERT_FALSE(Versions(c, kVault, versions));
  EXPECT_EQ(versions.size(), 10u);
  size_t zvb = 0;
  for (const auto& f : files(dir)) zvb += f.size() > 4 && f.substr(f.size() - 4) == ".zvb";
  EXPECT_EQ(zvb, 10u);
}

TEST_F(BackupServer, ConcurrentUploadsOnOneBaseAcceptExactlyOne) {
  VaultServer vs(kToken);
  Client c = client(vs);
  std::string first;
  ASSERT_FALSE(Put(c, kVault, "", 1, "h", false, body(64), first));
  std::atomic<int> ok{0}, conflicts{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; i++)
    threads.emplace_back([&, i] {
      std::string id;
      Error e = Put(c, kVault, first, 2, "h" + std::to_string(i), false, body(64 + i), id);
      if (!e) ok++;
      else if (e.conflict) conflicts++;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(conflicts, 7);
}

TEST_F(BackupServer, LargeUploadWithContinueByCurl) {
  VaultServer vs(kToken);
  TempDir t("large");
  std::string data = body(3 << 20);  // curl asks for 100-continue above 1 MiB
  std::string path = t.write("v.zvb", data);
  Curl r = curl(vs, {"-X", "PUT", "-T", path, "-H", "Authorization: Bearer " + kToken},
                "/v1/vault/" + kVault + "?host=curl&rev=3");
  ASSERT_EQ(r.status, 200) << r.body;
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].Size, int64_t(data.size()));
  std::string got;
  ASSERT_FALSE(Get(client(vs), kVault, versions[0].ID, got));
  EXPECT_TRUE(got == data);
}

// A plain TCP connection to vs with a receive time-out, or -1. A narrow one offers the server
// a small window and small segments (a receive buffer of 2 KiB, segments of 536 bytes), so
// that the server's send buffer stays small as well.
int dial(const VaultServer& vs, bool narrow = false) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (narrow) {
    int rcvbuf = 2048, mss = 536;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &mss, sizeof mss);
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(vs.base.substr(vs.base.rfind(':') + 1))));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// Reads fd until the server ends the connection or nothing comes for 5 s; the bytes read.
// ended tells which: the end of the stream (or a reset) rather than the 5 s.
std::string readToEnd(int fd, bool* ended = nullptr) {
  std::string got;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, size_t(n));
  if (ended) *ended = n == 0 || errno == ECONNRESET;
  return got;
}

// A stale base is answered with 409 before the body is read: a client that asks for
// "100-continue" sends none of it, and curl's large upload stops at once.
TEST_F(BackupServer, StaleBaseIsAnsweredBeforeTheBody) {
  VaultServer vs(kToken);
  std::string head;
  ASSERT_FALSE(Put(client(vs), kVault, "", 1, "erster", false, body(64), head));

  int fd = dial(vs);
  ASSERT_GE(fd, 0);
  std::string req = "PUT /v1/vault/" + kVault + "?base=alt&host=h&rev=2 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                    kToken + "\r\nContent-Length: 1000000000\r\nExpect: 100-continue\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), ssize_t(req.size()));
  std::string got = readToEnd(fd);
  ::close(fd);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 409") << got;
  EXPECT_NE(got.find("\"head\":{\"id\":\"" + head + "\""), std::string::npos) << got;

  TempDir t("stale");
  std::string path = t.write("v.zvb", body(8 << 20));
  auto r = RunProgram({"curl", "-sS", "--noproxy", "*", "-X", "PUT", "-T", path, "-H", "Expect: 100-continue", "-H",
                       "Authorization: Bearer " + kToken, "-w", "\n%{http_code} %{size_upload}",
                       vs.base + "/v1/vault/" + kVault + "?base=alt&host=curl&rev=2"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n') + 1), "409 0") << r.out;
  // Built on the head, the same upload is taken.
  r = RunProgram({"curl", "-sS", "--noproxy", "*", "-X", "PUT", "-T", path, "-H", "Authorization: Bearer " + kToken,
                  "-w", "\n%{http_code}", vs.base + "/v1/vault/" + kVault + "?base=" + head + "&host=curl&rev=2"});
  EXPECT_EQ(r.out.substr(r.out.rfind('\n') + 1), "200") << r.out;
}

// A body handed out in pieces of varying size, as the program's upload makes it; counts the
// bytes handed out.
struct Pieces {
  std::string_view data;
  size_t at = 0, turn = 0;
  int64_t operator()(char* buf, size_t max) {
    size_t n = std::min({max, data.size() - at, size_t(1) + (turn++ * 7919) % 100000});
    std::memcpy(buf, data.data() + at, n);
    at += n;
    return int64_t(n);
  }
};

// Our client's streamed upload (chunked, no length) as the server takes it: stored as sent,
// under the same size limit, and a stale base refused before the body is read.
TEST_F(BackupServer, StreamedUploadsWithoutALength) {
  VaultServer vs(kToken);
  std::string data = body(3 << 20);
  Pieces src{data};
  std::string id;
  ASSERT_EQ(PutFrom(client(vs), kVault, "", 7, "strom", false, std::ref(src), id).text, "");
  ASSERT_EQ(vs.Hits("PUT").size(), 1u);
  EXPECT_EQ(vs.Hits("PUT")[0].length, -1);  // sent in chunks
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].ID, id);
  EXPECT_EQ(versions[0].Size, int64_t(data.size()));
  EXPECT_EQ(versions[0].Rev, 7);
  EXPECT_EQ(versions[0].Host, "strom");
  std::string got;
  ASSERT_FALSE(Get(client(vs), kVault, id, got));
  EXPECT_TRUE(got == data);

  // The size limit holds while the body is read: one byte beyond it is refused and leaves
  // nothing behind.
  VaultServer small(kToken, 1000);
  std::string ok = body(1000), over = body(1001), id2;
  Pieces okSrc{ok}, overSrc{over};
  EXPECT_FALSE(PutFrom(client(small), kVault, "", 1, "h", true, std::ref(okSrc), id2));
  EXPECT_EQ(PutFrom(client(small), kVault, "", 2, "h", true, std::ref(overSrc), id2).text,
            "Backup-Server: Sicherung zu groß oder abgebrochen");
  EXPECT_EQ(files(small.dir.path.string()), std::vector<std::string>{kVault});
  ASSERT_FALSE(Versions(client(small), kVault, versions));
  EXPECT_EQ(versions.size(), 1u);

  // A stale base: the conflict with the server's head comes back before much of a body of
  // 1 GiB has been made.
  int64_t given = 0;
  bool magicSent = false;
  auto huge = [&](char* buf, size_t max) -> int64_t {
    if (given >= int64_t(1) << 30) return 0;
    size_t n = std::min(max, size_t(64) << 10);
    std::memset(buf, 'z', n);
    if (!magicSent) {
      std::memcpy(buf, kVaultMagic.data(), std::min(n, kVaultMagic.size()));
      magicSent = true;
    }
    given += int64_t(n);
    return int64_t(n);
  };
  Error stale = PutFrom(client(vs), kVault, "alt", 8, "strom", false, huge, id2);
  ASSERT_TRUE(stale.conflict) << stale.text;
  EXPECT_EQ(stale.conflict->ID, id);
  EXPECT_LT(given, int64_t(64) << 20);
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  EXPECT_EQ(versions.size(), 1u);

  // The default limit of 2 GiB holds for a body without a length too: the server stops
  // reading one byte beyond it.
  given = 0;
  magicSent = false;
  auto beyond = [&](char* buf, size_t max) -> int64_t {
    int64_t left = kDefaultMaxSize + 1 - given;
    if (left <= 0) return 0;
    size_t n = size_t(std::min<int64_t>(left, int64_t(std::min(max, size_t(1) << 20))));
    if (!magicSent) {
      std::memcpy(buf, kVaultMagic.data(), kVaultMagic.size());  // libcurl asks for more than 12
      magicSent = true;
    }
    given += int64_t(n);
    return int64_t(n);
  };
  EXPECT_EQ(PutFrom(client(vs), kVault, id, 9, "strom", false, beyond, id2).text,
            "Backup-Server: Sicherung zu groß oder abgebrochen");
  EXPECT_EQ(files(vs.dir.path.string()), std::vector<std::string>{kVault});
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  EXPECT_EQ(versions.size(), 1u);
}

// Every file below dir (paths relative to it) with its content.
std::map<std::string, std::string> tree(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out[std::filesystem::relative(e.path(), dir).string()] = ReadFile(e.path().string());
  return out;
}

// At its start the server removes only what a crash left: unfinished uploads and the temporary
// file of a readable index. Version files stay, listed or not, and a vault whose index does not
// read is left whole; each step is logged.
TEST_F(BackupServer, CleanUpRemovesOnlyUnfinishedUploadsAndIndexTemporaries) {
  TempDir t("aufraeumen");
  Server s;
  s.Dir = t.path.string();
  const std::string listed = "20250301T130509Z-4f0a9c", orphan = "20250301T130510Z-000001";
  const std::string third = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
  for (const std::string& v : {kVault, kOther, third}) std::filesystem::create_directory(t.path / v);
  ASSERT_EQ(saveIndex(s, kVault, {Version{listed, "2025-03-01T13:05:09Z", 1, 64, "h", ""}}), "");
  for (const std::string& f :
       std::vector<std::string>{kVault + "/" + listed + ".zvb", kVault + "/" + orphan + ".zvb", kVault + "/index.json.tmp",
                                kVault + "/" + orphan + ".zvb.tmp", ".upload-0011223344556677.tmp", kOther + "/index.json",
                                kOther + "/index.json.tmp", kOther + "/" + orphan + ".zvb", third + "/" + orphan + ".zvb",
                                "notiz.txt"})
    t.write(f, f == kOther + "/index.json" ? "[{\"id\":" : body(64));
  std::map<std::string, std::string> before = tree(t.path);
  CleanUp(s);
  std::map<std::string, std::string> want = before;
  want.erase(".upload-0011223344556677.tmp");
  want.erase(kVault + "/index.json.tmp");
  EXPECT_EQ(tree(t.path), want);
  for (const char* line : {"Aufgeräumt: unvollständiger Upload .upload-0011223344556677.tmp",
                           "Tresor 01234567: Aufgeräumt: index.json.tmp",
                           "Tresor 01234567: Versionsdateien ohne Eintrag im Index bleiben liegen: 1",
                           "Tresor fedcba98: index.json nicht lesbar", "Tresor aaaaaaaa: index.json fehlt"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;

  // The unlisted file stays through an upload and the next start; it never becomes a version.
  VaultServer vs(kToken);
  std::filesystem::copy(t / kVault, vs.dir / kVault);
  std::string id;
  ASSERT_FALSE(Put(client(vs), kVault, listed, 2, "h", false, body(70), id));
  CleanUp(vs.s);
  EXPECT_EQ(ReadFile(vs.dir / (kVault + "/" + orphan + ".zvb")), body(64));
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1].ID, id);
}

// A vault whose index is missing or damaged while it holds version files keeps every file,
// across starts and refused uploads (forced ones too), until an operator puts a readable index
// back. Meanwhile its versions are answered with what is wrong, never as an empty list, and
// the vault list keeps it with its newest version file as its head.
TEST_F(BackupServer, VaultWithoutReadableIndexKeepsEveryFileAndRefusesUploads) {
  const std::vector<std::string> ids{"20250301T130509Z-4f0a9c", "20250302T130509Z-000001", "20250303T080000Z-abcdef"};
  std::vector<Version> listed;
  for (size_t i = 0; i < ids.size(); i++) {
    std::string at = ids[i].substr(0, 4) + "-" + ids[i].substr(4, 2) + "-" + ids[i].substr(6, 2) + "T" +
                     ids[i].substr(9, 2) + ":" + ids[i].substr(11, 2) + ":" + ids[i].substr(13, 2) + "Z";
    listed.push_back(Version{ids[i], at, int64_t(i), int64_t(64 + i), "h", i ? ids[i - 1] : ""});
  }
  const std::string damaged = "Backup-Server: " + testing::kVaultDamaged;
  for (const auto& tc : testing::DamagedIndexes(listed)) {
    SCOPED_TRACE(tc.name);
    log.clear();
    VaultServer vs(kToken);
    std::filesystem::create_directory(vs.dir.path / kVault);
    for (size_t i = 0; i < ids.size(); i++) vs.dir.write(kVault + "/" + ids[i] + ".zvb", body(64 + i));
    if (tc.index) vs.dir.write(kVault + "/index.json", *tc.index);
    vs.dir.write(kVault + "/index.json.tmp", "[]");  // perhaps the last copy of the index
    const std::map<std::string, std::string> before = tree(vs.dir.path);

    CleanUp(vs.s);  // a start
    EXPECT_EQ(tree(vs.dir.path), before);
    EXPECT_NE(log.find(std::string("Tresor 01234567: ") + tc.logged), std::string::npos) << log;
    std::string id;
    for (bool force : {false, true}) {
      Error e = Put(client(vs), kVault, force ? "x" : "", 5, "h", force, body(80), id);
      EXPECT_EQ(e.text, damaged) << force;
    }
    EXPECT_NE(log.find("Tresor 01234567: Sicherung abgelehnt, " + std::string(tc.logged)), std::string::npos) << log;

    // The versions say what is wrong; the vault stays in the list.
    std::vector<Version> versions;
    EXPECT_EQ(Versions(client(vs), kVault, versions).text, damaged);
    Curl listing = curl(vs, auth(), "/v1/vault/" + kVault + "/versions");
    EXPECT_EQ(listing.status, 500);
    EXPECT_EQ(listing.body, "{\"error\":\"" + testing::kVaultDamaged + "\"}\n");
    EXPECT_NE(log.find("Tresor 01234567: Versionsliste nicht geliefert, " + std::string(tc.logged)), std::string::npos)
        << log;
    std::vector<VaultInfo> vaults;
    ASSERT_FALSE(Vaults(client(vs), vaults));
    ASSERT_EQ(vaults.size(), 1u);
    EXPECT_EQ(vaults[0].Vault, kVault);
    EXPECT_EQ(vaults[0].Count, 3);
    EXPECT_EQ(vaults[0].Head.ID, ids[2]);
    EXPECT_EQ(vaults[0].Head.At, listed[2].At);
    EXPECT_EQ(vaults[0].Head.Size, 66);

    CleanUp(vs.s);  // the next start
    EXPECT_EQ(tree(vs.dir.path), before);
    std::string bytes;
    ASSERT_FALSE(Get(client(vs), kVault, ids[0], bytes));
    EXPECT_EQ(bytes, body(64));

    // The operator puts a readable index back: uploads build on it again.
    ASSERT_EQ(saveIndex(vs.s, kVault, listed), "");
    ASSERT_FALSE(Put(client(vs), kVault, ids.back(), 6, "h", false, body(90), id));
  }
}

// A failed save is answered and logged with its cause, and leaves no version file behind.
TEST_F(BackupServer, FailedSaveIsLogged) {
  VaultServer vs(kToken);
  std::string dir = vs.dir / kVault;
  std::filesystem::create_directories(dir + "/index.json.tmp/x");  // the new vault's index cannot be made
  std::string id;
  EXPECT_EQ(Put(client(vs), kVault, "", 1, "h", false, body(64), id).text, "Backup-Server: Speichern fehlgeschlagen");
  EXPECT_NE(log.find("Tresor 01234567: Speichern fehlgeschlagen (remove " + dir + "/index.json.tmp: "), std::string::npos)
      << log;
  EXPECT_EQ(files(dir), std::vector<std::string>{"index.json.tmp"});
  EXPECT_EQ(files(vs.dir.path.string()), std::vector<std::string>{kVault});
}

// Takes every descriptor the process may still open (under a lowered limit), as a server out
// of descriptors has none left; gives them back when destroyed.
struct NoDescriptorsLeft {
  rlimit saved{};
  std::vector<int> taken;
  NoDescriptorsLeft() {
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 1024);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd; (fd = ::dup(2)) >= 0;) taken.push_back(fd);
    EXPECT_EQ(errno, EMFILE);
  }
  ~NoDescriptorsLeft() {
    for (int fd : taken) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);
  }
};

// The status line's code and the body of an answer that ServeBytes gives.
std::pair<int, std::string> answerOf(const std::string& raw) {
  size_t end = raw.find("\r\n\r\n");
  if (raw.size() < 12 || end == std::string::npos) return {0, raw};
  return {std::atoi(raw.c_str() + 9), raw.substr(end + 4)};
}

// A server that cannot open a file says it is overloaded (503, which clients try again later)
// and logs why; it never calls a sound vault damaged, empty or without the asked version.
TEST_F(BackupServer, OutOfDescriptorsIsOverloadNotDamage) {
  VaultServer vs(kToken);
  std::string head;
  ASSERT_FALSE(Put(client(vs), kVault, "", 1, "h", false, body(64), head));
  const std::string tok = "Host: x\r\nAuthorization: Bearer " + kToken + "\r\n";
  const std::string upload = "PUT /v1/vault/" + kVault + "?base=" + head + "&host=h&rev=2 HTTP/1.1\r\n" + tok +
                             "Content-Length: 80\r\n\r\n" + body(80);
  const std::vector<std::pair<const char*, std::string>> requests = {
      {"upload", upload},
      {"versions", "GET /v1/vault/" + kVault + "/versions HTTP/1.1\r\n" + tok + "\r\n"},
      {"vaults", "GET /v1/vaults HTTP/1.1\r\n" + tok + "\r\n"},
      {"blob", "GET /v1/vault/" + kVault + "/blob/" + head + " HTTP/1.1\r\n" + tok + "\r\n"},
  };
  net::Handler h = Handler(vs.s);
  std::vector<std::string> answers;
  {
    NoDescriptorsLeft none;
    for (const auto& [name, req] : requests) answers.push_back(net::ServeBytes(h, req));
  }
  for (size_t i = 0; i < requests.size(); i++) {
    SCOPED_TRACE(requests[i].first);
    auto [status, text] = answerOf(answers[i]);
    EXPECT_EQ(status, 503) << answers[i];
    EXPECT_EQ(text, "{\"error\":\"Backup-Server überlastet – später erneut versuchen\"}\n");
  }
  EXPECT_NE(log.find("too many open files"), std::string::npos) << log;
  EXPECT_EQ(log.find("beschädigt"), std::string::npos) << log;

  // With descriptors again the vault is as it was, and takes the upload.
  auto [status, text] = answerOf(net::ServeBytes(h, upload));
  EXPECT_EQ(status, 200) << text;
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(client(vs), kVault, versions));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[1].Base, head);
}

// A vault folder without an index and without version files is simply new.
TEST_F(BackupServer, EmptyVaultFolderTakesAFirstUpload) {
  VaultServer vs(kToken);
  std::filesystem::create_directory(vs.dir / kVault);
  vs.dir.write(kVault + "/notiz.txt", "x");
  std::string id;
  ASSERT_FALSE(Put(client(vs), kVault, "", 1, "h", false, body(64), id));
  EXPECT_EQ(files(vs.dir / kVault), (std::vector<std::string>{id + ".zvb", "index.json", "notiz.txt"}));
}

// Requests whose header or body never arrives whole, and a client that never takes its answer:
// what a client that only wants to hold connections sends.
struct Stall {
  const char* name;
  std::string request;
  bool handled = true;  // the header arrives whole: the request reaches the handler
  bool narrow = false;  // the client offers a small window (see dial)
};

std::vector<Stall> stalls(const std::string& blob) {
  const std::string tok = "Authorization: Bearer " + kToken + "\r\n";
  const std::string put = "PUT /v1/vault/" + kVault + "?host=h&rev=1 HTTP/1.1\r\nHost: x\r\n";
  return {
      {"status, length, no token", "POST /v1/status HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n"},
      {"status, length, token", "POST /v1/status HTTP/1.1\r\nHost: x\r\n" + tok + "Content-Length: 10\r\n\r\n"},
      {"upload, length, no token", put + "Content-Length: 100000\r\n\r\nZARVEK-BAK1\n"},
      {"upload, length, token", put + tok + "Content-Length: 100000\r\n\r\nZARVEK-BAK1\n"},
      {"upload, chunked, no token", put + "Transfer-Encoding: chunked\r\n\r\n100\r\nZARVEK"},
      {"upload, chunked, token", put + tok + "Transfer-Encoding: chunked\r\n\r\n100\r\nZARVEK-BAK1\n"},
      {"versions, chunked, token",
       "GET /v1/vault/" + kVault + "/versions HTTP/1.1\r\nHost: x\r\n" + tok + "Transfer-Encoding: chunked\r\n\r\n"},
      {"header cut short", "GET /v1/status HTTP/1.1\r\nHost: x\r\n" + tok, false},
      {"answer never taken", "GET /v1/vault/" + kVault + "/blob/" + blob + " HTTP/1.1\r\nHost: x\r\n" + tok + "\r\n"},
      // With a small send buffer a write of the answer finds less room than it brings while
      // the socket still looks writable: the write itself is what waits for the client.
      {"answer never taken, narrow client",
       "GET /v1/vault/" + kVault + "/blob/" + blob + " HTTP/1.1\r\nHost: x\r\n" + tok + "\r\n", true, true},
  };
}

constexpr int kLimit = 3;
constexpr int64_t kBlobSize = 24 << 20;  // more than the socket buffers of both ends hold

// A vault server with a connection limit of kLimit and the given progress limit, holding one
// large version for the client that never takes its answer; its ID in blob.
std::unique_ptr<VaultServer> limitedServer(std::chrono::milliseconds progress, std::string& blob) {
  net::ServerLimits limits = ServeLimits();
  limits.maxConns = kLimit;
  limits.progress = progress;
  auto vs = std::make_unique<VaultServer>(kToken, 0, nullptr, limits);
  blob = "20250301T130509Z-4f0a9c";
  std::filesystem::create_directory(vs->dir.path / kVault);
  vs->dir.write(kVault + "/" + VersionFile(blob), body(size_t(kBlobSize)));
  EXPECT_EQ(saveIndex(vs->s, kVault, {Version{blob, "2025-03-01T13:05:09Z", 1, kBlobSize, "h", ""}}), "");
  return vs;
}

// Opens kLimit connections that each send the stalling request, and waits (bounded) until
// the server has taken each request that can reach the handler and each connection waits for
// its client (until then it is busy, and a new client would rightly be refused).
std::vector<int> holdConnections(VaultServer& vs, const Stall& st) {
  size_t seen = vs.Hits("GET").size() + vs.Hits("PUT").size() + vs.Hits("POST").size();
  std::vector<int> fds;
  for (int i = 0; i < kLimit; i++) {
    int fd = dial(vs, st.narrow);
    EXPECT_GE(fd, 0);
    if (fd < 0) continue;
    EXPECT_EQ(::write(fd, st.request.data(), st.request.size()), ssize_t(st.request.size()));
    fds.push_back(fd);
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (st.handled && vs.Hits("GET").size() + vs.Hits("PUT").size() + vs.Hits("POST").size() < seen + kLimit &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  while (net::WaitingConnections(vs.ts->srv) < kLimit && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return fds;
}

bool connectionsEnd(const VaultServer& vs, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (net::ActiveConnections(vs.ts->srv) > 0)
    if (std::chrono::steady_clock::now() > end) return false;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return true;
}

// Connections that hold back their request or the reading of their answer fill the connection
// limit: real clients are still answered at once, since those connections give way like idle
// ones, and each of them ends once its client has not moved for the progress limit.
TEST_F(BackupServer, StalledClientsNeitherLockOutOthersNorStayForever) {
  std::string blob;
  {
    // Progress limit far beyond the test: only giving way lets the real clients in.
    auto vs = limitedServer(std::chrono::seconds(120), blob);
    for (const Stall& st : stalls(blob)) {
      SCOPED_TRACE(st.name);
      std::vector<int> held = holdConnections(*vs, st);
      auto t0 = std::chrono::steady_clock::now();
      EXPECT_EQ(Check(client(*vs)).text, "");
      std::string id;
      EXPECT_EQ(Put(client(*vs), kOther, "", 1, "echt", true, body(200), id).text, "");
      std::vector<Version> versions;
      EXPECT_EQ(Versions(client(*vs), kVault, versions).text, "");
      EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
      for (int fd : held) ::close(fd);
      EXPECT_TRUE(connectionsEnd(*vs, std::chrono::seconds(20)));
    }
  }
  // A short progress limit: every stalled connection ends soon, without any other client.
  auto vs = limitedServer(std::chrono::milliseconds(500), blob);
  for (const Stall& st : stalls(blob)) {
    SCOPED_TRACE(st.name);
    std::vector<int> held = holdConnections(*vs, st);
    EXPECT_TRUE(connectionsEnd(*vs, std::chrono::seconds(20)));
    for (int fd : held) {
      // The server has let go: what it wrote before is all there is.
      bool ended = false;
      EXPECT_LT(int64_t(readToEnd(fd, &ended).size()), kBlobSize);
      EXPECT_TRUE(ended);
      ::close(fd);
    }
    EXPECT_EQ(Check(client(*vs)).text, "");
  }
}

// An upload whose bytes come slowly but steadily is taken, however much longer than the
// progress limit it runs.
TEST_F(BackupServer, SlowUploadThatKeepsMovingIsTaken) {
  std::string blob;
  auto vs = limitedServer(std::chrono::milliseconds(1000), blob);
  const std::string data = body(30);
  int fd = dial(*vs);
  ASSERT_GE(fd, 0);
  std::string head = "PUT /v1/vault/" + kOther + "?host=langsam&rev=3 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                     kToken + "\r\nConnection: close\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n";
  ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
  auto t0 = std::chrono::steady_clock::now();
  for (char c : data) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(::write(fd, &c, 1), 1);
  }
  EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2900));
  std::string got = readToEnd(fd);
  ::close(fd);
  EXPECT_EQ(got.substr(0, 12), "HTTP/1.1 200") << got;
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(client(*vs), kOther, versions));
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0].Host, "langsam");
  EXPECT_EQ(versions[0].Size, 30);
}

TEST(BackupToken, NewTokenIs48LowerHexDigits) {
  std::string a, b;
  ASSERT_TRUE(NewToken(a));
  ASSERT_TRUE(NewToken(b));
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(BackupNames, VaultNamesAndVersionIDsOnlyInTheirExactForms) {
  EXPECT_TRUE(IsVaultName(kVault));
  for (std::string bad : std::vector<std::string>{"", "0123456789ABCDEF0123456789abcdef", kVault + "0", kVault.substr(1), "../" + kVault.substr(3),
                          "0123456789abcdef0123456789abcde/", "0123456789abcdef0123456789abcdeg"})
    EXPECT_FALSE(IsVaultName(bad)) << bad;
  EXPECT_TRUE(IsVersionID("20250301T130509Z-4f0a9c"));
  for (std::string bad : std::vector<std::string>{"", "20250301T130509Z-4f0a9", "20250301T130509Z-4f0a9cc", "20250301T130509Z_4f0a9c",
                          "2025030lT130509Z-4f0a9c", "20250301t130509Z-4f0a9c", "20250301T130509z-4f0a9c",
                          "20250301T130509Z-4F0A9C", "20250301T130509Z-../../", "٢0250301T130509Z-4f0a9c"})
    EXPECT_FALSE(IsVersionID(bad)) << bad;
}

}  // namespace
}  // namespace zarvek::backup
