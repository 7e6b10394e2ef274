#include "store/snapshot.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/digest.h"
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
  files.clear();
  std::string* content = nullptr;
  SnapshotFiles into;
  into.begin = [&](const std::string& id, int64_t size) {
    content = &files[id];
    content->clear();
    content->reserve(size_t(size));
    return Error();
  };
  into.piece = [&](std::string_view piece) {
    content->append(piece);
    return Error();
  };
  into.end = [] { return Error(); };
  Error e = ReadSnapshot([data](const Sink& feed) { return feed(data); }, db, into, limits);
  if (e) files.clear();
  return e;
}

Error ReadSnapshot(const SnapshotSource& source, DB& db, const SnapshotFiles& files, const SnapshotLimits& limits) {
  db = DB{};
  bool haveDB = false;
  int64_t total = 0;
  std::string dbText;
  TarReader tar;
  tar.onHeader = [&](const TarEntry& e, bool& want) -> Error {
    bool isDB = e.name == "zarvek.json";
    bool isFile = e.name.size() == 8 + 64 && e.name.compare(0, 8, "dateien/") == 0 && validFileID(e.name.substr(8));
    if (!e.regular() || (!isDB && !isFile)) return {};  // skipped
    if (e.size > limits.entry)
      return Error("Sicherung zu groß: „" + e.name + "“ ist größer als " + sizeText(limits.entry));
    if (total + e.size > limits.total) return Error("Sicherung zu groß: mehr als " + sizeText(limits.total) + " Inhalt");
    total += e.size;
    if (isDB) {
      dbText.clear();
      dbText.reserve(size_t(e.size));
      want = true;
      return {};
    }
    want = bool(files.begin);
    return want ? files.begin(e.name.substr(8), e.size) : Error();
  };
  tar.onPiece = [&](const TarEntry& e, std::string_view piece, bool last) -> Error {
    if (e.name != "zarvek.json") return last ? files.end() : files.piece(piece);
    if (!last) {
      dbText.append(piece);
      return {};
    }
    DB next;
    if (!base::json::Unmarshal(dbText, next).empty()) return Error("Bestand in der Sicherung beschädigt");
    dbText.clear();
    dbText.shrink_to_fit();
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
  Error failed;  // of the archive inside the stream, not of the stream itself
  GunzipStream gunzip([&](std::string_view piece) {
    streamed += int64_t(piece.size());
    if (streamed > maxStream) failed = Error("Sicherung zu groß: mehr als " + sizeText(limits.total) + " Inhalt");
    else failed = tar.feed(piece);
    return failed;
  });
  Error gz;
  Error own = source([&](std::string_view piece) {
    if (!gz) gz = gunzip.feed(piece);
    return gz;
  });
  if (failed) return failed;
  if (own && own.text != gz.text) return own;
  if (!gz) gz = gunzip.finish();
  if (gz && !gunzip.begun()) return Error("Sicherung nicht lesbar");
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

namespace {

// Where a restore writes an attached file before it is put in place: beside the data
// folder's files, named so that a restore that did not end can be cleared away.
constexpr std::string_view kRestorePrefix = "restore-";
constexpr std::string_view kRestoreSuffix = ".tmp";

std::string stagedPath(const std::string& dir, const std::string& id) {
  return dir + "/" + std::string(kRestorePrefix) + id + std::string(kRestoreSuffix);
}

// The attached files of a restore written so far, removed unless they were put in place.
struct Staged {
  std::string dir;
  std::vector<std::string> ids;
  ~Staged() {
    for (const std::string& id : ids) base::RemoveFile(stagedPath(dir, id));
  }
};

}  // namespace

void RemoveRestoreLeftovers(const std::string& dir) {
  std::vector<base::DirEntry> entries;
  if (base::ReadDir(dir, entries) != 0) return;
  for (const base::DirEntry& e : entries) {
    std::string_view n = e.name;
    if (!e.isDir && n.size() == kRestorePrefix.size() + 64 + kRestoreSuffix.size() && n.starts_with(kRestorePrefix) &&
        n.ends_with(kRestoreSuffix))
      base::RemoveFile(dir + "/" + e.name);
  }
}

Error Store::RestoreSnapshot(std::string_view archive) {
  return RestoreSnapshotFrom([archive](const Sink& feed) { return feed(archive); });
}

Error Store::RestoreSnapshotFrom(const SnapshotSource& source) {
  std::string key;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return ErrEncrypted;
    key = key_;
  }
  struct WipeKey {
    std::string& k;
    ~WipeKey() { base::Wipe(k); }
  } wipeKey{key};

  // Each attached file goes to a file of its own as it comes, sealed when the folder has a
  // key, and is checked against its ID at its end: its name becomes its identity and its path.
  Staged staged{Dir, {}};
  struct Current {
    std::string id, path;
    base::File f;
    std::optional<base::Sha256Hasher> hash;  // a fresh one for each file
    SealStream seal;
  } cur;
  auto writeOut = [&cur](std::string_view piece) {
    return base::WriteAll(cur.f, piece) == 0;
  };
  const Error unwritable("Wiederherstellung: Datei konnte nicht geschrieben werden");
  SnapshotFiles files;
  files.begin = [&](const std::string& id, int64_t) -> Error {
    cur.id = id;
    cur.path = stagedPath(Dir, id);
    cur.hash.emplace();
    if (std::find(staged.ids.begin(), staged.ids.end(), id) == staged.ids.end()) staged.ids.push_back(id);
    base::RemoveFile(cur.path);  // a leftover, or an earlier entry of the same file
    cur.f = base::File();
    if (int e = base::CreateExclusive(cur.path, 0666, cur.f)) return Error(base::PathError("open", cur.path, e));
    if (!key.empty() && !SealBegin(cur.seal, kStoreMagic, std::string_view(key).substr(16), std::string_view(key).substr(0, 16), writeOut))
      return unwritable;
    return {};
  };
  files.piece = [&](std::string_view piece) -> Error {
    base::Sha256Add(*cur.hash, piece);
    bool wrote = key.empty() ? writeOut(piece) : SealAdd(cur.seal, piece);
    return wrote ? Error() : unwritable;
  };
  files.end = [&]() -> Error {
    if (base::hexOf(base::Sha256Finish(*cur.hash)) != cur.id)
      return Error("Sicherung beschädigt: Datei " + cur.id + " passt nicht zu ihrer Prüfsumme");
    if (!key.empty() && !SealFinish(cur.seal)) return unwritable;
    if (int e = base::SyncFile(cur.f)) return Error(base::PathError("sync", cur.path, e));
    if (int e = base::CloseFile(cur.f)) return Error(base::PathError("close", cur.path, e));
    return {};
  };
  DB next;
  if (Error e = ReadSnapshot(source, next, files)) return e;
  cur.f = base::File();

  // Everything was read and matched: the files go in place, then the database.
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!db_) return ErrEncrypted;
    // Sealed with the key of the restore's start: a password changed meanwhile would leave
    // them unreadable.
    if (key_ != key) return Error("Das Passwort wurde während der Wiederherstellung geändert – bitte erneut wiederherstellen");
    std::vector<std::string> folders;
    for (const std::string& id : staged.ids) {
      std::string file = *filePath(id);
      std::string folder = dirOf(file);
      mkdirAll(folder, 0755);
      if (int e = base::RenameFile(stagedPath(Dir, id), file)) return Error(base::PathError("rename", file, e));
      removeQuiet(file + ".bak");
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    }
    for (const std::string& folder : folders) base::SyncDir(folder);
  }
  return replaceDB(std::move(next));
}

}  // namespace zarvek::store
