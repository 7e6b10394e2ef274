// A data folder with an unlocked App behind the request guard, served on a free loopback port,
// for the tests of the downloads, previews and imports.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../exchange/stocked_store.h"
#include "../geo/tools.h"
#include "route_testing.h"
#include "app/app.h"
#include "app/server.h"
#include "net/client.h"
#include "net/router.h"
#include "net/server.h"
#include "store/store.h"

namespace zarvek::app::testing {

using exchange::testing::kEmptySVG;
using exchange::testing::kSquareSVG;
using exchange::testing::tag;
using geo::testing::run;
using geo::testing::TempDir;

struct Served {
  net::ClientAnswer ans;
  std::string header(const std::string& name) const { return std::string(ans.header.get(name)); }
};

struct ExportServer : exchange::testing::StoreEdits {
  TempDir dir;
  std::shared_ptr<App> app;
  AppServer server;
  std::string addr;
  std::shared_ptr<net::Router> router = std::make_shared<net::Router>();

  // Serves the routes that routes registers (none by default) behind the guard. prepare, when
  // given, runs on the data folder (made empty) before the program opens it, and gives "" or
  // what went wrong.
  explicit ExportServer(const std::string& name, void (*routes)(App&, net::Router&) = nullptr,
                        const std::function<std::string(const std::string&)>& prepare = nullptr)
      : dir(name) {
    const std::string data = (dir.path / "daten").string();
    if (prepare) {
      std::filesystem::create_directories(data);
      if (std::string err = prepare(data); !err.empty()) throw std::runtime_error(err);
    }
    store::Error e = New("1.2.0", "", data, app);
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
