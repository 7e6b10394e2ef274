#include "store/snapshot.h"

#include <cstdint>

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
  if (data.size() < 10 || uint8_t(data[0]) != 0x1f || uint8_t(data[1]) != 0x8b) return Error("Sicherung nicht lesbar");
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
  rev = 0;
  std::lock_guard<std::mutex> lock(mu_);
  if (!db_) return ErrEncrypted;
  std::string json = compactText();
  std::vector<std::string> contents;
  std::vector<std::string> names;
  contents.reserve(db_->Files.size());
  for (const FileMeta& f : db_->Files) {
    std::string content;
    if (readFileLocked(f.ID, content)) continue;  // unreadable files are left out
    names.push_back("dateien/" + f.ID);
    contents.push_back(std::move(content));
  }
  std::vector<SnapshotEntry> entries;
  entries.push_back({"zarvek.json", json});
  for (size_t i = 0; i < names.size(); i++) entries.push_back({names[i], contents[i]});
  if (Error e = writeSnapshotArchive(entries, archive)) return e;
  rev = db_->Rev;
  return {};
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
