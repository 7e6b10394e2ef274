// The content index walks real temporary folders: order, skipped folders, links, unreadable
// folders, deep trees, odd names and both bounds.
#include "drives/index.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fake_tools.h"

namespace zarvek::drives {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct IndexTest : ::testing::Test {
  std::string root;
  void SetUp() override {
    char tmpl[] = "/tmp/zarvek-index-XXXXXX";
    root = mkdtemp(tmpl);
  }
  void TearDown() override {
    // Give back what a test took away, so that the folder can be removed.
    std::system(("/bin/chmod -R u+rwx '" + root + "' 2>/dev/null; /bin/rm -rf '" + root + "'").c_str());
  }
  void file(const std::string& rel, size_t size) {
    fs::create_directories(fs::path(root + "/" + rel).parent_path());
    testing::writeText(root + "/" + rel, std::string(size, 'x'));
  }
  void dir(const std::string& rel) { fs::create_directories(root + "/" + rel); }
  // A chain of levels folders called name below root, made relative to each other so that
  // it can go deeper than any path the system takes. Returns the number made.
  int chain(const std::string& name, int levels) {
    int fd = open(root.c_str(), O_DIRECTORY);
    int made = 0;
    for (; fd >= 0 && made < levels; made++) {
      if (mkdirat(fd, name.c_str(), 0755) != 0) break;
      int next = openat(fd, name.c_str(), O_DIRECTORY);
      close(fd);
      fd = next;
    }
    if (fd >= 0) close(fd);
    return made;
  }
  IndexResult index(int64_t max = kIndexMaxEntries) { return Index({root}, max, 90s); }
};

TEST_F(IndexTest, FolderWithOneFile) {
  file("a/b", 10);
  IndexResult r = index();
  EXPECT_EQ(r.text, "-\ta/\n10\ta/b\n");
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.bytes, 10);
}

TEST_F(IndexTest, DepthFirstInByteOrder) {
  file("b.txt", 3);
  file("B/z", 1);
  file("a/c/d", 2);
  file("a/b", 0);
  file("ä", 5);
  dir("a/empty");
  file("A", 7);
  IndexResult r = index();
  EXPECT_EQ(r.text,
            "7\tA\n"
            "-\tB/\n1\tB/z\n"
            "-\ta/\n0\ta/b\n-\ta/c/\n2\ta/c/d\n-\ta/empty/\n"
            "3\tb.txt\n"
            "5\tä\n");
  EXPECT_EQ(r.count, 10);
  EXPECT_EQ(r.bytes, 18);
}

TEST_F(IndexTest, SkippedFolders) {
  for (std::string n : {"System Volume Information", "$RECYCLE.BIN", "$Recycle.Bin", ".Trash-1000", "lost+found",
                        ".Spotlight-V100", ".fseventsd"})
    file(n + "/inside", 1);
  file("sub/lost+found/deep", 1);
  file("LOST+FOUND/x", 1);   // names are compared exactly
  file(".Trash-1001/x", 1);
  file("x/lost+found", 4);   // a file of that name is listed
  IndexResult r = index();
  EXPECT_EQ(r.text, "-\t.Trash-1001/\n1\t.Trash-1001/x\n-\tLOST+FOUND/\n1\tLOST+FOUND/x\n-\tsub/\n-\tx/\n4\tx/lost+found\n");
  EXPECT_EQ(r.count, 7);
}

// Skipped folders are not counted, and so do not use up the bound.
TEST_F(IndexTest, SkippedFoldersBeforeTheBound) {
  file("$RECYCLE.BIN/a", 1);
  file("a", 1);
  IndexResult r = index(1);
  EXPECT_EQ(r.text, "1\ta\n#\tunvollständig: Grenze erreicht (1 Einträge)\n");
}

TEST_F(IndexTest, EntryBound) {
  file("a", 1);
  file("b", 2);
  file("c", 3);
  IndexResult r = index(2);
  EXPECT_EQ(r.text, "1\ta\n2\tb\n#\tunvollständig: Grenze erreicht (2 Einträge)\n");
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.bytes, 3);
  // Ending exactly at the bound also gets the marker.
  r = index(3);
  EXPECT_EQ(r.text, "1\ta\n2\tb\n3\tc\n#\tunvollständig: Grenze erreicht (3 Einträge)\n");
  r = index(4);
  EXPECT_EQ(r.text, "1\ta\n2\tb\n3\tc\n");
  r = index(0);
  EXPECT_EQ(r.text, "#\tunvollständig: Grenze erreicht (0 Einträge)\n");
  // The bound holds across the roots and inside a big folder.
  for (int i = 0; i < 3000; i++) file("big/f" + std::to_string(100000 + i), 1);
  r = Index({root + "/big", root}, 2500, 90s);
  EXPECT_EQ(r.count, 2500);
  EXPECT_EQ(r.text.substr(0, 10), "1\tf100000\n");
  EXPECT_NE(r.text.find("1\tf102499\n#\tunvollständig: Grenze erreicht (2500 Einträge)\n"), std::string::npos);
}

TEST_F(IndexTest, TimeBound) {
  file("a", 1);
  IndexResult r = Index({root}, 100, -1ms);
  EXPECT_EQ(r.text, "#\tunvollständig: Grenze erreicht (0 Einträge)\n");
  EXPECT_EQ(r.count, 0);
}

TEST_F(IndexTest, LinksAreNotFollowed) {
  file("real/inside", 100);
  ASSERT_EQ(symlink("real", (root + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent/target", (root + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink(".", (root + "/real/loop").c_str()), 0);
  IndexResult r = index();
  EXPECT_EQ(r.text, "19\tdangling\n4\tlink\n-\treal/\n100\treal/inside\n1\treal/loop\n");
  EXPECT_EQ(r.bytes, 124);
  // A root that is a link gives nothing.
  EXPECT_EQ(Index({root + "/link"}, 100, 90s).text, "");
}

// Walks root as an unprivileged user when the tests run as root, for whom folder rights do
// not hold.
IndexResult indexWithoutPrivileges(const std::string& root) {
  if (geteuid() != 0) return Index({root}, kIndexMaxEntries, 90s);
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    IndexResult r = Index({root}, kIndexMaxEntries, 90s);
    (void)!write(fds[1], r.text.data(), r.text.size());
    _exit(0);
  }
  close(fds[1]);
  IndexResult r;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.text.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return r;
}

TEST_F(IndexTest, UnreadableFolderKeepsItsLine) {
  file("locked/secret", 1);
  file("z", 1);
  chmod(root.c_str(), 0755);
  chmod((root + "/locked").c_str(), 0);
  EXPECT_EQ(indexWithoutPrivileges(root).text, "-\tlocked/\n1\tz\n");
}

TEST_F(IndexTest, UnreadableRootsGiveNoLines) {
  file("a", 1);
  IndexResult r = Index({root + "/missing", "", root + "/a", root}, 100, 90s);
  EXPECT_EQ(r.text, "1\ta\n");
}

TEST_F(IndexTest, TwoRootsOneAfterTheOther) {
  file("one/x", 1);
  file("two/y", 2);
  IndexResult r = Index({root + "/two", root + "/one", root + "/two/"}, 100, 90s);
  EXPECT_EQ(r.text, "2\ty\n1\tx\n2\ty\n");
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.bytes, 5);
}

TEST_F(IndexTest, OddNames) {
  file("tab\there", 1);
  file("new\nline", 2);
  file("cr\r", 3);
  file(" blank ", 4);
  file("\xff\xfe", 5);
  file("#", 6);
  file("-", 7);
  IndexResult r = index();
  EXPECT_EQ(r.text,
            "4\t blank \n6\t#\n7\t-\n3\tcr\xEF\xBF\xBD\n2\tnew\xEF\xBF\xBDline\n1\ttab\there\n5\t\xff\xfe\n");
  // Every entry is exactly one line.
  EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '\n'), r.count);
}

// A tree deeper than the longest path the system takes: the walk lists what it can reach,
// neither recursing without bound nor failing.
TEST_F(IndexTest, DeepTree) {
  const std::string name(200, 'd');
  const int levels = chain(name, 40);
  ASSERT_EQ(levels, 40);
  IndexResult r = index();
  // 4096 bytes of path reach about 20 levels of 201 bytes.
  EXPECT_GT(r.count, 15);
  EXPECT_LT(r.count, levels);
  EXPECT_EQ(r.text.find("#"), std::string::npos);
  std::string rel;
  for (int i = 0; i < r.count; i++) {
    rel += (i ? "/" : "") + name;
    EXPECT_NE(r.text.find("-\t" + rel + "/\n"), std::string::npos) << i;
  }
  // Deep but short: no limit on the depth as such.
  std::system(("/bin/rm -rf '" + root + "/" + name + "'").c_str());
  ASSERT_EQ(chain("s", 1500), 1500);
  r = Index({root + "/s"}, kIndexMaxEntries, 90s);
  EXPECT_EQ(r.count, 1499);
}

}  // namespace
}  // namespace zarvek::drives
