#include "app/server.h"

#include <thread>

#include "app/reply.h"
#include "base/digest.h"
#include "base/log.h"

namespace zarvek::app {
namespace {

constexpr auto kReadHeaderTimeout = std::chrono::seconds(30);
// A request whose body stalls (or an answer the browser stops taking) ends its connection
// after this long without a byte; an upload that keeps moving may take as long as it needs.
constexpr auto kProgressLimit = std::chrono::seconds(60);
constexpr auto kCloseDelay = std::chrono::milliseconds(300);
// The local server's share of the files the program may open. A browser opens up to six
// connections to one server at once (more windows share them); each may hold its socket and up
// to three files (an attached file being sent or received, the pipes of a started tool). 48
// descriptors stay for the program's own files: the standard streams, the log, the data
// folder's lock, the backup's snapshot and upload, and above all the files of the store's
// saves, which idle connections must never take from it. Below about 130 open files that
// reckoning leaves the browser too few connections: its page then never loads, as the
// connections it opened for the page's files give way to each other. So 8 connections stay
// at any limit; the requests of a page hold little beside their sockets, and the program
// starts with about 8 descriptors of its own.
constexpr net::FileShare kFileShare{256, 4, 48, 8};
// The fewest files the program must be allowed to open: the 8 or so it holds from its start,
// the 8 connections its server keeps at any limit, a save's two and a backup's few. With fewer
// it would run out in the middle of some step soon after its start, so it does not start.
constexpr int64_t kMinFiles = 24;

const char* const kCSP =
    "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; "
    "script-src 'self'; connect-src 'self'";

// The text with every occurrence of secret replaced, so that no log line carries it.
std::string redact(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (size_t i; (i = text.find(secret)) != std::string::npos;) text.replace(i, secret.size(), "…");
  return text;
}

}  // namespace

void startRoute(App& a, net::Answer& w, net::Request& r) {
  std::string t = net::QueryValue(r, "t");
  if (!tokenMatches(a.token, t)) {
    net::Error(w, "Ungültiger Aufruf – bitte Zarvek neu starten.", 403);
    return;
  }
  net::Cookie c;
  c.name = std::string(kCookieName);
  c.value = a.token;
  c.path = "/";
  c.httpOnly = true;
  c.sameSite = "Strict";
  net::SetCookie(w, c);
  net::Redirect(w, r, "/", 302);
}

bool tokenMatches(std::string_view expected, std::string_view given) {
  if (expected.empty()) return false;
  return base::ConstantTimeEqual(expected, given);
}

bool authed(const App& a, const net::Request& r) {
  auto v = net::CookieValue(r, kCookieName);
  return v && tokenMatches(a.token, *v);
}

std::string FileLimitError() {
  int64_t limit = net::FileLimit();
  if (limit < 0 || limit >= kMinFiles) return "";
  return "das System erlaubt nur " + std::to_string(limit) + " offene Dateien, nötig sind mindestens " +
         std::to_string(kMinFiles) + " (ulimit -n)";
}

Listening Listen(App& a) {
  Listening out;
  out.err = net::Listen("127.0.0.1:0", out.listener);
  if (out.err.empty()) out.startURL = "http://" + out.listener.addr + "/start?t=" + a.token;
  return out;
}

std::string Serve(App& a, net::Listener& l) {
  net::ServerLimits limits;
  limits.readHeader = kReadHeaderTimeout;
  limits.progress = kProgressLimit;
  limits.maxConns = net::ConnectionLimit(kFileShare);
  net::Server srv = net::NewServer(routes(a, l.addr), limits);
  // The quit answer must still reach the browser: close a little after the signal.
  std::thread([&a, srv]() mutable {
    WaitDone(a);
    std::this_thread::sleep_for(kCloseDelay);
    net::Close(srv);
  }).detach();
  return net::Serve(srv, l);
}

net::Handler guard(App& a, std::shared_ptr<const net::Router> router, const std::string& addr) {
  std::string origin = "http://" + addr;
  return [&a, router, addr, origin](net::Answer& w, net::Request& r) {
    if (r.host != addr) {
      net::Error(w, "forbidden", 403);
      return;
    }
    w.header.set("X-Frame-Options", "DENY");
    w.header.set("Content-Security-Policy", kCSP);
    w.header.set("Referrer-Policy", "no-referrer");
    if (r.path.rfind("/api/", 0) == 0) {
      if (!authed(a, r)) {
        fail(w, 401, "Sitzung ungültig – bitte Zarvek neu starten.");
        return;
      }
      std::string_view o = r.header.get("Origin");
      if (r.method == "POST" && !o.empty() && o != origin) {
        fail(w, 403, "fremde Herkunft");
        return;
      }
      Stamp(a);
    }
    std::string fault;
    try {
      net::Dispatch(*router, w, r);
      return;
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unbekannter Fehler";
    }
    // Only the path is logged: the query (the start token) and the cookie never are.
    base::Log(redact("Fehler bei " + r.path + ": " + fault, a.token));
    if (net::Started(w)) {
      // The status is out; the JSON text follows what was already written.
      std::string text = compactJSON(base::json::Marshal(
          Reply{{"error", J(std::string("Interner Fehler – bitte erneut versuchen."))}, {"ok", J(false)}}));
      net::Write(w, text + "\n");
      return;
    }
    fail(w, 500, "Interner Fehler – bitte erneut versuchen.");
  };
}

net::Handler routes(App& a, const std::string& addr) {
  auto m = std::make_shared<net::Router>();
  handle(a, *m, "/start", startRoute);
  uiRoutes(a, *m);
  apiRoutes(a, *m);
  return guard(a, m, addr);
}

}  // namespace zarvek::app
