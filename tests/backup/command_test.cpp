/*
 * Runs the backup server command as a child process and checks it from outside: flag handling,
 * token creation, help text, required folder and token, serving HTTP and HTTPS, exit codes on
 * failure, durability when killed, and behaviour under many idle connections. Each Process is
 * started with arguments and optional environment entries; wait, waitLine, code, out and err read
 * its result. The running servers are driven with the backup client functions Check, Versions, Put
 * and Get, and with curl. Expected usage output is compared byte for byte as kUsageHead + kListing
 * + kUsageTail, plus kMissing when the folder or token is lacking.
 */
#include "backup/command.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

#include "backup/client.h"
#include "testutil.h"

namespace zarvek::backup {
namespace {

using testing::HaveProgram;
using testing::Pem;
using testing::Process;
using testing::RunProgram;
using testing::TempDir;

const std::string kUsageHead =
    "Zarvek-Backup-Server\n\n"
    "Aufruf: Zarvek server --dir /srv/zarvek-backup --token <Token> [--listen :8790] [--cert c.pem --key k.pem]\n\n";
// One entry per flag, in name order, each name with a single dash and its help on the next,
// tab-indented line; any change to a flag's help text must be mirrored here.
const std::string kListing =
    "  -cert string\n    \tTLS-Zertifikat (PEM), für HTTPS\n"
    "  -dir string\n    \tAblageordner für die Sicherungen (Pflicht)\n"
    "  -key string\n    \tTLS-Schlüssel (PEM)\n"
    "  -listen string\n    \tAdresse und Port (default \":8790\")\n"
    "  -neues-token\n    \tzufälliges Token erzeugen und ausgeben\n"
    "  -token string\n    \tZugangstoken (oder Umgebungsvariable ZARVEK_BACKUP_TOKEN)\n";
const std::string kUsageTail =
    "\nDie Sicherungen kommen bereits verschlüsselt an – der Server kennt das Backup-Passwort nie.\n"
    "Öffentlich erreichbar nur mit HTTPS (--cert/--key oder hinter einem Reverse-Proxy).\n";
// Printed after the full usage text whenever the folder or a token of at least 16 characters is
// missing.
const std::string kMissing =
    "\nFehler: --dir und ein Token mit mindestens 16 Zeichen sind nötig (z. B. mit --neues-token erzeugen).\n";

// Exactly 16 characters, the shortest accepted token; substr(1) gives 15, one too few.
const std::string kToken16 = "abcdefghijklmnop";

TEST(BackupCommand, NewTokenHelpAndBadFlags) {
  // Both command words start the same server mode.
  for (const char* word : {"server", "backup-server"}) {
    Process p({word, "--neues-token"});
    ASSERT_TRUE(p.wait());
    EXPECT_EQ(p.code, 0);
    std::string out = p.out();
    // 48 hex digits plus a newline: the first character that is not hex is at index 48, the
    // trailing newline.
    ASSERT_EQ(out.size(), 49u) << out;
    EXPECT_EQ(out.find_first_not_of("0123456789abcdef"), 48u);
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(p.err(), "");
  }
  // No other flag is looked at.
  Process other({"server", "-neues-token", "--listen", "kein:port"});
  // The token is printed and the program exits with 0 although the listen value is invalid, and
  // the single-dash form of the flag is accepted too.
  ASSERT_TRUE(other.wait());
  EXPECT_EQ(other.code, 0);

  // Help goes to stderr with exit code 0 and nothing on stdout.
  Process help({"server", "-h"});
  ASSERT_TRUE(help.wait());
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err(), kUsageHead + kListing + kUsageTail);
  EXPECT_EQ(help.out(), "");

  // An unknown flag exits with 2, its error line followed by the usage text.
  Process bad({"backup-server", "--port", "1"});
  ASSERT_TRUE(bad.wait());
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err(), "flag provided but not defined: -port\n" + kUsageHead + kListing + kUsageTail);
  // Only the start of the message is checked; the rest is the usage text.
  Process noValue({"server", "--dir"});
  ASSERT_TRUE(noValue.wait());
  EXPECT_EQ(noValue.code, 2);
  EXPECT_EQ(noValue.err().rfind("flag needs an argument: -dir\n", 0), 0u);
}

TEST(BackupCommand, DirAndTokenAreRequiredAndTheTokenIsNeverShown) {
  TempDir dir("cmd");
  // Each case lacks something: no folder; no token; a 15-character token from the environment; a
  // 15-character token on the command line that overrides a valid one in the environment; an empty
  // --token= that also overrides it.
  struct {
    std::vector<std::string> args, env;
  } cases[] = {
      {{"server", "--token", kToken16}, {}},
      {{"server", "--dir", dir / "s"}, {}},
      {{"server", "--dir", dir / "s"}, {"ZARVEK_BACKUP_TOKEN=" + kToken16.substr(1)}},
      {{"server", "--dir", dir / "s", "--token", kToken16.substr(1)}, {"ZARVEK_BACKUP_TOKEN=" + kToken16}},
      {{"server", "--dir", dir / "s", "--token="}, {"ZARVEK_BACKUP_TOKEN=" + kToken16}},
  };
  for (const auto& tc : cases) {
    Process p(tc.args, tc.env);
    ASSERT_TRUE(p.wait());
    EXPECT_EQ(p.code, 2) << tc.args.back();
    EXPECT_EQ(p.err(), kUsageHead + kListing + kUsageTail + kMissing) << tc.args.back();
    // The folder is checked after every case, so validation must happen before the storage folder
    // is created.
    EXPECT_FALSE(std::filesystem::exists(dir / "s"));
  }
  // The listing shows no token taken from the environment.
  Process help({"server", "-help"}, {"ZARVEK_BACKUP_TOKEN=geheimes-token-123"});
  ASSERT_TRUE(help.wait());
  // The listing shows no default for -token, so a token taken from the environment never reaches
  // stderr.
  EXPECT_EQ(help.err().find("geheimes"), std::string::npos);
}

// A running server answers the status of the given token (within 30 s of its start).
bool answers(const std::string& base, const std::string& token, bool insecure = false) {
  // 1200 tries at 25 ms each give about 30 s; Check returns an Error that tests false on success.
  for (int i = 0; i < 1200; i++) {
    if (!Check(Client{base, token, insecure})) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

TEST(BackupCommand, ServesHttpWithTheEnvironmentsTokenAndHttpsWithBothPemFiles) {
  if (!HaveProgram("openssl") || !HaveProgram("curl")) GTEST_SKIP() << "openssl or curl not installed";
  Pem pem;
  ASSERT_TRUE(pem.ok);
  TempDir dir("serve");
  std::string store = dir / "a/b/ablage";

  // A 16-byte token from the environment; only a certificate: plain HTTP.
  std::string listen = "127.0.0.1:" + std::to_string(testing::FreePort());
  // A certificate without a key is not enough for HTTPS, so this server speaks plain HTTP.
  Process p({"server", "--dir", store, "--listen", listen, "--cert", pem.cert}, {"ZARVEK_BACKUP_TOKEN=" + kToken16});
  // waitLine waits for the startup line, which names the address and the storage folder.
  ASSERT_TRUE(p.waitLine()) << p.err();
  EXPECT_EQ(p.out(), "Zarvek-Backup-Server auf " + listen + ", Ablage " + store + "\n");
  EXPECT_TRUE(answers("http://" + listen, kToken16));
  // The missing folders are created with mode 0700, the intermediate "a" as well as the storage
  // folder itself.
  EXPECT_EQ(testing::ModeOf(store), 0700u);
  EXPECT_EQ(testing::ModeOf(dir / "a"), 0700u);
  // --noproxy keeps any proxy from the environment out of the loopback request; a new store lists
  // no vaults.
  auto r = RunProgram({"curl", "-sS", "--noproxy", "*", "-H", "Authorization: Bearer " + kToken16,
                       "http://" + listen + "/v1/vaults"});
  EXPECT_EQ(r.out, "[]\n");

  // Certificate and key: HTTPS, judged by curl against the certificate.
  std::string tlsListen = "127.0.0.1:" + std::to_string(testing::FreePort());
  std::string token = std::string(48, '7');
  // Single-dash flags in both the "=value" and the separate-value form.
  Process tls({"backup-server", "-dir=" + store, "-listen=" + tlsListen, "-token", token, "-cert", pem.cert, "-key",
               pem.key});
  ASSERT_TRUE(tls.waitLine()) << tls.err();
  // Insecure because the certificate is self-signed; curl below checks it properly with --cacert.
  EXPECT_TRUE(answers("https://" + tlsListen, token, true));
  auto s = RunProgram({"curl", "-sS", "--noproxy", "*", "--cacert", pem.cert, "-H", "Authorization: Bearer " + token,
                       "https://" + tlsListen + "/v1/status"});
  EXPECT_EQ(s.out.rfind("{\"ok\":true,\"server\":\"Zarvek-Backup\",\"time\":\"", 0), 0u) << s.out;
  // A plain HTTP request to the TLS port gets no status JSON.
  auto plain = RunProgram({"curl", "-sS", "--noproxy", "*", "http://" + tlsListen + "/v1/status"});
  EXPECT_EQ(plain.out.find("Zarvek-Backup"), std::string::npos);
  EXPECT_TRUE(p.running());
  EXPECT_TRUE(tls.running());
}

TEST(BackupCommand, ServerFailuresEndWithCodeOne) {
  Pem pem;
  TempDir dir("fail");
  // The address is taken.
  net::Listener l;
  // An empty string means success; keeping l open holds the port, so the server's bind fails.
  ASSERT_EQ(net::Listen("127.0.0.1:0", l), "");
  Process inUse({"server", "--dir", dir / "s", "--listen", l.addr, "--token", kToken16});
  ASSERT_TRUE(inUse.wait());
  EXPECT_EQ(inUse.code, 1);
  EXPECT_EQ(inUse.err(), "listen tcp " + l.addr + ": bind: address already in use\n");

  // The storage folder cannot be made.
  dir.write("datei", "x");
  // "datei" is a regular file, so creating a folder beneath it fails.
  Process noDir({"server", "--dir", dir / "datei/s", "--listen", "127.0.0.1:0", "--token", kToken16});
  ASSERT_TRUE(noDir.wait());
  EXPECT_EQ(noDir.code, 1);
  EXPECT_EQ(noDir.err(), "mkdir " + (dir / "datei") + ": not a directory\n");  // as Go names it

  // An unreadable certificate.
  Process noCert({"server", "--dir", dir / "s", "--listen", "127.0.0.1:0", "--token", kToken16, "--cert",
                  dir / "fehlt.pem", "--key", dir / "fehlt.pem"});
  ASSERT_TRUE(noCert.wait());
  EXPECT_EQ(noCert.code, 1);
  // Only a substring is checked, since further text may follow the open error.
  EXPECT_NE(noCert.err().find("open " + (dir / "fehlt.pem") + ": no such file or directory\n"), std::string::npos);
}

// A server killed at random points during uploads restarts on the same folder with a readable
// index that holds the last acknowledged version, and every listed version downloads whole.
// Each round kills only after a first acknowledged upload, also on a slow machine.
TEST(BackupCommand, KilledServerKeepsEveryAcknowledgedVersion) {
  TempDir dir("crash");
  const std::string vault = "00112233445566778899aabbccddeeff";
  const std::string token(20, 'k');
  std::string lastAcked;
  // Seeding with the process id varies the upload sizes and kill times from run to run.
  std::srand(unsigned(getpid()));
  for (int round = 0; round < 4; round++) {
    std::string listen = "127.0.0.1:" + std::to_string(testing::FreePort());
    Process p({"server", "--dir", dir / "s", "--listen", listen, "--token", token});
    ASSERT_TRUE(p.waitLine()) << p.err();
    Client c{"http://" + listen, token, false};
    ASSERT_TRUE(answers(c.URL, token));
    std::vector<Version> before;
    ASSERT_FALSE(Versions(c, vault, before));
    // From the second round on, the version last acknowledged before the kill must be listed after
    // the restart.
    if (!lastAcked.empty()) {
      ASSERT_FALSE(before.empty());
      bool found = std::any_of(before.begin(), before.end(), [&](const Version& v) { return v.ID == lastAcked; });
      EXPECT_TRUE(found) << "round " << round << ": " << lastAcked << " lost";
    }
    // Every listed version must download at its listed size and start with the expected header.
    for (const auto& v : before) {
      std::string bytes;
      ASSERT_FALSE(Get(c, vault, v.ID, bytes)) << v.ID;
      EXPECT_EQ(int64_t(bytes.size()), v.Size) << v.ID;
      EXPECT_EQ(bytes.substr(0, 12), "ZARVEK-BAK1\n");
    }
    std::atomic<bool> stop{false}, done{false};
    std::atomic<int> acks{0};
    // If no upload is acknowledged in a round, the newest listed ID stays the one that must
    // survive.
    std::string acked = before.empty() ? "" : before.back().ID;
    // Each upload uses the previous acknowledged ID as its base, with force set, and is 1000 to
    // 200999 bytes long.
    std::thread uploader([&] {
      std::string base = acked;
      for (int i = 0; !stop; i++) {
        std::string id;
        std::string data = "ZARVEK-BAK1\n" + std::string(size_t(1000 + std::rand() % 200000), char('a' + i % 26));
        Error e = Put(c, vault, base, i, "h", true, data, id);
        if (e) break;  // the server is gone
        acked = base = id;
        acks++;
      }
      done = true;
    });
    // Up to 120 s for the first acknowledgement, so a slow machine still kills only after one.
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (acks == 0 && !done && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(acks.load(), 0) << "round " << round << ": no upload acknowledged";
    // A random 50 to 299 ms after the first acknowledgement, so the kill lands at varying points
    // of an upload.
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + std::rand() % 250));
    ::kill(p.pid, SIGKILL);
    stop = true;
    uploader.join();
    p.wait();
    lastAcked = acked;
  }
  // The next start leaves no unfinished upload and no temporary index; every version the index
  // lists is stored (a version file it does not list stays too: an upload cut before its index
  // was written).
  std::string listen = "127.0.0.1:" + std::to_string(testing::FreePort());
  Process p({"server", "--dir", dir / "s", "--listen", listen, "--token", token});
  ASSERT_TRUE(p.waitLine()) << p.err();
  // After restart the storage folder holds only the vault's folder.
  for (const auto& e : std::filesystem::directory_iterator(dir / "s")) EXPECT_EQ(e.path().filename(), vault);
  std::vector<Version> versions;
  ASSERT_FALSE(Versions(Client{"http://" + listen, token, false}, vault, versions));
  EXPECT_TRUE(std::any_of(versions.begin(), versions.end(), [&](const Version& v) { return v.ID == lastAcked; }))
      << lastAcked << " lost";
  std::set<std::string> stored;
  for (const auto& e : std::filesystem::directory_iterator(dir / ("s/" + vault))) stored.insert(e.path().filename());
  EXPECT_TRUE(stored.count("index.json"));
  for (const Version& v : versions) EXPECT_TRUE(stored.count(VersionFile(v.ID))) << v.ID;
  for (const std::string& f : stored)
    EXPECT_TRUE(f == "index.json" || (f.size() == 27 && IsVersionID(f.substr(0, 23)) && f.substr(23) == ".zvb")) << f;
}

// Clients that only hold connections open (one request each, then idle) do not
// keep an upload out, and do not make the server run a thread for each of them.
TEST(BackupCommand, IdleConnectionsDoNotStopAnUpload) {
  TempDir dir("idle");
  const std::string token(20, 'k');
  std::string listen = "127.0.0.1:" + std::to_string(testing::FreePort());
  Process p({"server", "--dir", dir / "s", "--listen", listen, "--token", token});
  ASSERT_TRUE(p.waitLine()) << p.err();
  // This test process needs a descriptor for each connection.
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The soft descriptor limit is raised to the hard one; count keeps 100 descriptors spare and is
  // capped at 2000.
  rl.rlim_cur = rl.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &rl);
  ::getrlimit(RLIMIT_NOFILE, &rl);
  const int count = int(std::min<rlim_t>(2000, rl.rlim_cur - 100));
  ASSERT_GE(count, 900) << "too few file descriptors";
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(uint16_t(std::stoi(listen.substr(listen.rfind(':') + 1))));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> idle;
  // With the token: an unauthorised request is answered and its connection closed.
  const std::string req = "GET /v1/status HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + token + "\r\n\r\n";
  int answered = 0;
  for (int i = 0; i < count; i++) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    idle.push_back(fd);
    // A socket that fails to connect is still kept in idle so it is closed at the end.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) continue;
    // A 5 s receive timeout keeps a stalled server from hanging the test.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::write(fd, req.data(), req.size()) != ssize_t(req.size())) continue;
    char buf[512];
    if (::read(fd, buf, sizeof buf) > 12 && std::string_view(buf, 12) == "HTTP/1.1 200") answered++;
  }
  // At least 90 % of the connections must have been answered with status 200.
  EXPECT_GE(answered, count * 9 / 10);
  auto threads = [&] {
    std::string status = testing::ReadFile("/proc/" + std::to_string(p.pid) + "/status");
    size_t at = status.find("Threads:");
    // -1 when the Threads line is missing, which passes the check below.
    return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
  };
  EXPECT_LE(threads(), 1100) << "a thread for every idle connection";

  Client c{"http://" + listen, token, false};
  std::string id;
  auto t0 = std::chrono::steady_clock::now();
  // The upload must finish within 10 s while every idle connection is still open; they are closed
  // only afterwards.
  Error e = Put(c, "00112233445566778899aabbccddeeff", "", 1, "h", false, "ZARVEK-BAK1\n" + std::string(100000, 'x'), id);
  EXPECT_FALSE(e) << e.text;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(p.running());
}

}  // namespace
}  // namespace zarvek::backup
