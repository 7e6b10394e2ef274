#include "app/app.h"


#include "backup/manager.h"
#include "base/crypto.h"
#include "base/process.h"
#include "brand/theme.h"
#include "drives/watcher.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::app {

store::Error MakeDataDir(const std::string& dataDir) { return store::mkdirAll(dataDir, 0700, 0755); }

store::Error New(const std::string& version, const std::string& exeDir, const std::string& dataDir,
                 std::shared_ptr<App>& out) {
  out.reset();
  if (store::Error e = MakeDataDir(dataDir)) return e;
  auto a = std::make_shared<App>();
  a->Version = version;
  a->ExeDir = exeDir;
  a->DataDir = dataDir;
  a->Watcher = drives::NewWatcher();  // idle until the first drive list request
  a->lastPing = std::chrono::steady_clock::now();
  a->token = NewToken();
  if (a->token.empty()) return store::Error("Keine Zufallszahlen verfügbar");
  a->Theme = brand::Load(dataDir);  // none outside a company edition
  store::Opened o = store::Open(dataDir, "");
  if (!o.err) {
    attachStore(*a, o.store);
  } else if (o.err.Is(store::ErrEncrypted)) {
    std::lock_guard lk(a->mu);
    a->store = o.store;  // locked until the password comes
  } else {
    return o.err;
  }
  out = a;
  return {};
}

std::shared_ptr<store::Store> Store(App& a) {
  std::lock_guard lk(a.mu);
  if (a.store && a.store->Unlocked()) return a.store;
  return nullptr;
}

store::Error Unlock(App& a, std::string_view password) {
  // One unlock at a time, so that a store is opened and attached at most once.
  std::lock_guard one(a.unlockMu);
  if (Store(a)) return {};
  store::Opened o = store::Open(a.DataDir, password);
  if (o.err) return o.err;
  attachStore(a, o.store);
  return {};
}

void attachStore(App& a, std::shared_ptr<store::Store> s) {
  // The manager exists and listens before any route can see the open store, so no change
  // goes unnoticed. The listener only wakes the loop; it never blocks.
  std::shared_ptr<backup::BackupMgr> m = backup::NewBackupMgr(Done(a), s, base::HostName());
  s->OnChange([w = std::weak_ptr<backup::BackupMgr>(m)](int64_t) {
    if (auto b = w.lock()) Changed(*b);
  });
  {
    std::lock_guard lk(a.mu);
    a.Backup = m;
    a.store = std::move(s);
  }
  a.backupLoop = std::thread([m] { Run(*m); });
}

void Shutdown(App& a) {
  std::shared_ptr<backup::BackupMgr> b;
  {
    std::lock_guard lk(a.mu);
    b = a.Backup;
  }
  if (b) Final(b, std::chrono::seconds(60));
}

App::~App() {
  base::Close(*quit);
  if (backupLoop.joinable()) backupLoop.join();
}


void Quit(App& a) { base::Close(*a.quit); }

std::shared_ptr<base::QuitSignal> Done(const App& a) { return a.quit; }

void WaitDone(App& a) { base::Wait(*a.quit); }

std::chrono::steady_clock::duration IdleSince(App& a) {
  std::lock_guard lk(a.mu);
  return std::chrono::steady_clock::now() - a.lastPing;
}

void Stamp(App& a) {
  std::lock_guard lk(a.mu);
  a.lastPing = std::chrono::steady_clock::now();
}

std::string NewToken() {
  unsigned char b[24];
  if (!base::RandomBytes(b, sizeof b)) return "";
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace zarvek::app
