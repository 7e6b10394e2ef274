// The local HTTP server of a run: the loopback listener, the router, the request guard around
// every route, the start route that turns the start address into the session cookie, and the
// cookie test.
#pragma once
#include <string>
#include <string_view>

#include "app/app.h"
#include "net/http.h"
#include "net/router.h"
#include "net/server.h"

namespace zarvek::app {

// Name of the session cookie; its value is the run's token.
inline constexpr std::string_view kCookieName = "zarvek";

// The listener on 127.0.0.1 with a port chosen by the system, and the start address
// "http://127.0.0.1:<port>/start?t=<token>". err is set when no listener could be opened.
struct Listening {
  std::string startURL;
  net::Listener listener;
  std::string err;
};
Listening Listen(App& a);

// "" when the process may open enough files for the program to start and serve a browser,
// else why not, in German (for the start-up failure).
std::string FileLimitError();

// Serves on l until the quit signal, after which the server is closed 300 ms later (the
// listener and every open connection). Returns "" after that close, else the server's error.
std::string Serve(App& a, net::Listener& l);

// The handler the server runs: the guard around the router of every route, for the listen
// address text addr ("127.0.0.1:<port>").
net::Handler routes(App& a, const std::string& addr);

// The guard: Host check, security headers, session cookie and origin on "/api/", the stamp of
// authorised API requests, and the recovery of a failing route.
net::Handler guard(App& a, std::shared_ptr<const net::Router> router, const std::string& addr);

// "/start" (any method): the query value t must be the run's token; then the session cookie
// is set and the answer redirects to "/", else 403 "Ungültiger Aufruf – bitte Zarvek neu starten.".
void startRoute(App& a, net::Answer& w, net::Request& r);

// True when the request carries the session cookie with the run's token.
bool authed(const App& a, const net::Request& r);

// Compares a given token with the expected one in constant time. An empty expected token
// never matches, so a run without a token admits nobody.
bool tokenMatches(std::string_view expected, std::string_view given);

// The route families registered by routes, in this order after "/start". The UI files take
// "/" and every path nothing else takes.
void uiRoutes(App& a, net::Router& m);
void apiRoutes(App& a, net::Router& m);

}  // namespace zarvek::app
