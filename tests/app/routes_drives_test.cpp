// The drive routes through the running server: a fake lsblk and smartctl on PATH, real HTTP
// requests on a free loopback port, and the records the routes leave in the store.
#include "app/routes_drives.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "../drives/fake_tools.h"
#include "route_testing.h"
#include "app/server.h"
#include "base/json.h"
#include "drives/watcher.h"
#include "net/client.h"
#include "net/server.h"
#include "store/gzip.h"
#include "store/store.h"

namespace zarvek::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using drives::testing::fixture;

// One disk of an lsblk answer; no serial gives the path as key.
std::string disk(const std::string& name, const std::string& serial, const std::string& tran,
                 const std::vector<std::string>& mounts) {
  // Builds the mountpoints array with each path escaped by base::json::Marshal; an empty list
  // gives [], as for the unmounted disks sdc below.
  std::string m = "[";
  for (size_t i = 0; i < mounts.size(); i++) m += (i ? "," : "") + base::json::Marshal(mounts[i]);
  m += "]";
  // The fields mirror one lsblk disk entry of fixed size; an empty serial is written as JSON null,
  // and the tests then address that disk by its /dev path, as with "/dev/sdb".
  return R"j({"name":")j" + name + R"j(","path":"/dev/)j" + name + R"j(","type":"disk","size":1000204886016,"model":"Platte )j" +
         name + R"j(","serial":)j" + (serial.empty() ? "null" : base::json::Marshal(serial)) + R"j(,"tran":")j" + tran +
         R"j(","rm":false,"hotplug":false,"mountpoints":)j" + m + "}";
}
// Joins the disk objects with commas inside the blockdevices array; no disks give
// {"blockdevices":[]}.
std::string answer(const std::vector<std::string>& disks) {
  std::string s = R"j({"blockdevices":[)j";
  for (size_t i = 0; i < disks.size(); i++) s += (i ? "," : "") + disks[i];
  return s + "]}";
}

// Each test gets a fresh temporary base holding the data folder and the fake mount points, an App
// opened on that data folder and a server serving its routes; TearDown undoes all three.
struct DriveRoutes : ::testing::Test {
  // Declared first, so it is destroyed after every other member; TearDown's wait keeps the polling
  // task from outliving it.
  drives::testing::FakeTools tools;
  std::string dir;     // data folder
  std::string mounts;  // mount points of the fake drives
  std::shared_ptr<App> app;
  testing::AppServer server;

  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char tmpl[] = "/tmp/zarvek-driveroutes-XXXXXX";
    std::string base = mkdtemp(tmpl);
    // The data folder and the mount points are siblings under one base, so TearDown removes both
    // by deleting the data folder's parent.
    dir = base + "/daten";
    mounts = base + "/mnt";
    fs::create_directories(mounts);
    // New reports success with a falsy result; a failure stops the test before any request.
    ASSERT_FALSE(New("1.2.0", "/opt", dir, app));
    serve();
  }
  void serve() {
    // The server builds its routes from this callback with the address it listens on; start
    // answers an empty string on success.
    ASSERT_EQ(server.start(*app, [&](const std::string& addr) { return routes(*app, addr); }), "");
  }
  void TearDown() override {
    // The server stops first, then the App is released, which ends the watcher; the loop below
    // then waits up to 500 × 10 ms = 5 s for its polling task.
    server.stop();
    app.reset();
    // The polling task ends with the watcher; it must not outlive the fake tools.
    for (int i = 0; i < 500 && drives::PollingTasks() > 0; i++) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(drives::PollingTasks(), 0);
    std::system(("/bin/rm -rf '" + fs::path(dir).parent_path().string() + "'").c_str());
  }

  net::ClientAnswer fetch(const std::string& method, const std::string& path, const std::string& body = "") {
    return testing::sessionFetch(*app, server.addr, method, path, body, 30s);
  }
  // The drive list after an immediate refresh.
  void refresh() { ASSERT_EQ(fetch("POST", "/api/drives/refresh").body, "{\"ok\":true}\n"); }
  // Returns the store's current state by value, so a test calls it again after each request to see
  // what the route changed.
  store::DB db() { return Store(*app)->Current(); }
  // Creates one asset through the store's asset.save operation and returns its id, read from the
  // int64_t alternative of the result; health readings and listings are attached to it.
  int64_t asset() {
    int64_t id = 0;
    EXPECT_FALSE(Store(*app)->Update([&](store::DB& d) {
      id = std::get<int64_t>(d.Apply("asset.save", R"j({"name":"Externe Platte"})j"));
      return store::Error{};
    }));
    return id;
  }
  // Skips a test while the store's operation op is still a placeholder in this build.
  bool pending(const net::ClientAnswer& a, const std::string& op) {
    // Matches the German placeholder answer for an operation that is not built yet, so the caller
    // can pass over the part that needs it.
    return a.body.find("Die Aktion „" + op + "“ ist in dieser Version noch nicht verfügbar.") != std::string::npos;
  }
  // Files below the mount point mnt.
  void files(const std::string& mnt, const std::vector<std::pair<std::string, size_t>>& list) {
    for (const auto& [rel, size] : list) {
      // Parent folders come first so nested paths can be written; each file holds size 'x'
      // characters, so its size in bytes is exactly the number given.
      fs::create_directories(fs::path(mnt + "/" + rel).parent_path());
      drives::testing::writeText(mnt + "/" + rel, std::string(size, 'x'));
    }
  }
};

TEST_F(DriveRoutes, ListStartsPollingNewestFirstAndOwnMount) {
  // The first listing takes a moment: the first answer has no drives yet.
  tools.set("lsblk.sleep", "0.3");
  // The expected own value is the canonical temporary base, which is sdb's mount point and holds
  // the data folder.
  const std::string own = fs::canonical(fs::path(dir).parent_path()).string();
  tools.set("lsblk.json", answer({disk("sda", "SYS1", "sata", {"/"}), disk("sdb", "", "usb", {own})}));
  auto a = fetch("GET", "/api/drives");
  EXPECT_EQ(a.status, 200);
  // The lsblk fake sleeps 0.3 s, so this first answer returns before any listing: every field is
  // empty.
  EXPECT_EQ(a.body, "{\"drives\":[],\"error\":\"\",\"own\":\"\",\"seen\":{}}\n");
  EXPECT_EQ(a.header.get("Content-Type"), "application/json; charset=utf-8");
  // Polls up to 300 × 20 ms = 6 s until an answer carries a drive key.
  for (int i = 0; i < 300; i++) {
    a = fetch("GET", "/api/drives");
    if (a.body.find("\"key\"") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_NE(a.body.find("\"key\":\"SYS1\""), std::string::npos) << a.body;
  // rfind at position 0 checks only the prefix: the answer opens with the drive list.
  EXPECT_EQ(a.body.rfind("{\"drives\":[", 0), 0u);
  EXPECT_NE(a.body.find("\"own\":" + base::json::Marshal(own)), std::string::npos) << a.body;
  // seen holds sdb under its /dev path with a string value.
  EXPECT_NE(a.body.find("\"seen\":{\"/dev/sdb\":\""), std::string::npos) << a.body;
  EXPECT_NE(a.body.find("\"error\":\"\""), std::string::npos);

  // A drive plugged in later comes first.
  tools.unset("lsblk.sleep");
  // sdc with serial NEU is new; the sleep below gives it a later first-seen second than the other
  // two.
  tools.set("lsblk.json", answer({disk("sda", "SYS1", "sata", {"/"}), disk("sdb", "", "usb", {own}), disk("sdc", "NEU", "usb", {})}));
  std::this_thread::sleep_for(1100ms);  // first-seen times are kept to the second in the answer, not in the order
  refresh();
  a = fetch("GET", "/api/drives");
  size_t neu = a.body.find("\"key\":\"NEU\""), sys = a.body.find("\"key\":\"SYS1\"");
  ASSERT_NE(neu, std::string::npos) << a.body;
  // A smaller offset means NEU is listed before SYS1.
  EXPECT_LT(neu, sys);

  // A listing error is answered beside the last list.
  tools.set("lsblk.fail", "");
  // With lsblk.fail set the listing fails; the route still answers 200, carrying the error text
  // beside the list of the last good refresh, NEU included.
  refresh();
  a = fetch("GET", "/api/drives");
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("\"error\":\"lsblk nicht verfügbar – Datenträgererkennung nicht möglich\""), std::string::npos);
  EXPECT_NE(a.body.find("\"key\":\"NEU\""), std::string::npos);
}

TEST_F(DriveRoutes, Health) {
  tools.set("lsblk.json", answer({disk("sda", "S3Z2NB0K", "sata", {"/"}), disk("sdd", "", "usb", {})}));
  tools.set("smartctl.json", fixture("smart-hdd-pending.json"));
  refresh();
  const int64_t id = asset();

  // A key not in the current list gives 404 with the unplugged text, whatever asset_id says.
  auto a = fetch("POST", "/api/drives/health", R"j({"key":"nicht-da","asset_id":1})j");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body, "{\"error\":\"Der Datenträger ist nicht mehr angeschlossen.\",\"ok\":false}\n");
  // A body that is not JSON gets the same 404 as an unknown key.
  EXPECT_EQ(fetch("POST", "/api/drives/health", "kein JSON").status, 404);

  // Without an asset the reading is shown, not stored.
  a = fetch("POST", "/api/drives/health", R"j({"key":"S3Z2NB0K"})j");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            R"j({"health":{"status":"kritisch","values":{"Betriebsstunden":"45512","Current_Pending_Sector":"51",)j"
            R"j("Offline_Uncorrectable":"0","Reallocated_Sector_Ct":"8","SMART-Gesamtstatus":"bestanden","Temperatur":"41 °C"},)j"
            R"j("note":"Reallocated_Sector_Ct = 8; Current_Pending_Sector = 51"},"ok":true})j" "\n");
  // The fake records one argument per line; the SATA disk is read by its device path with no -d
  // option.
  EXPECT_EQ(tools.get("smartctl.args"), "-j\n-H\n-A\n-i\n/dev/sda\n");
  EXPECT_TRUE(db().Health.empty());

  // With an asset it is recorded; a critical one also in the asset's journal.
  a = fetch("POST", "/api/drives/health", R"j({"key":"S3Z2NB0K","asset_id":)j" + std::to_string(id) + "}");
  // When health.add is still a placeholder, the recording part is passed over and the rest of the
  // test still runs.
  if (!pending(a, "health.add")) {
    EXPECT_EQ(a.status, 200) << a.body;
    store::DB d = db();
    ASSERT_EQ(d.Health.size(), 1u);
    EXPECT_EQ(d.Health[0].AssetID, id);
    EXPECT_EQ(d.Health[0].Status, "kritisch");
    EXPECT_EQ(d.Health[0].Note, "Reallocated_Sector_Ct = 8; Current_Pending_Sector = 51");
    EXPECT_EQ(d.Health[0].Values.at("Temperatur"), "41 °C");
    EXPECT_FALSE(d.Health[0].At.empty());
    // A critical reading also leaves an event of kind gesundheit whose text joins the status and
    // the note.
    EXPECT_TRUE(std::any_of(d.Events.begin(), d.Events.end(), [&](const store::Event& e) {
      return e.AssetID == id && e.Kind == "gesundheit" &&
             e.Text == "Gesundheitswerte kritisch: Reallocated_Sector_Ct = 8; Current_Pending_Sector = 51";
    }));

    // An unknown asset is refused with the operation's text; nothing is stored.
    a = fetch("POST", "/api/drives/health", R"j({"key":"S3Z2NB0K","asset_id":999})j");
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, "{\"error\":\"Asset nicht gefunden.\",\"ok\":false}\n");
    EXPECT_EQ(db().Health.size(), 1u);
  }  // else the operation health.add is not built yet

  // Behind a USB bridge that passes nothing through.
  tools.set("smartctl.json", fixture("smart-usb-bridge.json"));
  a = fetch("POST", "/api/drives/health", R"j({"key":"/dev/sdd"})j");
  EXPECT_EQ(a.status, 200);
  // For the USB disk, -d sat comes before the device path.
  EXPECT_EQ(tools.get("smartctl.args"), "-j\n-H\n-A\n-i\n-d\nsat\n/dev/sdd\n");
  EXPECT_NE(a.body.find("\"status\":\"unbekannt\",\"values\":{},\"note\":\"Gesundheitswerte nicht lesbar"), std::string::npos);

  // Unplugged after the list was shown.
  tools.set("lsblk.json", answer({disk("sda", "S3Z2NB0K", "sata", {"/"})}));
  // sdd is gone from the new listing; after the refresh the same key gives 404.
  refresh();
  EXPECT_EQ(fetch("POST", "/api/drives/health", R"j({"key":"/dev/sdd"})j").status, 404);
}

TEST_F(DriveRoutes, IndexAndSearch) {
  const std::string stick = mounts + "/stick", card = mounts + "/card";
  // lost+found/x is written but never appears in the listing nor in its byte sum.
  files(stick, {{"Fotos/Urlaub.jpg", 1000}, {"Fotos/Hochzeit.JPG", 2000}, {"lost+found/x", 5}, {"notiz.txt", 3}});
  files(card, {{"DCIM/100/IMG_0001.JPG", 7}});
  tools.set("lsblk.json", answer({disk("sda", "SYS1", "sata", {"/"}), disk("sdb", "", "usb", {stick, card}),
                                  disk("sdc", "LEER", "usb", {})}));
  refresh();
  const int64_t id = asset();

  EXPECT_EQ(fetch("POST", "/api/drives/index", R"j({"key":"weg","asset_id":1})j").body,
            "{\"error\":\"Der Datenträger ist nicht mehr angeschlossen.\",\"ok\":false}\n");
  auto a = fetch("POST", "/api/drives/index", R"j({"key":"LEER","asset_id":1})j");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"Der Datenträger ist nicht eingebunden (kein Laufwerksbuchstabe bzw. Einhängepunkt).\",\"ok\":false}\n");
  a = fetch("POST", "/api/drives/index", R"j({"key":"SYS1","asset_id":1})j");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"Für das Systemlaufwerk wird kein Inhaltsverzeichnis erstellt.\",\"ok\":false}\n");

  // Worked numbers: 7 lines, three folders marked - and four files, 2000 + 1000 + 3 + 7 = 3010
  // bytes; lost+found's 5 bytes are not counted.
  a = fetch("POST", "/api/drives/index", R"j({"key":"/dev/sdb","asset_id":)j" + std::to_string(id) + "}");
  if (pending(a, "index.add")) GTEST_SKIP() << "the operation index.add is not built yet";
  EXPECT_EQ(a.status, 200) << a.body;
  // bytes is the sum of the listed sizes, not the size of the stored file.
  EXPECT_EQ(a.body, "{\"bytes\":3010,\"count\":7,\"ok\":true}\n");
  store::DB d = db();
  ASSERT_EQ(d.Indexes.size(), 1u);
  const store::DriveIndex x = d.Indexes[0];
  EXPECT_EQ(x.AssetID, id);
  EXPECT_EQ(x.Count, 7);
  EXPECT_EQ(x.Bytes, 3010);
  // Mount joins the drive's mount points with ", " in lsblk order.
  EXPECT_EQ(x.Mount, stick + ", " + card);
  EXPECT_GT(x.ID, 0);
  store::FileMeta meta;
  std::string gz, text;
  ASSERT_FALSE(Store(*app)->ReadFile(x.FileID, meta, gz));
  // The name comes from the key with each slash turned into an underscore: /dev/sdb gives
  // inhalt-_dev_sdb.txt.gz.
  EXPECT_EQ(meta.Name, "inhalt-_dev_sdb.txt.gz");
  EXPECT_EQ(meta.Mime, "application/gzip");
  ASSERT_FALSE(store::Gunzip(gz, text));
  // Each line is size, tab, path relative to its mount point; folders carry - and end with a
  // slash, and the stick's lines come before the card's.
  EXPECT_EQ(text, "-\tFotos/\n2000\tFotos/Hochzeit.JPG\n1000\tFotos/Urlaub.jpg\n3\tnotiz.txt\n-\tDCIM/\n-\tDCIM/100/\n7\tDCIM/100/IMG_0001.JPG\n");

  const std::string idx = "/api/index/" + std::to_string(x.ID);
  // The plus signs around JPG do not stop the match, and case is ignored: Urlaub.jpg is found
  // beside the two .JPG files.
  a = fetch("GET", idx + "?q=+JPG+");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body,
            R"j({"entries":[{"size":"2000","path":"Fotos/Hochzeit.JPG"},{"size":"1000","path":"Fotos/Urlaub.jpg"},)j"
            R"j({"size":"7","path":"DCIM/100/IMG_0001.JPG"}],"ok":true,"total":3})j" "\n");
  // A percent-encoded query found in no path gives an empty list and total 0.
  a = fetch("GET", idx + "?q=%C3%A4");
  EXPECT_EQ(a.body, "{\"entries\":[],\"ok\":true,\"total\":0}\n");
  a = fetch("GET", idx);
  EXPECT_NE(a.body.find("\"total\":7"), std::string::npos) << a.body;

  EXPECT_EQ(fetch("GET", "/api/index/999").body, "{\"error\":\"Inhaltsverzeichnis nicht gefunden.\",\"ok\":false}\n");
  // A non-numeric id gives 404 as well.
  EXPECT_EQ(fetch("GET", "/api/index/abc").status, 404);

  // Without an asset the operation refuses; the stored listing stays.
  files(stick, {{"neu.txt", 1}});
  const size_t filesBefore = db().Files.size();
  a = fetch("POST", "/api/drives/index", R"j({"key":"/dev/sdb"})j");
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body, "{\"error\":\"Asset nicht gefunden.\",\"ok\":false}\n");
  EXPECT_EQ(db().Indexes.size(), 1u);
  // Files grows by one while Indexes does not: a listing file is written before the asset check
  // refuses the request.
  EXPECT_EQ(db().Files.size(), filesBefore + 1);
}

// A listing stored earlier: the first 500 hits with the count of all, the marker line as a
// hit, and a stored file that is no gzip.
TEST_F(DriveRoutes, SearchInStoredListings) {
  auto s = Store(*app);
  // Stores content as a file plus an index record pointing at it, without the drive routes, and
  // returns the search URL for that record.
  auto stored = [&](const std::string& content) {
    store::FileMeta meta;
    EXPECT_FALSE(s->AddFile("inhalt-x.txt.gz", "application/gzip", content, meta));
    int64_t id = 0;
    EXPECT_FALSE(s->Update([&](store::DB& d) {
      store::DriveIndex x;
      x.ID = id = d.next("index");
      x.FileID = meta.ID;
      d.Indexes.push_back(x);
      return store::Error{};
    }));
    return "/api/index/" + std::to_string(id);
  };
  std::string text;
  // 1200 lines "i, tab, ordner/datei-i.txt" plus one marker line with # as size: 1201 lines.
  for (int i = 0; i < 1200; i++) text += std::to_string(i) + "\tordner/datei-" + std::to_string(i) + ".txt\n";
  text += "#\tunvollständig: Grenze erreicht (1200 Einträge)\n";
  const std::string big = stored(store::Gzip(text));
  auto a = fetch("GET", big);
  EXPECT_NE(a.body.find("\"total\":1201"), std::string::npos);
  // One brace opens the answer and each of the 500 returned entries adds one: 501.
  EXPECT_EQ(std::count(a.body.begin(), a.body.end(), '{'), 501);
  EXPECT_NE(a.body.find("{\"size\":\"499\",\"path\":\"ordner/datei-499.txt\"}],"), std::string::npos);
  a = fetch("GET", big + "?q=datei-1");
  // datei-1 matches datei-1, datei-10…19, datei-100…199 and datei-1000…1199: 1 + 10 + 100 + 200 =
  // 311.
  EXPECT_NE(a.body.find("\"total\":311"), std::string::npos) << a.body;
  // GRENZE finds the marker line regardless of case; its # is returned as the size.
  a = fetch("GET", big + "?q=GRENZE");
  EXPECT_EQ(a.body, "{\"entries\":[{\"size\":\"#\",\"path\":\"unvollständig: Grenze erreicht (1200 Einträge)\"}],\"ok\":true,\"total\":1}\n");

  a = fetch("GET", stored("kein gzip"));
  EXPECT_EQ(a.status, 500);
  EXPECT_EQ(a.body, "{\"error\":\"Inhaltsverzeichnis beschädigt.\",\"ok\":false}\n");
  std::string cut = store::Gzip(text);
  // A gzip stream missing its last 10 bytes is answered with 500 too.
  a = fetch("GET", stored(cut.substr(0, cut.size() - 10)));
  EXPECT_EQ(a.status, 500);
}

TEST_F(DriveRoutes, LockedStore) {
  // With a password set, a newly opened App finds the store locked; the server is restarted on
  // that App.
  ASSERT_FALSE(Store(*app)->SetPassword("geheim123"));
  server.stop();
  app.reset();
  ASSERT_FALSE(New("1.2.0", "/opt", dir, app));
  serve();
  const std::string locked = "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n";
  for (auto [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/drives"}, {"POST", "/api/drives/refresh"}, {"POST", "/api/drives/health"},
           {"POST", "/api/drives/index"}, {"GET", "/api/index/1"}}) {
    // POST routes get a small body with a key; every route answers 423 with the same lock text.
    auto a = fetch(method, path, method == "POST" ? "{\"key\":\"x\"}" : "");
    EXPECT_EQ(a.status, 423) << path;
    EXPECT_EQ(a.body, locked) << path;
  }
  // The locked list request does not start the watcher.
  EXPECT_FALSE(app->Watcher->started);
}

}  // namespace
}  // namespace zarvek::app
