#include "app/app.h"

#include <openssl/rand.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "app/backup_mgr.h"
#include "brand/theme.h"
#include "drives/watcher.h"
#include "store/store.h"

namespace zarvek::app {

namespace {

store::Error mkdirError(const std::string& dir, int e) {
  std::string msg = std::strerror(e);
  if (!msg.empty() && msg[0] >= 'A' && msg[0] <= 'Z') msg[0] = char(msg[0] - 'A' + 'a');
  return store::Error("mkdir " + dir + ": " + msg);
}

// Go's os.MkdirAll(dir, 0755).
store::Error mkdirAll(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return mkdirError(dir, ENOTDIR);
  }
  size_t slash = dir.find_last_not_of('/');
  slash = slash == std::string::npos ? std::string::npos : dir.rfind('/', slash);
  if (slash != std::string::npos && slash > 0) {
    if (store::Error e = mkdirAll(dir.substr(0, slash))) return e;
  }
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return mkdirError(dir, errno);
  return {};
}

}  // namespace

store::Error New(const std::string& version, const std::string& exeDir, const std::string& dataDir,
                 std::shared_ptr<App>& out) {
  out.reset();
  if (store::Error e = mkdirAll(dataDir)) return e;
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
  std::shared_ptr<BackupMgr> m = NewBackupMgr(a, s);
  s->OnChange([w = std::weak_ptr<BackupMgr>(m)](int64_t) {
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
  std::shared_ptr<BackupMgr> b;
  {
    std::lock_guard lk(a.mu);
    b = a.Backup;
  }
  if (b) Final(b, std::chrono::seconds(60));
}

App::~App() {
  quit.request_stop();
  if (backupLoop.joinable()) backupLoop.join();
}


void Quit(App& a) { a.quit.request_stop(); }

std::stop_token Done(const App& a) { return a.quit.get_token(); }

void WaitDone(App& a) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  cv.wait(lk, a.quit.get_token(), [] { return false; });
}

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
  if (RAND_bytes(b, sizeof b) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace zarvek::app
