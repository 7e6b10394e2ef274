// The backup routes through the running local server, with the real backup server on a
// loopback port: settings, test, upload, versions and vaults, preview and restore in its three
// modes, and the answers while the store is locked.
#include "app/routes_backup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../backup/testutil.h"
#include "../own_mounts.h"
#include "route_testing.h"
#include "backup/manager.h"
#include "app/server.h"
#include "backup/client.h"
#include "backup/vault.h"
#include "base/json.h"
#include "net/client.h"
#include "net/server.h"
#include "store/store.h"

namespace zarvek::app {
namespace {

namespace fs = std::filesystem;
namespace json = base::json;
using namespace std::chrono_literals;
using backup::testing::TempDir;
using backup::testing::VaultServer;

// The access token the VaultServer is started with and every backup client here sends.
const std::string kToken = "0123456789abcdef0123";
// 14 characters, enough for the 10-character minimum that SettingsStatusAndTest checks.
const std::string kPass = "geheim-genug-1";

// The settings body as the config route reads it; the fourth field stays false and paused is last.
std::string cfgBody(const std::string& url, const std::string& token, const std::string& pass, bool paused = false) {
  return json::Marshal(backup::BackupConfig{url, token, pass, false, paused});
}

// Each test gets a fresh backup server on loopback, a fresh data folder under tmp and the App's
// full routes served on a port of their own.
struct BackupRoutes : ::testing::Test {
  VaultServer vs{kToken};
  TempDir tmp{"routes"};
  std::string dir = tmp / "daten";
  std::shared_ptr<App> app;
  testing::AppServer server;

  // The loop's periods; long enough here that only the test's own requests upload.
  virtual backup::BackupTiming timing() { return backup::BackupTiming{60s, 60s, 60s}; }
  // Prepares the data folder before the program opens it.
  virtual void prepare() {}

  void SetUp() override {
    // prepare runs before New, so the App opens the folder as prepare left it.
    prepare();
    // Set before New so the manager created with the App takes these periods; TearDown restores
    // the default for later tests.
    backup::SetDefaultBackupTiming(timing());
    ASSERT_FALSE(New("1.2.0", "/opt", dir, app));
    ASSERT_EQ(server.start(*app, [&](const std::string& addr) { return routes(*app, addr); }), "");
  }
  void TearDown() override {
    // The server stops before the App is released, so no request still runs against it.
    server.stop();
    app.reset();
    backup::SetDefaultBackupTiming(backup::BackupTiming{});
  }

  net::ClientAnswer fetch(const std::string& method, const std::string& path, const std::string& body = "") {
    // 60 s because some requests upload a sealed snapshot, which can take seconds.
    return testing::sessionFetch(*app, server.addr, method, path, body, 60s);
  }
  // A request that must succeed with {"ok":true}.
  void ok(const std::string& method, const std::string& path, const std::string& body = "") {
    auto a = fetch(method, path, body);
    EXPECT_EQ(a.status, 200) << path << ": " << a.body;
    EXPECT_EQ(a.body, "{\"ok\":true}\n") << path;
  }
  // A request that must fail with 400 and text.
  void refused(const std::string& path, const std::string& body, const std::string& text) {
    auto a = fetch("POST", path, body);
    EXPECT_EQ(a.status, 400) << path;
    // Builds the expected body the way the app writes it: error text as a JSON string, keys
    // sorted, newline at the end.
    EXPECT_EQ(a.body, json::Marshal(std::map<std::string, json::Raw>{{"error", {json::Marshal(text)}},
                                                                      {"ok", {"false"}}}) +
                          "\n")
        << path;
  }
  std::shared_ptr<backup::BackupMgr> mgr() {
    // app->Backup is read under app->mu; it is null while the store is locked and is set on
    // unlock.
    std::lock_guard lk(app->mu);
    return app->Backup;
  }
  store::DB db() { return Store(*app)->Current(); }
  void configure() { ok("POST", "/api/backup/config", cfgBody(vs.base, kToken, kPass)); }
  void addAsset(const std::string& name) {
    // Adds an asset through the operation route, so the change counts as the App's own.
    auto a = fetch("POST", "/api/op", json::Marshal(std::map<std::string, json::Raw>{
                                          {"op", {"\"asset.save\""}},
                                          {"data", {json::Marshal(std::map<std::string, std::string>{{"name", name}})}}}));
    ASSERT_EQ(a.status, 200) << a.body;
  }
  std::vector<backup::Version> versions(const std::string& vault) {
    std::vector<backup::Version> out;
    // Lists versions straight from the backup server, bypassing the App.
    EXPECT_FALSE(backup::Versions(backup::Client{vs.base, kToken, false}, vault, out));
    return out;
  }
};

// Another data folder uploads a version as the computer host: of this data set (its database
// copied from here) or of a new one. Gives the version's ID; vault receives the vault.
std::string uploadFrom(const TempDir& where, const std::string& copyFrom, VaultServer& vs, const std::string& pass,
                       const std::string& host, const std::string& assetName, std::string& vault) {
  fs::create_directories(where.path);
  // Copying zarvek.json gives the other folder the same DatasetID and so the same vault; with
  // copyFrom empty it gets a new one.
  if (!copyFrom.empty()) fs::copy_file(copyFrom + "/zarvek.json", where / "zarvek.json");
  store::Opened o = store::Open(where.path.string(), "");
  EXPECT_FALSE(o.err) << o.err.text;
  EXPECT_FALSE(o.store->Update([&](store::DB& d) {
    d.Apply("asset.save", json::Marshal(std::map<std::string, std::string>{{"name", assetName}}));
    return store::Error{};
  }));
  std::string snapshot, sealed, id;
  int64_t rev = 0;
  EXPECT_FALSE(o.store->Snapshot(snapshot, rev));
  EXPECT_FALSE(backup::Seal(snapshot, pass, sealed));
  vault = o.store->Current().DatasetID;
  // An empty base and another host name make the version look like an upload from a different
  // computer.
  backup::Error e = backup::Put(backup::Client{vs.base, kToken, false}, vault, "", rev, host, true, sealed, id);
  EXPECT_FALSE(e) << e.text;
  return id;
}

std::vector<std::string> assetNames(const store::DB& d) {
  std::vector<std::string> out;
  for (const auto& a : d.Assets) out.push_back(a.Name);
  return out;
}

struct LockedBackupRoutes : BackupRoutes {
  void prepare() override {
    // Opens the folder and sets a password before the App does, so the App starts with the store
    // locked.
    store::Opened o = store::Open(dir, "");
    ASSERT_FALSE(o.err);
    ASSERT_FALSE(o.store->SetPassword("ordnerpasswort"));
  }
};

TEST_F(LockedBackupRoutes, EveryRouteAnswers423) {
  const std::string locked = "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n";
  for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/backup/status"},
           {"POST", "/api/backup/config"},
           {"POST", "/api/backup/test"},
           {"POST", "/api/backup/now"},
           {"GET", "/api/backup/versions"},
           {"GET", "/api/backup/vaults"},
           {"POST", "/api/backup/preview"},
           {"POST", "/api/backup/restore"}}) {
    // POSTs carry "{}" so a route cannot fail on a missing body before the lock check.
    auto a = fetch(method, path, method == "POST" ? "{}" : "");
    EXPECT_EQ(a.status, 423) << path;
    EXPECT_EQ(a.body, locked) << path;
  }
  // No manager exists while locked; the unlock creates it.
  EXPECT_FALSE(mgr());
  ok("POST", "/api/unlock", "{\"password\":\"ordnerpasswort\"}");
  ASSERT_TRUE(mgr());
  EXPECT_EQ(fetch("GET", "/api/backup/status").status, 200);
}

TEST_F(BackupRoutes, SettingsStatusAndTest) {
  auto a = fetch("GET", "/api/backup/status");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            "{\"level\":\"fehler\",\"text\":\"Kein Backup\",\"detail\":\"Backup-Server unter Einstellungen › Backup "
            "und Sync eintragen\",\"last_at\":\"\",\"pending\":false,\"error\":\"\",\"conflict\":null,"
            "\"configured\":false,\"url\":\"\",\"has_token\":false,\"has_passphrase\":false,\"insecure\":false,"
            "\"paused\":false,\"running\":false}\n");

  // A 9-character passphrase and a body that is not JSON are both refused, and neither writes a
  // settings file.
  refused("/api/backup/config", cfgBody(vs.base, kToken, "123456789"), "Das Backup-Passwort braucht mindestens 10 Zeichen.");
  refused("/api/backup/config", "kein json", "Ungültige Anfrage");
  EXPECT_FALSE(fs::exists(dir + "/backup.json"));
  ok("POST", "/api/backup/config", cfgBody("  ", "", "123456789"));  // no address: not checked
  EXPECT_EQ(Config(*mgr()).Passphrase, "123456789");
  // Surrounding blanks and tabs are trimmed from the address.
  ok("POST", "/api/backup/config", cfgBody("  " + vs.base + "\t", kToken, kPass));
  EXPECT_EQ(Config(*mgr()).URL, vs.base);
  ok("POST", "/api/backup/config", cfgBody(vs.base, "", "", true));  // keeps token and passphrase
  a = fetch("GET", "/api/backup/status");
  // The status names neither token nor passphrase, only has_token and has_passphrase.
  EXPECT_EQ(a.body.find(kToken), std::string::npos);
  EXPECT_EQ(a.body.find(kPass), std::string::npos);
  EXPECT_NE(a.body.find("\"configured\":true,\"url\":" + json::Marshal(vs.base) +
                        ",\"has_token\":true,\"has_passphrase\":true,\"insecure\":false,\"paused\":true"),
            std::string::npos)
      << a.body;
  // A paused backup shows as a warning level.
  EXPECT_EQ(a.body.rfind("{\"level\":\"warnung\",\"text\":\"Backup pausiert\"", 0), 0u) << a.body;

  // The test takes the stored settings for what the request leaves empty, and stores nothing.
  ok("POST", "/api/backup/test", "{}");
  // A body that is not JSON is treated like an empty one.
  ok("POST", "/api/backup/test", "kein json");
  refused("/api/backup/test", "{\"token\":\"falsches-token-0000\"}", "Der Backup-Server lehnt das Zugangstoken ab");
  // Nothing listens on port 1 of loopback, so the route reports the server as unreachable.
  auto t = fetch("POST", "/api/backup/test", "{\"url\":\"http://127.0.0.1:1\"}");
  EXPECT_EQ(t.status, 400);
  EXPECT_NE(t.body.find("Backup-Server nicht erreichbar: "), std::string::npos) << t.body;
  EXPECT_EQ(Config(*mgr()).Token, kToken);
  EXPECT_EQ(Config(*mgr()).URL, vs.base);
  // The test reached the server but uploaded nothing.
  EXPECT_TRUE(vs.Hits("PUT").empty());

  // A database password seals the settings file, which the manager goes on reading.
  ok("POST", "/api/backup/config", cfgBody(vs.base, "", ""));
  auto p = fetch("POST", "/api/security/password", "{\"password\":\"ordnerpasswort\"}");
  ASSERT_EQ(p.status, 200) << p.body;
  std::string raw = backup::testing::ReadFile(dir + "/backup.json");
  // The sealed file starts with its header line and no longer holds the token in plain.
  EXPECT_EQ(raw.rfind("ZARVEK-ENC1\n", 0), 0u);
  EXPECT_EQ(raw.find(kToken), std::string::npos);
  ok("POST", "/api/backup/config", cfgBody(vs.base, "", ""));  // written again, under the key
  addAsset("Drucker");
  ok("POST", "/api/backup/now");
  EXPECT_EQ(vs.Hits("PUT").size(), 1u);
  // Removing the database password writes the settings in plain again.
  p = fetch("POST", "/api/security/password", "{\"password\":\"\"}");
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_NE(backup::testing::ReadFile(dir + "/backup.json").find(kToken), std::string::npos);
}

TEST_F(BackupRoutes, NowVersionsPreviewAndRestoreOfAnOlderVersion) {
  // Without settings an upload is refused at once.
  refused("/api/backup/now", "", "Kein Backup-Server eingerichtet");
  configure();
  addAsset("Notebook");
  ok("POST", "/api/backup/now", "kein json");
  const std::string vault = db().DatasetID;

  auto a = fetch("GET", "/api/backup/versions");
  ASSERT_EQ(a.status, 200);
  std::vector<backup::Version> vv = versions(vault);
  ASSERT_EQ(vv.size(), 1u);
  EXPECT_EQ(a.body, "{\"ok\":true,\"versions\":" + json::Marshal(vv) + "}\n");
  const std::string v1 = vv[0].ID;
  a = fetch("GET", "/api/backup/vaults");
  ASSERT_EQ(a.status, 200);
  // The vault list holds this data set's vault with its one version.
  std::vector<backup::VaultInfo> vaults{{vault, vv[0], 1}};
  EXPECT_EQ(a.body, "{\"ok\":true,\"vaults\":" + json::Marshal(vaults) + "}\n");

  // The preview of the current state changes nothing.
  const store::DB d = db();
  a = fetch("POST", "/api/backup/preview", json::Marshal(std::map<std::string, std::string>{{"id", v1}}));
  ASSERT_EQ(a.status, 200) << a.body;
  // With the database unchanged since v1, every diff list is null, the deltas are 0 and rev_from
  // equals rev_to.
  EXPECT_EQ(a.body, "{\"assets\":1,\"diff\":{\"assets_added\":null,\"assets_removed\":null,\"assets_changed\":null,"
                    "\"tags_delta\":0,\"events_delta\":0,\"other\":null,\"rev_from\":" +
                        std::to_string(d.Rev) + ",\"rev_to\":" + std::to_string(d.Rev) + ",\"changed_from\":" +
                        json::Marshal(d.Changed) + ",\"changed_to\":" + json::Marshal(d.Changed) +
                        "},\"ok\":true,\"tags\":" + std::to_string(d.Tags.size()) + "}\n");

  addAsset("Beamer");
  a = fetch("POST", "/api/backup/preview", json::Marshal(std::map<std::string, std::string>{{"id", v1}}));
  ASSERT_EQ(a.status, 200) << a.body;
  // v1 predates Beamer, so taking v1 would remove it.
  EXPECT_NE(a.body.find("\"assets_removed\":[\"A-00002 Beamer\"]"), std::string::npos) << a.body;

  // A wrong passphrase or version restores nothing.
  const int64_t rev = db().Rev;
  // A wrong passphrase and an unknown version ID are refused alike, and the revision stays.
  refused("/api/backup/restore",
          json::Marshal(std::map<std::string, std::string>{{"id", v1}, {"passphrase", "falsches-passwort"}, {"mode", "old"}}),
          "Das Backup-Passwort passt nicht zu dieser Sicherung");
  refused("/api/backup/preview",
          json::Marshal(std::map<std::string, std::string>{{"id", v1}, {"passphrase", "falsches-passwort"}}),
          "Das Backup-Passwort passt nicht zu dieser Sicherung");
  refused("/api/backup/restore", json::Marshal(std::map<std::string, std::string>{{"id", "20250301T130509Z-000000"}}),
          "Backup-Server: Version nicht gefunden");
  EXPECT_EQ(db().Rev, rev);
  EXPECT_EQ(assetNames(db()), (std::vector<std::string>{"Notebook", "Beamer"}));

  // "old" takes v1's content as a new revision, Rev + 1, rather than rewinding the revision.
  ok("POST", "/api/backup/restore", json::Marshal(std::map<std::string, std::string>{{"id", v1}, {"mode", "old"}}));
  EXPECT_EQ(assetNames(db()), (std::vector<std::string>{"Notebook"}));
  EXPECT_EQ(db().Rev, rev + 1);
  a = fetch("GET", "/api/backup/status");
  // The restore counts as a change, so an upload is pending.
  EXPECT_NE(a.body.find("\"pending\":true"), std::string::npos) << a.body;
  EXPECT_EQ(versions(vault).size(), 1u);  // the upload follows after the settling time
}

TEST_F(BackupRoutes, ConflictShownAndResolvedByTakingTheServerVersion) {
  configure();
  addAsset("Notebook");
  ok("POST", "/api/backup/now");
  TempDir other("routes-other");
  std::string vault;
  // The other folder shares this vault and uploads a newer version from host "anderer-pc".
  const std::string v2 = uploadFrom(other, dir, vs, kPass, "anderer-pc", "Kamera", vault);
  ASSERT_EQ(vault, db().DatasetID);

  addAsset("Beamer");
  // A local change on top of an older base while the server holds a newer version is refused,
  // naming that host.
  refused("/api/backup/now", "", "Auf dem Server liegt ein neuerer Stand von anderer-pc");
  auto a = fetch("GET", "/api/backup/status");
  EXPECT_EQ(a.body.rfind("{\"level\":\"fehler\",\"text\":\"Abweichender Stand\",\"detail\":\"Auf dem Server liegt ein "
                         "Stand von anderer-pc – bitte auswählen, welcher gilt\"",
                         0),
            0u)
      << a.body;
  EXPECT_NE(a.body.find("\"conflict\":{\"id\":\"" + v2 + "\""), std::string::npos) << a.body;

  // The preview shows what taking the other state over changes.
  a = fetch("POST", "/api/backup/preview", json::Marshal(std::map<std::string, std::string>{{"id", v2}}));
  EXPECT_NE(a.body.find("\"assets_added\":null,\"assets_removed\":null,\"assets_changed\":[\"A-00002 Kamera\"]"),
            std::string::npos)
      << a.body;

  // "server" takes the server's version over; Beamer is gone, and the status is ok with the
  // conflict cleared.
  ok("POST", "/api/backup/restore", json::Marshal(std::map<std::string, std::string>{{"id", v2}, {"mode", "server"}}));
  EXPECT_EQ(assetNames(db()), (std::vector<std::string>{"Notebook", "Kamera"}));
  a = fetch("GET", "/api/backup/status");
  EXPECT_EQ(a.body.rfind("{\"level\":\"ok\",\"text\":\"Backup aktuell\"", 0), 0u) << a.body;
  EXPECT_NE(a.body.find("\"pending\":false,\"error\":\"\",\"conflict\":null"), std::string::npos) << a.body;

  addAsset("Beamer");
  ok("POST", "/api/backup/now");
  auto vv = versions(vault);
  // The next upload is based on v2 and carries the local revision.
  EXPECT_EQ(vv.back().Base, v2);
  EXPECT_EQ(vv.back().Rev, db().Rev);
}

TEST_F(BackupRoutes, RestoreFromAnotherVaultAdoptsItsPassphrase) {
  configure();
  addAsset("Notebook");
  ok("POST", "/api/backup/now");
  TempDir other("routes-foreign");
  const std::string otherPass = "anderes-passwort-12";
  std::string foreign;
  // No database copied: a new data set, so the version lands in a vault of its own.
  const std::string id = uploadFrom(other, "", vs, otherPass, "altes-notebook", "Server", foreign);
  ASSERT_NE(foreign, db().DatasetID);

  auto a = fetch("GET", "/api/backup/vaults");
  EXPECT_NE(a.body.find("\"vault\":\"" + foreign + "\""), std::string::npos) << a.body;
  // "vault" mode names the foreign vault, the version and its passphrase; preview and restore take
  // the same body.
  const std::string req = json::Marshal(
      std::map<std::string, std::string>{{"vault", foreign}, {"id", id}, {"passphrase", otherPass}, {"mode", "vault"}});
  a = fetch("POST", "/api/backup/preview", req);
  EXPECT_EQ(a.status, 200) << a.body;
  EXPECT_NE(a.body.find("\"assets\":1,"), std::string::npos) << a.body;
  ok("POST", "/api/backup/restore", req);
  // The restore adopts the foreign data set's ID and passphrase but keeps the server token.
  EXPECT_EQ(db().DatasetID, foreign);
  EXPECT_EQ(assetNames(db()), (std::vector<std::string>{"Server"}));
  EXPECT_EQ(Config(*mgr()).Passphrase, otherPass);
  EXPECT_EQ(Config(*mgr()).Token, kToken);
  a = fetch("GET", "/api/backup/status");
  EXPECT_NE(a.body.find("\"pending\":false"), std::string::npos) << a.body;
  // The settings file no longer holds the old passphrase.
  EXPECT_EQ(backup::testing::ReadFile(dir + "/backup.json").find(kPass), std::string::npos);

  // Further uploads go to that vault, on top of the restored version, with its passphrase.
  addAsset("Switch");
  ok("POST", "/api/backup/now");
  auto vv = versions(foreign);
  ASSERT_EQ(vv.size(), 2u);
  // The new upload builds on the restored version and opens with the foreign passphrase.
  EXPECT_EQ(vv[1].Base, id);
  std::string sealed, snapshot;
  ASSERT_FALSE(backup::Get(backup::Client{vs.base, kToken, false}, foreign, vv[1].ID, sealed));
  EXPECT_FALSE(backup::Open(sealed, otherPass, snapshot));
}

// A restore whose download cannot be kept in the data folder (a full disk) is refused in
// German with the cause, the file and the system's text, changes nothing and leaves no file;
// once there is room again it goes through.
TEST_F(BackupRoutes, ARestoreOnAFullDiskIsRefusedInGermanAndChangesNothing) {
  configure();
  addAsset("Notebook");
  ok("POST", "/api/backup/now");
  const std::string v1 = versions(db().DatasetID).at(0).ID;
  addAsset("Beamer");
  const store::DB before = db();
  const std::string req = json::Marshal(std::map<std::string, std::string>{{"id", v1}, {"mode", "old"}});
  // Calls the restore route in-process, so it runs where WithOwnMounts set up the small disk.
  auto restore = [&] {
    net::Request r = net::testing::RequestWithBody(req);
    r.method = "POST";
    net::Answer w;
    backupRestoreRoute(*app, w, r);
    return w;
  };
  // The route runs here, where the data folder is a full disk of its own.
  bool mounted = zarvek::testing::WithOwnMounts([&] {
    ASSERT_EQ(zarvek::testing::MountSmallDisk(dir), "");
    ASSERT_EQ(zarvek::testing::FillDisk(dir), "");
    net::Answer w = restore();
    EXPECT_EQ(w.status, 400);
    std::map<std::string, json::Raw> body;
    ASSERT_EQ(json::Unmarshal(w.body, body), "") << w.body;
    std::string err;
    ASSERT_EQ(json::Unmarshal(body["error"].text, err), "") << w.body;
    size_t at = err.find("/backup-download-");
    ASSERT_NE(at, std::string::npos) << err;
    // Cuts the temporary file's name out of the error text, from "/backup-download-" through
    // ".tmp".
    const std::string file = dir + err.substr(at, err.find(".tmp", at) + 4 - at);
    EXPECT_EQ(err, "Sicherung konnte nicht zwischengespeichert werden: kein Platz auf dem Datenträger (" + file +
                       ") – write " + file + ": no space left on device");
    EXPECT_EQ(body["ok"].text, "false");
    // The partly written download was removed, and the database equals the state before the
    // restore.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(store::CompactJSON(db()), store::CompactJSON(before));
    // Detaching the small disk uncovers the real folder, where the same restore goes through.
    EXPECT_EQ(::umount2(dir.c_str(), MNT_DETACH), 0);
    w = restore();
    EXPECT_EQ(w.status, 200) << w.body;
  });
  if (!mounted) GTEST_SKIP() << "this process may not mount file systems of its own (needs root)";
  // After the second restore inside the lambda, v1's content is back as one new revision.
  EXPECT_EQ(assetNames(db()), (std::vector<std::string>{"Notebook"}));
  EXPECT_EQ(db().Rev, before.Rev + 1);
}

struct QuickBackupRoutes : BackupRoutes {
  // A 300 ms settling time, so changes upload on their own during the test.
  backup::BackupTiming timing() override { return backup::BackupTiming{300ms, 60s, 60s}; }
};

TEST_F(QuickBackupRoutes, ChangesAndARestoredOlderVersionAreUploadedAfterTheSettlingTime) {
  configure();
  addAsset("Notebook");
  // Waits until the server has received n uploads and the manager has recorded the last one
  // (at most a minute: each upload seals a snapshot, which takes seconds under the sanitizers
  // on a busy machine).
  auto until = [&](size_t n) {
    // Done once the server has n uploads and the manager no longer reports a running upload;
    // polled every 10 ms for up to 60 s.
    auto done = [&] {
      if (vs.Hits("PUT").size() < n) return false;
      auto m = mgr();
      std::lock_guard lk(m->mu);
      return !m->st.Running;
    };
    for (auto end = std::chrono::steady_clock::now() + 60s; !done() && std::chrono::steady_clock::now() < end;)
      std::this_thread::sleep_for(10ms);
    return vs.Hits("PUT").size();
  };
  ASSERT_EQ(until(1), 1u);
  const std::string vault = db().DatasetID;
  const std::string v1 = versions(vault)[0].ID;
  addAsset("Beamer");
  ASSERT_EQ(until(2), 2u);
  // The restore is itself a change and brings the third upload.
  ok("POST", "/api/backup/restore", json::Marshal(std::map<std::string, std::string>{{"id", v1}, {"mode", "old"}}));
  ASSERT_EQ(until(3), 3u);
  auto vv = versions(vault);
  EXPECT_EQ(vv.back().Rev, db().Rev);
  // The third version builds on the second, not on the restored v1.
  EXPECT_EQ(vv.back().Base, vv[1].ID);
  auto a = fetch("GET", "/api/backup/status");
  EXPECT_EQ(a.body.rfind("{\"level\":\"ok\",\"text\":\"Backup aktuell\"", 0), 0u) << a.body;
  // Only the changes and the restore uploaded; nothing else followed.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(vs.Hits("PUT").size(), 3u);
}

}  // namespace
}  // namespace zarvek::app
