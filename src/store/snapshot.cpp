#include "store/snapshot.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

#include "store/crypt.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::store {

namespace {

using ArchivePtr = std::unique_ptr<archive, int (*)(archive*)>;
using EntryPtr = std::unique_ptr<archive_entry, void (*)(archive_entry*)>;

const Error errUnreadable("Sicherung nicht lesbar");
const Error errDamaged("Sicherung beschädigt");

la_ssize_t appendTo(archive*, void* client, const void* buf, size_t n) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(buf), n);
  return la_ssize_t(n);
}

bool ok(int rc) { return rc == ARCHIVE_OK || rc == ARCHIVE_WARN; }

}  // namespace

Error writeSnapshotArchive(const std::vector<SnapshotEntry>& entries, std::string& out) {
  out.clear();
  const Error failed("Sicherung konnte nicht erstellt werden");
  ArchivePtr a(archive_write_new(), archive_write_free);
  if (!a) return failed;
  if (!ok(archive_write_add_filter_gzip(a.get())) || !ok(archive_write_set_format_ustar(a.get())) ||
      !ok(archive_write_set_options(a.get(), "gzip:!timestamp")) ||
      !ok(archive_write_set_bytes_in_last_block(a.get(), 1)) ||
      !ok(archive_write_open(a.get(), &out, nullptr, appendTo, nullptr)))
    return failed;
  for (const SnapshotEntry& e : entries) {
    EntryPtr entry(archive_entry_new(), archive_entry_free);
    if (!entry) return failed;
    archive_entry_set_pathname(entry.get(), e.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), la_int64_t(e.data.size()));
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    archive_entry_set_mtime(entry.get(), 0, 0);
    if (!ok(archive_write_header(a.get(), entry.get()))) return failed;
    size_t off = 0;
    while (off < e.data.size()) {
      la_ssize_t n = archive_write_data(a.get(), e.data.data() + off, e.data.size() - off);
      if (n <= 0) return failed;
      off += size_t(n);
    }
  }
  if (!ok(archive_write_close(a.get()))) return failed;
  return {};
}

// A size as the messages write it ("1 GiB", "512 Bytes").
static std::string sizeText(int64_t n) {
  if (n >= (int64_t(1) << 30) && n % (int64_t(1) << 30) == 0) return std::to_string(n >> 30) + " GiB";
  return std::to_string(n) + " Bytes";
}

Error ParseSnapshot(std::string_view data, DB& db, std::map<std::string, std::string>& files,
                    const SnapshotLimits& limits) {
  db = DB{};
  files.clear();
  if (data.size() < 10 || uint8_t(data[0]) != 0x1f || uint8_t(data[1]) != 0x8b) return errUnreadable;
  ArchivePtr a(archive_read_new(), archive_read_free);
  if (!a) return errUnreadable;
  if (!ok(archive_read_support_filter_gzip(a.get())) || !ok(archive_read_support_format_tar(a.get())) ||
      !ok(archive_read_support_format_empty(a.get())))
    return errUnreadable;
  if (!ok(archive_read_open_memory(a.get(), data.data(), data.size()))) return errDamaged;

  bool haveDB = false;
  int64_t total = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (!ok(rc)) return errDamaged;
    const char* cname = archive_entry_pathname(entry);
    std::string name = cname ? cname : "";
    bool isDB = name == "zarvek.json";
    bool isFile = name.size() == 8 + 64 && name.compare(0, 8, "dateien/") == 0 && validFileID(name.substr(8));
    if (archive_entry_filetype(entry) != AE_IFREG || (!isDB && !isFile)) continue;  // skipped
    const Error entryTooBig("Sicherung zu groß: „" + name + "“ ist größer als " + sizeText(limits.entry));
    const Error allTooBig("Sicherung zu groß: mehr als " + sizeText(limits.total) + " Inhalt");
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.entry) return entryTooBig;
    if (archive_entry_size_is_set(entry) && total + archive_entry_size(entry) > limits.total) return allTooBig;
    std::string content;
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) return errDamaged;
      if (int64_t(content.size()) + n > limits.entry) return entryTooBig;
      total += n;
      if (total > limits.total) return allTooBig;
      content.append(buf, size_t(n));
    }
    if (isDB) {
      DB next;
      if (!base::json::Unmarshal(content, next).empty()) return Error("Bestand in der Sicherung beschädigt");
      try {
        next.normalize();
      } catch (const Error& e) {
        return e;
      }
      db = std::move(next);
      haveDB = true;
    } else {
      files[name.substr(8)] = std::move(content);
    }
  }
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
