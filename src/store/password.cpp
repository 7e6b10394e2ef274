// Setting, changing and removing the database password.
//
// A password change rewrites every stored file of the folder: the attached files (listed or
// not), the secret files and the database. To stay readable through a crash, the new form of
// each file is first written beside the old one (name + ".new"); the database file is the
// switch: once it is written in the new form (and, when the password is removed, the
// encrypted one is gone), the ".new" files replace the old ones. Open finishes an interrupted
// change: a ".new" file sealed with the key now in force (or plain, when there is none) is
// moved into place, any other is removed.
//
// After a change nothing in the folder opens with the previous password: the previous
// generation of the database (".bak") is sealed anew, and leftovers of interrupted writes
// (".tmp", ".bak" and stale ".new" files) are removed before the conversion.
#include <cerrno>
#include <set>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/filesys.h"
#include "store/container.h"
#include "store/crypt.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::store {

void (*passwordStepHook)(std::string_view step) = nullptr;

namespace {

constexpr std::string_view kNewSuffix = ".new";

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

void step(std::string_view name) {
  if (passwordStepHook) passwordStepHook(name);
}

// Whether data is in the form that key (empty: none) reads: plain, or sealed under its salt.
bool belongsToKey(std::string_view data, std::string_view key) {
  if (key.empty()) return !isContainer(data);
  return IsSealed(kStoreMagic, data) && SaltOf(data) == key.substr(0, kSaltSize);
}

// The names in folder dir; empty when it cannot be read.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<base::DirEntry> entries;
  std::vector<std::string> names;
  if (base::ReadDir(dir, entries)) return names;
  for (base::DirEntry& e : entries)
    if (e.name != "." && e.name != "..") names.push_back(std::move(e.name));
  return names;
}

// The two-character sub-folders of the attached files' folder.
std::vector<std::string> fileFolders(const std::string& files) {
  std::vector<std::string> subs;
  for (const std::string& name : namesIn(files))
    if (name.size() == 2) subs.push_back(files + "/" + name);
  return subs;
}

// Whether name is a leftover of an interrupted write beside a stored file: the temporary file
// of an atomic write, a previous generation (stored files keep none), or a waiting new form.
bool isLeftover(std::string_view name) {
  return endsWith(name, ".tmp") || endsWith(name, ".bak") || endsWith(name, kNewSuffix);
}

// Moves a waiting new form into place when it belongs to key, else removes it. False when
// nothing waited.
bool settleNew(const std::string& target, std::string_view key) {
  const std::string waiting = target + std::string(kNewSuffix);
  removeQuiet(waiting + ".tmp");
  std::string data;
  if (readAll(waiting, data)) return false;
  if (belongsToKey(data, key)) base::RenameFile(waiting, target);
  else removeQuiet(waiting);
  return true;
}

// The first n bytes of file (fewer when it is shorter); false when it cannot be read.
bool readHead(const std::string& file, size_t n, std::string& out) {
  out.assign(n, '\0');
  base::File f;
  if (base::OpenRead(file, f)) return false;
  size_t got = 0;
  while (got < n) {
    size_t k = 0;
    if (base::ReadSome(f, out.data() + got, n - got, k) || k == 0) break;
    got += k;
  }
  base::CloseFile(f);
  out.resize(got);
  return true;
}

// Removes the previous generation of a database file and what interrupted writes left of it
// (its ".tmp", and the second name a previous generation is made under).
void removeLeftovers(const std::string& file) {
  for (const char* tail : {".bak", ".tmp", ".bak.tmp"}) removeQuiet(file + tail);
}

struct Staged {
  std::string file;  // the file; its new form waits at file + ".new"
};

void dropStaged(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) removeQuiet(s.file + std::string(kNewSuffix));
}

}  // namespace

// The previous generation of the encrypted database becomes a copy of the current file, so
// that it opens with the key in force and with no earlier one. Where the copy cannot be made
// the previous generation is removed instead.
void Store::resealPrevious() {
  const std::string enc = path(kEncName), bak = enc + ".bak";
  std::string data;
  if (readAll(enc, data) || writeAtomic(bak, data, 0666)) removeQuiet(bak);
}

Error Store::SetPassword(std::string_view password) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return ErrEncrypted;
  std::string newKey;
  if (!password.empty()) {
    if (Error e = newStoreKey(password, newKey)) return e;
  }
  struct Wipe {
    std::string& k;
    ~Wipe() {
      base::Wipe(k);
    }
  } wipeNew{newKey};

  // 1. Leftovers of interrupted writes go first: they may hold content in the old form (an
  //    upload's plain ".tmp", a secret sealed under the old key) that nothing would convert.
  const std::string files = path(kFilesDir);
  const std::vector<std::string> folders = fileFolders(files);
  for (const std::string& name : namesIn(files))
    if (isLeftover(name) && !uploading_.count(files + "/" + name)) removeQuiet(files + "/" + name);  // an upload cut short
  for (const std::string& sub : folders)
    for (const std::string& name : namesIn(sub))
      if (isLeftover(name)) removeQuiet(sub + "/" + name);
  for (std::string_view secret : kSecretNames)
    for (const char* tail : {".tmp", ".bak", ".new", ".new.tmp"}) removeQuiet(path(secret) + tail);

  // 2. The new form of every file that the current key reads, beside the old one: the
  //    attached files (also those that no saved change lists, such as an upload whose dialog
  //    was cancelled) and the secret files. A file that cannot be read is left as it is.
  std::vector<Staged> staged;
  auto stage = [&](const std::string& file, std::string plain, unsigned mode) -> Error {
    std::string data;
    Error e;
    if (newKey.empty()) data = std::move(plain);
    else e = encryptWithKey(plain, newKey, data);
    if (!e) e = writeAtomic(file + std::string(kNewSuffix), data, mode);
    if (e) {
      // Nothing has switched yet: give up cleanly rather than leave a file behind that the
      // new key cannot read.
      removeQuiet(file + std::string(kNewSuffix) + ".tmp");
      dropStaged(staged);
      return e;
    }
    staged.push_back({file});
    return {};
  };
  for (const std::string& sub : folders) {
    for (const std::string& name : namesIn(sub)) {
      if (!validFileID(name) || dirOf(*filePath(name)) != sub) continue;
      std::string plain;
      if (readFileLocked(name, plain)) continue;
      if (Error e = stage(*filePath(name), std::move(plain), 0666)) return e;
    }
  }
  for (std::string_view secret : kSecretNames) {
    std::string plain;
    if (readSecretLocked(secret, plain)) continue;
    if (Error e = stage(path(secret), std::move(plain), 0600)) return e;
  }
  step("staged");

  // 3. The switch: the database in its new form.
  const std::string plainFile = path(kPlainName), encFile = path(kEncName);
  std::string oldKey = key_;
  key_ = newKey;
  auto undo = [&](Error e) {
    key_ = oldKey;
    dropStaged(staged);
    if (newKey.empty() && !oldKey.empty()) removeQuiet(plainFile + ".tmp");
    return e;
  };
  Error e = save();
  if (e) return undo(e);
  if (newKey.empty() && !oldKey.empty()) {
    // Both files exist now and the encrypted one is the one read: removing it is the switch.
    if (int err = base::RemoveFile(encFile); err != 0 && err != ENOENT) {
      removeQuiet(plainFile);
      return undo(Error(base::PathError("remove", encFile, err)));
    }
  }
  base::SyncDir(Dir);
  base::Wipe(oldKey);
  step("switched");

  // 4. The new forms take the place of the old ones.
  std::set<std::string> touched;
  for (const Staged& s : staged) {
    base::RenameFile(s.file + std::string(kNewSuffix), s.file);
    touched.insert(dirOf(s.file));
  }
  for (const std::string& d : touched) base::SyncDir(d);

  // 5. Nothing of the other form stays behind (a plain ".tmp" would hold the data in clear,
  //    the previous generation the data under the old key).
  if (key_.empty()) {
    removeLeftovers(encFile);
  } else {
    removeQuiet(plainFile);
    removeLeftovers(plainFile);
    resealPrevious();
  }
  base::SyncDir(Dir);
  return {};
}

void Store::finishPasswordChange() {
  const std::string plainFile = path(kPlainName), encFile = path(kEncName);
  if (key_.empty()) {
    removeLeftovers(encFile);
  } else {
    removeQuiet(plainFile);
    removeLeftovers(plainFile);
    std::string head;
    if (readHead(encFile + ".bak", kHeaderSize, head) && !belongsToKey(head, key_)) resealPrevious();
  }
  bool changed = false;
  for (std::string_view secret : kSecretNames) changed |= settleNew(path(secret), key_);
  if (changed) base::SyncDir(Dir);
  for (const std::string& sub : fileFolders(path(kFilesDir))) {
    changed = false;
    for (const std::string& name : namesIn(sub)) {
      if (endsWith(name, std::string(kNewSuffix) + ".tmp")) {
        removeQuiet(sub + "/" + name);
        changed = true;
      } else if (endsWith(name, kNewSuffix)) {
        changed |= settleNew(sub + "/" + name.substr(0, name.size() - kNewSuffix.size()), key_);
      }
    }
    if (changed) base::SyncDir(sub);
  }
}

}  // namespace zarvek::store
