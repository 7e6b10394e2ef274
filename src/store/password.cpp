// Setting, changing and removing the database password.
//
// A password change rewrites every attached file and the database. To stay readable through a
// crash, the new form of each attached file is first written beside the old one (name +
// ".new"); the database file is the switch: once it is written in the new form (and, when
// the password is removed, the encrypted one is gone), the ".new" files replace the old ones.
// Open finishes an interrupted change: a ".new" file sealed with the key now in force (or
// plain, when there is none) is moved into place, any other is removed.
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

namespace {

constexpr std::string_view kNewSuffix = ".new";

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Whether data is in the form that key (empty: none) reads: plain, or sealed under its salt.
bool belongsToKey(std::string_view data, std::string_view key) {
  if (key.empty()) return !isContainer(data);
  return IsSealed(kStoreMagic, data) && SaltOf(data) == key.substr(0, kSaltSize);
}

struct Staged {
  std::string file;  // the attached file; its new form waits at file + ".new"
};

void dropStaged(const std::vector<Staged>& staged) {
  for (const Staged& s : staged) removeQuiet(s.file + std::string(kNewSuffix));
}

}  // namespace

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

  // 1. The new form of every listed attached file, beside the old one.
  std::vector<Staged> staged;
  std::set<std::string> seen;
  for (const FileMeta& f : db_->Files) {
    std::optional<std::string> file = filePath(f.ID);
    if (!file || !seen.insert(*file).second) continue;
    std::string plain;
    if (readFileLocked(f.ID, plain)) continue;  // unreadable files are left as they are
    std::string data;
    Error e;
    if (newKey.empty()) data = std::move(plain);
    else e = encryptWithKey(plain, newKey, data);
    if (!e) e = writeAtomic(*file + std::string(kNewSuffix), data, 0666);
    if (e) {
      // Nothing has switched yet: give up cleanly rather than leave a file behind that the
      // new key cannot read.
      removeQuiet(*file + std::string(kNewSuffix) + ".tmp");
      dropStaged(staged);
      return e;
    }
    staged.push_back({*file});
  }

  // 2. The switch: the database in its new form.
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

  // 3. The new forms take the place of the old ones.
  std::set<std::string> folders;
  for (const Staged& s : staged) {
    base::RenameFile(s.file + std::string(kNewSuffix), s.file);
    removeQuiet(s.file + ".bak");
    folders.insert(dirOf(s.file));
  }
  for (const std::string& d : folders) base::SyncDir(d);

  // 4. Nothing of the other form stays behind (a plain ".tmp" would hold the data in clear).
  if (key_.empty()) {
    removeQuiet(encFile + ".bak");
    removeQuiet(encFile + ".tmp");
  } else {
    removeQuiet(plainFile);
    removeQuiet(plainFile + ".bak");
    removeQuiet(plainFile + ".tmp");
  }
  base::SyncDir(Dir);
  return {};
}

void Store::finishPasswordChange() {
  const std::string plainFile = path(kPlainName), encFile = path(kEncName);
  if (key_.empty()) {
    removeQuiet(encFile + ".bak");
    removeQuiet(encFile + ".tmp");
  } else {
    removeQuiet(plainFile);
    removeQuiet(plainFile + ".bak");
    removeQuiet(plainFile + ".tmp");
  }
  const std::string files = path(kFilesDir);
  std::vector<base::DirEntry> top;
  if (base::ReadDir(files, top)) return;
  std::vector<std::string> subs;
  for (const base::DirEntry& d : top)
    if (d.name.size() == 2) subs.push_back(files + "/" + d.name);
  for (const std::string& sub : subs) {
    std::vector<base::DirEntry> entries;
    if (base::ReadDir(sub, entries)) continue;
    std::vector<std::string> names;
    for (base::DirEntry& d : entries) names.push_back(std::move(d.name));
    bool changed = false;
    for (const std::string& name : names) {
      std::string file = sub + "/" + name;
      if (endsWith(name, std::string(kNewSuffix) + ".tmp")) {
        removeQuiet(file);
        changed = true;
      } else if (endsWith(name, kNewSuffix)) {
        std::string data;
        if (readAll(file, data)) continue;
        if (belongsToKey(data, key_)) base::RenameFile(file, file.substr(0, file.size() - kNewSuffix.size()));
        else removeQuiet(file);
        changed = true;
      }
    }
    if (changed) base::SyncDir(sub);
  }
}

}  // namespace zarvek::store
