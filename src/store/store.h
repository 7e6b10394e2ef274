// The data store of one data folder: the database in memory behind one mutex, saved
// atomically after every change, plain or encrypted, with its attached and secret files.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zarvek::store {

// File names inside the data folder.
inline constexpr std::string_view kPlainName = "zarvek.json";
inline constexpr std::string_view kEncName = "zarvek.json.enc";
inline constexpr std::string_view kFilesDir = "dateien";
inline constexpr std::string_view kLockName = ".zarvek.lock";
// The secret files of a data folder (see WriteSecret): the backup settings.
inline constexpr std::string_view kSecretNames[] = {"backup.json"};

// Called with "staged" and "switched" at those steps of SetPassword; only tests set it, to
// stop a process at an exact point of a password change.
extern void (*passwordStepHook)(std::string_view step);

// Called, when set, at these points of a change: "queued" (a change waits in the queue),
// "batch" (a run of waiting changes begins), "normalize", "diff", "follow" (the rollback copy
// takes over the first changed part) and "compact" (the compact text is made beside the
// save). Only tests set it, to make a step throw.
extern void (*changeStepHook)(std::string_view step);

struct Opened;
struct DBUndo;

struct Store {
  const std::string Dir;

  explicit Store(std::string dir);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Whether the folder holds an encrypted database (also one only left as ".bak" or ".tmp").
  // Takes no lock.
  bool Encrypted() const;
  // Whether a database is in memory. Takes no lock (a store once unlocked stays so), so that
  // asking never waits for a change being saved.
  bool Unlocked();

  // Runs fn under the lock. fn must not keep references into the database, change it or call
  // into the store. Throws ErrEncrypted on a locked store.
  void Read(const std::function<void(const DB&)>& fn);
  // The database as compact JSON and its revision, taken together. Throws ErrEncrypted.
  struct Doc {
    std::string json;
    int64_t rev = 0;
  };
  Doc JSON();
  // The same text shared instead of copied (made once for each state of the database). A
  // change being made or saved meanwhile is not waited for: the text is that of the state
  // before it.
  struct SharedDoc {
    std::shared_ptr<const base::json::Text> json;
    int64_t rev = 0;
  };
  SharedDoc JSONShared();
  // A deep copy of the database, owned by the caller. Throws ErrEncrypted.
  DB Current();
  // The database as it is now, read-only and shared: no copy is made while the database does
  // not change (a change meanwhile leaves the holder's copy as it was). For readers of the
  // whole database (reports, exports). Throws ErrEncrypted.
  std::shared_ptr<const DB> Shared();

  // The one way to change the database: runs fn under the lock. An error of fn (returned or
  // thrown as Error) rolls every change back and is returned; any other exception, of fn or
  // of the store while it takes the change (a failed allocation), rolls back and propagates.
  // Else the database is normalised, `rev` raised, `changed` stamped and the file saved. A
  // failed save rolls the change back as a refusal does, and so every change saved with it
  // (each of whose callers gets the same error), and is returned: what failed did not happen.
  // After a successful save the listeners run, after the unlock, in registration order, with
  // the new revision.
  Error Update(const std::function<Error(DB&)>& fn);
  // Puts a whole document (JSON) in place of the database; its `rev` is raised above the
  // current one. Saves and calls the listeners as Update does; a failed save leaves the
  // database as it was and is returned.
  Error Replace(std::string_view json);
  // Appends a change listener; called while the store is being attached, before any change.
  void OnChange(std::function<void(int64_t)> fn);

  // Sets, changes or (empty) removes the password and converts the database, every attached
  // file (listed or not) and every secret file. At every instant each file is readable with
  // the old or the new key; a crash midway is completed or undone by the next Open. Afterwards
  // nothing in the folder opens with the old password: the previous generation of the
  // database is sealed anew and leftovers of interrupted writes are removed. A file that the
  // old key cannot read is left as it is.
  Error SetPassword(std::string_view password);

  // The path of an attached file; nullopt unless id is 64 lower-case hexadecimal digits.
  std::optional<std::string> filePath(std::string_view id) const;
  // Stores content under its SHA-256 (once) and lists it in memory; the next saved change
  // writes the list. meta is the listed record (the earlier one for known content).
  Error AddFile(std::string_view name, std::string_view mime, std::string_view content, FileMeta& meta);
  // Gives the next piece of a file's content in piece (empty at its end; valid until the next
  // call), or returns the failure of reading it.
  using PieceSource = std::function<std::string(std::string_view& piece)>;
  // AddFile of content that arrives piece by piece from next: it is written into the folder as
  // it comes while its SHA-256 is taken, and never stands whole in memory. A failure of next
  // is returned as the error's text, and nothing is stored.
  Error AddFileFrom(std::string_view name, std::string_view mime, const PieceSource& next, FileMeta& meta);
  // The record and the plain content of a listed attached file (ErrNotExist when not listed).
  Error ReadFile(std::string_view id, FileMeta& meta, std::string& content);
  // A named file of the data folder, owner-only, encrypted when the folder has a password.
  Error WriteSecret(std::string_view name, std::string_view data);
  Error ReadSecret(std::string_view name, std::string& data);

  // The database and the listed attached files as a plain gzip-compressed tar archive, with
  // the revision it shows.
  Error Snapshot(std::string& archive, int64_t& rev);
  // The same archive handed to sink piece by piece as it is made (sink returns false to
  // stop). The lock is held only while the database text and the list of files are taken;
  // files are read and compressed after it, one at a time, those stored plain in pieces (a
  // read failure once such a file's entry has begun fails the snapshot). rev is set once the
  // text is taken, before the first piece goes to sink.
  Error SnapshotTo(const std::function<bool(std::string_view)>& sink, int64_t& rev);
  // Writes the archive's files into the folder and replaces the database by its own (with a
  // raised revision). Nothing is changed when the archive is unreadable or a file does not
  // match its ID.
  Error RestoreSnapshot(std::string_view archive);
  // RestoreSnapshot of an archive that arrives piece by piece from source (a SnapshotSource
  // of snapshot.h): attached files are written beside the folder's files as they come and put
  // in place only once the whole archive has been read and every file matched its ID, so that
  // a failure at any point leaves the folder as it was; only the database is held whole.
  Error RestoreSnapshotFrom(const std::function<Error(const std::function<Error(std::string_view)>& feed)>& source);

  friend Opened Open(const std::string& dir, std::string_view password);

 private:
  std::mutex mu_;
  std::unique_ptr<DB> db_;                            // none while locked
  std::atomic<bool> unlocked_{false};                 // db_ is set (it never goes again)
  // db_ as it was before the running change (equal to db_ between changes): the rollback copy,
  // also lent to readers by Shared. Made at the first need, dropped when db_ is replaced, and
  // copied before it changes while a reader still holds it.
  std::shared_ptr<DB> saved_;
  DB& ownSaved();                                     // lock held: saved_, made or unshared first
  std::string key_;                                   // empty, or salt (16) + key (32)
  std::set<std::string> uploading_;                   // files of uploads under way, left alone by SetPassword
  std::mutex listenersMu_;                            // guards onChange_
  std::vector<std::function<void(int64_t)>> onChange_;
  std::shared_ptr<const base::json::Text> json_;     // compact text of db_ as it is; none once it changed
  size_t jsonSize_ = 0;                               // length of the last compact text, to size the next
  void textChanged();                                 // lock held: db_ changed, its text is made anew
  void keepText(base::json::Text text);               // lock held: text is the compact text of db_
  // The compact text and revision of the database as the last change left it (none while the
  // text is not made): JSONShared hands it out without waiting for the change being saved
  // meanwhile, which no reader could see before it is done anyway.
  std::mutex pubMu_;                                  // guards pub_; taken inside mu_, never around it
  SharedDoc pub_;
  void publish();                                     // lock held, at the end of every change: pub_ from db_

  // A change waiting to be run by the caller that runs the queue next.
  struct Change {
    const std::function<Error(DB&)>* fn = nullptr;
    bool done = false;
    Error err;
    int64_t rev = 0;
    std::exception_ptr thrown;
    bool applied = false;  // made in memory, waiting for the save
    bool settled = false;  // err, rev and thrown are final
  };
  std::mutex queueMu_;                                // guards queue_, the changes' done and leading_
  std::condition_variable queueCv_;                   // a run of changes has ended
  std::vector<Change*> queue_;
  bool leading_ = false;                              // a caller is running the queue

  // The changes of a run made in memory and waiting for their save, so that a failed save
  // can take them back.
  struct Run;
  void runChanges() noexcept;                         // lock held: runs the queue, saves once, marks it done
  Error applyOne(const std::function<Error(DB&)>& fn, Run& run);  // lock held: one change with its rollback
  void backToSaved(Run& run) noexcept;                // lock held: db_ back to saved_ (see store.cpp)
  void takeBack(Run& run) noexcept;                   // lock held: every change of run taken back
  std::shared_ptr<const base::json::Text> compactShared();  // lock held

  std::string path(std::string_view name) const;
  Error save();                                       // lock held
  Error readFileLocked(std::string_view id, std::string& content);
  const FileMeta* listedFile(std::string_view id) const;  // lock held: the first listing of id
  void listFile(const FileMeta& rec);                 // lock held: lists an attached file now written
  Error readSecretLocked(std::string_view name, std::string& data);
  Error readStoredLocked(const std::string& file, std::string& content);  // plain or sealed with key_
  // An attached file's plain content, opened with key (no lock needed: files never change).
  Error readAttached(std::string_view id, std::string_view key, std::string& content) const;
  // A stored file's plain content, opened with key when it is sealed.
  static Error readStored(const std::string& file, std::string_view key, std::string& content);
  Error replaceDB(DB next);
  void notify(int64_t rev);
  void finishPasswordChange();                        // lock held, at Open
  void resealPrevious();                              // lock held
};

struct Opened {
  std::shared_ptr<Store> store;  // none when err is set and is not ErrEncrypted
  Error err;
};

// Removes what an interrupted restore left in the data folder dir (its files written beside
// the folder's files before they were put in place).
void RemoveRestoreLeftovers(const std::string& dir);

// Opens the data folder dir (created with "dateien" when missing) with password (ignored for
// a plain database). Gives an unlocked store; a locked store with ErrEncrypted when the
// database is encrypted and password is empty; or an error (the store, if any, must not be
// used then). The first Open of a folder takes the folder's lock for the life of the process;
// another process holding it gives an error.
Opened Open(const std::string& dir, std::string_view password);

}  // namespace zarvek::store
