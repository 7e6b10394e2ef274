// A stand-in for Paperless-ngx or a generic DMS on a loopback port: it records every request
// and answers from a table of handlers keyed by the still-encoded request path.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../net/testutil.h"
#include "dms/client.h"

namespace zarvek::dms::testing {

struct SeenRequest {
  std::string method, rawPath, rawQuery, host, auth, accept, contentType, body;
  bool hasAuth = false;
};

struct FakeDMS {
  std::mutex mu;
  std::vector<SeenRequest> seen;
  std::map<std::string, net::Handler> routes;  // by raw path; others answer 404
  std::unique_ptr<net::testing::TestServer> ts;

  FakeDMS() {
    ts = std::make_unique<net::testing::TestServer>([this](net::Answer& w, net::Request& r) {
      SeenRequest s{r.method, r.rawPath, r.rawQuery, r.host, std::string(r.header.get("Authorization")),
                    std::string(r.header.get("Accept")), std::string(r.header.get("Content-Type")), "",
                    r.header.has("Authorization")};
      net::ReadAll(r, s.body, 1 << 20);
      net::Handler h;
      {
        std::lock_guard lk(mu);
        seen.push_back(s);
        if (auto it = routes.find(r.rawPath); it != routes.end()) h = it->second;
      }
      if (h) h(w, r);
      else net::Error(w, "{\"detail\":\"Nicht gefunden.\"}", 404);
    });
  }
  ~FakeDMS() { ts.reset(); }

  std::string base() const { return "http://" + ts->addr; }
  std::string port() const { return ts->addr.substr(ts->addr.rfind(':') + 1); }
  void on(const std::string& rawPath, net::Handler h) {
    std::lock_guard lk(mu);
    routes[rawPath] = std::move(h);
  }
  std::vector<SeenRequest> requests() {
    std::lock_guard lk(mu);
    return seen;
  }
  void clear() {
    std::lock_guard lk(mu);
    seen.clear();
  }
  // A JSON answer with the given status.
  static net::Handler json(std::string body, int status = 200, std::string extraHeader = "", std::string extraValue = "") {
    return [=](net::Answer& w, net::Request&) {
      w.header.set("Content-Type", "application/json");
      if (!extraHeader.empty()) w.header.set(extraHeader, extraValue);
      net::WriteHeader(w, status);
      net::Write(w, body);
    };
  }
};

// Lowers the shared client's limits for one test and puts them back afterwards.
struct ClientLimits {
  DMSClient saved = dmsClient;
  ~ClientLimits() { dmsClient = saved; }
};

inline store::DMS paperless(const FakeDMS& f, std::string token = "tok-1") {
  store::DMS d;
  d.Kind = "paperless";
  d.BaseURL = f.base() + "//";
  d.Token = std::move(token);
  return d;
}

}  // namespace zarvek::dms::testing
