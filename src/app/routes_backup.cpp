/*
 * Serves the backup API. Each route first passes gate, which answers 423 while the store is locked
 * and otherwise pairs the unlocked store with the App's backup manager, read under a.mu. The route
 * then reads its body and hands the call to the manager, turning any manager error into a 400
 * carrying its text. Config bodies must decode; the test, now, preview and restore bodies are read
 * leniently, so a bad body acts as defaults. backupRoutes registers all eight routes.
 */
#include "app/routes_backup.h"

#include "app/reply.h"
#include "backup/manager.h"
#include "base/utf8.h"
#include "store/diff.h"
#include "store/store.h"

namespace zarvek::app {

namespace {

struct TestReq {
  std::string URL, Token;
  bool Insecure = false;
};
template <class V> void fields(V& v, TestReq& r) {
  v("url", r.URL);
  v("token", r.Token);
  v("insecure", r.Insecure);
}

struct NowReq {
  bool Force = false;
};
template <class V> void fields(V& v, NowReq& r) { v("force", r.Force); }

struct VersionReq {
  std::string Vault, ID, Passphrase, Mode;
};
template <class V> void fields(V& v, VersionReq& r) {
  v("vault", r.Vault);
  v("id", r.ID);
  v("passphrase", r.Passphrase);
  v("mode", r.Mode);
}

// Reads the body leniently: an unreadable or missing body counts as an empty object.
template <class T> T readLenient(net::Request& r) {
  // Whatever a failed read left in rec is thrown away by resetting it to a default-built T.
  T rec;
  if (!readJSON(r, rec).empty()) rec = T{};
  return rec;
}

// The unlocked store and its backup manager; 423 while the store is locked.
struct Gate {
  std::shared_ptr<store::Store> store;
  std::shared_ptr<backup::BackupMgr> mgr;
  explicit operator bool() const { return store && mgr; }
};
Gate gate(App& a, net::Answer& w) {
  // When need fails, its 423 is already written, so the caller returns on a false Gate without
  // answering again.
  Gate g;
  g.store = need(a, w);
  if (!g.store) return g;
  std::lock_guard lk(a.mu);
  g.mgr = a.Backup;  // set together with the unlocked store
  return g;
}

void answerOK(net::Answer& w) { writeJSON(w, 200, Reply{{"ok", J(true)}}); }

}  // namespace

void backupStatusRoute(App& a, net::Answer& w, net::Request&) {
  Gate g = gate(a, w);
  if (!g) return;
  int64_t days = 0;
  // The warning threshold comes from the store's settings inside its read call and is handed to
  // Status together with the manager.
  g.store->Read([&](const store::DB& db) { days = db.Settings.SyncWarnDays; });
  writeJSON(w, 200, Status(*g.mgr, days));
}

void backupConfigRoute(App& a, net::Answer& w, net::Request& r) {
  Gate g = gate(a, w);
  if (!g) return;
  backup::BackupConfig c;
  if (std::string err = readJSON(r, c); !err.empty()) return fail(w, 400, err);
  c.URL = std::string(base::TrimSpace(c.URL));
  // The length rule applies only when a URL remains after trimming and a passphrase is given: a
  // URL of "  " trims to "", so a 3-character passphrase passes here, and an empty passphrase is
  // left to SetConfig.
  if (!c.URL.empty() && !c.Passphrase.empty() && c.Passphrase.size() < 10)
    return fail(w, 400, "Das Backup-Passwort braucht mindestens 10 Zeichen.");
  if (backup::Error e = SetConfig(*g.mgr, std::move(c))) return fail(w, 400, e.text);
  answerOK(w);
}

void backupTestRoute(App& a, net::Answer& w, net::Request& r) {
  Gate g = gate(a, w);
  if (!g) return;
  TestReq req = readLenient<TestReq>(r);
  if (backup::Error e = Test(*g.mgr, req.URL, req.Token, req.Insecure)) return fail(w, 400, e.text);
  answerOK(w);
}

void backupNowRoute(App& a, net::Answer& w, net::Request& r) {
  Gate g = gate(a, w);
  if (!g) return;
  NowReq req = readLenient<NowReq>(r);
  if (backup::Error e = Sync(*g.mgr, req.Force)) return fail(w, 400, e.text);
  answerOK(w);
}

void backupVersionsRoute(App& a, net::Answer& w, net::Request&) {
  Gate g = gate(a, w);
  if (!g) return;
  std::vector<backup::Version> versions;
  if (backup::Error e = Versions(*g.mgr, versions)) return fail(w, 400, e.text);
  writeJSON(w, 200, Reply{{"ok", J(true)}, {"versions", J(versions)}});
}

void backupVaultsRoute(App& a, net::Answer& w, net::Request&) {
  Gate g = gate(a, w);
  if (!g) return;
  std::vector<backup::VaultInfo> vaults;
  if (backup::Error e = Vaults(*g.mgr, vaults)) return fail(w, 400, e.text);
  writeJSON(w, 200, Reply{{"ok", J(true)}, {"vaults", J(vaults)}});
}

void backupPreviewRoute(App& a, net::Answer& w, net::Request& r) {
  Gate g = gate(a, w);
  if (!g) return;
  VersionReq req = readLenient<VersionReq>(r);
  store::DB version;
  store::Diff d;
  if (backup::Error e = Preview(*g.mgr, req.Vault, req.ID, req.Passphrase, version, d)) return fail(w, 400, e.text);
  // Reply keys come out in byte order, so the answer holds assets, diff, ok, tags whatever the
  // order written here; assets and tags are the counts of the previewed version.
  writeJSON(w, 200,
            Reply{{"assets", J(int64_t(version.Assets.size()))},
                  {"diff", J(d)},
                  {"ok", J(true)},
                  {"tags", J(int64_t(version.Tags.size()))}});
}

void backupRestoreRoute(App& a, net::Answer& w, net::Request& r) {
  Gate g = gate(a, w);
  if (!g) return;
  VersionReq req = readLenient<VersionReq>(r);
  if (backup::Error e = Restore(*g.mgr, req.Vault, req.ID, req.Passphrase, req.Mode)) return fail(w, 400, e.text);
  answerOK(w);
}

void backupRoutes(App& a, net::Router& m) {
  // Status, versions and vaults are GET; config, test, now, preview and restore, which read a
  // body, are POST.
  handle(a, m, "GET /api/backup/status", backupStatusRoute);
  handle(a, m, "POST /api/backup/config", backupConfigRoute);
  handle(a, m, "POST /api/backup/test", backupTestRoute);
  handle(a, m, "POST /api/backup/now", backupNowRoute);
  handle(a, m, "GET /api/backup/versions", backupVersionsRoute);
  handle(a, m, "GET /api/backup/vaults", backupVaultsRoute);
  handle(a, m, "POST /api/backup/preview", backupPreviewRoute);
  handle(a, m, "POST /api/backup/restore", backupRestoreRoute);
}

}  // namespace zarvek::app
