// Attached files (stored once under the SHA-256 of their content) and secret files.
#include <cerrno>

#include "base/clock.h"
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
  for (const FileMeta& f : db_->Files) {
    if (f.ID == rec.ID) {
      meta = f;
      return {};
    }
  }
  std::string file = *filePath(rec.ID);
  mkdirAll(dirOf(file), 0755);  // a failure shows in the write
  std::string sealed;
  if (!key_.empty()) {
    if (Error e = encryptWithKey(content, key_, sealed)) return e;
  }
  if (Error e = writeAtomic(file, key_.empty() ? content : std::string_view(sealed), 0666)) return e;
  removeQuiet(file + ".bak");
  db_->Files.push_back(rec);
  if (saved_) ownSaved().Files.push_back(rec);  // listed since before the next change
  textChanged();
  publish();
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
