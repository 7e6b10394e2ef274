// The one application object of a running program: folders, theme, the store of the data
// folder (locked or open), drive watcher, backup manager, the run's access token, the time of
// the last authorised API request and the quit signal.
#pragma once
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/quit_signal.h"
#include "store/error.h"

namespace zarvek::store {
struct Store;
}
namespace zarvek::drives {
struct Watcher;
}
namespace zarvek::brand {
struct Theme;
}
namespace zarvek::backup {
struct BackupMgr;
}

namespace zarvek::app {

struct App {
  std::string Version;
  std::string ExeDir;
  std::string DataDir;
  std::shared_ptr<const brand::Theme> Theme;  // none in the normal build

  std::mutex mu;                        // guards store, Backup and lastPing
  std::shared_ptr<store::Store> store;  // the locked store, or the opened one once unlocked
  std::shared_ptr<drives::Watcher> Watcher;
  std::shared_ptr<backup::BackupMgr> Backup;    // set together with an unlocked store
  std::string token;                    // 48 lower-case hexadecimal digits
  std::chrono::steady_clock::time_point lastPing = std::chrono::steady_clock::now();

  std::shared_ptr<base::QuitSignal> quit = std::make_shared<base::QuitSignal>();  // closed once
  std::mutex unlockMu;    // one unlock (and so one backup manager) at a time
  std::thread backupLoop; // the backup manager's loop, ended by the quit signal

  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Closes the quit signal and waits for the backup loop (the program itself ends without
  // destroying its App).
  ~App();
};

// Creates the data folder dataDir when it is missing, for its user alone (mode 0700; on
// Windows a protected access list for the user and SYSTEM, handed down to what is made in
// it): the database may hold names and tokens in clear. Missing folders above it get mode
// 0755; an existing data folder is left as it is.
store::Error MakeDataDir(const std::string& dataDir);

// Builds the App of a data folder (created by MakeDataDir when missing): a fresh token, and
// the store opened without a password, unlocked or, for an encrypted database, locked.
// Returns the folder's or the store's error otherwise.
store::Error New(const std::string& version, const std::string& exeDir, const std::string& dataDir,
                 std::shared_ptr<App>& out);

// The store when it is present and unlocked, else nothing.
std::shared_ptr<store::Store> Store(App& a);

// Opens the store with password and attaches it. The store's error is returned unchanged and
// nothing changes; an already unlocked App stays as it is and gives no error.
store::Error Unlock(App& a, std::string_view password);

// Makes the backup manager of an unlocked store, hooks it to the store's changes, publishes
// the store and the manager together and starts the manager's loop (once per App).
void attachStore(App& a, std::shared_ptr<store::Store> s);

// The final steps before the program ends: the backup manager's last upload, waited for at
// most 60 s, when there is a manager.
void Shutdown(App& a);

// Closes the quit signal; later calls do nothing. Safe from any thread.
void Quit(App& a);

// The quit signal, for waiting on it (Closed once closed); it outlives the App for whoever
// holds it.
std::shared_ptr<base::QuitSignal> Done(const App& a);

// Blocks until the quit signal is closed.
void WaitDone(App& a);

// The time since the last authorised API request (since construction at first).
std::chrono::steady_clock::duration IdleSince(App& a);

// Records an authorised API request now.
void Stamp(App& a);

// 24 bytes from the cryptographic random source as 48 lower-case hexadecimal digits. Returns
// "" when the source fails (there is no weaker fallback).
std::string NewToken();

}  // namespace zarvek::app
