#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace zarvek::base {
namespace {

struct Dir {
  std::string path;
  Dir() {
    std::string t = ::testing::TempDir() + "zarvek-atomic-XXXXXX";
    path = ::mkdtemp(t.data());
  }
  ~Dir() { std::filesystem::remove_all(path); }
};

std::string slurp(const std::string& p) {
  std::string err;
  std::string s = ReadFileAll(p, err);
  EXPECT_EQ(err, "");
  return s;
}

struct stat statOf(const std::string& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

TEST(AtomicFile, ReplacesAndKeepsThePreviousGenerationInPlace) {
  Dir d;
  std::string f = d.path + "/db.json";
  ASSERT_EQ(WriteFileAtomic(f, "eins", {0666, true, true}), "");
  EXPECT_EQ(slurp(f), "eins");
  EXPECT_FALSE(std::filesystem::exists(f + ".bak"));  // nothing to keep yet
  ino_t first = statOf(f).st_ino;

  ASSERT_EQ(WriteFileAtomic(f, "zwei", {0666, true, true}), "");
  EXPECT_EQ(slurp(f), "zwei");
  EXPECT_EQ(slurp(f + ".bak"), "eins");
  // The old file itself became the ".bak" (a link, not a copy): the target was never moved away.
  EXPECT_EQ(statOf(f + ".bak").st_ino, first);
  EXPECT_FALSE(std::filesystem::exists(f + ".tmp"));

  ASSERT_EQ(WriteFileAtomic(f, "drei", {0666, true, true}), "");
  EXPECT_EQ(slurp(f + ".bak"), "zwei");

  // Without keepPrevious no ".bak" is made or touched.
  ASSERT_EQ(WriteFileAtomic(f, "vier", {0666, false, false}), "");
  EXPECT_EQ(slurp(f), "vier");
  EXPECT_EQ(slurp(f + ".bak"), "zwei");
}

TEST(AtomicFile, OwnerOnlyModeHoldsOverAStaleTmp) {
  Dir d;
  std::string f = d.path + "/backup.json";
  {
    std::ofstream(f + ".tmp") << "alt";
  }
  ::chmod((f + ".tmp").c_str(), 0644);
  ::chmod(d.path.c_str(), 0755);
  ASSERT_EQ(WriteFileAtomic(f, "geheim", {0600, true, false}), "");
  EXPECT_EQ(statOf(f).st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(f), "geheim");

  // An existing target with wider permissions does not pass them on.
  ::chmod(f.c_str(), 0644);
  ASSERT_EQ(WriteFileAtomic(f, "neu", {0600, false, false}), "");
  EXPECT_EQ(statOf(f).st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureLeavesTheTargetUntouched) {
  Dir d;
  std::string f = d.path + "/x";
  ASSERT_EQ(WriteFileAtomic(f, "gut", {}), "");
  // A folder where the ".tmp" file must go makes the write fail before anything moves.
  std::filesystem::create_directory(f + ".tmp");
  std::filesystem::create_directory(f + ".tmp/sub");
  std::string err = WriteFileAtomic(f, "schlecht", {0666, true, true});
  EXPECT_NE(err, "");
  EXPECT_EQ(err.rfind("remove " + f + ".tmp: ", 0), 0u) << err;
  EXPECT_EQ(slurp(f), "gut");
  EXPECT_FALSE(std::filesystem::exists(f + ".bak"));

  EXPECT_EQ(WriteFileAtomic(d.path + "/fehlt/y", "z", {}).rfind("open " + d.path + "/fehlt/y.tmp: no such file", 0), 0u);
}

TEST(AtomicFile, ReadErrorsInGoWording) {
  std::string err;
  int e = 0;
  ReadFileAll("/nonexistent/zarvek", err, &e);
  EXPECT_EQ(err, "open /nonexistent/zarvek: no such file or directory");
  EXPECT_EQ(e, ENOENT);
  Dir d;
  std::string big(300000, 'q');
  ASSERT_EQ(WriteFileAtomic(d.path + "/big", big, {}), "");
  EXPECT_EQ(slurp(d.path + "/big"), big);
  EXPECT_EQ(SyncDir(d.path), "");
}

}  // namespace
}  // namespace zarvek::base
