#include "backup/manager.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "backup/client.h"
#include "backup/vault.h"
#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/digest.h"
#include "base/filesys.h"
#include "base/log.h"
#include "net/client.h"
#include "store/container.h"
#include "store/diff.h"
#include "store/snapshot.h"
#include "store/store.h"

namespace zarvek::backup {

namespace json = base::json;
using steady = std::chrono::steady_clock;

namespace {

std::mutex timingMu;
BackupTiming defaultTiming;

std::string statePath(const BackupMgr& m) { return m.store->Dir + "/" + std::string(kBackupStateName); }

// Writes the progress (caller holds mu). It is rebuilt by the next upload, so a failed write
// is of no consequence and is ignored.
void saveState(BackupMgr& m) {
  base::AtomicWrite opt;
  opt.mode = 0644;
  opt.durable = false;
  base::WriteFileAtomic(statePath(m), json::MarshalIndent(m.st, " "), opt);
}

// Writes the settings as the store's secret file (caller holds mu; takes the store's mutex).
backup::Error saveCfg(BackupMgr& m) {
  if (store::Error e = m.store->WriteSecret(kBackupConfigName, json::MarshalIndent(m.cfg, " ")))
    return backup::Error(e.text);
  return {};
}

// The vault of this data set: its dataset_id.
std::string vault(BackupMgr& m) {
  std::string id;
  m.store->Read([&](const store::DB& db) { id = db.DatasetID; });
  return id;
}

int64_t storeRev(BackupMgr& m) {
  int64_t rev = 0;
  m.store->Read([&](const store::DB& db) { rev = db.Rev; });
  return rev;
}

backup::Client clientOf(const BackupMgr& m, const BackupConfig& cfg) {
  backup::Client c{cfg.URL, cfg.Token, cfg.Insecure};
  c.Stall = m.timing.stall;
  return c;
}

// A client from a copy of the settings.
backup::Client client(BackupMgr& m) {
  std::lock_guard lk(m.mu);
  return clientOf(m, m.cfg);
}

constexpr size_t kMaxSalts = 8;

// A mark of a vault file's salt (its SHA-256): unique to each vault file ever sealed.
std::string saltOf(std::string_view vaultFile) {
  return vaultFile.size() >= store::kMagicSize + store::kSaltSize
             ? base::sha256Hex(vaultFile.substr(store::kMagicSize, store::kSaltSize))
             : std::string();
}

// Adds a salt's mark to a list of the newest few.
void remember(std::vector<std::string>& list, std::string mark) {
  if (mark.empty() || std::find(list.begin(), list.end(), mark) != list.end()) return;
  list.push_back(std::move(mark));
  if (list.size() > kMaxSalts) list.erase(list.begin());
}

// Whether head, the server's newest version, is this computer's own: it holds a revision no
// later than rev, the store's, and its vault file carries the salt of one restored here
// (whoever uploaded it), or it names this host and carries the salt of one sealed here. Such
// a version is no conflict whatever its base: its answer was lost, or the address changed to
// the same server. Only the file's head is read; when that fails nothing is known, and the
// failure is returned (own stays false): the version must not be taken for another
// computer's on a server that is only busy for a moment.
backup::Error ownUpload(BackupMgr& m, const backup::Client& c, const std::string& vaultName,
                        const backup::Version& head, int64_t rev, bool& own) {
  own = false;
  std::vector<std::string> marks;
  {
    std::lock_guard lk(m.mu);
    if (head.ID.empty() || head.Rev > rev) return {};
    marks = m.st.Restored;
    if (!m.host.empty() && head.Host == m.host) {
      marks.insert(marks.end(), m.st.Unconfirmed.begin(), m.st.Unconfirmed.end());
      marks.insert(marks.end(), m.st.Uploaded.begin(), m.st.Uploaded.end());
    }
  }
  if (marks.empty()) return {};
  std::string first;
  if (backup::Error e = backup::GetHead(c, vaultName, head.ID, store::kMagicSize + store::kSaltSize, first))
    return e;
  std::string mark = saltOf(first);
  own = !mark.empty() && std::find(marks.begin(), marks.end(), mark) != marks.end();
  return {};
}

// Takes head, an upload of this computer, as the last version uploaded from here (caller
// holds mu).
void acknowledge(BackupMgr& m, const backup::Version& head) {
  m.st.LastID = head.ID;
  m.st.LastRev = head.Rev;
  m.st.LastAt = base::Now();
  m.st.Conflict.reset();
  for (std::string& mark : m.st.Unconfirmed) remember(m.st.Uploaded, std::move(mark));
  m.st.Unconfirmed.clear();
}

// What is said when the server holds no version of the data set any more.
const char* const kServerEmpty =
    "Auf dem Backup-Server liegt keine Version dieses Datenbestands mehr – sie wird neu hochgeladen";

// The server holds no version of the data set although one was uploaded (its storage was
// emptied): the base is gone and nothing can conflict; the data set is uploaded anew, without
// a base (caller holds mu).
void forgetBase(BackupMgr& m) {
  m.st.LastID.clear();
  m.st.LastRev = kNoRevision;
  m.st.Conflict.reset();
}

// Looks at the server's newest version: an own upload whose answer was lost is taken as
// acknowledged; any other that is not the last version known here is kept as the conflict.
void checkHead(BackupMgr& m) {
  backup::Client c = client(m);
  const std::string v = vault(m);
  std::vector<backup::Version> versions;
  if (backup::Versions(c, v, versions)) return;
  if (versions.empty()) {
    std::lock_guard lk(m.mu);
    if (m.st.LastID.empty()) return;
    base::Log(std::string("Backup: ") + kServerEmpty);
    forgetBase(m);
    m.st.LastError = kServerEmpty;
    saveState(m);
    return;
  }
  const backup::Version& head = versions.back();
  std::string last;
  {
    std::lock_guard lk(m.mu);
    last = m.st.LastID;
  }
  bool own = false;
  if (head.ID != last && ownUpload(m, c, v, head, storeRev(m), own)) return;  // the next look tells
  std::lock_guard lk(m.mu);
  if (own) {
    acknowledge(m, head);
  } else if (!m.st.LastID.empty() && m.st.LastID != head.ID) {
    m.st.Conflict = head;
  } else if (m.st.LastID == head.ID && m.st.Conflict) {
    m.st.Conflict.reset();  // nothing newer is there any more
  } else {
    return;
  }
  saveState(m);
}

// The hand-over between the thread that makes and seals the snapshot and the upload that
// sends it: a few pieces at most wait in it, so that memory stays bounded whatever the size
// of the data set.
struct Pipe {
  static constexpr size_t kMaxWaiting = size_t(4) << 20;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> pieces;
  size_t waiting = 0, offset = 0;  // bytes waiting; bytes of the front piece already taken
  bool written = false, failed = false, readerGone = false;
  bool failureSeen = false;  // the reader met the writer's failure
  bool revKnown = false;  // the snapshot's revision is taken (or the snapshot failed first)
  int64_t rev = 0;

  void knowRev(int64_t r) {
    std::lock_guard lk(mu);
    if (revKnown) return;
    revKnown = true;
    rev = r;
    cv.notify_all();
  }
  // The snapshot's revision, once known; nullopt when the making failed before.
  std::optional<int64_t> waitRev() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return revKnown || written; });
    if (!revKnown) return std::nullopt;
    return rev;
  }
  // Writer side: false once the reader is gone (the upload ended early).
  bool put(std::string_view piece) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return waiting < kMaxWaiting || readerGone; });
    if (readerGone) return false;
    pieces.emplace_back(piece);
    waiting += piece.size();
    cv.notify_all();
    return true;
  }
  void close(bool ok) {
    std::lock_guard lk(mu);
    written = true;
    failed = !ok;
    cv.notify_all();
  }
  // Reader side: bytes copied into buf, 0 at the end, -1 when the writer failed.
  int64_t read(char* buf, size_t max) {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return !pieces.empty() || written; });
    if (pieces.empty()) {
      failureSeen = failed;
      return failed ? -1 : 0;
    }
    std::string& front = pieces.front();
    size_t n = std::min(max, front.size() - offset);
    std::memcpy(buf, front.data() + offset, n);
    offset += n;
    waiting -= n;
    if (offset == front.size()) {
      pieces.pop_front();
      offset = 0;
    }
    cv.notify_all();
    return int64_t(n);
  }
  void readerDone() {
    std::lock_guard lk(mu);
    readerGone = true;
    cv.notify_all();
  }
};

// Notes the salt of a vault file about to be sent: should its answer never come, the server's
// version is known by it as this computer's own.
void noteSent(BackupMgr& m, std::string_view header) {
  std::lock_guard lk(m.mu);
  m.st.Unconfirmed.push_back(saltOf(header));
  if (m.st.Unconfirmed.size() > kMaxSalts) m.st.Unconfirmed.erase(m.st.Unconfirmed.begin());
  saveState(m);
}

// One sending of the vault file: the snapshot's revision (none when the snapshot failed
// before it began) and the outcome.
struct Sent {
  std::optional<int64_t> rev;
  backup::Error err;
  std::string id;
};

// Snapshot, seal, upload on top of base, as one stream sent in chunks: the store's lock is
// held only while the database text and the list of files are taken, and neither the
// snapshot nor the vault file ever stands whole in memory.
Sent sendStreamed(BackupMgr& m, const BackupConfig& cfg, const backup::Client& c, const std::string& v,
                  const std::string& base, bool force) {
  Sent out;
  backup::Error e;
  Pipe pipe;
  backup::Error made;
  std::string header;  // the vault file's first piece: magic, salt and nonce
  std::thread maker([&] {
    try {
      made = backup::SealTo(
          cfg.Passphrase,
          [&](const std::function<bool(std::string_view)>& put) {
            int64_t at = 0;
            store::Error se = m.store->SnapshotTo(
                [&](std::string_view piece) {
                  pipe.knowRev(at);  // set before the first piece
                  return put(piece);
                },
                at);
            return se ? se.text : std::string();
          },
          [&](std::string_view piece) {
            if (header.empty()) header = std::string(piece);  // emitted before the snapshot begins
            return pipe.put(piece);
          });
    } catch (const std::exception& ex) {
      made = backup::Error(std::string("Sicherung konnte nicht erstellt werden: ") + ex.what());
    }
    pipe.close(!made);
  });
  {
    // The maker ends before this function does, on every way out.
    struct Ended {
      Pipe& pipe;
      std::thread& maker;
      ~Ended() {
        pipe.readerDone();
        maker.join();
      }
    } ended{pipe, maker};
    out.rev = pipe.waitRev();
    if (out.rev) {
      noteSent(m, header);
      e = backup::PutFrom(c, v, base, *out.rev, m.host, force,
                          [&](char* buf, size_t max) { return pipe.read(buf, max); }, out.id);
    }
  }
  // A snapshot or seal that failed on its own is the cause; one that only stopped because the
  // upload ended is not.
  if (made && (pipe.failureSeen || !out.rev || !e)) out.err = made;
  else if (!out.rev) out.err = backup::Error("Sicherung konnte nicht erstellt werden");
  else out.err = e;
  return out;
}

// What the user is told when a backup's temporary file in the data folder could not be
// written (op failed with errno e): in German, as a failed save is, with the cause, the file
// and the system's text.
backup::Error unwritable(const std::string& path, std::string_view op, int e) {
  return backup::Error(
      base::WriteError("Sicherung konnte nicht zwischengespeichert werden", path, e, base::PathError(op, path, e)));
}

// The vault file being sent with its length, in the data folder: sealed, not readable
// without the backup passphrase. Left over only when the program ended during an upload.
std::string uploadPath(const BackupMgr& m) { return m.store->Dir + "/backup-upload.tmp"; }

// Vault files being read for a preview or a restore, in the data folder: sealed, not readable
// without the passphrase. One per download, so that two previews at once do not meet; left
// over only when the program ended during one.
constexpr std::string_view kDownloadPrefix = "backup-download-";
constexpr std::string_view kDownloadSuffix = ".tmp";

void removeDownloads(const std::string& dir) {
  std::vector<base::DirEntry> entries;
  if (base::ReadDir(dir, entries) != 0) return;
  for (const base::DirEntry& e : entries)
    if (!e.isDir && std::string_view(e.name).starts_with(kDownloadPrefix) && std::string_view(e.name).ends_with(kDownloadSuffix))
      base::RemoveFile(dir + "/" + e.name);
}

// Snapshot and seal into a file of the data folder first, then send that with its length, for
// the ways that take no body in chunks (a proxy that refuses them, the Windows client). The
// file is removed afterwards.
Sent sendSized(BackupMgr& m, const BackupConfig& cfg, const backup::Client& c, const std::string& v,
               const std::string& base, bool force) {
  Sent out;
  const std::string path = uploadPath(m);
  struct Removed {
    const std::string& path;
    ~Removed() { base::RemoveFile(path); }
  } removed{path};
  base::RemoveFile(path);
  base::File f;
  if (int e = base::CreateExclusive(path, 0600, f)) {
    out.err = unwritable(path, "open", e);
    return out;
  }
  std::string header;
  int wrote = 0;
  int64_t rev = 0;
  backup::Error made = backup::SealTo(
      cfg.Passphrase,
      [&](const std::function<bool(std::string_view)>& put) {
        store::Error se = m.store->SnapshotTo(put, rev);
        return se ? se.text : std::string();
      },
      [&](std::string_view piece) {
        if (header.empty()) header = std::string(piece);
        return (wrote = base::WriteAll(f, piece)) == 0;
      });
  if (wrote) made = unwritable(path, "write", wrote);
  if (int e = made ? 0 : base::CloseFile(f)) made = unwritable(path, "close", e);
  if (made) {
    out.err = made;
    return out;
  }
  out.rev = rev;
  base::File in;
  int64_t size = 0;
  int e = base::OpenRead(path, in);
  if (e == 0) e = base::FileSize(in, size);
  if (e != 0) {
    out.err = backup::Error(base::PathError("open", path, e));
    return out;
  }
  noteSent(m, header);
  out.err = backup::PutFrom(
      c, v, base, rev, m.host, force,
      [&](char* buf, size_t max) -> int64_t {
        size_t n = 0;
        if (base::ReadSome(in, buf, max, n) != 0) return -1;
        return int64_t(n);
      },
      out.id, size);
  return out;
}

// Snapshot, seal, upload on top of base: in chunks as it is made where the way to the server
// takes that, else with its length from a file. again: whether a refusal by an own upload or
// by an emptied server may still be followed by an upload on top of it.
backup::Error upload(BackupMgr& m, const BackupConfig& cfg, const std::string& base, bool force, bool again = true) {
  backup::Client c = clientOf(m, cfg);
  const std::string v = vault(m);
  bool sized = !net::ChunkedBodies();
  {
    std::lock_guard lk(m.mu);
    sized = sized || (!m.st.SizedURL.empty() && m.st.SizedURL == cfg.URL);
  }
  Sent sent = sized ? sendSized(m, cfg, c, v, base, force) : sendStreamed(m, cfg, c, v, base, force);
  if (!sized && sent.err.lengthRequired) {
    // Something between takes no body in chunks: from now on this address gets the length.
    base::Log("Backup: " + sent.err.text + " – Sicherungen an diese Adresse gehen künftig mit Längenangabe");
    {
      std::lock_guard lk(m.mu);
      m.st.SizedURL = cfg.URL;
      saveState(m);
    }
    sent = sendSized(m, cfg, c, v, base, force);
  }
  backup::Error& e = sent.err;
  if (!sent.rev || e.unanswered) return e;
  if (e.conflict) {
    const backup::Version& head = *e.conflict;
    if (head.ID.empty()) {
      // The server holds no version at all: the base is gone, nothing can conflict.
      base::Log(std::string("Backup: ") + kServerEmpty);
      std::unique_lock lk(m.mu);
      if (m.st.LastID != base) return e;  // a restore moved the base meanwhile
      forgetBase(m);
      if (!again) return e;
      lk.unlock();
      return upload(m, cfg, "", force, false);
    }
    bool own = false;
    // Unknown whose the version is: the upload fails as the look failed, and is tried again.
    if (again)
      if (backup::Error look = ownUpload(m, c, v, head, *sent.rev, own)) return look;
    std::unique_lock lk(m.mu);
    // A restore that moved the base meanwhile has settled what this refusal was about.
    if (m.st.LastID != base) return e;
    if (!own) {
      m.st.Conflict = head;
      m.st.Unconfirmed.clear();
      return e;
    }
    // The server holds an upload of this computer (its answer lost, or sent under another
    // address): it counts as made. When it holds this very revision nothing is left to send;
    // else this one follows on it.
    acknowledge(m, head);
    if (head.Rev == *sent.rev) return {};
    std::string next = m.st.LastID;
    lk.unlock();
    return upload(m, cfg, next, force, false);
  }
  std::lock_guard lk(m.mu);
  // An answer came: what was sent before waits for none any more, and what the server took
  // is this computer's own.
  if (!e && !m.st.Unconfirmed.empty()) remember(m.st.Uploaded, m.st.Unconfirmed.back());
  m.st.Unconfirmed.clear();
  if (e) return e;
  m.st.LastID = sent.id;
  m.st.LastRev = *sent.rev;
  m.st.LastAt = base::Now();
  m.st.Conflict.reset();
  return {};
}

// days × 24 hours in nanoseconds, held to the int64 range.
int64_t daysNanos(int64_t days) {
  constexpr int64_t perDay = int64_t(86400) * 1000000000;
  constexpr int64_t max = std::numeric_limits<int64_t>::max(), min = std::numeric_limits<int64_t>::min();
  if (days > max / perDay) return max;
  if (days < min / perDay) return min;
  return days * perDay;
}

// Whether the time stamp at lies more than days ago, or is no time stamp.
bool outdated(const std::string& at, int64_t days) {
  base::Instant t;
  if (!base::ParseRFC3339(at, t)) return true;
  return base::SubNanos(base::ToInstant(base::Clock()), t) > daysNanos(days);
}

}  // namespace

void SetDefaultBackupTiming(const BackupTiming& timing) {
  std::lock_guard lk(timingMu);
  defaultTiming = timing;
}

bool Configured(const BackupConfig& c) { return !c.URL.empty() && !c.Token.empty() && !c.Passphrase.empty(); }

std::shared_ptr<BackupMgr> NewBackupMgr(std::shared_ptr<base::QuitSignal> quit, std::shared_ptr<store::Store> s,
                                        std::string host) {
  auto m = std::make_shared<BackupMgr>();
  m->quit = std::move(quit);
  m->store = std::move(s);
  m->host = std::move(host);
  {
    std::lock_guard lk(timingMu);
    m->timing = defaultTiming;
  }
  std::string data, err;
  if (!m->store->ReadSecret(kBackupConfigName, data) && !json::Unmarshal(data, m->cfg).empty()) m->cfg = {};
  data = base::ReadFileAll(statePath(*m), err);
  if (err.empty() && !json::Unmarshal(data, m->st).empty()) m->st = {};
  m->st.Running = false;  // the last run may have ended during an upload
  base::RemoveFile(uploadPath(*m));
  removeDownloads(m->store->Dir);
  store::RemoveRestoreLeftovers(m->store->Dir);
  return m;
}

BackupConfig Config(BackupMgr& m) {
  std::lock_guard lk(m.mu);
  return m.cfg;
}

backup::Error SetConfig(BackupMgr& m, BackupConfig c) {
  backup::Error err;
  {
    std::lock_guard lk(m.mu);
    if (c.Passphrase.empty()) c.Passphrase = m.cfg.Passphrase;
    if (c.Token.empty()) c.Token = m.cfg.Token;
    if (c.URL != m.cfg.URL) {
      // Another server: nothing of the data set is there yet. The next upload starts there
      // without a base, and it is due whatever the revision (the status says "Noch nicht
      // gesichert" until it is made).
      m.st.LastID.clear();
      m.st.Conflict.reset();
      m.st.LastRev = kNoRevision;
      m.st.LastAt.clear();
      m.st.LastError.clear();
      // The salts of the vault files sent from here stay: the new address may lead to the
      // same server (a slash added, a proxy put in front), whose newest version is then known
      // as this computer's own.
      m.failures = 0;
      m.retryAt.reset();
    }
    m.cfg = std::move(c);
    err = saveCfg(m);
    saveState(m);
  }
  Changed(m);
  return err;
}

void Changed(BackupMgr& m) {
  std::lock_guard lk(m.quit->mu);
  if (m.wakeSlot) return;
  m.wakeSlot = true;
  m.quit->cv.notify_all();
}

bool Pending(BackupMgr& m) {
  int64_t rev = storeRev(m);
  std::lock_guard lk(m.mu);
  return rev != m.st.LastRev;
}

namespace {

// Whether automatic uploads wait after failures.
bool backingOff(BackupMgr& m) {
  std::lock_guard lk(m.mu);
  return m.retryAt && steady::now() < *m.retryAt;
}

// Notes the outcome of an upload for the back-off (caller holds mu): a success ends it, a
// failure doubles the wait before the next automatic upload, up to the longest.
void noteOutcome(BackupMgr& m, bool failed) {
  if (!failed) {
    m.failures = 0;
    m.retryAt.reset();
    m.retryText.clear();
    return;
  }
  m.failures++;
  auto wait = m.timing.retryFirst;
  for (int i = 1; i < m.failures && wait < m.timing.retryMax; i++) wait *= 2;
  wait = std::min(wait, m.timing.retryMax);
  m.retryAt = steady::now() + wait;
  base::CivilTime at = base::BreakDown(base::Clock() + wait);
  m.retryText = fmt::format("nächster automatischer Versuch um {:02}:{:02} Uhr", at.hour, at.minute);
}

}  // namespace

void Run(BackupMgr& m) {
  std::optional<steady::time_point> lastHead;
  for (;;) {
    {
      base::QuitSignal& quit = *m.quit;
      auto woken = [&] { return m.wakeSlot; };
      std::unique_lock lk(quit.mu);
      bool woke = base::WaitUntil(quit, lk, steady::now() + m.timing.cycle, woken);
      if (quit.closed) return;
      if (woke) {
        // The run follows settle after the first wake-up; later ones only get absorbed.
        m.wakeSlot = false;
        auto until = steady::now() + m.timing.settle;
        while (base::WaitUntil(quit, lk, until, woken) && !quit.closed) m.wakeSlot = false;
        if (quit.closed) return;
      }
    }
    BackupConfig cfg = Config(m);
    if (!Configured(cfg) || cfg.Paused) continue;
    // While a conflict is recorded the server refuses every upload; none is made until the
    // user resolves it. The look at the head goes on: it may find the conflict was none.
    if (Pending(m) && !InConflict(m)) {
      if (!backingOff(m)) SyncPending(m);  // a failure is recorded and tried again later
    } else if (!lastHead || steady::now() - *lastHead > m.timing.headEvery) {
      lastHead = steady::now();
      checkHead(m);
    }
  }
}

namespace {

// One upload; the caller holds busy. automatic: the loop's or the quit's upload, whose
// failures make the next automatic one wait.
backup::Error syncHeld(BackupMgr& m, bool force, bool automatic) {
  BackupConfig cfg = Config(m);
  if (!Configured(cfg)) return backup::Error("Kein Backup-Server eingerichtet");
  bool unconfirmed = false;
  {
    std::lock_guard lk(m.mu);
    unconfirmed = !m.st.Unconfirmed.empty();
  }
  if (unconfirmed && !force) {
    // An upload whose answer never came may be on the server: a look at its newest version
    // finds out before the whole data set is sent once more.
    checkHead(m);
    if (!Pending(m) && !InConflict(m)) {
      std::lock_guard lk(m.mu);
      m.st.LastError.clear();
      noteOutcome(m, false);
      saveState(m);
      return {};
    }
  }
  std::string base;
  {
    std::lock_guard lk(m.mu);
    m.st.Running = true;
    m.st.LastAttempt = base::Now();
    base = m.st.LastID;
  }
  backup::Error err;
  try {
    err = upload(m, cfg, base, force);
  } catch (const std::exception& e) {
    err = backup::Error(e.what());
  }
  std::lock_guard lk(m.mu);
  m.st.Running = false;
  if (err) {
    m.st.LastError = err.text;
    base::Log("Backup: " + err.text);
  } else {
    m.st.LastError.clear();
  }
  // A conflict is no failure of the way to the server: it waits for the user, not for time.
  // A failed upload asked for by the user leaves the automatic ones as they were.
  if (!err || automatic) noteOutcome(m, err && !err.conflict);
  saveState(m);
  return err;
}

}  // namespace

backup::Error Sync(BackupMgr& m, bool force) {
  std::lock_guard one(m.busy);
  return syncHeld(m, force, false);
}

backup::Error SyncPending(BackupMgr& m) {
  std::lock_guard one(m.busy);
  if (!Pending(m) || InConflict(m)) return {};
  return syncHeld(m, false, true);
}

bool InConflict(BackupMgr& m) {
  std::lock_guard lk(m.mu);
  return m.st.Conflict.has_value();
}

void Final(const std::shared_ptr<BackupMgr>& m, std::chrono::milliseconds timeout) {
  BackupConfig cfg = Config(*m);
  if (!Configured(cfg) || cfg.Paused || !Pending(*m) || InConflict(*m)) return;
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([m, done] {
    SyncPending(*m);
    done->set_value();
  }).detach();
  ended.wait_for(timeout);
}

BackupStatus Status(BackupMgr& m, int64_t warnDays) {
  bool pending = Pending(m);
  std::lock_guard lk(m.mu);
  const BackupConfig& c = m.cfg;
  const BackupState& st = m.st;
  BackupStatus s;
  s.LastAt = st.LastAt;
  s.Pending = pending;
  s.Error = st.LastError;
  s.Conflict = st.Conflict;
  s.Configured = Configured(c);
  s.URL = c.URL;
  s.HasToken = !c.Token.empty();
  s.HasPass = !c.Passphrase.empty();
  s.Insecure = c.Insecure;
  s.Paused = c.Paused;
  s.Running = st.Running;
  auto set = [&](const char* level, const char* text, std::string detail) {
    s.Level = level;
    s.Text = text;
    s.Detail = std::move(detail);
  };
  const std::string lastSync = "Letzter Sync: " + st.LastAt;
  // The last error, and when the next automatic upload comes while they wait after failures.
  const std::string failed = m.retryText.empty() || !m.retryAt || steady::now() >= *m.retryAt
                                 ? st.LastError
                                 : st.LastError + " – " + m.retryText;
  if (!s.Configured)
    set("fehler", "Kein Backup", "Backup-Server unter Einstellungen › Backup und Sync eintragen");
  else if (c.Paused)
    set("warnung", "Backup pausiert", "Sicherung ist ausgeschaltet");
  else if (st.Conflict)
    set("fehler", "Abweichender Stand",
        "Auf dem Server liegt ein Stand von " + (st.Conflict->Host.empty() ? "einem anderen Rechner" : st.Conflict->Host) +
            " – bitte auswählen, welcher gilt");
  else if (st.LastAt.empty())
    set("warnung", "Noch nicht gesichert", st.LastError.empty() ? "erste Sicherung folgt" : failed);
  else if (outdated(st.LastAt, warnDays))
    set("fehler", "Backup veraltet", lastSync);
  else if (pending && !st.LastError.empty())
    set("warnung", "Backup ausstehend", failed);
  else if (pending)
    set("warnung", "Änderungen werden gesichert", lastSync);
  else
    set("ok", "Backup aktuell", lastSync);
  return s;
}

backup::Error Versions(BackupMgr& m, std::vector<backup::Version>& out) {
  return backup::Versions(client(m), vault(m), out);
}

backup::Error Vaults(BackupMgr& m, std::vector<backup::VaultInfo>& out) { return backup::Vaults(client(m), out); }

namespace {

// Downloads version id of vault (empty: this data set's) into a file of the data folder, then
// opens it with passphrase (empty: the stored one) and hands the snapshot to sink piece by
// piece, only once the whole file has been found authentic. The file is removed afterwards.
// start, when given, receives the file's first bytes: its magic and salt.
backup::Error fetchTo(BackupMgr& m, std::string_view vaultName, std::string_view id, std::string_view passphrase,
                      const std::function<std::string(std::string_view)>& sink, std::string* start = nullptr) {
  std::string pass(passphrase);
  if (pass.empty()) pass = Config(m).Passphrase;
  std::string v(vaultName);
  if (v.empty()) v = vault(m);
  std::string name;
  if (!store::RandomBytes(8, name)) return backup::Error("Zufallszahlen nicht verfügbar");
  const std::string path = m.store->Dir + "/" + std::string(kDownloadPrefix) + base::hexOf(name) + std::string(kDownloadSuffix);
  struct Removed {
    const std::string& path;
    ~Removed() { base::RemoveFile(path); }
  } removed{path};
  {
    base::File f;
    if (int e = base::CreateExclusive(path, 0600, f)) return unwritable(path, "open", e);
    int wrote = 0;
    constexpr size_t kStart = store::kMagicSize + store::kSaltSize;
    if (start) start->clear();
    backup::Error e = backup::GetTo(client(m), v, id, [&](std::string_view piece) {
      if (start && start->size() < kStart) start->append(piece.substr(0, kStart - start->size()));
      return (wrote = base::WriteAll(f, piece)) == 0;
    });
    if (wrote) return unwritable(path, "write", wrote);
    if (e) return e;
    if (int err = base::CloseFile(f)) return unwritable(path, "close", err);
  }
  base::File in;
  if (int err = base::OpenRead(path, in)) return backup::Error(base::PathError("open", path, err));
  return backup::OpenFile(in, pass, sink);
}

// fetchTo as the source of a snapshot's reading.
store::SnapshotSource fetchSource(BackupMgr& m, std::string_view vaultName, std::string_view id,
                                  std::string_view passphrase, std::string* start = nullptr) {
  return [&m, vaultName, id, passphrase, start](const store::Sink& feed) {
    backup::Error e = fetchTo(
        m, vaultName, id, passphrase, [&feed](std::string_view piece) { return feed(piece).text; }, start);
    return e ? store::Error(e.text) : store::Error();
  };
}

}  // namespace

backup::Error Fetch(BackupMgr& m, std::string_view vaultName, std::string_view id, std::string_view passphrase,
                    std::string& snapshot) {
  snapshot.clear();
  backup::Error e = fetchTo(m, vaultName, id, passphrase, [&snapshot](std::string_view piece) {
    snapshot.append(piece);
    return std::string();
  });
  if (e) snapshot.clear();
  return e;
}

backup::Error Test(BackupMgr& m, std::string_view url, std::string_view token, bool insecure) {
  BackupConfig stored = Config(m);
  backup::Client c{std::string(url), std::string(token.empty() ? std::string_view(stored.Token) : token), insecure};
  if (url.empty()) {
    c.URL = stored.URL;
    c.Insecure = stored.Insecure;
  }
  return backup::Check(c);
}

backup::Error Preview(BackupMgr& m, std::string_view vaultName, std::string_view id, std::string_view passphrase,
                      store::DB& version, store::Diff& diff) {
  // Only the database is read; the attached files pass by.
  if (store::Error e = store::ReadSnapshot(fetchSource(m, vaultName, id, passphrase), version, {}))
    return backup::Error(e.text);
  diff = store::Compare(m.store->Current(), version);
  return {};
}

backup::Error Restore(BackupMgr& m, std::string_view vaultName, std::string_view id, std::string_view passphrase,
                      std::string_view mode) {
  // After any running upload, and none during it: an upload that ended after the restore
  // would record its own version as the base, and the restored one would be lost from view.
  std::lock_guard one(m.busy);
  std::string start;
  if (store::Error e = m.store->RestoreSnapshotFrom(fetchSource(m, vaultName, id, passphrase, &start)))
    return backup::Error(e.text);
  if (mode == "server") {
    // The server's newest version taken over: the next upload builds on it.
    Restored(m, id, start);
  } else if (mode == "vault") {
    // Another data set's vault: it becomes this data set's base, sealed with its passphrase.
    Restored(m, id, start);
    if (!passphrase.empty()) {
      BackupConfig c = Config(m);
      c.Passphrase = std::string(passphrase);
      if (backup::Error e = SetConfig(m, std::move(c))) base::Log("Backup: Einstellungen nicht gespeichert: " + e.text);
    }
  } else {
    // An older version of the own vault: a new change, uploaded on top of the last version.
    Changed(m);
  }
  return {};
}

void Restored(BackupMgr& m, std::string_view id, std::string_view start) {
  int64_t rev = storeRev(m);
  std::lock_guard lk(m.mu);
  remember(m.st.Restored, saltOf(start));
  m.st.LastID = std::string(id);
  m.st.LastRev = rev;
  m.st.LastAt = base::Now();
  m.st.LastError.clear();
  m.st.Conflict.reset();
  m.st.Unconfirmed.clear();
  noteOutcome(m, false);
  saveState(m);
}

}  // namespace zarvek::backup
