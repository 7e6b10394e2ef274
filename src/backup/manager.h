// The backup manager: keeps the data set of the unlocked store backed up on a backup server.
// After a series of changes, periodically and at quit it seals a snapshot with the backup
// passphrase and uploads it as a version that builds on the last version this computer
// uploaded or restored. A newer version from another computer is kept as the conflict, which
// the server keeps refusing until the user forces an upload or restores a version.
//
// Locks: mu (settings and progress) is taken before the store's mutex, never after; no lock is
// held during network requests, snapshots or sealing. busy lets one upload run at a time. The
// wake-up slot is guarded by the quit signal's mutex, under which nothing else is taken.
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/client.h"
#include "backup/protocol.h"
#include "base/json.h"
#include "base/quit_signal.h"

namespace zarvek::store {
struct Store;
struct DB;
struct Diff;
}

namespace zarvek::backup {

// The backup settings, kept as the store's secret file "backup.json" (owner-only, encrypted
// when the data folder has a password).
struct BackupConfig {
  std::string URL;         // server address; "https://" is put in front when it has no scheme
  std::string Token;       // the server's access token
  std::string Passphrase;  // seals every vault file
  bool Insecure = false;   // skip the check of the server's TLS certificate
  bool Paused = false;     // no automatic uploads
};
template <class V> void fields(V& v, BackupConfig& c) {
  v("url", c.URL);
  v("token", c.Token);
  v("passphrase", c.Passphrase);
  v("insecure", c.Insecure);
  v("paused", c.Paused);
}

// Address, token and passphrase are all set.
bool Configured(const BackupConfig& c);

// LastRev of a data set that has no version on the server: every revision is pending.
inline constexpr int64_t kNoRevision = -1;

// The backup progress, kept plain as "backup-status.json" in the data folder.
struct BackupState {
  std::string LastID;       // last version uploaded or restored here: the base of the next upload
  int64_t LastRev = 0;      // database revision of that version; kNoRevision for none
  std::string LastAt;       // when it was uploaded or restored (local RFC 3339)
  std::string LastAttempt;  // when the last upload began
  std::string LastError;    // text of the last failed upload; empty after a success
  std::optional<backup::Version> Conflict;  // the server's newer version not built on LastID
  bool Running = false;     // an upload is running
  // Marks of the salts (SHA-256) of vault files sent whose answer never came: the server may
  // hold one of them, which is then this computer's own version and no conflict.
  std::vector<std::string> Unconfirmed;
  // Marks of the salts of the last vault files the server took from here: a server's newest
  // version that carries one is this computer's own, also under another address.
  std::vector<std::string> Uploaded;
  // Marks of the salts of the last versions restored here as the base (the server's newest
  // version, or another data set's vault taken over): a server's newest version that carries
  // one is this computer's base whoever uploaded it, also under another address.
  std::vector<std::string> Restored;
  // The server address for which uploads go with their length (something between refused a
  // body in chunks); "" while chunks are taken.
  std::string SizedURL;
};
template <class V> void fields(V& v, BackupState& s) {
  v("last_id", s.LastID);
  v("last_rev", s.LastRev);
  v("last_at", s.LastAt);
  v("last_attempt", s.LastAttempt);
  v("last_error", s.LastError);
  v("conflict", s.Conflict, base::json::omitempty);
  v("running", s.Running);
  v("unconfirmed", s.Unconfirmed, base::json::omitempty);
  v("uploaded", s.Uploaded, base::json::omitempty);
  v("restored", s.Restored, base::json::omitempty);
  v("sized_url", s.SizedURL, base::json::omitempty);
}

// What the UI shows of the backup. The token and the passphrase themselves never leave the
// manager; only whether they are stored.
struct BackupStatus {
  std::string Level;  // "ok", "warnung" or "fehler"
  std::string Text;
  std::string Detail;
  std::string LastAt;
  bool Pending = false;
  std::string Error;
  std::optional<backup::Version> Conflict;
  bool Configured = false;
  std::string URL;
  bool HasToken = false;
  bool HasPass = false;
  bool Insecure = false;
  bool Paused = false;
  bool Running = false;
};
template <class V> void fields(V& v, BackupStatus& s) {
  v("level", s.Level);
  v("text", s.Text);
  v("detail", s.Detail);
  v("last_at", s.LastAt);
  v("pending", s.Pending);
  v("error", s.Error);
  v("conflict", s.Conflict);
  v("configured", s.Configured);
  v("url", s.URL);
  v("has_token", s.HasToken);
  v("has_passphrase", s.HasPass);
  v("insecure", s.Insecure);
  v("paused", s.Paused);
  v("running", s.Running);
}

// The loop's periods. Tests shorten them; the program runs with these defaults.
struct BackupTiming {
  std::chrono::milliseconds settle{15000};      // from the first change of a series to the upload
  std::chrono::milliseconds cycle{120000};      // longest wait between two runs of the loop
  std::chrono::milliseconds headEvery{600000};  // least time between two looks at the server's head
  std::chrono::milliseconds retryFirst{120000};  // wait after a failed automatic upload, doubled
  std::chrono::milliseconds retryMax{3600000};   // after each further failure up to this
  std::chrono::milliseconds stall{kTransferStall};  // a transfer without progress this long fails
};

// Makes managers made from now on use timing (for tests); BackupTiming{} restores the defaults.
void SetDefaultBackupTiming(const BackupTiming& timing);

struct BackupMgr {
  std::shared_ptr<base::QuitSignal> quit;  // the application's quit signal: ends the loop
  std::shared_ptr<store::Store> store;  // the unlocked store it backs up
  std::string host;                     // this computer's host name, sent with every upload
  BackupTiming timing;                  // read by the loop only

  std::mutex mu;  // guards cfg and st
  BackupConfig cfg;
  BackupState st;

  // The one-slot wake-up queue: a wake-up while one is waiting is dropped. Guarded by the quit
  // signal's mutex, so that the loop waits for a wake-up and the quit at once on the signal.
  bool wakeSlot = false;

  std::mutex busy;  // one upload (or restore) at a time

  // The back-off of automatic uploads after failures (guarded by mu): none is tried before
  // retryAt; retryText says when in local time for the status.
  int failures = 0;
  std::optional<std::chrono::steady_clock::time_point> retryAt;
  std::string retryText;

  BackupMgr() = default;
  BackupMgr(const BackupMgr&) = delete;
  BackupMgr& operator=(const BackupMgr&) = delete;
};

// The manager of store, ended by the quit signal: settings from "backup.json", progress from
// "backup-status.json" in the store's folder (missing or unreadable files count as empty),
// not running; host names this computer in the versions it uploads.
std::shared_ptr<BackupMgr> NewBackupMgr(std::shared_ptr<base::QuitSignal> quit, std::shared_ptr<store::Store> store,
                                        std::string host);

// A copy of the settings.
BackupConfig Config(BackupMgr& m);

// Stores new settings: an empty token or passphrase keeps the stored one; a new address
// forgets the last version, its time and the conflict, and makes the data set pending, so
// that it is uploaded there after the settling time. The settings change in memory even when
// the file cannot be written; that error is returned. Wakes the loop.
backup::Error SetConfig(BackupMgr& m, BackupConfig c);

// Wakes the loop; never blocks (a wake-up already waiting absorbs this one).
void Changed(BackupMgr& m);

// Whether the store's revision differs from the last uploaded or restored one.
bool Pending(BackupMgr& m);

// Whether a conflict is recorded: the server holds a newer version that does not build on
// the last one known here.
bool InConflict(BackupMgr& m);

// The backup loop, until the quit signal: a run at the latest timing.cycle after the previous
// one began, or timing.settle after the first wake-up of a series; uploads when changes are
// pending and no conflict is recorded, else looks at the server's newest version at most every
// timing.headEvery. After a failed upload the next automatic one waits timing.retryFirst,
// doubled after every further failure up to timing.retryMax (a success ends the back-off).
// The server's newest version counts as this computer's own (and not as a conflict) when it
// holds a revision no later than the store's and its vault file carries the salt of one
// restored here as the base (recorded as Restored, whoever uploaded it), or names this host
// and carries the salt of one sealed here (recorded as Uploaded or Unconfirmed): the answer to
// it was lost, or the address changed to the same server. It then becomes the base of the next
// upload.
void Run(BackupMgr& m);

// One upload now (after any running one), also when paused; force uploads over a newer
// version on the server. "Kein Backup-Server eingerichtet" when the settings are incomplete;
// an upload refused as stale gives the conflict's text and records the conflict.
backup::Error Sync(BackupMgr& m, bool force);
// The loop's and the quit's upload: it runs only when the change is still not backed up once
// busy is taken, so that an upload another caller finished meanwhile is not repeated as a
// second version of the same revision, and not while a conflict is recorded.
backup::Error SyncPending(BackupMgr& m);

// The upload at quit: when configured, not paused, changes are pending and no conflict is
// recorded, runs Sync on a thread of its own and waits for it at most timeout (the upload
// goes on after that).
void Final(const std::shared_ptr<BackupMgr>& m, std::chrono::milliseconds timeout);

// The status for the UI; warnDays is the settings' sync_warn_days.
BackupStatus Status(BackupMgr& m, int64_t warnDays);

// The versions of this data set's vault, and every vault on the server.
backup::Error Versions(BackupMgr& m, std::vector<backup::Version>& out);
backup::Error Vaults(BackupMgr& m, std::vector<backup::VaultInfo>& out);

// Downloads version id of vault (empty: this data set's) and opens it with passphrase (empty:
// the stored one): the snapshot's bytes.
backup::Error Fetch(BackupMgr& m, std::string_view vault, std::string_view id, std::string_view passphrase,
                    std::string& snapshot);

// Records a restored version as the base of the next upload and clears the conflict. start,
// the first bytes of its vault file (when known), keeps the version known as this computer's
// base should the server's address change. The caller holds busy (Restore does), so that no
// upload ends after it.
void Restored(BackupMgr& m, std::string_view id, std::string_view start = {});

// Asks the server at url (empty: the stored address and its TLS choice) with token (empty: the
// stored one) whether it answers as a backup server that takes the token.
backup::Error Test(BackupMgr& m, std::string_view url, std::string_view token, bool insecure);

// Fetches a version as Fetch does and reads it: the version's database and its differences
// from the store's current state.
backup::Error Preview(BackupMgr& m, std::string_view vault, std::string_view id, std::string_view passphrase,
                      store::DB& version, store::Diff& diff);

// Fetches a version as Fetch does and restores it into the store. mode "server" (the server's
// newest version of this data set) makes it the base of the next upload, also should the
// server's address change (see Restored); "vault" (another data set's vault) does that too and
// keeps passphrase (when given) as the backup passphrase; any
// other mode (an older version of this data set) counts as a new change to upload. Runs after
// any running upload, and none starts before it has ended.
backup::Error Restore(BackupMgr& m, std::string_view vault, std::string_view id, std::string_view passphrase,
                      std::string_view mode);

// The file names in the data folder.
inline constexpr std::string_view kBackupConfigName = "backup.json";
inline constexpr std::string_view kBackupStateName = "backup-status.json";

}  // namespace zarvek::backup
