// A data folder with an unlocked App behind the request guard, served on a free loopback port,
// for the tests of the downloads, previews and imports.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../geo/tools.h"
#include "route_testing.h"
#include "app/app.h"
#include "app/server.h"
#include "net/client.h"
#include "net/router.h"
#include "net/server.h"
#include "store/store.h"

namespace zarvek::app::testing {

using geo::testing::run;
using geo::testing::TempDir;

// A logo that parses: one filled square.
inline const std::string kSquareSVG =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\"/></svg>";
// An SVG document that draws nothing, so the logo reader refuses it.
inline const std::string kEmptySVG = "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>";

// A stocked tag record of label 1, by default of format 1 (the seeded dogtag).
inline store::Tag tag(int64_t num, int64_t format = 1) {
  store::Tag t;
  t.Num = num;
  t.FormatID = format;
  t.LabelID = 1;
  t.Status = "vorrat";
  return t;
}

struct Served {
  net::ClientAnswer ans;
  std::string header(const std::string& name) const { return std::string(ans.header.get(name)); }
};

struct ExportServer {
  TempDir dir;
  std::shared_ptr<App> app;
  std::shared_ptr<store::Store> st;
  AppServer server;
  std::string addr;
  std::shared_ptr<net::Router> router = std::make_shared<net::Router>();

  // Serves the routes that routes registers (none by default) behind the guard.
  explicit ExportServer(const std::string& name, void (*routes)(App&, net::Router&) = nullptr) : dir(name) {
    store::Error e = New("1.2.0", "", (dir.path / "daten").string(), app);
    if (e) throw std::runtime_error(e.text);
    st = Store(*app);
    if (routes) routes(*app, *router);
    std::string err = server.start(*app, [&](const std::string& at) { return guard(*app, router, at); });
    if (!err.empty()) throw std::runtime_error(err);
    addr = server.addr;
  }
  ~ExportServer() { server.stop(); }
  ExportServer(const ExportServer&) = delete;
  ExportServer& operator=(const ExportServer&) = delete;

  // Changes the database directly (defaults are filled afterwards as after every change).
  void change(const std::function<void(store::DB&)>& fn) {
    store::Error e = st->Update([&](store::DB& db) -> store::Error {
      fn(db);
      return {};
    });
    ASSERT_FALSE(e) << e.text;
  }
  // Stores an attached file and returns its ID.
  std::string addFile(const std::string& name, const std::string& mime, const std::string& data) {
    store::FileMeta meta;
    store::Error e = st->AddFile(name, mime, data, meta);
    EXPECT_FALSE(e) << e.text;
    return meta.ID;
  }
  // Adds a logo record for an SVG text and returns its ID.
  int64_t addLogo(const std::string& name, const std::string& svg) {
    std::string file = addFile(name + ".svg", "image/svg+xml", svg);
    int64_t id = 0;
    change([&](store::DB& db) {
      id = db.next("logo");
      db.Logos.push_back({id, name, file});
    });
    return id;
  }

  Served request(const std::string& method, const std::string& path, const std::string& body = "",
                 const std::string& ctype = "application/json") {
    // The time-out only guards against a hang: the 32 MiB import takes long in an unoptimised
    // sanitizer build on a busy machine.
    Served s;
    s.ans = sessionFetch(*app, addr, method, path, body, std::chrono::seconds(180), ctype);
    return s;
  }
  Served get(const std::string& path) { return request("GET", path); }
  Served post(const std::string& path, const std::string& body) { return request("POST", path, body); }
  // A multipart form with one file part named field.
  Served upload(const std::string& path, const std::string& field, const std::string& filename, const std::string& data) {
    const std::string b = "zarvekgrenze42";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + filename +
                       "\"\r\nContent-Type: text/csv\r\n\r\n" + data + "\r\n--" + b + "--\r\n";
    return request("POST", path, body, "multipart/form-data; boundary=" + b);
  }
};

}  // namespace zarvek::app::testing
