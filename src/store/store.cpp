#include "store/store.h"

#include <cerrno>
#include <future>
#include <limits>
#include <set>
#include <system_error>
#include <utility>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/filesys.h"
#include "store/container.h"
#include "store/crypt.h"
#include "store/fileutil.h"
#include "store/folderlock.h"
#include "store/sync.h"

namespace zarvek::store {

void (*changeStepHook)(std::string_view step) = nullptr;

namespace {

void changeStep(std::string_view name) {
  if (changeStepHook) changeStepHook(name);
}

constexpr int64_t kMaxRev = std::numeric_limits<int64_t>::max();

Error revOverflow() {
  return Error("Die Revisionsnummer des Bestands ist erschöpft – keine weiteren Änderungen möglich.", ErrCode::Overflow);
}

Error parseDB(std::string_view text, DB& db, const std::string& prefix) {
  db = DB{};
  std::string err = base::json::Unmarshal(text, db);
  if (!err.empty()) return Error(prefix + err);
  db.normalize();
  return {};
}

struct Candidate {
  DB db;
  std::string key;
  Error err;
  bool ok = false;
};

// Reads one database file: plain JSON, or a container opened with password. derived caches
// the key of the last salt seen, so that a ".bak" under the same salt costs no second
// derivation.
Candidate readCandidate(const std::string& file, bool encrypted, std::string_view password, std::string& derived) {
  Candidate c;
  std::string data;
  if ((c.err = readAll(file, data))) return c;
  std::string text;
  if (encrypted) {
    if (derived.size() == kStoreKeySize && IsSealed(kStoreMagic, data) &&
        SaltOf(data) == std::string_view(derived).substr(0, kSaltSize)) {
      c.key = derived;
      c.err = decryptWithKey(data, c.key, text);
    } else {
      c.err = decryptBlob(data, password, text, c.key);
      if (c.key.size() == kStoreKeySize) derived = c.key;
    }
    if (c.err) return c;
  } else {
    text = std::move(data);
  }
  if ((c.err = parseDB(text, c.db, "Bestand beschädigt: "))) return c;
  c.ok = true;
  return c;
}

}  // namespace

Store::Store(std::string dir) : Dir(std::move(dir)) {}

Store::~Store() {
  base::Wipe(key_);
}

std::string Store::path(std::string_view name) const { return Dir + "/" + std::string(name); }

bool Store::Encrypted() const {
  const std::string enc = path(kEncName);
  if (pathExists(enc)) return true;
  return !pathExists(path(kPlainName)) && (pathExists(enc + ".tmp") || pathExists(enc + ".bak"));
}

bool Store::Unlocked() { return unlocked_.load(); }

void Store::Read(const std::function<void(const DB&)>& fn) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) throw ErrEncrypted;
  fn(*db_);
}

Store::Doc Store::JSON() {
  SharedDoc d = JSONShared();
  return {std::string(d.json->view()), d.rev};
}

Store::SharedDoc Store::JSONShared() {
  {
    std::lock_guard<std::mutex> p(pubMu_);
    if (pub_.json) return pub_;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) throw ErrEncrypted;
  compactShared();
  publish();
  return {json_, db_->Rev};
}

void Store::publish() {
  std::lock_guard<std::mutex> p(pubMu_);
  pub_ = json_ ? SharedDoc{json_, db_->Rev} : SharedDoc{};
}

DB Store::Current() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) throw ErrEncrypted;
  return *db_;
}

std::shared_ptr<const DB> Store::Shared() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) throw ErrEncrypted;
  if (!saved_) saved_ = std::make_shared<DB>(*db_);
  return saved_;
}

DB& Store::ownSaved() {
  if (!saved_) saved_ = std::make_shared<DB>(*db_);
  else if (saved_.use_count() > 1) saved_ = std::make_shared<DB>(*saved_);  // a reader keeps the old one
  return *saved_;
}

void Store::OnChange(std::function<void(int64_t)> fn) {
  std::lock_guard<std::mutex> lock(listenersMu_);
  onChange_.push_back(std::move(fn));
}

// The listeners are read under a mutex of their own: a change's caller must not queue behind
// the next change's save only to learn whom to tell.
void Store::notify(int64_t rev) {
  std::vector<std::function<void(int64_t)>> ls;
  {
    std::lock_guard<std::mutex> lock(listenersMu_);
    ls = onChange_;
  }
  for (auto& l : ls) l(rev);
}

namespace {
size_t withSlack(size_t n) { return n + n / 16 + 4096; }
}  // namespace

std::shared_ptr<const base::json::Text> Store::compactShared() {
  if (!json_) keepText(CompactText(*db_, withSlack(jsonSize_)));
  return json_;
}

void Store::keepText(base::json::Text text) {
  jsonSize_ = text.size;
  json_ = std::make_shared<base::json::Text>(std::move(text));
}

void Store::textChanged() {
  // The text of the state before stays handed out until the change is done (publish).
  json_.reset();
}

Error Store::save() {
  base::AtomicWrite opt;
  opt.mode = 0666;
  opt.durable = true;
  opt.keepPrevious = true;
  const std::string target = key_.empty() ? path(kPlainName) : path(kEncName);
  // The compact text of the new state, which replies and snapshots take, is made on a second
  // thread while this one writes the file (both only read the database, which the lock held
  // here keeps still): it is ready when the save is, at no cost to the save's time.
  std::future<base::json::Text> compact;
  if (!json_) {
    try {
      compact = std::async(std::launch::async, [this, hint = withSlack(jsonSize_)] {
        changeStep("compact");
        return CompactText(*db_, hint);
      });
    } catch (...) {
      // No thread to be had: the text is made when it is first asked for.
    }
  }
  std::string err;
  int errNo = 0;
  try {
    // The file form is written into the file as it is made: a large database never stands
    // whole in memory a second time.
    err = base::WriteFileAtomicWith(
        target, opt,
        [&](const base::PieceWriter& put) -> std::string {
          // A failed write is the routine's own error.
          return writeStored(key_, put, [&](const base::PieceWriter& add) {
                   return base::json::MarshalTo(*db_, " ", add);
                 }).text;
        },
        &errNo);
  } catch (const base::json::UnsupportedValue& e) {
    return Error(e.what());  // compact, if it still runs, is waited for as it goes
  }
  // The text beside the save is a help, not part of it: the file is written whatever became
  // of it, and a text that could not be made is made when it is first asked for.
  if (compact.valid()) {
    try {
      keepText(compact.get());
    } catch (...) {
    }
  }
  if (!err.empty()) return writeError(target, errNo, std::move(err));
  return {};
}

struct Store::Run {
  // What each change replaced in the rollback copy as the copy followed it, in order.
  std::vector<DBUndo> steps;
  // The compact text of the state before the run (none when it was not made).
  std::shared_ptr<const base::json::Text> text;
  // Why the steps were lost before the save (the rollback copy went with them), or none.
  std::exception_ptr lost;
};

namespace {

// Takes steps back from the last, on db, which has followed them.
void revert(DB& db, std::vector<DBUndo>& steps) noexcept {
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) Revert(db, *it);
  steps.clear();
}

}  // namespace

void Store::backToSaved(Run& run) noexcept {
  if (!saved_) return;
  try {
    SyncInto(*db_, *saved_);
  } catch (...) {
    // Copying back failed (memory): the rollback copy itself becomes the database, as it is
    // that state (its copying is all or nothing), and is made again at the next change. The
    // changes of the run that it had followed go with it: no failed save could take them
    // back later.
    std::swap(*db_, *saved_);
    saved_.reset();
    if (!run.steps.empty()) {
      revert(*db_, run.steps);
      run.lost = std::current_exception();
    }
  }
}

void Store::takeBack(Run& run) noexcept {
  if (saved_) revert(*saved_, run.steps);
  backToSaved(run);
  json_ = run.text;
}

// Changes arriving while another one is being saved wait in a queue; when that save is done,
// one of the waiting callers runs every waiting change in arrival order, each on its own with
// its own rollback and revision, and saves them together once. Each caller still learns only
// the fate of its own change, and readers never see a change before it is saved. Waiting
// callers wait on the queue, not on the store's lock, so that none of them has to pass
// through the next save only to learn that its change was already saved.
Error Store::Update(const std::function<Error(DB&)>& fn) {
  Change me;
  me.fn = &fn;
  std::unique_lock<std::mutex> q(queueMu_);
  queue_.push_back(&me);
  changeStep("queued");
  while (!me.done) {
    if (leading_) {
      queueCv_.wait(q);
      continue;
    }
    leading_ = true;
    q.unlock();
    {
      std::lock_guard<std::mutex> lock(mu_);
      runChanges();
    }
    q.lock();
    leading_ = false;
    queueCv_.notify_all();
  }
  q.unlock();
  if (me.thrown) std::rethrow_exception(me.thrown);
  if (me.err) return me.err;
  notify(me.rev);
  return {};
}

void Store::runChanges() noexcept {
  std::vector<Change*> batch;
  {
    std::lock_guard<std::mutex> q(queueMu_);
    batch.swap(queue_);
  }
  // A run whose save fails is taken back whole, as a refused change is: what its callers are
  // told failed did not happen, and a retry makes it once.
  Run run;
  run.text = json_;
  // Whatever fails, every change of the run gets its outcome and the run ends: no caller may
  // wait for ever, and none may learn of a failure that did not befall its change.
  try {
    changeStep("batch");
    bool anyApplied = false;
    for (Change* c : batch) {
      try {
        if (!db_) {
          c->err = ErrEncrypted;
        } else {
          c->err = applyOne(*c->fn, run);
          if (!c->err) {
            c->rev = db_->Rev;
            c->applied = anyApplied = true;
          }
        }
        c->settled = !c->applied;
      } catch (...) {
        c->thrown = std::current_exception();
        c->settled = true;
      }
      if (run.lost) {
        // The changes made before this one went with the rollback copy.
        for (Change* earlier : batch) {
          if (earlier == c) break;
          if (earlier->settled) continue;
          earlier->thrown = run.lost;
          earlier->applied = false;
          earlier->settled = true;
        }
        run.lost = nullptr;
        anyApplied = false;
      }
    }
    if (anyApplied) {
      Error saved;
      std::exception_ptr thrown;
      try {
        saved = save();
      } catch (const std::exception& e) {
        saved = Error(e.what());
      } catch (...) {
        thrown = std::current_exception();
      }
      if (saved || thrown) takeBack(run);
      run.steps.clear();
      for (Change* c : batch) {
        if (c->settled) continue;
        if (thrown) c->thrown = thrown;
        else c->err = saved;
        c->settled = true;
      }
    }
    if (db_) publish();
  } catch (...) {
    // Nothing of the run is saved yet: it goes as a whole.
    if (!run.steps.empty()) takeBack(run);
    for (Change* c : batch) {
      if (c->settled) continue;
      c->thrown = std::current_exception();
      c->settled = true;
    }
  }
  std::lock_guard<std::mutex> q(queueMu_);
  for (Change* c : batch) c->done = true;
}

Error Store::applyOne(const std::function<Error(DB&)>& fn, Run& run) {
  // The rollback copy is made once and then follows every change, element by element.
  ownSaved();
  // Back to the state before the change.
  auto rollback = [&]() noexcept { backToSaved(run); };
  Error err;
  bool refused = false;
  try {
    err = fn(*db_);
    refused = bool(err);
  } catch (Error& e) {
    err = std::move(e);
    refused = true;
  } catch (...) {
    rollback();
    throw;
  }
  if (refused) {
    rollback();
    if (!err) err = Error("Änderung abgebrochen");
    return err;
  }
  if (db_->Rev == kMaxRev) {
    rollback();
    return revOverflow();
  }
  // From here on the change is taken whole or not at all: a refusal of the store's own or an
  // exception from anywhere (a failed allocation) returns to the state before it.
  try {
    changeStep("normalize");
    db_->normalize();
    db_->Rev++;
    db_->Changed = base::Now();
    changeStep("diff");
    DBDiff diff = DiffOf(*saved_, *db_);
    if (!diff.finite) {
      // A change that cannot be written (a NaN, an infinity) is refused here rather than
      // kept in memory, where it would make every later save fail too. The writer names the
      // first such value.
      std::string what = "json: unsupported value";
      try {
        base::json::MarshalTo(*db_, " ", [](std::string_view) { return true; });
      } catch (const base::json::UnsupportedValue& e) {
        what = e.what();
      }
      rollback();
      return Error("Änderung nicht speicherbar: " + what);
    }
    // The rollback copy follows the change, keeping what it replaces until the run is saved.
    DB& follower = ownSaved();
    DBUndo& step = run.steps.emplace_back();
    try {
      ApplyDiffKeeping(follower, *db_, std::move(diff), step);
    } catch (...) {
      run.steps.pop_back();
      throw;
    }
  } catch (Error& e) {
    rollback();
    return std::move(e);
  } catch (...) {
    rollback();
    throw;
  }
  textChanged();
  return {};
}

Error Store::replaceDB(DB next) {
  int64_t rev = 0;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return ErrEncrypted;
    if (db_->Rev >= next.Rev) {
      if (db_->Rev == kMaxRev) return revOverflow();
      next.Rev = db_->Rev + 1;
    }
    // The old database stays at hand until the new one is saved: a failed save puts it back.
    std::swap(*db_, next);
    std::shared_ptr<const base::json::Text> text = json_;
    auto putBack = [&]() noexcept {
      std::swap(*db_, next);
      json_ = std::move(text);
    };
    textChanged();
    Error e;
    try {
      e = save();
    } catch (...) {
      putBack();
      throw;
    }
    if (e) {
      putBack();
      return e;
    }
    saved_.reset();  // made again from the new database at the next change
    publish();
    rev = db_->Rev;
  }
  notify(rev);
  return {};
}

Error Store::Replace(std::string_view json) {
  DB next;
  try {
    if (Error e = parseDB(json, next, "Stand nicht lesbar: ")) return e;
  } catch (const Error& e) {
    return e;
  }
  return replaceDB(std::move(next));
}

Opened Open(const std::string& dir, std::string_view password) {
  Opened r;
  if ((r.err = mkdirAll(dir + "/" + std::string(kFilesDir), 0755))) {
    // A read-only folder without a files folder still opens (an upload then fails).
    base::PathInfo info;
    if (base::StatPath(dir, info) != 0 || !info.isDir) return r;
    r.err = {};
  }
  if ((r.err = lockFolder(dir))) return r;
  auto st = std::make_shared<Store>(dir);
  const std::string plain = st->path(kPlainName), enc = st->path(kEncName);

  Candidate chosen;
  bool recovered = false;
  try {
    if (st->Encrypted()) {
      if (password.empty()) {
        r.store = st;
        r.err = ErrEncrypted;
        return r;
      }
      std::string derived;
      if (pathExists(enc)) {
        chosen = readCandidate(enc, true, password, derived);
      } else {
        // The current file is gone: take the newest earlier or unfinished generation that
        // opens with this password.
        recovered = true;
        for (const std::string& f : {enc + ".tmp", enc + ".bak"}) {
          if (!pathExists(f)) continue;
          Candidate c = readCandidate(f, true, password, derived);
          if (c.ok && (!chosen.ok || c.db.Rev > chosen.db.Rev)) chosen = std::move(c);
          else if (!chosen.ok && !chosen.err) chosen.err = c.err;
        }
        if (!chosen.ok && !chosen.err) chosen.err = Error("Bestand beschädigt: „zarvek.json.enc“ fehlt.");
      }
    } else if (pathExists(plain)) {
      std::string unused;
      chosen = readCandidate(plain, false, "", unused);
    } else if (pathExists(plain + ".tmp") || pathExists(plain + ".bak")) {
      recovered = true;
      std::string unused;
      for (const std::string& f : {plain + ".tmp", plain + ".bak"}) {
        if (!pathExists(f)) continue;
        Candidate c = readCandidate(f, false, "", unused);
        if (c.ok && (!chosen.ok || c.db.Rev > chosen.db.Rev)) chosen = std::move(c);
      }
      if (!chosen.ok)
        chosen.err = Error("Bestand beschädigt: „zarvek.json“ fehlt, und keine frühere Fassung "
                           "(„.bak“, „.tmp“) lässt sich lesen.");
    } else {
      std::lock_guard<std::mutex> lock(st->mu_);
      st->db_ = std::make_unique<DB>(NewDB());
      st->unlocked_ = true;
      r.err = st->save();
      r.store = st;
      return r;
    }
  } catch (const Error& e) {
    r.err = e;
    return r;
  }
  if (!chosen.ok) {
    r.err = chosen.err;
    return r;
  }

  std::lock_guard<std::mutex> lock(st->mu_);
  st->db_ = std::make_unique<DB>(std::move(chosen.db));
  st->unlocked_ = true;
  st->key_ = std::move(chosen.key);
  if (recovered) {
    if ((r.err = st->save())) return r;
  }
  st->finishPasswordChange();
  r.store = st;
  return r;
}

}  // namespace zarvek::store
