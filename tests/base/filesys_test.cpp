// The file-system steps and the atomic write on top of them. Written for both builds: the same
// file runs against the POSIX form on Linux and, under Wine, against the Win32 form.
#include "base/filesys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>

#include "base/atomic_file.h"

namespace zarvek::base {
namespace {

// A fresh folder below the system's temporary folder, removed afterwards. Its name holds
// "Zarvek-Prüfung", so that every step also meets a path beyond ASCII.
struct Folder {
  std::string path;
  Folder() {
    std::mt19937_64 rnd(uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::u8string tmp = std::filesystem::temp_directory_path().u8string();
    path = std::string(tmp.begin(), tmp.end()) + "/Zarvek-Pr\xC3\xBC" "fung-" + std::to_string(rnd());
    EXPECT_EQ(MakeDir(path, 0700), 0);
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(std::u8string(path.begin(), path.end())), ec);
  }
  std::string at(const std::string& name) const { return path + "/" + name; }
};

std::string read(const std::string& path) {
  std::string err;
  std::string s = ReadFileAll(path, err);
  EXPECT_EQ(err, "") << path;
  return s;
}

TEST(FileSys, CreateWriteReadAndReplace) {
  Folder d;
  File f;
  ASSERT_EQ(CreateExclusive(d.at("a.txt"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "erste Fassung"), 0);
  EXPECT_EQ(SyncFile(f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  // Nothing is created over what stands there.
  File again;
  EXPECT_EQ(CreateExclusive(d.at("a.txt"), 0600, again), EEXIST);
  EXPECT_FALSE(again.open());

  ASSERT_EQ(CreateExclusive(d.at("b.txt"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "zweite"), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(read(d.at("a.txt")), "erste Fassung");
  ASSERT_EQ(RenameFile(d.at("b.txt"), d.at("a.txt")), 0);
  EXPECT_EQ(read(d.at("a.txt")), "zweite");

  File reader;
  char buf[64];
  size_t n = 0;
  ASSERT_EQ(OpenRead(d.at("a.txt"), reader), 0);
  int64_t size = 0;
  EXPECT_EQ(FileSize(reader, size), 0);
  EXPECT_EQ(size, 6);
  ASSERT_EQ(SeekFile(reader, 3), 0);
  ASSERT_EQ(ReadSome(reader, buf, sizeof buf, n), 0);
  EXPECT_EQ(std::string(buf, n), "ite");
}

TEST(FileSys, MissingThingsAreENOENT) {
  Folder d;
  File f;
  PathInfo info;
  std::vector<DirEntry> entries;
  EXPECT_EQ(OpenRead(d.at("fehlt"), f), ENOENT);
  EXPECT_EQ(StatPath(d.at("fehlt"), info), ENOENT);
  EXPECT_EQ(RemoveFile(d.at("fehlt")), ENOENT);
  EXPECT_EQ(ReadDir(d.at("fehlt"), entries), ENOENT);
  std::string err;
  int e = 0;
  ReadFileAll(d.at("fehlt"), err, &e);
  EXPECT_EQ(e, ENOENT);
  EXPECT_EQ(err, PathError("open", d.at("fehlt"), ENOENT));
}

TEST(FileSys, FoldersLinksAndListings) {
  Folder d;
  ASSERT_EQ(MakeDir(d.at("sub"), 0700), 0);
  EXPECT_EQ(MakeDir(d.at("sub"), 0700), EEXIST);
  ASSERT_EQ(WriteFileAtomic(d.at("sub/x.bin"), std::string("\0\x01\xff", 3)), "");
  ASSERT_EQ(HardLink(d.at("sub/x.bin"), d.at("y.bin")), 0);
  EXPECT_EQ(read(d.at("y.bin")), std::string("\0\x01\xff", 3));
  PathInfo info;
  ASSERT_EQ(StatPath(d.at("sub"), info), 0);
  EXPECT_TRUE(info.isDir);
  ASSERT_EQ(StatPath(d.at("y.bin"), info), 0);
  EXPECT_TRUE(info.isRegular);
  std::vector<DirEntry> entries;
  ASSERT_EQ(ReadDir(d.path, entries), 0);
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "sub");
  EXPECT_TRUE(entries[0].isDir);
  EXPECT_EQ(entries[1].name, "y.bin");
  EXPECT_FALSE(entries[1].isDir);
  EXPECT_EQ(SyncFolder(d.path), 0);
  EXPECT_EQ(RemoveFile(d.at("y.bin")), 0);
}

TEST(FileSys, AtomicWriteKeepsThePreviousGeneration) {
  Folder d;
  AtomicWrite keep;
  keep.keepPrevious = true;
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":1}", keep), "");
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":2}", keep), "");
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":3}", keep), "");
  EXPECT_EQ(read(d.at("zarvek.json")), "{\"rev\":3}");
  EXPECT_EQ(read(d.at("zarvek.json.bak")), "{\"rev\":2}");
  PathInfo info;
  EXPECT_EQ(StatPath(d.at("zarvek.json.tmp"), info), ENOENT);
  // A stale ".tmp" left by a crash is replaced.
  File f;
  ASSERT_EQ(CreateExclusive(d.at("zarvek.json.tmp"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "halb"), 0);
  f = File();
  ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), "{\"rev\":4}", keep), "");
  EXPECT_EQ(read(d.at("zarvek.json")), "{\"rev\":4}");
}

// The folder's files and their contents, as a crash at this moment would leave them.
std::map<std::string, std::string> filesIn(const std::string& dir) {
  std::map<std::string, std::string> out;
  std::vector<DirEntry> entries;
  EXPECT_EQ(ReadDir(dir, entries), 0);
  for (const DirEntry& e : entries)
    if (!e.isDir) out[e.name] = read(dir + "/" + e.name);
  return out;
}

// A folder whose target has had three generations: "drei" in place, "zwei" as ".bak".
void threeGenerations(const Folder& d, const AtomicWrite& keep) {
  for (const char* gen : {"eins", "zwei", "drei"}) ASSERT_EQ(WriteFileAtomic(d.at("zarvek.json"), gen, keep), "");
}

// A write that fails at any step leaves the target and its previous generation as they were;
// a failure to keep the previous generation does not fail the write, and leaves a ".bak".
TEST(FileSys, AtomicWriteFailingAtEachStepKeepsBothGenerations) {
  struct Case {
    const char* step;
    int err;
    const char* wantErr;  // how the returned error begins; "" for success
    const char* target;
    const char* bak;
  };
  const Case cases[] = {
      {"open", EIO, "open ", "drei", "zwei"},
      {"write", EIO, "write ", "drei", "zwei"},
      {"sync", EIO, "sync ", "drei", "zwei"},
      {"close", EIO, "close ", "drei", "zwei"},
      {"link", EPERM, "", "vier", "drei"},  // no links on this file system: a copy
      {"keep", EIO, "", "vier", "zwei"},
      {"rename", EIO, "rename ", "drei", "drei"},  // the previous generation was taken over
      {"syncdir", EIO, "", "vier", "drei"},
  };
  static const Case* failing;
  static std::string target;
  atomicStepHook = [](const std::string& path, std::string_view step) {
    return path == target && step == failing->step ? failing->err : 0;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    Folder d;
    AtomicWrite keep;
    keep.keepPrevious = true;
    failing = &c;
    target.clear();
    threeGenerations(d, keep);
    target = d.at("zarvek.json");
    std::string err = WriteFileAtomic(target, "vier", keep);
    EXPECT_EQ(err.rfind(c.wantErr, 0), 0u) << err;
    EXPECT_EQ(err.empty(), std::string_view(c.wantErr).empty()) << err;
    std::map<std::string, std::string> files = filesIn(d.path);
    EXPECT_EQ(files["zarvek.json"], c.target);
    EXPECT_EQ(files["zarvek.json.bak"], c.bak);
    EXPECT_EQ(files.count("zarvek.json.bak.tmp"), 0u);
  }
  atomicStepHook = nullptr;
}

// Stopped at any step, a write leaves the old or the new content in place and a previous
// generation beside it: what a crash at that moment would leave.
TEST(FileSys, AtomicWriteStoppedAtEachStepLeavesTargetAndPreviousGeneration) {
  static std::string folder, target;
  static std::vector<std::pair<std::string, std::map<std::string, std::string>>> seen;
  atomicStepHook = [](const std::string& path, std::string_view step) {
    if (path == target) seen.emplace_back(std::string(step), filesIn(folder));
    return 0;
  };
  Folder d;
  folder = d.path;
  AtomicWrite keep;
  keep.keepPrevious = true;
  target = "";
  threeGenerations(d, keep);
  target = d.at("zarvek.json");
  seen.clear();
  ASSERT_EQ(WriteFileAtomic(target, "vier", keep), "");
  atomicStepHook = nullptr;
  std::vector<std::string> steps;
  bool replaced = false;
  for (auto& [step, files] : seen) {
    SCOPED_TRACE(step);
    steps.push_back(step);
    if (step == "syncdir") replaced = true;
    EXPECT_EQ(files["zarvek.json"], replaced ? "vier" : "drei");
    EXPECT_TRUE(files["zarvek.json.bak"] == "zwei" || files["zarvek.json.bak"] == "drei") << files["zarvek.json.bak"];
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"open", "write", "sync", "close", "link", "keep", "rename", "syncdir"}));
  EXPECT_EQ(filesIn(d.path), (std::map<std::string, std::string>{{"zarvek.json", "vier"}, {"zarvek.json.bak", "drei"}}));
}

TEST(FileSys, AppendAndTruncate) {
  Folder d;
  File f;
  ASSERT_EQ(OpenAppend(d.at("zarvek.log"), 0644, f), 0);
  ASSERT_EQ(WriteAll(f, "eins\n"), 0);
  f = File();
  ASSERT_EQ(OpenAppend(d.at("zarvek.log"), 0644, f), 0);
  ASSERT_EQ(WriteAll(f, "zwei\n"), 0);
  f = File();
  EXPECT_EQ(read(d.at("zarvek.log")), "eins\nzwei\n");
  ASSERT_EQ(CreateOrTruncate(d.at("zarvek.log"), 0600, f), 0);
  ASSERT_EQ(WriteAll(f, "neu"), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(read(d.at("zarvek.log")), "neu");
}

}  // namespace
}  // namespace zarvek::base
