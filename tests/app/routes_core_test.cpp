// Edge cases of the core routes, called directly with prepared requests (the road through the
// running program is tested with curl by tests/cmd/api_accept.sh).
#include "app/routes_core.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "../own_mounts.h"
#include "backup/manager.h"
#include "app/reply.h"
#include "app/server.h"
#include "base/json.h"
#include "base/log.h"
#include "brand/theme.h"
#include "store/store.h"

namespace zarvek::app {
namespace {

namespace fs = std::filesystem;

struct Fixture : ::testing::Test {
  fs::path dir;
  std::shared_ptr<App> app;
  std::string logged;
  std::mutex logMu;

  void SetUp() override {
    char tmpl[] = "/tmp/zarvek-routes-XXXXXX";
    dir = mkdtemp(tmpl);
    base::SetLogCapture([this](std::string_view l) {
      std::lock_guard lk(logMu);
      logged += l;
    });
    ASSERT_FALSE(New("1.2.0", "/opt", dir.string(), app));
  }
  void TearDown() override {
    base::SetLogCapture(nullptr);
    fs::remove_all(dir);
  }

  // A request with a body that is handed out in small pieces, as from a socket.
  static net::Request request(std::string method, std::string body, std::string type = "application/json",
                              int64_t declared = -2) {
    net::Request r;
    r.method = std::move(method);
    if (!type.empty()) r.header.set("Content-Type", type);
    r.contentLength = declared == -2 ? int64_t(body.size()) : declared;
    auto s = std::make_shared<std::pair<std::string, size_t>>(std::move(body), 0);
    r.pull = [s](char* buf, size_t n, std::string&) -> size_t {
      size_t k = std::min({n, s->first.size() - s->second, size_t(4096)});
      std::copy_n(s->first.data() + s->second, k, buf);
      s->second += k;
      return k;
    };
    return r;
  }

  static std::string form(const std::vector<std::array<std::string, 4>>& parts) {
    std::string b;
    for (const auto& [name, file, type, data] : parts) {
      b += "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"";
      if (!file.empty()) b += "; filename=\"" + file + "\"";
      b += "\r\n";
      if (!type.empty()) b += "Content-Type: " + type + "\r\n";
      b += "\r\n" + data + "\r\n";
    }
    return b + "--XyZ--\r\n";
  }

  net::Answer call(void (*route)(App&, net::Answer&, net::Request&), net::Request r) {
    net::Answer w;
    route(*app, w, r);
    return w;
  }

  net::Answer upload(const std::vector<std::array<std::string, 4>>& parts) {
    return call(uploadRoute, request("POST", form(parts), "multipart/form-data; boundary=XyZ"));
  }
};

struct UploadReply {
  store::FileMeta file;
  bool ok = false;
};
template <class V> void fields(V& v, UploadReply& r) {
  v("file", r.file);
  v("ok", r.ok);
}

const std::string kPNG = std::string("\x89PNG\r\n\x1a\n", 8) + "rest";

TEST_F(Fixture, UploadTypesComeFromThePartOrTheNameExtension) {
  struct Case {
    std::string file, type, want;
  } cases[] = {
      {"Foto.PNG", "application/octet-stream", "image/png"},
      {"Foto.png", "", "image/png"},
      {"scan.jpeg", "image/x-own", "image/x-own"},
      {"archiv.tar.gz", "", "application/gzip"},
      {"ohne-punkt", "", ""},
      {"seltsam.zarvekxyz", "application/octet-stream", ""},
  };
  int i = 0;
  for (const auto& c : cases) {
    std::string data = kPNG + std::to_string(i++);  // distinct content, distinct files
    net::Answer w = upload({{"other", "", "", "x"}, {"file", c.file, c.type, data}, {"file", "zweite.txt", "", "y"}});
    ASSERT_EQ(w.status, 200) << c.file << w.body;
    UploadReply rep;
    ASSERT_EQ(base::json::Unmarshal(w.body, rep), "");
    const store::FileMeta& meta = rep.file;
    EXPECT_TRUE(rep.ok);
    EXPECT_EQ(w.body.rfind("{\"file\":{\"id\":", 0), 0u) << w.body;
    EXPECT_EQ(meta.Name, c.file);
    EXPECT_EQ(meta.Mime, c.want) << c.file;
    EXPECT_EQ(meta.Size, int64_t(data.size()));

    net::Request get = request("GET", "", "");
    get.pathValues["id"] = meta.ID;
    net::Answer back = call(fileRoute, std::move(get));
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(back.body, data);
    EXPECT_EQ(back.header.get("Content-Type"), c.want.empty() ? "application/octet-stream" : c.want);
  }
}

TEST_F(Fixture, UploadRefusesMissingOversizeAndBrokenForms) {
  const std::string noFile = "{\"error\":\"Keine Datei erhalten (höchstens 200 MB).\",\"ok\":false}\n";
  net::Answer w = upload({{"datei", "a.png", "", "x"}});
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, noFile);

  w = call(uploadRoute, request("POST", "{}", "application/json"));
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, noFile);

  // Declared larger than 200 MiB: refused before a byte of the body is read.
  net::Request big = request("POST", form({{"file", "a.bin", "", "x"}}), "multipart/form-data; boundary=XyZ",
                             209715201);
  net::Answer wb;
  uploadRoute(*app, wb, big);
  EXPECT_EQ(wb.status, 400);
  EXPECT_EQ(wb.body, noFile);
  EXPECT_EQ(big.bodyRead, 0);
  EXPECT_TRUE(big.bodyFailed);

  // A form cut off after the file part is refused as a whole.
  std::string cut = form({{"file", "a.png", "", kPNG}});
  cut.resize(cut.size() - 9);
  w = call(uploadRoute, request("POST", cut, "multipart/form-data; boundary=XyZ"));
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, noFile);
  // Nothing was added by the refused uploads, and nothing of them stays in the folder.
  std::shared_ptr<store::Store> s = Store(*app);
  s->Read([](const store::DB& db) { EXPECT_TRUE(db.Files.empty()); });
  for (const auto& e : fs::recursive_directory_iterator(dir / "dateien"))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
}

// An upload that the disk has no room for is answered as a change that cannot be saved is:
// 400 and, in German, the cause, the uploaded file as the user named it and the system's
// text; nothing of it is listed or left in the folder, and once there is room it is stored.
TEST_F(Fixture, UploadOnAFullDiskIsRefusedInGerman) {
  const std::string files = (dir / "dateien").string();
  std::shared_ptr<store::Store> s = Store(*app);
  // What the folder of the attached files holds besides the disk's filler.
  auto stored = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(files))
      if (e.is_regular_file() && e.path().filename() != "füller") out.push_back(e.path().filename().string());
    return out;
  };
  // The route runs here, where the folder of the attached files is a full disk of its own.
  bool mounted = zarvek::testing::WithOwnMounts([&] {
    ASSERT_EQ(zarvek::testing::MountSmallDisk(files), "");
    ASSERT_EQ(zarvek::testing::FillDisk(files), "");
    net::Answer w = upload({{"file", "Foto vom Typenschild.png", "", kPNG}});
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.body,
              "{\"error\":\"Speichern fehlgeschlagen: kein Platz auf dem Datenträger (Foto vom Typenschild.png) – "
              "write Foto vom Typenschild.png: no space left on device\",\"ok\":false}\n");
    EXPECT_EQ(stored(), std::vector<std::string>{});
    s->Read([](const store::DB& db) { EXPECT_TRUE(db.Files.empty()); });
    ASSERT_EQ(zarvek::testing::EmptyDisk(files), "");
    w = upload({{"file", "Foto vom Typenschild.png", "", kPNG}});
    EXPECT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(stored().size(), 1u);
  });
  if (!mounted) GTEST_SKIP() << "this process may not mount file systems of its own (needs root)";
  s->Read([](const store::DB& db) { EXPECT_EQ(db.Files.size(), 1u); });
}

TEST_F(Fixture, FileRouteOnlyServesListedFiles) {
  for (std::string id : {std::string(64, '0'), std::string("../zarvek.json"), std::string("")}) {
    net::Request r = request("GET", "", "");
    r.pathValues["id"] = id;
    net::Answer w = call(fileRoute, std::move(r));
    EXPECT_EQ(w.status, 404);
    EXPECT_EQ(w.body, "nicht gefunden\n");
  }
}

TEST_F(Fixture, OpAnswersNullResultAndTheNewRevision) {
  auto s = Store(*app);
  int64_t rev = s->JSON().rev;
  net::Answer w = call(opRoute, request("POST", "{\"op\":\"tag.badscan\",\"data\":{\"num\":999}}"));
  ASSERT_EQ(w.status, 200) << w.body;
  const std::string body = net::BodyText(w);
  EXPECT_NE(body.find(",\"ok\":true,\"result\":null,\"rev\":" + std::to_string(rev + 1) + "}\n"), std::string::npos)
      << body;
  EXPECT_EQ(body.rfind("{\"db\":{\"schema\":", 0), 0u) << body.substr(0, 40);
  // An empty body names no operation.
  w = call(opRoute, request("POST", ""));
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(s->JSON().rev, rev + 1);
}

TEST_F(Fixture, PingCarriesTheRevisionOfTheUnlockedStore) {
  auto s = Store(*app);
  const int64_t rev = s->JSON().rev;
  net::Answer w = call(pingRoute, request("POST", ""));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"ok\":true,\"rev\":" + std::to_string(rev) + "}\n");
  ASSERT_EQ(call(opRoute, request("POST", "{\"op\":\"tag.badscan\",\"data\":{\"num\":999}}")).status, 200);
  EXPECT_EQ(call(pingRoute, request("POST", "")).body, "{\"ok\":true,\"rev\":" + std::to_string(rev + 1) + "}\n");
}

// The answer of an operation is, byte for byte, what the reply writer makes of db, ok, result
// and rev: also when the database holds texts that the writer escapes and the result is a list.
TEST_F(Fixture, OpAnswerIsTheReplyWritersTextByteForByte) {
  auto s = Store(*app);
  net::Answer w = call(opRoute, request("POST", R"({"op":"person.save","data":{"name":"<Ä & \u2028 B>"}})"));
  ASSERT_EQ(w.status, 200) << w.body;
  w = call(opRoute, request("POST", R"({"op":"tags.create","data":{"count":2,"label_id":1,"format_id":1}})"));
  ASSERT_EQ(w.status, 200) << w.body;
  store::Store::Doc doc = s->JSON();
  net::Answer want;
  writeJSON(want, 200,
            Reply{{"db", base::json::Raw{doc.json}}, {"ok", J(true)}, {"result", base::json::Raw{"[1,2]"}},
                  {"rev", J(doc.rev)}});
  EXPECT_EQ(net::BodyText(w), want.body);
  EXPECT_EQ(w.header.get("Content-Type"), want.header.get("Content-Type"));
  EXPECT_EQ(w.header.get("Cache-Control"), want.header.get("Cache-Control"));
  EXPECT_NE(net::BodyText(w).find("\\u003cÄ \\u0026 \\u2028 B\\u003e"), std::string::npos);
}

// While a change is being saved, the program's state and the database (as it was before the
// change) are answered at once: no route waits for the save.
TEST_F(Fixture, StateAndDatabaseAnswerWhileAChangeIsSaved) {
  auto s = Store(*app);
  ASSERT_EQ(call(opRoute, request("POST", "{\"op\":\"tag.badscan\",\"data\":{\"num\":999}}")).status, 200);
  const store::Store::Doc before = s->JSON();
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  auto changing = std::async(std::launch::async, [&] {
    return s->Update([&](store::DB&) {
      inside.set_value();
      released.wait();
      return store::Error{};
    });
  });
  inside.get_future().wait();
  auto answers = std::async(std::launch::async, [&] {
    return std::make_pair(call(stateRoute, request("GET", "")), call(dbRoute, request("GET", "")));
  });
  // Held behind the change they would wait until it is released; 30 s allow for a busy machine.
  const bool prompt = answers.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(prompt);
  auto [state, db] = answers.get();
  EXPECT_EQ(state.status, 200);
  EXPECT_NE(state.body.find("\"locked\":false"), std::string::npos) << state.body;
  EXPECT_EQ(db.status, 200);
  EXPECT_EQ(net::BodyText(db), before.json);
  EXPECT_FALSE(changing.get());
  EXPECT_EQ(s->JSON().rev, before.rev + 1);
}

TEST_F(Fixture, PasswordLengthIsCountedInBytes) {
  net::Answer w = call(passwordRoute, request("POST", "{\"password\":\"1234567\"}"));
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\"error\":\"Das Passwort braucht mindestens 8 Zeichen.\",\"ok\":false}\n");
  w = call(passwordRoute, request("POST", "{\"password\":\"äöüß\"}"));  // 4 characters, 8 bytes
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"encrypted\":true,\"ok\":true}\n");
  w = call(passwordRoute, request("POST", "[1,2"));
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(w.body, "{\"error\":\"Ungültige Anfrage\",\"ok\":false}\n");
  EXPECT_TRUE(Store(*app)->Encrypted());
  w = call(passwordRoute, request("POST", "{\"password\":\"\"}"));
  EXPECT_EQ(w.body, "{\"encrypted\":false,\"ok\":true}\n");
  w = call(passwordRoute, request("POST", "{\"password\":\"\"}"));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"encrypted\":false,\"ok\":true}\n");
}

// The backup settings are converted with the password: when they cannot be rewritten the
// change fails as a whole (not 200) and the old password stays in force with the settings
// readable; settings that cannot be read at all are left as they are.
TEST_F(Fixture, PasswordChangeThatCannotRewriteTheBackupSettingsFails) {
  auto s = Store(*app);
  const std::string settings = "{\"url\":\"https://b.example\"}";
  ASSERT_FALSE(s->WriteSecret("backup.json", settings));
  ASSERT_FALSE(s->SetPassword("erstes-passwort"));
  std::string file = dir / "backup.json";
  for (const std::string& blocked : {file + ".tmp", file + ".new.tmp"}) {
    fs::create_directory(blocked);
    std::ofstream(blocked + "/blocker") << "x";
  }
  net::Answer w = call(passwordRoute, request("POST", "{\"password\":\"zweites-passwort\"}"));
  EXPECT_EQ(w.status, 500) << w.body;
  EXPECT_EQ(w.body.rfind("{\"error\":", 0), 0u) << w.body;
  std::string back;
  ASSERT_FALSE(s->ReadSecret("backup.json", back));
  EXPECT_EQ(back, settings);
  EXPECT_FALSE(store::Open(dir.string(), "erstes-passwort").err);
  EXPECT_TRUE(store::Open(dir.string(), "zweites-passwort").err.Is(store::ErrWrongPassword));
  for (const std::string& blocked : {file + ".tmp", file + ".new.tmp"}) fs::remove_all(blocked);

  w = call(passwordRoute, request("POST", "{\"password\":\"zweites-passwort\"}"));
  EXPECT_EQ(w.status, 200) << w.body;
  ASSERT_FALSE(s->ReadSecret("backup.json", back));
  EXPECT_EQ(back, settings);

  // Settings that cannot be read at all do not stop the change.
  fs::remove(file);
  fs::create_directory(file);
  w = call(passwordRoute, request("POST", "{\"password\":\"drittes-passwort\"}"));
  EXPECT_EQ(w.status, 200) << w.body;
  fs::remove(file);
}

TEST_F(Fixture, PasswordChangesRunOneAtATimeAndKeepTheSettingsReadable) {
  auto s = Store(*app);
  ASSERT_FALSE(s->WriteSecret("backup.json", "{\"token\":\"abc\"}"));
  std::vector<std::thread> ts;
  std::vector<int> status(6);
  for (int i = 0; i < 6; i++)
    ts.emplace_back([&, i] {
      net::Answer w;
      net::Request r = request("POST", "{\"password\":\"" + std::string(i % 3 == 0 ? "" : "passwort-" + std::to_string(i)) + "\"}");
      passwordRoute(*app, w, r);
      status[i] = w.status;
    });
  for (auto& t : ts) t.join();
  for (int st : status) EXPECT_EQ(st, 200);
  std::string back;
  EXPECT_FALSE(s->ReadSecret("backup.json", back));
  EXPECT_EQ(back, "{\"token\":\"abc\"}");
}

TEST_F(Fixture, PasswordChangesAndSettingsChangesLeaveTheNewestSettingsReadable) {
  auto s = Store(*app);
  std::shared_ptr<backup::BackupMgr> m;
  {
    std::lock_guard lk(app->mu);
    m = app->Backup;
  }
  ASSERT_TRUE(m);
  // Without a token and a passphrase the manager never contacts the (loopback) address.
  auto settings = [](int i) {
    backup::BackupConfig c;
    c.URL = "http://127.0.0.1:1/v" + std::to_string(i);
    c.Paused = true;
    return c;
  };
  ASSERT_FALSE(SetConfig(*m, settings(0)));
  // Passwords change one after the other while the settings change for a while, so that the
  // last settings change of a round can fall amid a password change that has already read
  // the file. Which interleaving happens is up to the scheduler; a few rounds try several.
  int next = 1;
  for (int round = 0; round < 3; round++) {
    std::atomic<bool> settingsDone{false};
    std::thread settingsChanges([&] {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (std::chrono::steady_clock::now() < until) {
        EXPECT_FALSE(SetConfig(*m, settings(next++)));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      settingsDone = true;
    });
    std::vector<std::thread> ts;
    for (int t = 0; t < 2; t++) {
      ts.emplace_back([&, t] {
        for (int i = 0;; i++) {
          bool last = settingsDone;
          std::string password = i % 3 == 2 ? "" : "passwort-" + std::to_string(round * 1000 + t * 100 + i);
          net::Answer w;
          net::Request r = request("POST", "{\"password\":\"" + password + "\"}");
          passwordRoute(*app, w, r);
          EXPECT_EQ(w.status, 200) << w.body;
          if (last) break;
        }
      });
    }
    for (auto& t : ts) t.join();
    settingsChanges.join();
    // Whatever the interleaving, the file opens under the key now in force and holds the
    // settings the manager has.
    std::string back;
    ASSERT_FALSE(s->ReadSecret("backup.json", back)) << "round " << round;
    backup::BackupConfig onDisk;
    ASSERT_EQ(base::json::Unmarshal(back, onDisk), "");
    EXPECT_EQ(onDisk.URL, Config(*m).URL) << "round " << round;
  }
  std::lock_guard lk(logMu);
  EXPECT_EQ(logged.find("Sicherungseinstellungen"), std::string::npos) << logged;
}

TEST_F(Fixture, StateWithoutTheme) {
  net::Answer w = call(stateRoute, request("GET", "", ""));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"data_dir\":" + base::json::Marshal(dir.string()) +
                        ",\"encrypted\":false,\"locked\":false,\"os\":\"linux\",\"version\":\"1.2.0\"}\n");
}

TEST_F(Fixture, StateNamesTheCompanyOfTheTheme) {
  EXPECT_FALSE(app->Theme);  // the normal build has none
  auto t = std::make_shared<brand::Theme>();
  t->CompanyName = "Müller & <Söhne>";
  app->Theme = t;
  net::Answer w = call(stateRoute, request("GET", "", ""));
  EXPECT_EQ(w.body, "{\"data_dir\":" + base::json::Marshal(dir.string()) +
                        ",\"edition\":\"Müller \\u0026 \\u003cSöhne\\u003e\",\"encrypted\":false,\"locked\":false,"
                        "\"os\":\"linux\",\"version\":\"1.2.0\"}\n");
}

}  // namespace
}  // namespace zarvek::app

namespace zarvek::app {
namespace {

TEST(RouteTable, StartUIAndEveryAPIRouteInTheTablesOrder) {
  App a;
  net::Router ui;
  uiRoutes(a, ui);
  std::vector<std::string> got;
  for (const net::Route& r : ui.routes) got.push_back(r.pattern);
  EXPECT_EQ(got, (std::vector<std::string>{"/theme.css", "/icon.svg", "/"}));

  net::Router api;
  apiRoutes(a, api);
  got.clear();
  for (const net::Route& r : api.routes) got.push_back(r.pattern);
  const std::vector<std::string> want = {
      "GET /api/state",          "POST /api/unlock",           "POST /api/ping",
      "POST /api/quit",          "GET /api/db",                "POST /api/op",
      "POST /api/upload",        "GET /api/file/{id}",         "GET /api/drives",
      "POST /api/drives/refresh", "POST /api/drives/health",   "POST /api/drives/index",
      "GET /api/index/{id}",     "GET /api/backup/status",     "POST /api/backup/config",
      "POST /api/backup/test",   "POST /api/backup/now",       "GET /api/backup/versions",
      "GET /api/backup/vaults",  "POST /api/backup/preview",   "POST /api/backup/restore",
      "POST /api/security/password", "POST /api/preview",      "POST /api/preview/sheet",
      "GET /api/export/sheet",   "GET /api/export/tag",        "GET /api/export/test",
      "GET /api/export/frame",   "GET /api/export/fixture",    "POST /api/preview/fixture",
      "GET /api/export/data.json", "GET /api/export/csv",      "POST /api/import/csv",
      "GET /api/export/library.json", "POST /api/import/library", "GET /api/report/{kind}",
      "POST /api/report/table",  "POST /api/dms/info",         "POST /api/dms/search",
      "POST /api/dms/fetch",     "POST /api/dms/check",        "POST /api/dms/backref"};
  EXPECT_EQ(got.size(), 42u);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace zarvek::app
