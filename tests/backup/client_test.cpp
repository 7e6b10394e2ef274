#include "backup/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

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
  EXPECT_EQ(e.text.rfind("Zertifikat des Backup-Servers nicht vertrauenswürdig – Zertifikat installieren oder "
                         "„Selbst signiertes Zertifikat erlauben“ (", 0),
            0u)
      << e.text;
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
  // A 409 without the server's JSON is no refusal of the server's own (something between
  // answered): it tells nothing about the server's versions.
  for (std::string text : {"", "<html>conflict</html>"}) {
    auto other = fake(seen, 409, "text/html", text);
    std::string id;
    Error e = Put(at(*other), kVault, "b", 1, "h", false, "x", id);
    EXPECT_EQ(e.text, "Backup-Server: 409 Conflict") << text;
    EXPECT_FALSE(e.conflict) << text;
    EXPECT_TRUE(e.unanswered) << text;
  }
  auto ts = fake(seen, 409, "", "");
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
  // (The text of other causes: BackupClient.FailuresWithoutAnAnswerSayTheirCauseInGerman.)
  int port = testing::FreePort();
  Error e = Check(Client{"http://127.0.0.1:" + std::to_string(port), kToken, false});
  EXPECT_EQ(e.text, "Backup-Server nicht erreichbar: connection refused");
  EXPECT_EQ(Put(Client{"http://127.0.0.1:" + std::to_string(port), kToken, false}, kVault, "", 1, "", false, "x", got)
                .text,
            "Backup-Server nicht erreichbar: connection refused");
}

TEST(BackupClient, FailuresWithoutAnAnswerSayTheirCauseInGerman) {
  const std::string cert =
      "Zertifikat des Backup-Servers nicht vertrauenswürdig – Zertifikat installieren oder „Selbst signiertes "
      "Zertifikat erlauben“ (";
  struct {
    std::string err, want;
  } cases[] = {
      {"tls: failed to verify certificate: SSL certificate problem: unable to get local issuer certificate",
       cert + "unable to get local issuer certificate)"},
      {"tls: failed to verify certificate: x509: certificate signed by unknown authority",
       cert + "certificate signed by unknown authority)"},
      {"i/o timeout", "Zeitüberschreitung beim Backup-Server (i/o timeout)"},
      {"read: broken pipe", "Verbindung zum Backup-Server abgebrochen (broken pipe)"},
      {"read: connection reset by peer", "Verbindung zum Backup-Server abgebrochen (connection reset by peer)"},
      {"EOF", "Verbindung zum Backup-Server abgebrochen (EOF)"},
      {"unexpected EOF", "Verbindung zum Backup-Server abgebrochen (unexpected EOF)"},
      {"dial tcp: connect: connection refused", "Backup-Server nicht erreichbar: connection refused"},
      {"dial tcp: lookup backup.example: no such host", "Backup-Server nicht erreichbar: no such host"},
      {"tls: handshake failure: wrong version number", "Backup-Server nicht erreichbar: wrong version number"},
  };
  for (const auto& tc : cases) EXPECT_EQ(UnreachableText(tc.err), tc.want) << tc.err;

  // A server that takes the connection and never answers: a time-out, not "nicht erreichbar".
  std::atomic<bool> release{false};
  TestServer silent([&](Answer&, Request& r) {
    std::string b;
    net::ReadAll(r, b, 1 << 20);
    for (int i = 0; i < 1000 && !release; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  Client c{"http://" + silent.addr, kToken, false};
  c.Stall = std::chrono::milliseconds(1000);
  std::string id;
  Error e = Put(c, kVault, "", 1, "h", false, "ZARVEK-BAK1\n", id);
  release = true;
  EXPECT_EQ(e.text, "Zeitüberschreitung beim Backup-Server (i/o timeout)");
  EXPECT_TRUE(e.unanswered);
}

// Only the server's own answers count as answers to an upload: its JSON. A proxy's status page
// or any other body may come after the server stored the version, so it counts as none.
TEST(BackupClient, UploadAnswersNotOfTheServersOwnCountAsNone) {
  Seen seen;
  struct {
    int status;
    std::string type, text, want;
    bool unanswered;
  } cases[] = {
      {200, "application/json", "{\"id\":\"20250301T130509Z-4f0a9c\",\"ok\":true}\n", "", false},
      {500, "application/json", "{\"error\":\"Speichern fehlgeschlagen\"}\n", "Backup-Server: Speichern fehlgeschlagen", false},
      {413, "application/json", "{\"error\":\"Sicherung zu groß oder abgebrochen\"}\n",
       "Backup-Server: Sicherung zu groß oder abgebrochen", false},
      {504, "text/html", "<html><h1>504 Gateway Time-out</h1></html>", "Backup-Server: 504 Gateway Timeout", true},
      {502, "text/plain", "", "Backup-Server: 502 Bad Gateway", true},
      {200, "text/html", "<html>Anmeldung</html>", "Unerwartete Antwort – ist das ein Zarvek-Backup-Server?", true},
      {200, "application/json", "{\"ok\":true}", "Unerwartete Antwort – ist das ein Zarvek-Backup-Server?", true},
  };
  for (const auto& tc : cases) {
    auto ts = fake(seen, tc.status, tc.type, tc.text);
    std::string id;
    Error e = Put(at(*ts), kVault, "", 1, "h", false, "ZARVEK-BAK1\n", id);
    EXPECT_EQ(e.text, tc.want) << tc.status << " " << tc.text;
    EXPECT_EQ(e.unanswered, tc.unanswered) << tc.status << " " << tc.text;
    EXPECT_FALSE(e.conflict);
    EXPECT_EQ(id, tc.want.empty() ? "20250301T130509Z-4f0a9c" : "");
  }
}

// A body of known length goes with Content-Length, one of unknown length in chunks; a 411 to
// chunks is told apart so that the caller can send the length instead.
TEST(BackupClient, UploadsWithAndWithoutALength) {
  VaultServer vs(kToken);
  Client c{vs.base, kToken, false};
  const std::string vault = std::string("ZARVEK-BAK1\n") + std::string(300000, 'v');
  auto reader = [&](size_t& at) {
    return [&vault, &at](char* buf, size_t max) {
      size_t n = std::min(max, vault.size() - at);
      std::memcpy(buf, vault.data() + at, n);
      at += n;
      return int64_t(n);
    };
  };
  size_t at = 0;
  std::string id;
  ASSERT_FALSE(PutFrom(c, kVault, "", 1, "h", false, reader(at), id, int64_t(vault.size())));
  at = 0;
  std::string second;
  ASSERT_FALSE(PutFrom(c, kVault, id, 2, "h", false, reader(at), second));
  auto puts = vs.Hits("PUT");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].length, int64_t(vault.size()));
  EXPECT_EQ(puts[1].length, -1);
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(c, kVault, versions));
  ASSERT_EQ(versions.size(), 2u);
  EXPECT_EQ(versions[0].Size, int64_t(vault.size()));
  EXPECT_EQ(versions[1].Size, int64_t(vault.size()));

  TestServer refusing([](Answer& a, Request& r) {
    std::string b;
    net::ReadAll(r, b, 1 << 20);
    a.header.set("Content-Type", "text/html");
    net::WriteHeader(a, r.contentLength < 0 ? 411 : 200);
    net::Write(a, "<html>Length Required</html>");
  });
  Client rc{"http://" + refusing.addr, kToken, false};
  at = 0;
  Error e = PutFrom(rc, kVault, "", 1, "h", false, reader(at), id);
  EXPECT_TRUE(e.lengthRequired);
  EXPECT_EQ(e.text, "Backup-Server: 411 Length Required");
}

// A plain HTTP server on a loopback port for one connection: it notes the request's head,
// sends head (a status line, headers and the first bytes of a body whose declared length is
// larger) and whatever then writes, then keeps the connection open until the client closes
// it (at most 10 s).
struct Trickle {
  int fd = -1;
  std::string addr, request;
  std::thread th;
  explicit Trickle(std::string head, std::function<void(int)> then = nullptr) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    th = std::thread([this, head, then] {
      int c = ::accept(fd, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, size_t(n));
      }
      (void)!::write(c, head.data(), head.size());
      if (then) then(c);
      pollfd p{c, POLLIN, 0};
      for (int i = 0; i < 100 && ::poll(&p, 1, 100) == 0;) i++;  // until the client goes
      ::close(c);
    });
  }
  ~Trickle() {
    ::shutdown(fd, SHUT_RDWR);
    th.join();
    ::close(fd);
  }
};

// Finding out whose a version is needs only its salt: the download asks for the first bytes
// and stops after them, also when the server sends the whole file.
TEST(BackupClient, HeadOfAVersionIsReadWithoutTheRest) {
  std::string first = std::string("ZARVEK-BAK1\n") + std::string(16, 's') + std::string(12, 'n');
  Trickle whole("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1073741824\r\n\r\n" +
                first);
  std::string got;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_FALSE(GetHead(Client{"http://" + whole.addr, kToken, false}, kVault, "20250301T130509Z-4f0a9c", 28, got));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(8));  // not the server's 10 s
  EXPECT_EQ(got, first.substr(0, 28));
  EXPECT_NE(whole.request.find("\r\nRange: bytes=0-27\r\n"), std::string::npos) << whole.request;

  Trickle ranged("HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-27/1073741824\r\nContent-Length: 28\r\n\r\n" +
                 first.substr(0, 28));
  ASSERT_FALSE(GetHead(Client{"http://" + ranged.addr, kToken, false}, kVault, "20250301T130509Z-4f0a9c", 28, got));
  EXPECT_EQ(got, first.substr(0, 28));
}

// The look at a version's first bytes reads an error answer far enough for the server's own
// text, as every other request does; a page too long for that gives the status line.
TEST(BackupClient, HeadOfAVersionShowsTheServersErrorText) {
  Seen seen;
  struct {
    int status;
    std::string type, text, want;
  } cases[] = {
      {503, "application/json", "{\"error\":\"Backup-Server überlastet – später erneut versuchen\"}\n",
       "Backup-Server: Backup-Server überlastet – später erneut versuchen"},
      {404, "application/json", "{\"error\":\"Version nicht gefunden\"}\n", "Backup-Server: Version nicht gefunden"},
      {500, "text/html", "<html>" + std::string(64 << 10, 'x') + "</html>", "Backup-Server: 500 Internal Server Error"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.status);
    auto ts = fake(seen, tc.status, tc.type, tc.text);
    std::string got = "alt";
    EXPECT_EQ(GetHead(at(*ts), kVault, "20250301T130509Z-4f0a9c", 44, got).text, tc.want);
    EXPECT_EQ(got, "");
  }
}

// A transfer ends only when nothing moves for the stall time: a slow download that keeps
// moving runs as long as it needs; one that stops moving ends.
TEST(BackupClient, SlowTransferThatKeepsMovingIsNotCut) {
  constexpr int kPieces = 25;
  constexpr size_t kPiece = 64 << 10;
  Trickle slow("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPieces * kPiece) + "\r\n\r\n",
               [](int c) {
                 std::string piece(kPiece, 'z');
                 for (int i = 0; i < kPieces; i++) {
                   std::this_thread::sleep_for(std::chrono::milliseconds(100));
                   if (::write(c, piece.data(), piece.size()) != ssize_t(piece.size())) return;
                 }
               });
  Client c{"http://" + slow.addr, kToken, false};
  c.Stall = std::chrono::milliseconds(1000);
  int64_t got = 0;
  auto t0 = std::chrono::steady_clock::now();
  Error e = GetTo(c, kVault, "20250301T130509Z-4f0a9c", [&](std::string_view p) {
    got += int64_t(p.size());
    return true;
  });
  EXPECT_FALSE(e) << e.text;
  EXPECT_EQ(got, int64_t(kPieces * kPiece));
  EXPECT_GT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(2000));  // twice the stall time

  Trickle stuck("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
  Client s{"http://" + stuck.addr, kToken, false};
  s.Stall = std::chrono::milliseconds(1000);
  std::string out;
  e = Get(s, kVault, "20250301T130509Z-4f0a9c", out);
  EXPECT_EQ(e.text, "Zeitüberschreitung beim Backup-Server (i/o timeout)");
}

}  // namespace
}  // namespace zarvek::backup
