#include "app/window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/log.h"

namespace zarvek::app {
namespace {

struct EnvGuard {
  std::string name, old;
  bool had;
  EnvGuard(const char* n, const char* value) : name(n) {
    const char* o = std::getenv(n);
    had = o != nullptr;
    if (had) old = o;
    if (value)
      setenv(n, value, 1);
    else
      unsetenv(n);
  }
  ~EnvGuard() {
    if (had)
      setenv(name.c_str(), old.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
};

// A folder of fake desktop programs as the only entry of PATH, and a private TMPDIR. Each fake
// program writes its name and arguments, one per line, to <dir>/calls/<name>.
struct FakeDesktop {
  std::string dir, bin, tmp;
  std::optional<EnvGuard> path, tmpdir;
  FakeDesktop() {
    char tmpl[] = "/tmp/zarvek-window-XXXXXX";
    dir = mkdtemp(tmpl);
    bin = dir + "/bin";
    tmp = dir + "/tmp";
    mkdir(bin.c_str(), 0755);
    mkdir(tmp.c_str(), 0755);
    mkdir((dir + "/calls").c_str(), 0755);
    path.emplace("PATH", bin.c_str());
    tmpdir.emplace("TMPDIR", tmp.c_str());
    base::SetLogCapture([](std::string_view) {});
  }
  ~FakeDesktop() {
    base::SetLogCapture(nullptr);
    std::system(("/bin/rm -rf " + dir).c_str());
  }
  void program(const std::string& name, const std::string& interp = "/bin/sh") {
    std::string p = bin + "/" + name;
    std::ofstream(p) << "#!" << interp << "\n"
                     << "{ printf '%s\\n' \"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > "
                     << dir << "/calls/" << name << ".tmp && /bin/mv " << dir << "/calls/" << name << ".tmp "
                     << dir << "/calls/" << name << "\n";
    chmod(p.c_str(), 0755);
  }
  // The recorded call of name, waiting up to 5 s for it (an opener is not waited for).
  std::string call(const std::string& name) {
    std::string p = dir + "/calls/" + name;
    for (int i = 0; i < 500 && access(p.c_str(), F_OK) != 0; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
};

const std::string kURL = "http://127.0.0.1:4711/start?t=" + std::string(48, 'a');

TEST(Window, ProfileFolderFollowsTheDataFolder) {
  {
    EnvGuard t("TMPDIR", nullptr);
    EXPECT_EQ(ProfileDir("/daten/eins"), "/tmp/Zarvek-Fenster-c8b79ed0d27f");
  }
  {
    EnvGuard t("TMPDIR", "");
    EXPECT_EQ(ProfileDir("/daten/eins"), "/tmp/Zarvek-Fenster-c8b79ed0d27f");
  }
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
  EXPECT_EQ(d.call("google-chrome"), d.bin + "/google-chrome\n"
                                         "--app=" + kURL + "\n"
                                         "--user-data-dir=" + profile + "\n"
                                         "--no-first-run\n"
                                         "--no-default-browser-check\n"
                                         "--window-size=1440,920\n"
                                         "--disable-features=Translate\n"
                                         "--lang=de\n");
  EXPECT_EQ(access((d.dir + "/calls/vivaldi").c_str(), F_OK), -1);
  EXPECT_EQ(access((d.dir + "/calls/xdg-open").c_str(), F_OK), -1);
  struct stat st;
  ASSERT_EQ(lstat(profile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST(Window, WithoutBrowserTheDefaultOpenerGetsTheAddress) {
  FakeDesktop d;
  d.program("xdg-open");
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_EQ(d.call("xdg-open"), d.bin + "/xdg-open\n" + kURL + "\n");
  // Without an opener nothing is shown and nothing fails.
  unlink((d.bin + "/xdg-open").c_str());
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_NE(openDefault(kURL), "");
}

TEST(Window, UnsafeProfileFolderIsRefused) {
  FakeDesktop d;
  d.program("chromium");
  d.program("xdg-open");
  std::string profile = d.tmp + "/Zarvek-Fenster-c8b79ed0d27f";

  // A folder of ours with wider rights is narrowed and used.
  ASSERT_EQ(mkdir(profile.c_str(), 0777), 0);
  chmod(profile.c_str(), 0777);
  auto child = OpenWindow("/daten/eins", kURL);
  ASSERT_TRUE(child.has_value());
  base::Wait(*child);
  struct stat st;
  ASSERT_EQ(stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  rmdir(profile.c_str());
  unlink((d.dir + "/calls/chromium").c_str());

  // A link planted in its place (to a folder someone else could read) is not followed.
  std::string elsewhere = d.dir + "/elsewhere";
  mkdir(elsewhere.c_str(), 0777);
  ASSERT_EQ(symlink(elsewhere.c_str(), profile.c_str()), 0);
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_EQ(d.call("xdg-open"), d.bin + "/xdg-open\n" + kURL + "\n");
  EXPECT_EQ(access((d.dir + "/calls/chromium").c_str(), F_OK), -1);
  unlink(profile.c_str());

  // A folder that belongs to another user is refused (only root can make one to test with).
  if (geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root to set up";
  ASSERT_EQ(mkdir(profile.c_str(), 0700), 0);
  ASSERT_EQ(chown(profile.c_str(), 65534, 65534), 0);
  EXPECT_EQ(prepareProfile(profile), profile + " gehört einem anderen Benutzer");
  EXPECT_FALSE(OpenWindow("/daten/eins", kURL).has_value());
  EXPECT_EQ(access((d.dir + "/calls/chromium").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace zarvek::app
