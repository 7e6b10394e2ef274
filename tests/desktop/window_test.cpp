/*
 * Tests how the desktop window is opened: ProfileDir derives a per-data-folder profile path under
 * TMPDIR, falling back to /tmp, and OpenWindow starts the first browser candidate that actually
 * launches in app mode with that profile. When no browser starts, the address goes to xdg-open
 * instead and no child is returned. A FakeDesktop puts scripted programs on the path, and each run
 * records its arguments under calls/<name>. The profile folder is made or narrowed to mode 0700,
 * and a symlink or a folder owned by another user in its place means no browser is started.
 */
#include "desktop/window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "fake_desktop.h"

namespace zarvek::desktop {
namespace {

const std::string kURL = "http://127.0.0.1:4711/start?t=" + std::string(48, 'a');

TEST(Window, ProfileFolderFollowsTheDataFolder) {
  {
    // A null value removes TMPDIR, and an empty value gives the same /tmp path, so both count as
    // unset.
    EnvGuard t("TMPDIR", nullptr);
    EXPECT_EQ(ProfileDir("/daten/eins"), "/tmp/Zarvek-Fenster-c8b79ed0d27f");
  }
  {
    EnvGuard t("TMPDIR", "");
    EXPECT_EQ(ProfileDir("/daten/eins"), "/tmp/Zarvek-Fenster-c8b79ed0d27f");
  }
  // Only the parent folder follows TMPDIR; the name's suffix depends on the data folder alone, so
  // it is stable for one folder and differs between folders.
  EnvGuard t("TMPDIR", "/var/tmp");
  EXPECT_EQ(ProfileDir("/daten/eins"), "/var/tmp/Zarvek-Fenster-c8b79ed0d27f");
  EXPECT_EQ(ProfileDir("/daten/eins"), ProfileDir("/daten/eins"));
  EXPECT_NE(ProfileDir("/daten/eins"), ProfileDir("/daten/zwei"));
}

TEST(Window, FirstBrowserThatStartsGetsExactlyTheSevenArguments) {
  FakeDesktop d;
  d.program("google-chrome");
  d.program("vivaldi");
  d.program("xdg-open");
  // chromium exists but cannot be started: the next candidate is tried.
  d.program("chromium", "/zarvek/no/such/interpreter");
  auto child = OpenWindow("/daten/eins", kURL);
  ASSERT_TRUE(child.has_value());
  EXPECT_TRUE(base::Wait(*child).ok());
  std::string profile = d.tmp + "/Zarvek-Fenster-c8b79ed0d27f";
  // The fake writes its program path and then each argument on its own line, so this checks the
  // exact count and order of the seven arguments.
  EXPECT_EQ(d.call("google-chrome"), d.bin + "/google-chrome\n"
                                         "--app=" + kURL + "\n"
                                         "--user-data-dir=" + profile + "\n"
                                         "--no-first-run\n"
                                         "--no-default-browser-check\n"
                                         "--window-size=1440,920\n"
                                         "--disable-features=Translate\n"
                                         "--lang=de\n");
  // No calls file means the program never ran; nothing after the first browser that starts is
  // tried.
  EXPECT_EQ(access((d.dir + "/calls/vivaldi").c_str(), F_OK), -1);
  EXPECT_EQ(access((d.dir + "/calls/xdg-open").c_str(), F_OK), -1);
  struct stat st;
  // lstat, not stat, so a symlink in place of the folder would not pass as a directory.
  ASSERT_EQ(lstat(profile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Window, WithoutBrowserTheDefaultOpenerGetsTheAddress) {
  FakeDesktop d;
  d.program("xdg-open");
  // The opener fallback yields no child process, so has_value is false even though something was
  // shown.
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_EQ(d.call("xdg-open"), d.bin + "/xdg-open\n" + kURL + "\n");
  // Without an opener nothing is shown and nothing fails.
  unlink((d.bin + "/xdg-open").c_str());
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  // openDefault reports the missing opener as non-empty text, while OpenWindow above still returns
  // nothing without failing.
  EXPECT_NE(openDefault(kURL), "");
}

TEST(Window, UnsafeProfileFolderIsRefused) {
  FakeDesktop d;
  d.program("chromium");
  d.program("xdg-open");
  std::string profile = d.tmp + "/Zarvek-Fenster-c8b79ed0d27f";

  // A folder of ours with wider rights is narrowed and used.
  ASSERT_EQ(mkdir(profile.c_str(), 0777), 0);
  // The explicit chmod is needed because the umask can strip bits from mkdir's 0777.
  chmod(profile.c_str(), 0777);
  auto child = OpenWindow("/daten/eins", kURL);
  ASSERT_TRUE(child.has_value());
  base::Wait(*child);
  struct stat st;
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // Removing the folder and the calls file lets the next part start from a clean state.
  rmdir(profile.c_str());
  unlink((d.dir + "/calls/chromium").c_str());

  // A link planted in its place (to a folder someone else could read) is not followed.
  std::string elsewhere = d.dir + "/elsewhere";
  mkdir(elsewhere.c_str(), 0777);
  ASSERT_EQ(symlink(elsewhere.c_str(), profile.c_str()), 0);
  // The refused profile leads to the xdg-open fallback, and chromium is never run.
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_EQ(d.call("xdg-open"), d.bin + "/xdg-open\n" + kURL + "\n");
  EXPECT_EQ(access((d.dir + "/calls/chromium").c_str(), F_OK), -1);
  unlink(profile.c_str());

  // A folder that belongs to another user is refused (only root can make one to test with).
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to set up";
  ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
  ASSERT_EQ(chown(profile.c_str(), 65534, 65534), 0);
  // The error text is the profile path followed by the German phrase for owned by another user.
  EXPECT_EQ(prepareProfile(profile), profile + " gehört einem anderen Benutzer");
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_EQ(access((d.dir + "/calls/chromium").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace zarvek::desktop
