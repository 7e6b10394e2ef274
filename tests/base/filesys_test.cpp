// The file-system steps and the atomic write on top of them. Written for both builds: the same
// file runs against the POSIX form on Linux and, under Wine, against the Win32 form.
#include "base/filesys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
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
