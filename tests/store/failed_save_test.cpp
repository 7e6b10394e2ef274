// A save that fails changes nothing: whatever stops it (a blocked temporary file, a full disk,
// a read-only folder), the change is taken back in memory as a refused one is, the user is told
// the cause in German with the file and the system's own words, and a retry once the cause is
// gone stores the change once.
#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "base/filesys.h"
#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::readFile;
using testing::stateOf;
using testing::TempDir;

// Runs fn on a thread of its own whose mounts are its own: a private copy of the process's
// mounts, so that what it mounts is seen by it (and the threads it starts) alone and goes away
// with it. False, and fn not run, where this process may not have mounts of its own.
bool withOwnMounts(const std::function<void()>& fn) {
  bool ok = false;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    ok = true;
    fn();
  });
  t.join();
  return ok;
}

// "" when a system call returned 0, else what failed.
std::string sys(int rc, std::string_view what) {
  return rc == 0 ? "" : std::string(what) + ": " + std::strerror(errno);
}

// Fills the file system of dir to the last byte.
std::string fill(const std::string& dir) {
  base::File f;
  if (int e = base::CreateExclusive(dir + "/füller", 0644, f)) return "filler: " + std::string(std::strerror(e));
  const std::string block(1 << 16, 'x');
  int e = 0;
  while ((e = base::WriteAll(f, block)) == 0) {
  }
  return e == ENOSPC ? "" : "filler: " + std::string(std::strerror(e));
}

// One way a save can fail for the data folder dir: prepare runs before the store opens, set
// makes the save fail, lift ends that (each gives "" or what went wrong). The message names
// cause and ends with detail.
struct Cause {
  using Step = std::function<std::string(const std::string& dir)>;
  const char* name;
  bool mounts;  // needs mounts of its own
  Step prepare, set, lift;
  std::string cause, detail;
};

std::vector<Cause> causes() {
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
      {"full disk", true,
       [](const std::string& dir) { return sys(::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m"), "mount tmpfs"); },
       fill,
       [](const std::string& dir) {
         std::filesystem::remove(dir + "/füller");
         return std::string();
       },
       "kein Platz auf dem Datenträger", "write {dir}/zarvek.json.tmp: no space left on device"},
      {"read-only folder", true, nullptr,
       [](const std::string& dir) {
         std::string err = sys(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), "bind");
         if (err.empty())
           err = sys(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), "read-only");
         return err;
       },
       [](const std::string& dir) { return sys(::umount2(dir.c_str(), MNT_DETACH), "umount"); },
       "Ordner ist schreibgeschützt", "remove {dir}/zarvek.json.tmp: read-only file system"},
  };
}

std::string withDir(std::string text, const std::string& dir) {
  return text.replace(text.find("{dir}"), 5, dir);
}

// Saves an asset with a photo uploaded just before while the cause stands, then again once it
// is gone.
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
  ASSERT_FALSE(s->AddFile("foto.jpg", "image/jpeg", "ein Foto", photo));
  const std::string before = stateOf(*s), onDisk = readFile(dir + "/zarvek.json");
  const int64_t rev = s->JSON().rev;
  const std::string request = R"({"name":"Laptop Meier","photos":[")" + photo.ID + R"("]})";
  auto saveAsset = [&] {
    return s->Update([&](DB& db) {
      db.Apply("asset.save", request);
      return Error();
    });
  };

  {
    std::string err = c.set(dir);
    ASSERT_EQ(err, "");
  }
  Error e = saveAsset();
  EXPECT_EQ(e.text, "Speichern fehlgeschlagen: " + c.cause + " (" + dir + "/zarvek.json) – " + withDir(c.detail, dir));
  EXPECT_EQ(stateOf(*s), before);
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_EQ(s->JSON().rev, rev);
  EXPECT_EQ(CompactJSON(*s->Shared()), before);
  EXPECT_EQ(heard, 0);
  {
    std::string err = c.lift(dir);
    ASSERT_EQ(err, "");
  }
  EXPECT_EQ(readFile(dir + "/zarvek.json"), onDisk);

  // The user tries again: one asset, its photo listed once, in memory and on disk.
  ASSERT_FALSE(saveAsset());
  DB db = s->Current();
  ASSERT_EQ(db.Assets.size(), 1u);
  EXPECT_EQ(db.Assets[0].ID, 1);
  EXPECT_EQ(db.Assets[0].Name, "Laptop Meier");
  EXPECT_EQ(db.Assets[0].Photos, std::vector<std::string>{photo.ID});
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
    else if (!withOwnMounts(run))
      std::cout << "[  SKIPPED ] " << c.name << ": this process may not mount file systems of its own (needs root)\n";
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
