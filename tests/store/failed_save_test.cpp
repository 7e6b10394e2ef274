// A save that fails changes nothing: whatever stops it (a blocked temporary file, a full disk,
// a read-only folder, a file-size limit), the change is taken back in memory as a refused one
// is, nothing of it stays on disk, the user is told the cause in German with the file and the
// system's own words, and a retry once the cause is gone stores the change once. An upload
// that fails is told and taken back the same way.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>

#include "../own_mounts.h"
#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::readFile;
using testing::stateOf;
using testing::TempDir;
using zarvek::testing::FillDisk;
using zarvek::testing::SysResult;

// The file-size limit of the process while a row sets it.
constexpr rlim_t kSizeLimit = 64 << 10;

// Makes the database of dir larger than kSizeLimit: one asset with a long note.
std::string growDatabase(const std::string& dir) {
  Opened o = Open(dir, "");
  if (o.err) return o.err.text;
  Error e = o.store->Update([](DB& db) {
    db.Apply("asset.save", R"({"name":"Archiv","notes":")" + std::string(kSizeLimit, 'n') + R"("})");
    return Error();
  });
  return e.text;
}

// Lowers the process's file-size limit to kSizeLimit, or puts back the limit it had. The
// program ignores the signal that a write past the limit raises (it would end the process),
// as it does from its start on.
std::string sizeLimit(bool on) {
  static rlim_t saved = RLIM_INFINITY;
  struct rlimit lim {};
  if (::getrlimit(RLIMIT_FSIZE, &lim) != 0) return SysResult(-1, "getrlimit");
  if (on) saved = lim.rlim_cur;
  lim.rlim_cur = on ? kSizeLimit : saved;
  std::signal(SIGXFSZ, on ? SIG_IGN : SIG_DFL);
  return SysResult(::setrlimit(RLIMIT_FSIZE, &lim), "setrlimit");
}

// The regular files named "*.tmp" under dir: what a failed write must not leave.
std::vector<std::string> leftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".tmp") out.push_back(e.path().string());
  return out;
}

// The uploaded file of a failure with upload is a photo.
using Cause = zarvek::testing::SaveFailure;

std::vector<Cause> causes() {
  const Cause::Step smallDisk = zarvek::testing::MountSmallDisk, emptyDisk = zarvek::testing::EmptyDisk;
  return {
      {"blocked temporary file", false, nullptr,
       [](const std::string& dir) {
         std::filesystem::create_directories(dir + "/zarvek.json.tmp/x");
         return std::string();
       },
       [](const std::string& dir) {
         std::filesystem::remove_all(dir + "/zarvek.json.tmp");
         return std::string();
       },
       "die Datei lässt sich nicht schreiben", "remove {dir}/zarvek.json.tmp: is a directory"},
      {"full disk", true, smallDisk, FillDisk, emptyDisk, "kein Platz auf dem Datenträger",
       "write {dir}/zarvek.json.tmp: no space left on device"},
      {"read-only folder", true, nullptr,
       [](const std::string& dir) {
         std::string err = SysResult(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), "bind");
         if (err.empty())
           err = SysResult(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                           "read-only");
         return err;
       },
       [](const std::string& dir) { return SysResult(::umount2(dir.c_str(), MNT_DETACH), "umount"); },
       "Ordner ist schreibgeschützt", "remove {dir}/zarvek.json.tmp: read-only file system"},
      {"file-size limit", false, growDatabase, [](const std::string&) { return sizeLimit(true); },
       [](const std::string&) { return sizeLimit(false); }, "die Datei würde die erlaubte Größe überschreiten",
       "write {dir}/zarvek.json.tmp: file too large"},
      {"upload on a full disk", true, smallDisk, FillDisk, emptyDisk, "kein Platz auf dem Datenträger",
       "write foto.jpg: no space left on device", true},
  };
}

// text with "{dir}" replaced by dir.
std::string expand(std::string text, const std::string& dir) {
  for (size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

// Saves an asset with a photo uploaded just before while the cause stands (or uploads the
// photo then), then again once it is gone.
void failThenRetry(const Cause& c, const std::string& dir) {
  if (c.prepare) {
    std::string err = c.prepare(dir);
    ASSERT_EQ(err, "");
  }
  Opened o = Open(dir, "");
  ASSERT_FALSE(o.err) << o.err.text;
  std::shared_ptr<Store> s = o.store;
  int heard = 0;
  s->OnChange([&](int64_t) { heard++; });
  // Listed in memory at once, written into the database by the next saved change.
  FileMeta photo;
  auto upload = [&] {
    bool given = false;
    return s->AddFileFrom("foto.jpg", "image/jpeg",
                          [&](std::string_view& piece) {
                            piece = given ? "" : "ein Foto";
                            given = true;
                            return std::string();
                          },
                          photo);
  };
  if (!c.upload) {
    ASSERT_FALSE(upload());
  }
  const size_t assets = s->Current().Assets.size();
  const std::string before = stateOf(*s), onDisk = readFile(dir + "/zarvek.json");
  const int64_t rev = s->JSON().rev;
  auto saveAsset = [&] {
    return s->Update([&](DB& db) {
      db.Apply("asset.save", R"({"name":"Laptop Meier","photos":[")" + photo.ID + R"("]})");
      return Error();
    });
  };

  {
    std::string err = c.set(dir);
    ASSERT_EQ(err, "");
  }
  Error e = c.upload ? upload() : saveAsset();
  // An upload is named as the user knows it, not by the temporary name it had in the folder.
  const std::string file = c.upload ? "foto.jpg" : dir + "/zarvek.json";
  EXPECT_EQ(e.text, expand("Speichern fehlgeschlagen: " + c.cause + " (" + file + ") – " + c.detail, dir));
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_EQ(s->JSON().rev, rev);
  EXPECT_EQ(CompactJSON(*s->Shared()), before);
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(leftovers(dir), std::vector<std::string>{});
  {
    std::string err = c.lift(dir);
    ASSERT_EQ(err, "");
  }
  EXPECT_EQ(readFile(dir + "/zarvek.json"), onDisk);

  // The user tries again: one asset, its photo listed once, in memory and on disk.
  if (c.upload) {
    ASSERT_FALSE(upload());
  }
  ASSERT_FALSE(saveAsset());
  DB db = s->Current();
  ASSERT_EQ(db.Assets.size(), assets + 1);
  const Asset& saved = db.Assets.back();
  EXPECT_EQ(saved.ID, int64_t(assets + 1));
  EXPECT_EQ(saved.Name, "Laptop Meier");
  EXPECT_EQ(saved.Photos, std::vector<std::string>{photo.ID});
  ASSERT_EQ(db.Files.size(), 1u);
  EXPECT_EQ(db.Files[0].ID, photo.ID);
  EXPECT_EQ(db.Rev, rev + 1);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(readFile(dir + "/zarvek.json"), FileJSON(db));
  Opened again = Open(dir, "");  // this process holds the folder already
  ASSERT_FALSE(again.err) << again.err.text;
  EXPECT_EQ(stateOf(*again.store), stateOf(*s));
  FileMeta meta;
  std::string content;
  EXPECT_FALSE(again.store->ReadFile(photo.ID, meta, content));
  EXPECT_EQ(content, "ein Foto");
}

TEST(FailedSave, ChangesNothingAndTheRetryStoresTheChangeOnce) {
  for (const Cause& c : causes()) {
    TempDir d;
    const std::string dir = d / "daten";
    std::filesystem::create_directories(dir);
    auto run = [&] {
      SCOPED_TRACE(c.name);
      failThenRetry(c, dir);
    };
    if (!c.mounts) run();
    else if (!zarvek::testing::WithOwnMounts(run))
      std::cout << "[  SKIPPED ] " << c.name << ": this process may not mount file systems of its own (needs root)\n";
  }
}

// A save refused after its temporary file was written whole (at the flush, the close or the
// rename) leaves no trace that a later start could take up: the program is killed, the
// database file goes missing, and the start that recovers from what else stands in the folder
// shows a state that was saved, never the refused change.
TEST(FailedSave, AStartAfterARefusedSaveNeverShowsTheRefusedChange) {
  struct Case {
    const char* step;
    std::string password;  // "-": none
  };
  for (const Case& c : {Case{"sync", "-"}, Case{"close", "-"}, Case{"rename", "-"}, Case{"rename", "geheim-genug"}}) {
    SCOPED_TRACE(std::string(c.step) + " " + c.password);
    TempDir d;
    testing::Child child = testing::Child::spawn({ZARVEK_STORE_HELPER, "savefail", d.path, c.step, c.password}, true);
    std::string line;
    ASSERT_TRUE(child.line(line));
    EXPECT_EQ(line.rfind("refused Speichern fehlgeschlagen: ", 0), 0u) << line;
    child.kill9();
    child.wait();
    const bool encrypted = c.password != "-";
    ASSERT_EQ(base::RemoveFile(d / (encrypted ? "zarvek.json.enc" : "zarvek.json")), 0);
    Opened o = Open(d.path, encrypted ? c.password : "");
    ASSERT_FALSE(o.err) << o.err.text;
    DB db = o.store->Current();
    EXPECT_LE(db.Rev, 2);
    for (const Asset& a : db.Assets) EXPECT_EQ(a.Name.rfind("Gerät ", 0), 0u) << a.Name;
  }
}

// A restore (of a snapshot, or of a whole document) whose save fails leaves the database as it
// was, in memory and on disk, and tells no listener; once saving works it goes through.
TEST(FailedSave, RestoreLeavesTheDatabaseAsItWas) {
  TempDir d;
  auto s = testing::mustOpen(d.path);
  auto saveAsset = [&](const std::string& name) {
    return s->Update([&](DB& db) {
      db.Apply("asset.save", R"({"name":")" + name + R"("})");
      return Error();
    });
  };
  ASSERT_FALSE(saveAsset("eins"));
  std::string archive;
  int64_t archived = 0;
  ASSERT_FALSE(s->Snapshot(archive, archived));
  ASSERT_FALSE(saveAsset("zwei"));
  int heard = 0;
  s->OnChange([&](int64_t) { heard++; });
  const std::string before = stateOf(*s), onDisk = readFile(d / "zarvek.json");
  DB other = NewDB();
  other.Rev = 1;
  const std::pair<const char*, std::function<Error()>> restores[] = {
      {"document", [&] { return s->Replace(CompactJSON(other)); }},
      {"snapshot", [&] { return s->RestoreSnapshot(archive); }},
  };
  for (const auto& [name, restore] : restores) {
    SCOPED_TRACE(name);
    Error e;
    {
      testing::SaveFails full;
      e = restore();
    }
    EXPECT_EQ(e.text, "Speichern fehlgeschlagen: kein Platz auf dem Datenträger (" + d / "zarvek.json" + ") – open " +
                          d / "zarvek.json.tmp: no space left on device");
    EXPECT_EQ(stateOf(*s), before);
    EXPECT_EQ(s->JSON().json, before);
    EXPECT_EQ(CompactJSON(*s->Shared()), before);
    EXPECT_EQ(readFile(d / "zarvek.json"), onDisk);
    EXPECT_EQ(heard, 0);
  }
  ASSERT_FALSE(s->RestoreSnapshot(archive));
  DB db = s->Current();
  ASSERT_EQ(db.Assets.size(), 1u);
  EXPECT_EQ(db.Assets[0].Name, "eins");
  EXPECT_EQ(db.Rev, 3);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(readFile(d / "zarvek.json"), FileJSON(db));
}

}  // namespace
}  // namespace zarvek::store
