#include "store/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/crypto.h"
#include "base/filesys.h"
#include "store/container.h"
#include "store/crypt.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::store {

namespace {

// A size as the messages write it ("1 GiB", "512 Bytes").
std::string sizeText(int64_t n) {
  if (n >= (int64_t(1) << 30) && n % (int64_t(1) << 30) == 0) return std::to_string(n >> 30) + " GiB";
  return std::to_string(n) + " Bytes";
}

// Adds an attached file stored plain to the archive, read in pieces, so that a large file never
// stands whole in memory. Gives false, adding nothing, when the file does not open or is
// sealed (the caller then reads it whole, as it reads any file it cannot stream). A read that
// fails once the entry has begun fails the archive through err.
bool addPlainFile(SnapshotWriter& w, const std::string& name, const std::string& path, Error& err) {
  base::File f;
  int64_t size = 0;
  if (base::OpenRead(path, f) != 0 || base::FileSize(f, size) != 0 || size < int64_t(kMagicSize)) return false;
  constexpr size_t kPiece = size_t(1) << 20;
  std::string buf(size_t(std::min<int64_t>(size, int64_t(kPiece))), '\0');
  // The first piece tells a plain file from a sealed one.
  size_t have = 0;
  while (have < buf.size()) {
    size_t n = 0;
    if (base::ReadSome(f, buf.data() + have, buf.size() - have, n) != 0 || n == 0) return false;
    have += n;
  }
  if (isContainer(buf)) return false;
  const Error unreadable("Datei " + name + " nicht lesbar");
  if ((err = w.begin(name, size)) || (err = w.write(buf))) return true;
  for (int64_t left = size - int64_t(have); left > 0;) {
    size_t n = 0;
    if (base::ReadSome(f, buf.data(), size_t(std::min<int64_t>(left, int64_t(buf.size()))), n) != 0 || n == 0) {
      err = unreadable;
      return true;
    }
    if ((err = w.write(std::string_view(buf.data(), n)))) return true;
    left -= int64_t(n);
  }
  return true;
}

}  // namespace

Error SnapshotWriter::add(std::string_view name, std::string_view data) {
  if (Error e = tar_.begin(name, int64_t(data.size()))) return e;
  return tar_.write(data);
}

Error SnapshotWriter::close() {
  if (Error e = tar_.close()) return e;
  return gz_.close();
}

Error writeSnapshotArchive(const std::vector<SnapshotEntry>& entries, std::string& out) {
  out.clear();
  SnapshotWriter w([&](std::string_view piece) {
    out.append(piece);
    return Error();
  });
  for (const SnapshotEntry& e : entries)
    if (Error err = w.add(e.name, e.data)) return err;
  return w.close();
}

Error ParseSnapshot(std::string_view data, DB& db, std::map<std::string, std::string>& files,
                    const SnapshotLimits& limits) {
  db = DB{};
  files.clear();
  if (!GzipHeadOK(data)) return Error("Sicherung nicht lesbar");
  bool haveDB = false;
  int64_t total = 0;
  TarReader tar;
  tar.onHeader = [&](const TarEntry& e, bool& want) -> Error {
    bool isDB = e.name == "zarvek.json";
    bool isFile = e.name.size() == 8 + 64 && e.name.compare(0, 8, "dateien/") == 0 && validFileID(e.name.substr(8));
    if (!e.regular() || (!isDB && !isFile)) return {};  // skipped
    if (e.size > limits.entry)
      return Error("Sicherung zu groß: „" + e.name + "“ ist größer als " + sizeText(limits.entry));
    if (total + e.size > limits.total) return Error("Sicherung zu groß: mehr als " + sizeText(limits.total) + " Inhalt");
    total += e.size;
    want = true;
    return {};
  };
  tar.onEntry = [&](const TarEntry& e, std::string content) -> Error {
    if (e.name != "zarvek.json") {
      files[e.name.substr(8)] = std::move(content);
      return {};
    }
    DB next;
    if (!base::json::Unmarshal(content, next).empty()) return Error("Bestand in der Sicherung beschädigt");
    try {
      next.normalize();
    } catch (const Error& err) {
      return err;
    }
    db = std::move(next);
    haveDB = true;
    return {};
  };
  // The whole compressed stream is read, also past the end of the archive, so that its
  // checksum and length are checked.
  // What follows the archive's end inside the stream is only checked, never used; it is
  // bounded all the same: twice the content limit leaves room for any archive's headers.
  const int64_t maxStream = limits.total > INT64_MAX / 2 ? INT64_MAX : 2 * limits.total;
  int64_t streamed = 0;
  Error failed;
  Error gz = GunzipTo(data, [&](std::string_view piece) {
    streamed += int64_t(piece.size());
    if (streamed > maxStream) failed = Error("Sicherung zu groß: mehr als " + sizeText(limits.total) + " Inhalt");
    else failed = tar.feed(piece);
    return !failed;
  });
  if (failed) return failed;
  // Damage inside the archive is a damaged archive, as ever; damage only the compressed
  // stream shows after the archive's end (its checksum, its length, what follows) is named.
  if (gz) return tar.ended() ? Error("Sicherung beschädigt: " + gz.text) : Error("Sicherung beschädigt");
  if (Error e = tar.finish()) return e;
  if (!haveDB) return Error("Die Sicherung enthält keinen Bestand");
  return {};
}

Error Store::Snapshot(std::string& archive, int64_t& rev) {
  archive.clear();
  Error e = SnapshotTo(
      [&archive](std::string_view piece) {
        archive.append(piece);
        return true;
      },
      rev);
  if (e) rev = 0;
  return e;
}

Error Store::SnapshotTo(const std::function<bool(std::string_view)>& sink, int64_t& rev) {
  rev = 0;
  // Under the lock only what must be of one moment: the database text, its revision and the
  // list of attached files. Their contents are read afterwards: a file never changes once
  // written, its name being the hash of its content.
  std::shared_ptr<const base::json::Text> json;
  std::vector<std::string> ids;
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return ErrEncrypted;
    json = compactShared();
    rev = db_->Rev;
    ids.reserve(db_->Files.size());
    for (const FileMeta& f : db_->Files) ids.push_back(f.ID);
    key = key_;
  }
  SnapshotWriter w([&sink](std::string_view piece) {
    return sink(piece) ? Error() : Error("Sicherung abgebrochen");
  });
  Error err = w.add("zarvek.json", *json);
  json.reset();
  std::string content;
  for (const std::string& id : ids) {
    if (err) break;
    if (std::optional<std::string> file = filePath(id); file && addPlainFile(w, "dateien/" + id, *file, err)) continue;
    if (readAttached(id, key, content)) {
      // Sealed anew meanwhile (a password change): read under the lock with the key of now.
      std::lock_guard<std::mutex> lock(mu_);
      if (readFileLocked(id, content)) continue;  // unreadable files are left out
    }
    err = w.add("dateien/" + id, content);
  }
  base::Wipe(key);
  if (err) return err;
  return w.close();
}

Error Store::RestoreSnapshot(std::string_view archive) {
  DB next;
  std::map<std::string, std::string> files;
  if (Error e = ParseSnapshot(archive, next, files)) return e;
  // A file must be what its name promises: its name becomes its identity and its path.
  for (const auto& [id, content] : files)
    if (sha256Hex(content) != id) return Error("Sicherung beschädigt: Datei " + id + " passt nicht zu ihrer Prüfsumme");
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return ErrEncrypted;
    for (const auto& [id, content] : files) {
      std::string sealed;
      if (!key_.empty()) {
        if (Error e = encryptWithKey(content, key_, sealed)) return e;
      }
      std::string file = *filePath(id);
      mkdirAll(dirOf(file), 0755);
      if (Error e = writeAtomic(file, key_.empty() ? std::string_view(content) : std::string_view(sealed), 0666))
        return e;
      removeQuiet(file + ".bak");
    }
  }
  return replaceDB(std::move(next));
}

}  // namespace zarvek::store
