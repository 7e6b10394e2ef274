#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/app.h"
#include "backup/manager.h"
#include "app/reply.h"
#include "store/store.h"

namespace zarvek::app {
namespace {

namespace fs = std::filesystem;

struct AppDir {
  fs::path path;
  AppDir() {
    char tmpl[] = "/tmp/zarvek-app-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~AppDir() { fs::remove_all(path); }
};

TEST(AppNew, CreatesTheFolderAndOpensANewStoreUnlocked) {
  AppDir t;
  std::string dir = (t.path / "a" / "Zarvek-Daten").string();
  std::shared_ptr<App> app;
  ASSERT_FALSE(New("1.2.0", "/opt/zarvek", dir, app));
  ASSERT_TRUE(app);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(app->Version, "1.2.0");
  EXPECT_EQ(app->ExeDir, "/opt/zarvek");
  EXPECT_EQ(app->DataDir, dir);
  EXPECT_EQ(app->token.size(), 48u);
  EXPECT_LT(IdleSince(*app), std::chrono::seconds(5));
  auto s = Store(*app);
  ASSERT_TRUE(s);
  {
    std::lock_guard lk(app->mu);
    EXPECT_TRUE(app->Backup);  // an open store never comes without its backup manager
  }
  net::Answer w;
  EXPECT_EQ(need(*app, w), s);
  EXPECT_FALSE(net::Started(w));  // the route goes on without output
}

// The database may hold names and tokens in clear: a data folder the program makes is for its
// user alone. The folders made on the way to it keep the usual mode, and a folder that stood
// there already keeps its own.
TEST(AppNew, MakesTheDataFolderForItsUserAlone) {
  AppDir t;
  const mode_t mask = [] {
    mode_t m = umask(0);
    umask(m);
    return m;
  }();
  auto modeOf = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  fs::path dir = t.path / "neu" / "tief" / "Zarvek-Daten";
  std::shared_ptr<App> app;
  ASSERT_FALSE(New("1.2.0", "", dir.string(), app));
  EXPECT_EQ(modeOf(dir), 0700u & ~mask);
  EXPECT_EQ(modeOf(t.path / "neu"), 0755u & ~mask);
  EXPECT_EQ(modeOf(t.path / "neu" / "tief"), 0755u & ~mask);

  fs::path existing = t.path / "vorhanden";
  fs::create_directory(existing);
  ASSERT_EQ(chmod(existing.c_str(), 0751), 0);
  std::shared_ptr<App> other;
  ASSERT_FALSE(New("1.2.0", "", existing.string(), other));
  EXPECT_EQ(modeOf(existing), 0751u);
}

TEST(AppNew, RefusesUnusableFoldersAndDamagedDatabases) {
  AppDir t;
  std::string file = (t.path / "file").string();
  std::ofstream(file) << "x";
  std::shared_ptr<App> app;
  store::Error e = New("1.2.0", "", file + "/sub", app);
  EXPECT_TRUE(e);
  EXPECT_EQ(e.text, "mkdir " + file + ": not a directory");
  EXPECT_FALSE(app);
  std::string damaged = (t.path / "damaged").string();
  fs::create_directories(damaged);
  std::ofstream(damaged + "/zarvek.json") << "{ not json";
  e = New("1.2.0", "", damaged, app);
  EXPECT_TRUE(e);
  EXPECT_FALSE(e.Is(store::ErrEncrypted));
  EXPECT_FALSE(app);
}

TEST(AppUnlock, EncryptedFolderStaysLockedUntilTheRightPassword) {
  AppDir t;
  std::string dir = t.path.string();
  {
    std::shared_ptr<App> first;
    ASSERT_FALSE(New("1.2.0", "", dir, first));
    ASSERT_FALSE(Store(*first)->SetPassword("geheim123"));
  }
  std::shared_ptr<App> app;
  ASSERT_FALSE(New("1.2.0", "", dir, app));
  EXPECT_FALSE(Store(*app));
  {
    std::lock_guard lk(app->mu);
    EXPECT_TRUE(app->store);  // the locked store is kept
    EXPECT_FALSE(app->Backup);
  }
  net::Answer w;
  EXPECT_FALSE(need(*app, w));
  EXPECT_EQ(w.status, 423);
  EXPECT_EQ(w.body, "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n");
  EXPECT_TRUE(Unlock(*app, "").Is(store::ErrEncrypted));
  EXPECT_TRUE(Unlock(*app, "falsch").Is(store::ErrWrongPassword));
  EXPECT_FALSE(Store(*app));
  {
    std::lock_guard lk(app->mu);
    EXPECT_FALSE(app->Backup);  // a failed unlock makes no manager
  }
  // Two unlocks at the same moment attach one store.
  store::Error e1, e2;
  std::thread a([&] { e1 = Unlock(*app, "geheim123"); });
  std::thread b([&] { e2 = Unlock(*app, "geheim123"); });
  a.join();
  b.join();
  EXPECT_FALSE(e1);
  EXPECT_FALSE(e2);
  auto s = Store(*app);
  ASSERT_TRUE(s);
  std::shared_ptr<backup::BackupMgr> manager;
  {
    std::lock_guard lk(app->mu);
    manager = app->Backup;
  }
  EXPECT_TRUE(manager);
  EXPECT_FALSE(Unlock(*app, "egal"));  // already unlocked: nothing is opened again
  EXPECT_EQ(Store(*app), s);
  std::lock_guard lk(app->mu);
  EXPECT_EQ(app->Backup, manager);  // attached once: the manager never changes
}

}  // namespace
}  // namespace zarvek::app
