// The backup manager against the real backup server on a loopback port: settings and progress
// files, uploads over HTTP and HTTPS, conflicts from a second data folder of the same data set,
// the loop with shortened periods, and the upload at quit.
#include "backup/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "backup/client.h"
#include "backup/vault.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/process.h"
#include "net/client.h"
#include "store/diff.h"
#include "store/snapshot.h"
#include "store/store.h"
#include "testutil.h"

namespace zarvek::backup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kToken;
using testing::ModeOf;
using testing::Pem;
using testing::ReadFile;
using testing::TempDir;
using testing::VaultServer;
using steady = std::chrono::steady_clock;

const std::string kBackupPass = "geheim-genug-1";

// One data folder with its store and a manager; the loop runs only when started.
struct Site {
  TempDir dir;
  std::shared_ptr<base::QuitSignal> quit = std::make_shared<base::QuitSignal>();
  std::shared_ptr<store::Store> st;
  std::shared_ptr<BackupMgr> m;
  std::thread loop;

  explicit Site(const std::string& name, const std::string& copyDBFrom = "", const std::string& host = base::HostName())
      : dir(name) {
    if (!copyDBFrom.empty()) fs::copy_file(copyDBFrom + "/zarvek.json", dir / "zarvek.json");
    store::Opened o = store::Open(dir.path.string(), "");
    EXPECT_FALSE(o.err) << o.err.text;
    st = o.store;
    m = NewBackupMgr(quit, st, host);
    st->OnChange([w = std::weak_ptr<BackupMgr>(m)](int64_t) {
      if (auto b = w.lock()) Changed(*b);
    });
  }
  ~Site() { stop(); }
  void start(BackupTiming t) {
    m->timing = t;
    loop = std::thread([m = m] { Run(*m); });
  }
  void stop() {
    base::Close(*quit);
    if (loop.joinable()) loop.join();
  }
  void configure(const std::string& url, bool insecure = false) {
    ASSERT_FALSE(SetConfig(*m, BackupConfig{url, kToken, kBackupPass, insecure, false}));
  }
  // A saved change: a new asset.
  void change(const std::string& name = "Notebook") {
    ASSERT_FALSE(st->Update([&](store::DB& db) {
      db.Apply("asset.save", base::json::Marshal(std::map<std::string, std::string>{{"name", name}}));
      return store::Error{};
    }));
  }
  int64_t rev() { return st->JSON().rev; }
  std::string dataset() { return st->Current().DatasetID; }
  BackupState state() {
    std::lock_guard lk(m->mu);
    return m->st;
  }
};

std::vector<backup::Version> versions(VaultServer& vs, const std::string& vault) {
  std::vector<backup::Version> out;
  EXPECT_FALSE(backup::Versions(backup::Client{vs.base, kToken, true}, vault, out));
  return out;
}

// Waits (bounded) until pred holds. The default limit leaves room for uploads, each of which
// seals a snapshot: that takes seconds under the sanitizers on a busy machine.
template <class F> bool eventually(F pred, std::chrono::milliseconds limit = 60s) {
  auto end = steady::now() + limit;
  while (!pred()) {
    if (steady::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string conflictDetail(const std::string& host) {
  return "Auf dem Server liegt ein Stand von " + (host.empty() ? std::string("einem anderen Rechner") : host) +
         " – bitte auswählen, welcher gilt";
}

// Passes a request whose body was read on to the vault server; "" or the client's error.
std::string passOn(VaultServer& vs, const net::Request& r, std::string body, net::ClientAnswer& ans) {
  net::ClientRequest req;
  req.method = r.method;
  req.url = vs.base + r.target;
  req.header.set("Authorization", std::string(r.header.get("Authorization")));
  req.body = std::move(body);
  req.timeout = 30s;
  return net::Fetch(req, ans);
}

// A proxy in front of a vault server that can misbehave as proxies in the field do: answer
// an upload the server has stored with its own 504 page (its read time-out ran out during the
// server's flush), refuse bodies in chunks with 411, or serve a version's file only in ranges.
struct Proxy {
  VaultServer& vs;
  std::atomic<bool> gateway{false};     // the next upload's answer is replaced by a 504 page
  std::atomic<bool> noChunks{false};    // bodies in chunks get 411
  std::atomic<bool> rangesOnly{false};  // a version's file without a Range gets 500
  std::atomic<int> busyHeads{0};        // this many looks at a version's head get the server's 503
  std::atomic<int> refused{0};          // uploads refused with 411
  std::unique_ptr<net::testing::TestServer> ts;
  std::string url;

  explicit Proxy(VaultServer& v) : vs(v) {
    ts = std::make_unique<net::testing::TestServer>([this](net::Answer& w, net::Request& r) { pass(w, r); });
    url = "http://" + ts->addr;
  }
  void pass(net::Answer& w, net::Request& r) {
    std::string body;
    net::ReadAll(r, body, int64_t(1) << 30);
    if (r.method == "PUT" && noChunks && r.contentLength < 0) {
      refused++;
      w.header.set("Content-Type", "text/html");
      net::WriteHeader(w, 411);
      net::Write(w, "<html><h1>411 Length Required</h1></html>");
      return;
    }
    std::string range(r.header.get("Range"));
    if (r.path.find("/blob/") != std::string::npos && rangesOnly && range.empty()) {
      w.header.set("Content-Type", "application/json");
      net::WriteHeader(w, 500);
      net::Write(w, "{\"error\":\"ganze Datei verlangt\"}\n");
      return;
    }
    if (r.path.find("/blob/") != std::string::npos && !range.empty() && busyHeads > 0) {
      busyHeads--;
      w.header.set("Content-Type", "application/json");
      net::WriteHeader(w, 503);
      net::Write(w, "{\"error\":\"Backup-Server überlastet – später erneut versuchen\"}\n");
      return;
    }
    net::ClientAnswer ans;
    ASSERT_EQ(passOn(vs, r, std::move(body), ans), "");
    if (r.method == "PUT" && gateway.exchange(false)) {
      w.header.set("Content-Type", "text/html");
      net::WriteHeader(w, 504);
      net::Write(w, "<html><head><title>504 Gateway Time-out</title></head></html>");
      return;
    }
    if (!range.empty() && ans.status == 200) {
      // "bytes=0-N": the first N+1 bytes.
      size_t n = size_t(std::stoll(range.substr(range.find('-') + 1))) + 1;
      w.header.set("Content-Range", "bytes 0-" + std::to_string(n - 1) + "/" + std::to_string(ans.body.size()));
      net::WriteHeader(w, 206);
      net::Write(w, std::string_view(ans.body).substr(0, n));
      return;
    }
    w.header.set("Content-Type", std::string(ans.header.get("Content-Type")));
    net::WriteHeader(w, ans.status);
    net::Write(w, ans.body);
  }
};

TEST(BackupMgr, SettingsAndProgressFiles) {
  Site a("mgr-files");
  std::string cfgPath = a.dir / "backup.json", statePath = a.dir / "backup-status.json";
  EXPECT_FALSE(fs::exists(cfgPath));
  BackupStatus s = Status(*a.m, 3);
  EXPECT_EQ(s.Level, "fehler");
  EXPECT_EQ(s.Text, "Kein Backup");
  EXPECT_EQ(s.Detail, "Backup-Server unter Einstellungen › Backup und Sync eintragen");

  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{"https://backup.example", kToken, kBackupPass, true, false}));
  EXPECT_EQ(ModeOf(cfgPath), 0600u);
  EXPECT_EQ(ReadFile(cfgPath), "{\n \"url\": \"https://backup.example\",\n \"token\": \"" + kToken +
                                   "\",\n \"passphrase\": \"" + kBackupPass + "\",\n \"insecure\": true,\n \"paused\": false\n}");
  EXPECT_FALSE(fs::exists(cfgPath + ".bak"));

  // Empty token and passphrase keep the stored ones; the status tells only that they exist.
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{"https://backup.example", "", "", false, true}));
  BackupConfig c = Config(*a.m);
  EXPECT_EQ(c.Token, kToken);
  EXPECT_EQ(c.Passphrase, kBackupPass);
  EXPECT_TRUE(c.Paused);
  s = Status(*a.m, 3);
  EXPECT_TRUE(s.HasToken);
  EXPECT_TRUE(s.HasPass);
  EXPECT_TRUE(s.Configured);
  EXPECT_EQ(s.Text, "Backup pausiert");
  std::string shown = base::json::Marshal(s);
  EXPECT_EQ(shown.find(kToken), std::string::npos);
  EXPECT_EQ(shown.find(kBackupPass), std::string::npos);
  EXPECT_NE(shown.find("\"conflict\":null"), std::string::npos) << shown;

  // A new server address forgets the base, its revision and time, and the conflict: nothing
  // of the data set is there yet, so it is pending whatever its revision.
  {
    std::lock_guard lk(a.m->mu);
    a.m->st.LastID = "20250301T130509Z-4f0a9c";
    a.m->st.LastRev = 4;
    a.m->st.LastAt = "2025-03-01T14:05:09+01:00";
    a.m->st.Conflict = backup::Version{"20250302T130509Z-000000", "", 5, 60, "pc2", ""};
  }
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{"https://backup.example", "", "", false, false}));
  EXPECT_EQ(a.state().LastID, "20250301T130509Z-4f0a9c");
  EXPECT_TRUE(a.state().Conflict);
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{"https://other.example", "", "", false, false}));
  EXPECT_EQ(a.state().LastID, "");
  EXPECT_FALSE(a.state().Conflict);
  EXPECT_TRUE(Pending(*a.m));
  EXPECT_EQ(ReadFile(statePath),
            "{\n \"last_id\": \"\",\n \"last_rev\": -1,\n \"last_at\": \"\",\n \"last_attempt\": \"\",\n"
            " \"last_error\": \"\",\n \"running\": false\n}");

  // A new manager reads both files; an upload cut short by the end of the process is not running.
  {
    std::lock_guard lk(a.m->mu);
    a.m->st.Running = true;
    a.m->st.LastID = "x";
    base::WriteFileAtomic(statePath, base::json::MarshalIndent(a.m->st, " "));
  }
  auto again = NewBackupMgr(a.quit, a.st, base::HostName());
  EXPECT_EQ(Config(*again).URL, "https://other.example");
  EXPECT_EQ(Config(*again).Token, kToken);
  EXPECT_EQ(again->st.LastID, "x");
  EXPECT_FALSE(again->st.Running);

  // Unreadable files count as empty.
  std::ofstream(statePath) << "{kaputt";
  ASSERT_FALSE(a.st->WriteSecret("backup.json", "[1,2]"));
  auto broken = NewBackupMgr(a.quit, a.st, base::HostName());
  EXPECT_EQ(Config(*broken).URL, "");
  EXPECT_EQ(broken->st.LastID, "");
}

// A progress file that cannot be written (the disk full at its write) is passed over, as it
// is rebuilt by the next upload, and leaves no temporary file in the data folder.
TEST(BackupMgr, AProgressFileThatCannotBeWrittenLeavesNothingBehind) {
  Site a("mgr-progress");
  static std::string statePath;
  statePath = a.dir / "backup-status.json";
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{"https://backup.example", kToken, kBackupPass, false, false}));
  const std::string before = ReadFile(statePath);
  base::atomicStepHook = [](const std::string& path, std::string_view step) {
    return path == statePath && step == "write" ? ENOSPC : 0;
  };
  backup::Error e = SetConfig(*a.m, BackupConfig{"https://other.example", "", "", false, false});
  base::atomicStepHook = nullptr;
  EXPECT_FALSE(e) << e.text;
  EXPECT_EQ(Config(*a.m).URL, "https://other.example");
  EXPECT_EQ(ReadFile(statePath), before);
  EXPECT_FALSE(fs::exists(statePath + ".tmp"));
}

TEST(BackupMgr, SettingsAreSealedInAFolderWithAPassword) {
  Site a("mgr-sealed");
  ASSERT_FALSE(a.st->SetPassword("ordnerpasswort"));
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{"https://backup.example", kToken, kBackupPass, false, false}));
  std::string raw = ReadFile(a.dir / "backup.json");
  EXPECT_EQ(raw.rfind("ZARVEK-ENC1\n", 0), 0u);
  EXPECT_EQ(raw.find(kToken), std::string::npos);
  EXPECT_EQ(raw.find(kBackupPass), std::string::npos);
  EXPECT_EQ(ModeOf(a.dir / "backup.json"), 0600u);
  auto again = NewBackupMgr(a.quit, a.st, base::HostName());
  EXPECT_EQ(Config(*again).Passphrase, kBackupPass);
}

TEST(BackupMgr, StatusRows) {
  Site a("mgr-status");
  a.configure("https://backup.example");
  struct Case {
    const char* name;
    std::string lastAt, lastError;
    bool pending;
    int64_t days;
    std::string level, text, detail;
  };
  const std::string recent = base::FormatRFC3339(base::Clock() - 1h);
  const std::string old = base::FormatRFC3339(base::Clock() - 96h);
  const std::vector<Case> cases = {
      {"never", "", "", false, 3, "warnung", "Noch nicht gesichert", "erste Sicherung folgt"},
      {"never, failed", "", "Backup-Server: x", true, 3, "warnung", "Noch nicht gesichert", "Backup-Server: x"},
      {"4 days with 3", old, "", false, 3, "fehler", "Backup veraltet", "Letzter Sync: " + old},
      {"4 days with 5", old, "", false, 5, "ok", "Backup aktuell", "Letzter Sync: " + old},
      {"not a time", "gestern", "", false, 3, "fehler", "Backup veraltet", "Letzter Sync: gestern"},
      {"days beyond any duration", old, "", false, INT64_MAX, "ok", "Backup aktuell", "Letzter Sync: " + old},
      {"negative days", recent, "", false, -1, "fehler", "Backup veraltet", "Letzter Sync: " + recent},
      {"pending with error", recent, "Backup-Server: y", true, 3, "warnung", "Backup ausstehend", "Backup-Server: y"},
      {"pending", recent, "", true, 3, "warnung", "Änderungen werden gesichert", "Letzter Sync: " + recent},
      {"current", recent, "", false, 3, "ok", "Backup aktuell", "Letzter Sync: " + recent},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lk(a.m->mu);
      a.m->st.LastAt = c.lastAt;
      a.m->st.LastError = c.lastError;
      a.m->st.LastRev = a.rev() + (c.pending ? 1 : 0);
    }
    BackupStatus s = Status(*a.m, c.days);
    EXPECT_EQ(s.Level, c.level) << c.name;
    EXPECT_EQ(s.Text, c.text) << c.name;
    EXPECT_EQ(s.Detail, c.detail) << c.name;
    EXPECT_EQ(s.Pending, c.pending) << c.name;
    EXPECT_EQ(s.LastAt, c.lastAt) << c.name;
  }
  {
    std::lock_guard lk(a.m->mu);
    a.m->st.Conflict = backup::Version{"20250302T130509Z-000000", "", 5, 60, "", ""};
  }
  BackupStatus s = Status(*a.m, 3);
  EXPECT_EQ(s.Text, "Abweichender Stand");
  EXPECT_EQ(s.Detail, conflictDetail(""));
  EXPECT_NE(base::json::Marshal(s).find("\"conflict\":{\"id\":\"20250302T130509Z-000000\",\"at\":\"\",\"rev\":5"),
            std::string::npos);
}

// One upload, then the vault on the server opens with the passphrase and holds this state.
void uploadRoundTrip(Site& a, VaultServer& vs) {
  a.change();
  ASSERT_TRUE(Pending(*a.m));
  ASSERT_FALSE(Sync(*a.m, false));
  EXPECT_FALSE(Pending(*a.m));
  BackupState st = a.state();
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 1u);
  EXPECT_EQ(st.LastID, vv[0].ID);
  EXPECT_EQ(st.LastRev, a.rev());
  EXPECT_EQ(vv[0].Rev, a.rev());
  EXPECT_EQ(vv[0].Host, base::HostName().substr(0, 80));
  EXPECT_EQ(vv[0].Base, "");
  EXPECT_EQ(st.LastError, "");
  EXPECT_FALSE(st.Running);
  EXPECT_NE(st.LastAttempt, "");
  EXPECT_EQ(Status(*a.m, 3).Text, "Backup aktuell");

  std::string sealed, snapshot;
  ASSERT_FALSE(backup::Get(backup::Client{vs.base, kToken, true}, a.dataset(), st.LastID, sealed));
  ASSERT_FALSE(backup::Open(sealed, kBackupPass, snapshot));
  store::DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(store::ParseSnapshot(snapshot, db, files));
  EXPECT_EQ(base::json::Marshal(db), a.st->JSON().json);
  std::string fetched;
  ASSERT_FALSE(Fetch(*a.m, "", st.LastID, "", fetched));
  EXPECT_EQ(fetched, snapshot);
  EXPECT_EQ(Fetch(*a.m, "", st.LastID, "falsches-passwort", fetched).text,
            "Das Backup-Passwort passt nicht zu dieser Sicherung");
}

TEST(BackupMgr, UploadsOverHTTP) {
  VaultServer vs(kToken);
  Site a("mgr-http");
  EXPECT_EQ(Sync(*a.m, false).text, "Kein Backup-Server eingerichtet");
  EXPECT_EQ(a.state().LastAttempt, "");  // nothing recorded
  a.configure(vs.base);
  uploadRoundTrip(a, vs);
  std::vector<backup::VaultInfo> vaults;
  ASSERT_FALSE(Vaults(*a.m, vaults));
  ASSERT_EQ(vaults.size(), 1u);
  EXPECT_EQ(vaults[0].Vault, a.dataset());
}

TEST(BackupMgr, UploadsOverHTTPSWithASelfSignedCertificateOnlyWhenTold) {
  Pem pem;
  ASSERT_TRUE(pem.ok);
  VaultServer vs(kToken, 0, &pem);
  Site a("mgr-https");
  a.configure(vs.base);
  a.change();
  backup::Error e = Sync(*a.m, false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text.rfind("Zertifikat des Backup-Servers nicht vertrauenswürdig – ", 0), 0u) << e.text;
  EXPECT_EQ(a.state().LastError, e.text);
  BackupStatus s = Status(*a.m, 3);
  EXPECT_EQ(s.Text, "Noch nicht gesichert");
  EXPECT_EQ(s.Detail, e.text);
  EXPECT_EQ(s.Error, e.text);
  EXPECT_TRUE(vs.Hits("PUT").empty());
  a.configure(vs.base, true);
  uploadRoundTrip(a, vs);
}

// Two data folders of one data set (the second a copy of the first) upload to one vault.
TEST(BackupMgr, ConflictFromASecondFolderForcedAndRestored) {
  VaultServer vs(kToken);
  Site a("mgr-conflict-a");
  a.configure(vs.base);
  a.change("Erstes");
  ASSERT_FALSE(Sync(*a.m, false));
  const std::string v1 = a.state().LastID;

  Site b("mgr-conflict-b", a.dir.path.string());
  ASSERT_EQ(b.dataset(), a.dataset());
  b.configure(vs.base);
  b.change("Zweites");
  backup::Error e = Sync(*b.m, false);  // no base: the server holds a version already
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(e.text, backup::ConflictText(*e.conflict));
  EXPECT_EQ(e.conflict->ID, v1);
  ASSERT_TRUE(b.state().Conflict);
  EXPECT_EQ(b.state().Conflict->ID, v1);
  EXPECT_EQ(b.state().LastError, e.text);
  BackupStatus s = Status(*b.m, 3);
  EXPECT_EQ(s.Level, "fehler");
  EXPECT_EQ(s.Text, "Abweichender Stand");
  EXPECT_EQ(s.Detail, conflictDetail(base::HostName().substr(0, 80)));

  // Forcing takes the second folder's state; the server records the overridden head as base.
  ASSERT_FALSE(Sync(*b.m, true));
  EXPECT_FALSE(b.state().Conflict);
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 2u);
  EXPECT_EQ(vv[1].Base, v1);
  const std::string v2 = vv[1].ID;
  EXPECT_EQ(b.state().LastID, v2);

  // The first folder is refused now, until it takes the server's state over.
  a.change("Drittes");
  e = Sync(*a.m, false);
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(e.conflict->ID, v2);
  EXPECT_EQ(Status(*a.m, 3).Text, "Abweichender Stand");
  std::string snapshot;
  ASSERT_FALSE(Fetch(*a.m, "", v2, "", snapshot));
  ASSERT_FALSE(a.st->RestoreSnapshot(snapshot));
  Restored(*a.m, v2);
  EXPECT_FALSE(Pending(*a.m));
  s = Status(*a.m, 3);
  EXPECT_EQ(s.Text, "Backup aktuell");
  EXPECT_EQ(s.Conflict, std::nullopt);
  EXPECT_EQ(a.state().LastID, v2);
  auto names = [](store::DB db) {
    std::vector<std::string> out;
    for (const auto& x : db.Assets) out.push_back(x.Name);
    return out;
  };
  EXPECT_EQ(names(a.st->Current()), names(b.st->Current()));
  a.change("Viertes");
  ASSERT_FALSE(Sync(*a.m, false));
  EXPECT_EQ(versions(vs, a.dataset()).back().Base, v2);
}

TEST(BackupMgr, SeriesOfChangesGivesOneUploadAfterTheSettlingTime) {
  VaultServer vs(kToken);
  Site a("mgr-series");
  a.configure(vs.base);
  const auto settle = 5000ms;
  {
    std::lock_guard lk(a.m->quit->mu);
    a.m->wakeSlot = false;  // an idle period: the wake-up of the settings is long past
  }
  a.start(BackupTiming{settle, 60s, 60s});
  // The moment the upload begins, taken from the manager's own state: packing and sealing the
  // snapshot before the first byte reaches the server takes seconds on a loaded machine.
  std::atomic<bool> stop{false};
  std::atomic<steady::time_point> began{};
  std::thread watch([&] {
    while (!stop && began.load() == steady::time_point{}) {
      if (a.state().Running) began = steady::now();
      std::this_thread::sleep_for(5ms);
    }
  });
  struct Joined {
    std::atomic<bool>& stop;
    std::thread& t;
    ~Joined() {
      stop = true;
      if (t.joinable()) t.join();
    }
  } joined{stop, watch};
  // Up to ten changes over more than a second; a busy machine makes fewer of them, so that the
  // series stays well within the settling time.
  auto first = steady::now();
  for (int i = 0; i < 10 && (i < 2 || steady::now() - first < 1500ms); i++) {
    if (i) std::this_thread::sleep_for(150ms);
    a.change("Gerät " + std::to_string(i));
  }
  auto last = steady::now();
  ASSERT_LT(last - first, settle - 300ms);
  const bool put = eventually([&] { return !vs.Hits("PUT").empty(); }, 60s);
  stop = true;
  watch.join();
  ASSERT_TRUE(put);
  ASSERT_NE(began.load(), steady::time_point{});
  auto ms = [](auto d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
  EXPECT_GE(began.load() - first, settle) << ms(began.load() - first);
  // The later changes did not restart the wait.
  EXPECT_LT(began.load() - last, settle) << ms(began.load() - last);
  ASSERT_TRUE(eventually([&] { return !a.state().Running; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
  EXPECT_EQ(versions(vs, a.dataset()).back().Rev, a.rev());
  EXPECT_FALSE(Pending(*a.m));
}

// The loop's upload waits behind a running "now" upload of the same change and then finds
// nothing left to do, instead of sending the same revision a second time.
TEST(BackupMgr, LoopUploadBehindARunningUploadOfTheSameChangeIsNotRepeated) {
  VaultServer vs(kToken);
  Site a("mgr-behind");
  a.configure(vs.base);
  a.change();
  std::thread now([&] { EXPECT_FALSE(Sync(*a.m, false)); });
  ASSERT_TRUE(eventually([&] { return a.state().Running || !vs.Hits("PUT").empty(); }));
  EXPECT_FALSE(SyncPending(*a.m));
  now.join();
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
  EXPECT_EQ(versions(vs, a.dataset()).size(), 1u);
  // A change after that goes up as usual.
  a.change("Kamera");
  EXPECT_FALSE(SyncPending(*a.m));
  EXPECT_EQ(versions(vs, a.dataset()).size(), 2u);
}

TEST(BackupMgr, PausedUploadsOnlyOnRequest) {
  VaultServer vs(kToken);
  Site a("mgr-paused");
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{vs.base, kToken, kBackupPass, false, true}));
  a.start(BackupTiming{100ms, 200ms, 60s});
  a.change();
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(vs.Hits("PUT").empty());
  EXPECT_TRUE(vs.Hits("GET").empty());  // not even the head is looked at
  ASSERT_FALSE(Sync(*a.m, false));
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
}

TEST(BackupMgr, IdleLoopLooksAtTheHeadAtMostEveryPeriodAndNotesAConflict) {
  VaultServer vs(kToken);
  Site a("mgr-head");
  a.configure(vs.base);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  // 150 ms cycles, a head check at most every second: in 2.6 s three checks at most, and a
  // second one does come (within the 2.6 s on a quiet machine, later when a busy one delays
  // the loop).
  a.start(BackupTiming{10ms, 150ms, 1s});
  auto t0 = steady::now();
  auto checks = [&] {
    size_t n = 0;
    for (const auto& h : vs.Hits("GET", "/versions"))
      if (h.at > t0) n++;
    return n;
  };
  std::this_thread::sleep_for(2600ms);
  EXPECT_LE(checks(), 3u);
  EXPECT_TRUE(eventually([&] { return checks() >= 2; }, 30s)) << checks() << " checks";
  EXPECT_TRUE(vs.Hits("PUT").size() == 1u);
  EXPECT_FALSE(a.state().Conflict);

  // Another folder forces a version; the next head check notes it as the conflict.
  Site b("mgr-head-b", a.dir.path.string());
  b.configure(vs.base);
  ASSERT_FALSE(Sync(*b.m, true));
  ASSERT_TRUE(eventually([&] { return a.state().Conflict.has_value(); }, 5s));
  EXPECT_EQ(a.state().Conflict->ID, b.state().LastID);
  EXPECT_EQ(Status(*a.m, 3).Text, "Abweichender Stand");
}

TEST(BackupMgr, QuitEndsTheLoopDuringTheSettlingTime) {
  Site a("mgr-quit");
  a.start(BackupTiming{60s, 60s, 60s});
  a.change();
  std::this_thread::sleep_for(50ms);
  auto t0 = steady::now();
  a.stop();
  EXPECT_LT(steady::now() - t0, 2s);
}

TEST(BackupMgr, FinalUploadsPendingChangesAtQuit) {
  VaultServer vs(kToken);
  Site a("mgr-final");
  Final(a.m, 5s);  // not configured: nothing
  a.configure(vs.base);
  Final(a.m, 20s);  // nothing of the data set is on the new server yet: it goes up
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
  Final(a.m, 5s);  // nothing pending: nothing
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
  a.change();
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{vs.base, "", "", false, true}));
  Final(a.m, 5s);  // paused: nothing
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{vs.base, "", "", false, false}));
  Final(a.m, 20s);
  EXPECT_EQ(vs.Hits("PUT").size(), 2u);
  EXPECT_EQ(versions(vs, a.dataset()).back().Rev, a.rev());
  EXPECT_FALSE(Pending(*a.m));
}

TEST(BackupMgr, FinalGivesUpWaitingAfterItsLimit) {
  std::atomic<bool> release{false};
  net::testing::TestServer slow([&](net::Answer& w, net::Request&) {
    for (int i = 0; i < 300 && !release; i++) std::this_thread::sleep_for(10ms);
    net::Error(w, "zu spät", 503);
  });
  Site a("mgr-final-slow");
  a.configure("http://" + slow.addr);
  a.change();
  auto t0 = steady::now();
  Final(a.m, 300ms);
  auto waited = steady::now() - t0;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 2s);
  EXPECT_TRUE(a.state().Running);  // the upload goes on
  release = true;
  std::lock_guard done(a.m->busy);  // until it has ended
  EXPECT_FALSE(a.state().Running);
  EXPECT_EQ(a.state().LastError, "Backup-Server: 503 Service Unavailable");
}

// A refusal that arrives after a restore has moved the base is about a state that no longer
// counts: it leaves no conflict behind.
TEST(BackupMgr, RefusalOvertakenByARestoreRecordsNoConflict) {
  std::atomic<bool> arrived{false}, release{false};
  const std::string head = "20250101T000000Z-aaaaaa";
  net::testing::TestServer fake([&](net::Answer& w, net::Request& r) {
    std::string body;
    net::ReadAll(r, body, 1 << 24);
    arrived = true;
    for (int i = 0; i < 6000 && !release; i++) std::this_thread::sleep_for(5ms);
    w.header.set("Content-Type", "application/json");
    net::WriteHeader(w, 409);
    net::Write(w, "{\"error\":\"x\",\"head\":{\"id\":\"" + head + "\",\"at\":\"\",\"rev\":3,\"size\":60,\"host\":\"pc2\",\"base\":\"\"}}\n");
  });
  Site a("mgr-overtaken");
  a.configure("http://" + fake.addr);
  a.change();
  backup::Error e;
  std::thread upload([&] { e = Sync(*a.m, false); });
  ASSERT_TRUE(eventually([&] { return arrived.load(); }));
  Restored(*a.m, head);
  release = true;
  upload.join();
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(e.text, "Auf dem Server liegt ein neuerer Stand von pc2");
  EXPECT_FALSE(a.state().Conflict);
  EXPECT_EQ(a.state().LastID, head);
  EXPECT_EQ(a.state().LastError, e.text);

  // Without a restore in between the same refusal is the conflict.
  arrived = false;
  release = true;
  {
    std::lock_guard lk(a.m->mu);
    a.m->st.LastID = "20241231T000000Z-bbbbbb";
  }
  e = Sync(*a.m, false);
  ASSERT_TRUE(e.conflict);
  ASSERT_TRUE(a.state().Conflict);
  EXPECT_EQ(a.state().Conflict->Host, "pc2");
}

// A new server address holds nothing of the data set yet: the status says so at once, and an
// upload follows within the settling time, also for a data set that never changed.
TEST(BackupMgr, NewAddressIsNotYetBackedUpAndGetsAnUploadWithinTheSettlingTime) {
  VaultServer first(kToken), second(kToken);
  Site a("mgr-address");
  a.configure(first.base);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  ASSERT_EQ(Status(*a.m, 3).Text, "Backup aktuell");
  const auto settle = 1500ms;
  a.start(BackupTiming{settle, 60s, 60s});
  auto t0 = steady::now();
  ASSERT_FALSE(SetConfig(*a.m, BackupConfig{second.base, "", "", false, false}));
  BackupStatus s = Status(*a.m, 3);
  EXPECT_EQ(s.Text, "Noch nicht gesichert");
  EXPECT_EQ(s.Detail, "erste Sicherung folgt");
  EXPECT_TRUE(s.Pending);
  ASSERT_TRUE(eventually([&] { return !second.Hits("PUT").empty(); }, settle + 10s));
  EXPECT_GE(second.Hits("PUT")[0].at - t0, settle);
  ASSERT_TRUE(eventually([&] { return Status(*a.m, 3).Text == "Backup aktuell"; }));
  auto vv = versions(second, a.dataset());
  ASSERT_EQ(vv.size(), 1u);
  EXPECT_EQ(vv[0].Base, "");
  EXPECT_EQ(vv[0].Rev, a.rev());
  EXPECT_EQ(first.Hits("PUT").size(), 1u);

  // A data set that never changed (revision 0) is uploaded once it has an address.
  Site fresh("mgr-address-fresh");
  ASSERT_EQ(fresh.rev(), 0);
  fresh.start(BackupTiming{100ms, 60s, 60s});
  fresh.configure(second.base);
  ASSERT_TRUE(eventually([&] { return versions(second, fresh.dataset()).size() == 1; }));
  EXPECT_EQ(versions(second, fresh.dataset())[0].Rev, 0);
}

// An upload the server stored but whose answer never came (the connection broke, or the
// program quit before it) is this computer's own version, also after a restart: the next
// upload takes it as made instead of reporting a conflict against it.
TEST(BackupMgr, LostAcknowledgementIsNoConflict) {
  VaultServer vs(kToken);
  std::atomic<bool> drop{false};
  net::testing::TestServer proxy([&](net::Answer& w, net::Request& r) {
    std::string body;
    net::ReadAll(r, body, int64_t(1) << 30);
    net::ClientAnswer ans;
    std::string err = passOn(vs, r, std::move(body), ans);
    if (drop.exchange(false)) throw std::runtime_error("Antwort verloren");  // closes without an answer
    ASSERT_EQ(err, "");
    w.header.set("Content-Type", std::string(ans.header.get("Content-Type")));
    net::WriteHeader(w, ans.status);
    net::Write(w, ans.body);
  });
  Site a("mgr-lost");
  a.configure("http://" + proxy.addr);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  a.change("Kamera");
  drop = true;
  backup::Error e = Sync(*a.m, false);
  EXPECT_EQ(e.text.rfind("Verbindung zum Backup-Server abgebrochen (", 0), 0u) << e.text;
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 2u);  // stored nevertheless
  EXPECT_EQ(a.state().Unconfirmed.size(), 1u);

  // The program starts anew: a manager reads the progress from the folder.
  auto quit = std::make_shared<base::QuitSignal>();
  auto m = NewBackupMgr(quit, a.st, base::HostName());
  ASSERT_FALSE(Sync(*m, false));
  EXPECT_EQ(versions(vs, a.dataset()).size(), 2u);  // nothing left to send
  BackupStatus s = Status(*m, 3);
  EXPECT_EQ(s.Text, "Backup aktuell");
  EXPECT_EQ(s.Conflict, std::nullopt);
  {
    std::lock_guard lk(m->mu);
    EXPECT_EQ(m->st.LastID, vv[1].ID);
    EXPECT_TRUE(m->st.Unconfirmed.empty());
  }

  // Lost again, and changed since: the lost version counts, the change follows on top of it.
  a.change("Beamer");
  drop = true;
  EXPECT_TRUE(Sync(*m, false));
  a.change("Drucker");
  ASSERT_FALSE(Sync(*m, false));
  vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 4u);
  EXPECT_EQ(vv[3].Base, vv[2].ID);
  EXPECT_EQ(vv[3].Rev, a.rev());
  EXPECT_EQ(Status(*m, 3).Text, "Backup aktuell");
}

// While a conflict is recorded the loop and the quit upload nothing (the server would refuse
// it); once the user resolves it, uploads go on.
TEST(BackupMgr, RecordedConflictUploadsNothingUntilResolved) {
  VaultServer vs(kToken);
  Site a("mgr-hold-a");
  a.configure(vs.base);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  Site b("mgr-hold-b", a.dir.path.string());
  b.configure(vs.base);
  ASSERT_FALSE(Sync(*b.m, true));
  a.change("Kamera");
  ASSERT_TRUE(Sync(*a.m, false).conflict);
  ASSERT_TRUE(a.state().Conflict);
  const size_t puts = vs.Hits("PUT").size();

  a.start(BackupTiming{50ms, 150ms, 60s});
  for (int i = 0; i < 3; i++) {
    a.change("Gerät " + std::to_string(i));
    std::this_thread::sleep_for(300ms);
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(vs.Hits("PUT").size(), puts);
  Final(a.m, 5s);
  EXPECT_EQ(vs.Hits("PUT").size(), puts);
  EXPECT_EQ(Status(*a.m, 3).Text, "Abweichender Stand");

  ASSERT_FALSE(Sync(*a.m, true));
  a.change("Danach");
  ASSERT_TRUE(eventually([&] { return versions(vs, a.dataset()).back().Rev == a.rev(); }));
  EXPECT_EQ(vs.Hits("PUT").size(), puts + 2);
}

// A proxy's time-out page that comes after the server stored the upload is no answer: the
// version counts as this computer's own, and the next upload goes on top of it instead of
// being refused as a conflict. Whose the version is shows from the head of its file alone.
TEST(BackupMgr, ProxyTimeoutAfterTheServerStoredIsNoConflict) {
  VaultServer vs(kToken);
  Proxy proxy(vs);
  proxy.rangesOnly = true;
  Site a("mgr-504");
  a.configure(proxy.url);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  a.change("Kamera");
  proxy.gateway = true;
  backup::Error e = Sync(*a.m, false);
  EXPECT_EQ(e.text, "Backup-Server: 504 Gateway Timeout");
  EXPECT_FALSE(e.conflict);
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 2u);  // stored nevertheless
  EXPECT_FALSE(a.state().Unconfirmed.empty());

  // Nothing changed since: the stored version is taken as made, nothing is sent again.
  const size_t puts = vs.Hits("PUT").size();
  ASSERT_FALSE(Sync(*a.m, false));
  EXPECT_EQ(vs.Hits("PUT").size(), puts);
  EXPECT_EQ(a.state().LastID, vv[1].ID);
  EXPECT_EQ(Status(*a.m, 3).Text, "Backup aktuell");

  // Again, with a change after it: the change follows on top of the stored version.
  a.change("Beamer");
  proxy.gateway = true;
  EXPECT_TRUE(Sync(*a.m, false));
  a.change("Drucker");
  ASSERT_FALSE(Sync(*a.m, false));
  vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 4u);
  EXPECT_EQ(vv[3].Base, vv[2].ID);
  EXPECT_EQ(vv[3].Rev, a.rev());
  BackupStatus s = Status(*a.m, 3);
  EXPECT_EQ(s.Text, "Backup aktuell");
  EXPECT_EQ(s.Conflict, std::nullopt);
}

// The same server under another address (a slash added, a proxy put in front): its newest
// version is this computer's own upload, which becomes the base instead of a conflict.
TEST(BackupMgr, SameServerUnderAnotherAddressIsNoConflict) {
  VaultServer vs(kToken);
  Proxy proxy(vs);
  Site a("mgr-same");
  a.configure(vs.base);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 1u);

  for (const std::string& url : {vs.base + "/", proxy.url}) {
    a.configure(url);
    EXPECT_TRUE(Pending(*a.m)) << url;
    ASSERT_FALSE(Sync(*a.m, false)) << url;
    EXPECT_EQ(versions(vs, a.dataset()).size(), vv.size()) << url;  // the same state is not sent again
    BackupStatus s = Status(*a.m, 3);
    EXPECT_EQ(s.Text, "Backup aktuell") << url;
    EXPECT_EQ(s.Conflict, std::nullopt) << url;
    EXPECT_EQ(a.state().LastID, vv.back().ID) << url;

    a.change("Gerät unter " + url);
    ASSERT_FALSE(Sync(*a.m, false)) << url;
    auto now = versions(vs, a.dataset());
    ASSERT_EQ(now.size(), vv.size() + 1) << url;
    EXPECT_EQ(now.back().Base, vv.back().ID) << url;
    vv = now;
  }

  // Another computer's version stays a conflict under any address.
  Site b("mgr-same-b", a.dir.path.string());
  b.configure(vs.base);
  ASSERT_FALSE(Sync(*b.m, true));
  a.configure(vs.base + "//");
  backup::Error e = Sync(*a.m, false);
  ASSERT_TRUE(e.conflict);
  EXPECT_EQ(Status(*a.m, 3).Text, "Abweichender Stand");
}

// A version restored here, from another data set's vault or as the server's newest version in
// a conflict, is this computer's base whoever uploaded it: after the address of the same server
// changes, the next backup builds on it instead of reporting it as a conflict.
TEST(BackupMgr, RestoredVersionStaysTheBaseUnderAnotherAddress) {
  for (const std::string mode : {"vault", "server"}) {
    SCOPED_TRACE(mode);
    VaultServer vs(kToken);
    Site a("mgr-restored-a", "", "rechner-a");
    a.configure(vs.base);
    a.change("Notebook");
    ASSERT_FALSE(Sync(*a.m, false));
    const std::string v1 = a.state().LastID;
    // "vault": a data folder of its own takes a's vault over; "server": a copy of a's data set
    // meets a's version as a conflict and takes it.
    const bool copy = mode == "server";
    Site b("mgr-restored-b", copy ? a.dir.path.string() : "", "rechner-b");
    b.configure(vs.base);
    if (copy) {
      b.change("Kamera");
      ASSERT_TRUE(Sync(*b.m, false).conflict);
    }
    ASSERT_FALSE(Restore(*b.m, copy ? "" : a.dataset(), v1, copy ? "" : kBackupPass, mode));
    EXPECT_EQ(b.dataset(), a.dataset());
    EXPECT_EQ(Status(*b.m, 3).Text, "Backup aktuell");

    b.configure(vs.base + "/");  // the same server
    b.change("Beamer");
    backup::Error e = Sync(*b.m, false);
    EXPECT_FALSE(e) << e.text;
    EXPECT_FALSE(b.state().Conflict);
    EXPECT_EQ(Status(*b.m, 3).Text, "Backup aktuell");
    auto vv = versions(vs, a.dataset());
    ASSERT_EQ(vv.size(), 2u);
    EXPECT_EQ(vv[1].Base, v1);
    EXPECT_EQ(vv[1].Host, "rechner-b");
    EXPECT_EQ(b.state().LastID, vv[1].ID);
  }
}

// Whose the server's newest version is cannot be told while the server is too busy to show its
// head: the upload fails for now, without a conflict, and the next one finds it this
// computer's own.
TEST(BackupMgr, UnreadableHeadIsNoConflict) {
  VaultServer vs(kToken);
  Proxy proxy(vs);
  Site a("mgr-busy-head");
  a.configure(proxy.url);
  a.change("Notebook");
  ASSERT_FALSE(Sync(*a.m, false));
  const std::string v1 = a.state().LastID;
  a.configure(proxy.url + "/");  // the same server: the base is forgotten, the salts stay
  a.change("Kamera");
  proxy.busyHeads = 1;
  backup::Error e = Sync(*a.m, false);
  EXPECT_TRUE(e);
  EXPECT_FALSE(e.conflict);
  EXPECT_EQ(e.text, "Backup-Server: Backup-Server überlastet – später erneut versuchen");
  EXPECT_FALSE(a.state().Conflict);
  EXPECT_NE(Status(*a.m, 3).Text, "Abweichender Stand");
  ASSERT_FALSE(Sync(*a.m, false));
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 2u);
  EXPECT_EQ(vv[1].Base, v1);
  EXPECT_EQ(Status(*a.m, 3).Text, "Backup aktuell");
}

// A server whose storage was emptied holds no version of the data set: nothing can conflict,
// and the data set is uploaded anew, without a base.
TEST(BackupMgr, EmptiedServerGetsTheDataSetAnew) {
  VaultServer vs(kToken);
  Site a("mgr-wiped");
  a.configure(vs.base);
  a.change();
  ASSERT_FALSE(Sync(*a.m, false));
  fs::remove_all(vs.dir / a.dataset());
  a.change("Kamera");
  ASSERT_FALSE(Sync(*a.m, false));
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 1u);
  EXPECT_EQ(vv[0].Base, "");
  EXPECT_EQ(vv[0].Rev, a.rev());
  EXPECT_EQ(Status(*a.m, 3).Text, "Backup aktuell");

  // Emptied while nothing is pending: the loop's look at the server finds it out and uploads.
  fs::remove_all(vs.dir / a.dataset());
  a.start(BackupTiming{20ms, 100ms, 50ms});
  ASSERT_TRUE(eventually([&] { return versions(vs, a.dataset()).size() == 1; }));
  vv = versions(vs, a.dataset());
  EXPECT_EQ(vv[0].Base, "");
  EXPECT_EQ(vv[0].Rev, a.rev());
  ASSERT_TRUE(eventually([&] { return Status(*a.m, 3).Text == "Backup aktuell"; }));
}

// A server whose index of the data set's vault is damaged still holds every version: the
// manager keeps its base, and shows the server's text where it lists versions or uploads,
// instead of taking the vault for emptied and sending the data set anew.
TEST(BackupMgr, DamagedIndexOnTheServerKeepsTheBase) {
  VaultServer vs(kToken);
  Site a("mgr-damaged");
  a.configure(vs.base);
  a.change("Notebook");
  ASSERT_FALSE(Sync(*a.m, false));
  a.change("Kamera");
  ASSERT_FALSE(Sync(*a.m, false));
  const std::string base = a.state().LastID;
  const fs::path index = vs.dir.path / a.dataset() / "index.json";
  const std::string sound = ReadFile(index);
  const auto listed = versions(vs, a.dataset());
  ASSERT_EQ(listed.size(), 2u);
  const std::string damaged = "Backup-Server: " + testing::kVaultDamaged;
  BackupTiming t{10ms, 20ms, 20ms};
  t.retryFirst = t.retryMax = 20ms;
  a.start(t);
  // Waits until the loop has looked at the server's versions once after now, or has let go of
  // its base.
  auto looked = [&] {
    const size_t n = vs.Hits("GET", "/versions").size();
    // The first look after n may have begun before; the one after it has seen what it got.
    return eventually([&] { return vs.Hits("GET", "/versions").size() >= n + 2 || a.state().LastID != base; });
  };
  for (const auto& tc : testing::DamagedIndexes(listed)) {
    SCOPED_TRACE(tc.name);
    if (tc.index) {
      std::ofstream(index, std::ios::binary | std::ios::trunc) << *tc.index;
    } else {
      fs::remove(index);
    }
    ASSERT_TRUE(looked());
    EXPECT_EQ(a.state().LastID, base);
    EXPECT_EQ(a.state().LastError, "");
    EXPECT_EQ(Status(*a.m, 3).Text, "Backup aktuell");
    std::vector<backup::Version> vv;
    EXPECT_EQ(Versions(*a.m, vv).text, damaged);
    std::ofstream(index, std::ios::binary | std::ios::trunc) << sound;
  }
  EXPECT_TRUE(vs.Hits("PUT").size() == 2u);

  // A change while the index is damaged: the upload is refused with the server's text, which
  // the status shows; the base stays, and once the index is mended the upload builds on it.
  std::ofstream(index, std::ios::binary | std::ios::trunc) << "null";
  a.change("Drucker");
  ASSERT_TRUE(eventually([&] { return a.state().LastError == damaged; }));
  EXPECT_EQ(a.state().LastID, base);
  BackupStatus st = Status(*a.m, 3);
  EXPECT_EQ(st.Text, "Backup ausstehend");
  EXPECT_EQ(st.Detail.rfind(damaged, 0), 0u) << st.Detail;
  std::ofstream(index, std::ios::binary | std::ios::trunc) << sound;
  ASSERT_TRUE(eventually([&] { return !Pending(*a.m); }));
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 3u);
  EXPECT_EQ(vv[2].Base, base);
  EXPECT_EQ(vv[2].Rev, a.rev());
}

// A proxy that takes no body in chunks: the upload is sent again with its length from a file
// in the data folder, and this address gets its uploads so from then on.
TEST(BackupMgr, ProxyRefusingChunksGetsTheLength) {
  VaultServer vs(kToken);
  Proxy proxy(vs);
  proxy.noChunks = true;
  Site a("mgr-411");
  a.configure(proxy.url);
  a.change();
  backup::Error e = Sync(*a.m, false);
  ASSERT_FALSE(e) << e.text;
  EXPECT_EQ(proxy.refused, 1);
  auto vv = versions(vs, a.dataset());
  ASSERT_EQ(vv.size(), 1u);
  EXPECT_EQ(a.state().SizedURL, proxy.url);
  EXPECT_FALSE(fs::exists(a.dir / "backup-upload.tmp"));
  a.change("Kamera");
  ASSERT_FALSE(Sync(*a.m, false));
  EXPECT_EQ(proxy.refused, 1);  // remembered: no second try in chunks
  ASSERT_EQ(versions(vs, a.dataset()).size(), 2u);
  for (const auto& h : vs.Hits("PUT")) EXPECT_GT(h.length, 0);

  // The version sent with its length opens as any other.
  std::string snapshot;
  ASSERT_FALSE(Fetch(*a.m, "", versions(vs, a.dataset()).back().ID, "", snapshot));
  store::DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(store::ParseSnapshot(snapshot, db, files));
  EXPECT_EQ(db.Rev, a.rev());
  // Also after a restart the address keeps getting the length.
  auto quit = std::make_shared<base::QuitSignal>();
  auto m = NewBackupMgr(quit, a.st, base::HostName());
  a.change("Beamer");
  ASSERT_FALSE(Sync(*m, false));
  EXPECT_EQ(proxy.refused, 1);
}

// Failed automatic uploads wait longer after each failure, and the status says when the next
// one comes; a success ends the waiting.
TEST(BackupMgr, FailedAutomaticUploadsBackOff) {
  std::atomic<bool> failing{true};
  std::atomic<size_t> puts{0};
  auto putCount = [&] { return puts.load(); };
  VaultServer vs(kToken);
  net::testing::TestServer flaky([&](net::Answer& w, net::Request& r) {
    std::string body;
    net::ReadAll(r, body, int64_t(1) << 30);
    if (r.method == "PUT") puts++;
    w.header.set("Content-Type", "application/json");
    if (failing) {
      net::WriteHeader(w, 500);
      net::Write(w, "{\"error\":\"Speichern fehlgeschlagen\"}\n");
      return;
    }
    net::ClientAnswer ans;
    ASSERT_EQ(passOn(vs, r, std::move(body), ans), "");
    net::WriteHeader(w, ans.status);
    net::Write(w, ans.body);
  });
  Site a("mgr-backoff");
  a.configure("http://" + flaky.addr);
  a.change();
  BackupTiming t{10ms, 20ms, 60s};
  t.retryFirst = 1500ms;
  t.retryMax = 3000ms;
  auto failures = [&] {
    std::lock_guard lk(a.m->mu);
    return a.m->failures;
  };
  auto running = [&] { return a.state().Running; };
  a.start(t);
  ASSERT_TRUE(eventually([&] { return failures() >= 1 && !running(); }, 30s));
  EXPECT_EQ(Status(*a.m, 3).Detail.rfind("Backup-Server: Speichern fehlgeschlagen – nächster automatischer Versuch um ", 0), 0u)
      << Status(*a.m, 3).Detail;
  // Until the time set for the next try (1.5 s after the failure) no upload begins: each look
  // counts only when it was taken before that time, however late a busy machine lets this
  // thread look. (Without a back-off the next one would begin within the cycle of 20 ms and
  // run as long as a snapshot and its seal take, however slow the machine.)
  steady::time_point retry;
  {
    std::lock_guard lk(a.m->mu);
    ASSERT_TRUE(a.m->retryAt);
    retry = *a.m->retryAt;
  }
  bool began = false;
  for (;;) {
    const bool seen = running() || putCount() > 1;
    if (steady::now() >= retry) break;
    if ((began = seen)) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_FALSE(began);
  // It does try again, and waits twice as long after that.
  ASSERT_TRUE(eventually([&] { return failures() >= 2 && !running(); }, 30s));
  {
    std::lock_guard lk(a.m->mu);
    ASSERT_TRUE(a.m->retryAt);
    auto left = *a.m->retryAt - steady::now();
    EXPECT_GT(left, 1500ms);
    EXPECT_LE(left, 3000ms);
  }
  failing = false;
  ASSERT_TRUE(eventually([&] { return Status(*a.m, 3).Text == "Backup aktuell"; }, 60s));  // a seal takes seconds under the sanitizers on a busy machine
  // Backed up: the waiting is over, and the next change goes out after the settling time.
  {
    std::lock_guard lk(a.m->mu);
    EXPECT_EQ(a.m->failures, 0);
    EXPECT_FALSE(a.m->retryAt);
  }
  EXPECT_EQ(Status(*a.m, 3).Detail.find("nächster automatischer Versuch"), std::string::npos);
  const size_t before = putCount();
  a.change("Kamera");
  ASSERT_TRUE(eventually([&] { return putCount() > before; }));
}

// A restore of another data set's version waits for a running upload: the upload ending after
// it would record its own version as the base of the next one.
TEST(BackupMgr, RestoreWaitsForARunningUpload) {
  VaultServer vs(kToken);
  Site other("mgr-order-other");
  other.configure(vs.base);
  other.change("Fremdes Gerät");
  ASSERT_FALSE(Sync(*other.m, false));
  const std::string otherVault = other.dataset();
  const std::string otherID = versions(vs, otherVault).back().ID;

  std::atomic<bool> holding{false}, release{false};
  std::atomic<int> downloads{0};
  net::testing::TestServer slow([&](net::Answer& w, net::Request& r) {
    std::string body;
    net::ReadAll(r, body, int64_t(1) << 30);
    if (r.path.find("/blob/") != std::string::npos) downloads++;
    net::ClientAnswer ans;
    ASSERT_EQ(passOn(vs, r, std::move(body), ans), "");
    if (r.method == "PUT") {
      holding = true;
      for (int i = 0; i < 1000 && !release; i++) std::this_thread::sleep_for(10ms);
    }
    w.header.set("Content-Type", std::string(ans.header.get("Content-Type")));
    net::WriteHeader(w, ans.status);
    net::Write(w, ans.body);
  });
  Site a("mgr-order");
  a.configure("http://" + slow.addr);
  a.change();
  std::thread up([&] { EXPECT_FALSE(Sync(*a.m, false)); });
  ASSERT_TRUE(eventually([&] { return holding.load(); }));
  std::atomic<bool> restored{false};
  std::thread restore([&] {
    EXPECT_FALSE(Restore(*a.m, otherVault, otherID, "", "vault"));
    restored = true;
  });
  // The restore does not even begin its download while the upload waits for its answer (up
  // to two seconds to see that; without the wait it asks at once).
  EXPECT_FALSE(eventually([&] { return downloads > 0 || restored; }, 2s));
  release = true;
  up.join();
  restore.join();
  BackupState st = a.state();
  EXPECT_EQ(st.LastID, otherID);
  EXPECT_EQ(st.LastRev, a.rev());
  EXPECT_EQ(a.dataset(), otherVault);
}

// The files in dir whose names begin with prefix, with their permission bits.
std::map<std::string, unsigned> filesNamed(const std::string& dir, const std::string& prefix) {
  std::map<std::string, unsigned> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out[e.path().filename().string()] = ModeOf(e.path().string());
  return out;
}

// A preview or restore downloads the version into an owner-only file of the data folder and
// reads it from there; the file goes afterwards, also when the version does not authenticate,
// and leftovers of a program that ended during one go when the next manager starts. A version
// altered on the server is neither previewed nor restored.
TEST(BackupMgr, PreviewAndRestoreReadTheVersionFromAFileOfTheDataFolder) {
  VaultServer vs(kToken);
  Site a("mgr-download");
  std::map<std::string, unsigned> duringDownload;
  net::testing::TestServer watching([&](net::Answer& w, net::Request& r) {
    std::string body;
    net::ReadAll(r, body, int64_t(1) << 30);
    if (r.path.find("/blob/") != std::string::npos) duringDownload = filesNamed(a.dir.path.string(), "backup-download-");
    net::ClientAnswer ans;
    ASSERT_EQ(passOn(vs, r, std::move(body), ans), "");
    w.header.set("Content-Type", std::string(ans.header.get("Content-Type")));
    net::WriteHeader(w, ans.status);
    net::Write(w, ans.body);
  });
  a.configure("http://" + watching.addr);
  std::string photo(size_t(1) << 20, '\0');
  for (size_t i = 0; i < photo.size(); i++) photo[i] = char((i * 2654435761u) >> 9);
  store::FileMeta meta;
  ASSERT_FALSE(a.st->AddFile("foto.jpg", "image/jpeg", photo, meta));
  a.change("Mit Foto");
  ASSERT_FALSE(Sync(*a.m, false));
  const std::string v1 = a.state().LastID;
  a.change("Später");
  const std::string after = a.st->JSON().json;

  // Altered on the server: refused, nothing changed, nothing left.
  std::string stored;
  for (const auto& e : fs::recursive_directory_iterator(vs.dir.path))
    if (e.path().filename() == VersionFile(v1)) stored = e.path().string();
  ASSERT_NE(stored, "");
  const std::string original = testing::ReadFile(stored);
  std::string altered = original;
  altered[altered.size() / 2] ^= 0x01;
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << altered;
  store::DB version;
  store::Diff diff;
  const std::string wrong = "Das Backup-Passwort passt nicht zu dieser Sicherung";
  EXPECT_EQ(Preview(*a.m, "", v1, "", version, diff).text, wrong);
  EXPECT_EQ(Restore(*a.m, "", v1, "", "old").text, wrong);
  EXPECT_EQ(a.st->JSON().json, after);
  EXPECT_EQ(filesNamed(a.dir.path.string(), "backup-download-"), (std::map<std::string, unsigned>{}));
  EXPECT_EQ(filesNamed(a.dir.path.string(), "restore-"), (std::map<std::string, unsigned>{}));
  ASSERT_EQ(duringDownload.size(), 1u);
  EXPECT_EQ(duringDownload.begin()->second, 0600u);

  // As uploaded: the preview names the difference, the restore brings the version back.
  std::ofstream(stored, std::ios::binary | std::ios::trunc) << original;
  ASSERT_FALSE(Preview(*a.m, "", v1, "", version, diff));
  EXPECT_EQ(version.Assets.size() + 1, a.st->Current().Assets.size());
  ASSERT_TRUE(diff.AssetsRemoved);
  EXPECT_EQ(diff.AssetsRemoved->size(), 1u);
  ASSERT_FALSE(Restore(*a.m, "", v1, "", "old"));
  EXPECT_EQ(a.st->Current().Assets.size(), version.Assets.size());
  store::FileMeta m;
  std::string content;
  ASSERT_FALSE(a.st->ReadFile(meta.ID, m, content));
  EXPECT_TRUE(content == photo);
  EXPECT_EQ(filesNamed(a.dir.path.string(), "backup-download-"), (std::map<std::string, unsigned>{}));

  // Leftovers of an earlier run go when a manager starts; other files stay.
  const std::string leftover = a.dir / "backup-download-0123456789abcdef.tmp";
  const std::string staged = a.dir / ("restore-" + meta.ID + ".tmp");
  std::ofstream(leftover) << "versiegelt";
  std::ofstream(staged) << "halb";
  std::ofstream(a.dir / "backup-download-notiz.txt") << "bleibt";
  auto quit = std::make_shared<base::QuitSignal>();
  auto again = NewBackupMgr(quit, a.st, "rechner");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_FALSE(fs::exists(staged));
  EXPECT_TRUE(fs::exists(a.dir / "backup-download-notiz.txt"));
}

}  // namespace
}  // namespace zarvek::backup
