// Attached files (stored once under the SHA-256 of their content) and secret files.
#include <cerrno>

#include "base/atomic_file.h"
#include "base/clock.h"
#include "base/crypto.h"
#include "base/filesys.h"
#include "store/crypt.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::store {

namespace {

// Go's filepath.Base: the last element of name, trailing slashes ignored; "." for "".
std::string baseName(std::string_view name) {
  if (name.empty()) return ".";
  while (name.size() > 1 && name.back() == '/') name.remove_suffix(1);
  if (name == "/") return "/";
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  return std::string(name);
}

}  // namespace

std::optional<std::string> Store::filePath(std::string_view id) const {
  if (!validFileID(id)) return std::nullopt;
  return Dir + "/" + std::string(kFilesDir) + "/" + std::string(id.substr(0, 2)) + "/" + std::string(id);
}

Error Store::readFileLocked(std::string_view id, std::string& content) { return readAttached(id, key_, content); }

Error Store::readAttached(std::string_view id, std::string_view key, std::string& content) const {
  content.clear();
  std::optional<std::string> file = filePath(id);
  if (!file) return Error("Ungültige Datei-ID");
  return readStored(*file, key, content);
}

Error Store::readStoredLocked(const std::string& file, std::string& content) { return readStored(file, key_, content); }

Error Store::readStored(const std::string& file, std::string_view key, std::string& content) {
  content.clear();
  std::string data;
  if (Error e = readAll(file, data)) return e;
  if (isContainer(data)) {
    if (key.empty()) return ErrEncrypted;
    return decryptWithKey(data, key, content);
  }
  content = std::move(data);
  return {};
}

const FileMeta* Store::listedFile(std::string_view id) const {
  for (const FileMeta& f : db_->Files)
    if (f.ID == id) return &f;
  return nullptr;
}

void Store::listFile(const FileMeta& rec) {
  db_->Files.push_back(rec);
  if (saved_) ownSaved().Files.push_back(rec);  // listed since before the next change
  textChanged();
  publish();
}

Error Store::AddFile(std::string_view name, std::string_view mime, std::string_view content, FileMeta& meta) {
  FileMeta rec;
  rec.ID = sha256Hex(content);
  rec.Name = baseName(name);
  rec.Mime = std::string(mime);
  rec.Size = int64_t(content.size());
  rec.Added = base::Now();
  meta = rec;
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return ErrEncrypted;
  if (const FileMeta* known = listedFile(rec.ID)) {
    meta = *known;
    return {};
  }
  std::string file = *filePath(rec.ID);
  mkdirAll(dirOf(file), 0755);  // a failure shows in the write
  std::string sealed;
  if (!key_.empty()) {
    if (Error e = encryptWithKey(content, key_, sealed)) return e;
  }
  if (Error e = writeAtomic(file, key_.empty() ? content : std::string_view(sealed), 0666)) return e;
  removeQuiet(file + ".bak");
  listFile(rec);
  return {};
}

namespace {

// A failed step of storing an upload, told as a failed save is. The file is named as the user
// knows it (name, the uploaded file's), not by the random or hashed name it has in the folder,
// which means nothing to the user.
Error uploadError(const std::string& name, std::string_view step, int e) {
  return writeError(name, e, base::PathError(step, name, e));
}

// A file of its own in folder for content whose name is not known yet: "upload-", 16 random
// hexadecimal digits and ".tmp" (a leftover of an interrupted write, as every ".tmp"); a
// failure names the uploaded file, name.
Error createUploadFile(const std::string& folder, const std::string& name, std::string& path, base::File& f) {
  for (int tries = 0;; tries++) {
    char random[8];
    if (!base::RandomBytes(random, sizeof random)) return Error("Zufallszahlen nicht verfügbar");
    path = folder + "/upload-" + base::hexOf(std::string_view(random, sizeof random)) + ".tmp";
    int e = base::CreateExclusive(path, 0666, f);
    if (e == 0) return {};
    if (e != EEXIST || tries == 3) return uploadError(name, "open", e);
  }
}

}  // namespace

Error Store::AddFileFrom(std::string_view name, std::string_view mime, const PieceSource& next, FileMeta& meta) {
  FileMeta rec;
  rec.Name = baseName(name);
  rec.Mime = std::string(mime);
  rec.Added = base::Now();
  meta = rec;
  // The content is written into the files folder while its digest is taken, so that it never
  // stands whole in memory; once its digest names it, it is moved into its place. It is sealed
  // with the key in force when it begins to arrive; a password change meanwhile (which leaves
  // this file alone) is caught up with when it is put in place.
  struct Held {
    Store& s;
    std::string key, tmp;
    bool placed = false;
    ~Held() {
      base::Wipe(key);
      if (tmp.empty()) return;
      if (!placed) removeQuiet(tmp);
      std::lock_guard<std::mutex> lock(s.mu_);
      s.uploading_.erase(tmp);
    }
  } held{*this, {}, {}};
  const std::string files = path(kFilesDir);
  base::File f;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return ErrEncrypted;
    held.key = key_;
    mkdirAll(files, 0755);  // a failure shows in the create
    std::string tmp;
    if (Error e = createUploadFile(files, rec.Name, tmp, f)) return e;
    held.tmp = std::move(tmp);
    uploading_.insert(held.tmp);
  }
  base::Sha256Hasher digest;
  int writeErr = 0;
  base::PieceWriter put = [&](std::string_view piece) {
    if (writeErr == 0) writeErr = base::WriteAll(f, piece);
    return writeErr == 0;
  };
  std::string readErr;
  Error sealErr = writeStored(held.key, put, [&](const base::PieceWriter& add) {
    for (;;) {
      std::string_view piece;
      if (readErr = next(piece); !readErr.empty()) return false;
      if (piece.empty()) return true;
      rec.Size += int64_t(piece.size());
      if (!base::Sha256Add(digest, piece)) {
        readErr = "SHA-256 fehlgeschlagen";
        return false;
      }
      if (!add(piece)) return false;
    }
  });
  if (!readErr.empty()) return Error(readErr);
  if (writeErr) return uploadError(rec.Name, "write", writeErr);
  if (sealErr) return sealErr;
  if (int e = base::SyncFile(f)) return uploadError(rec.Name, "sync", e);
  if (int e = base::CloseFile(f)) return uploadError(rec.Name, "close", e);
  std::string sum = base::Sha256Finish(digest);
  if (sum.empty()) return Error("SHA-256 fehlgeschlagen");
  rec.ID = base::hexOf(sum);
  meta = rec;

  std::lock_guard<std::mutex> lock(mu_);
  if (const FileMeta* known = listedFile(rec.ID)) {
    meta = *known;
    return {};
  }
  std::string file = *filePath(rec.ID);
  mkdirAll(dirOf(file), 0755);  // a failure shows in the rename
  if (key_ == held.key) {
    if (int e = base::RenameFile(held.tmp, file)) return uploadError(rec.Name, "rename", e);
    held.placed = true;
    base::SyncDir(dirOf(file));
  } else {
    // The password changed while the content arrived: it is stored anew under the key now in
    // force (or plain, when the password was removed).
    std::string plain, sealed;
    if (Error e = readStored(held.tmp, held.key, plain)) return e;
    if (!key_.empty()) {
      if (Error e = encryptWithKey(plain, key_, sealed)) return e;
    }
    int e = 0;
    std::string err = base::WriteFileAtomic(file, key_.empty() ? std::string_view(plain) : std::string_view(sealed), {}, &e);
    if (!err.empty()) return e ? uploadError(rec.Name, err.substr(0, err.find(' ')), e) : Error(err);
  }
  listFile(rec);
  return {};
}

Error Store::ReadFile(std::string_view id, FileMeta& meta, std::string& content) {
  meta = FileMeta{};
  content.clear();
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return ErrEncrypted;
  const FileMeta* found = nullptr;
  for (const FileMeta& f : db_->Files)
    if (f.ID == id) found = &f;  // the last entry counts
  if (!found) return ErrNotExist;
  meta = *found;
  return readFileLocked(id, content);
}

Error Store::WriteSecret(std::string_view name, std::string_view data) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string sealed;
  if (!key_.empty()) {
    if (Error e = encryptWithKey(data, key_, sealed)) return e;
  }
  std::string file = path(name);
  Error e = writeAtomic(file, key_.empty() ? data : std::string_view(sealed), 0600);
  removeQuiet(file + ".bak");
  return e;
}

Error Store::ReadSecret(std::string_view name, std::string& data) {
  std::lock_guard<std::mutex> lock(mu_);
  return readSecretLocked(name, data);
}

Error Store::readSecretLocked(std::string_view name, std::string& data) { return readStoredLocked(path(name), data); }

}  // namespace zarvek::store
