// An App on a fresh data folder and a router with some route families, called in-process.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "../net/testutil.h"
#include "app/app.h"
#include "app/server.h"
#include "net/client.h"
#include "net/router.h"
#include "store/store.h"

namespace zarvek::app::testing {

// An App's server on a free loopback port, serving on a thread of its own until stop.
struct AppServer {
  net::Server srv;
  std::string addr;
  std::thread th;

  // Listens for a and serves the handler that handlerFor makes for the listen address; "" or
  // the listening error.
  template <class F>
  std::string start(App& a, F handlerFor) {
    Listening ls = Listen(a);
    if (!ls.err.empty()) return ls.err;
    addr = ls.listener.addr;
    srv = net::NewServer(handlerFor(addr), std::chrono::seconds(30));
    th = std::thread([this, l = std::move(ls.listener)]() mutable { net::Serve(srv, l); });
    return "";
  }
  void stop() {
    net::Close(srv);
    if (th.joinable()) th.join();
  }
};

// A request to a running App's server at addr, with its session cookie; a body gets ctype.
inline net::ClientAnswer sessionFetch(const App& a, const std::string& addr, const std::string& method,
                                      const std::string& path, const std::string& body,
                                      std::chrono::seconds timeout,
                                      const std::string& ctype = "application/json") {
  net::ClientRequest r;
  r.method = method;
  r.url = "http://" + addr + path;
  r.timeout = timeout;
  r.header.add("Cookie", "zarvek=" + a.token);
  if (!body.empty()) r.header.add("Content-Type", ctype);
  r.body = body;
  net::ClientAnswer ans;
  EXPECT_EQ(net::Fetch(r, ans), "") << path;
  return ans;
}

struct RouteFixture : ::testing::Test {
  std::filesystem::path dir;
  std::shared_ptr<App> app;
  std::shared_ptr<store::Store> st;
  net::Router router;

  // Registers the route families under test.
  virtual void registerRoutes(App& a, net::Router& m) = 0;

  void SetUp() override {
    char tmpl[] = "/tmp/zarvek-routes-XXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_FALSE(New("1.2.0", "", dir.string(), app));
    st = Store(*app);
    ASSERT_TRUE(st);
    registerRoutes(*app, router);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Changes the database directly (records as the operations would leave them).
  void setup(const std::function<void(store::DB&)>& fn) {
    ASSERT_FALSE(st->Update([&](store::DB& db) {
      fn(db);
      return store::Error{};
    }));
  }

  net::Answer call(const std::string& method, const std::string& target, const std::string& body = "") {
    net::Request r = net::testing::RequestWithBody(body);
    r.method = method;
    r.target = target;
    size_t q = target.find('?');
    r.rawPath = target.substr(0, q);
    r.path = *net::PathUnescape(r.rawPath);
    r.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
    net::Answer w;
    net::Dispatch(router, w, r);
    return w;
  }
};

}  // namespace zarvek::app::testing
