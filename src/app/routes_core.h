// The core API routes. Each handler answers one request; the guard has already checked Host,
// session cookie and origin.
#pragma once
#include "app/app.h"
#include "net/http.h"
#include "net/router.h"

namespace zarvek::app {

// GET "/api/state": version, os, data folder, theme edition, locked and encrypted.
void stateRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/unlock" {password}: opens an encrypted store (403 with the store's text).
void unlockRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/ping": only the guard's activity stamp.
void pingRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/quit": answers, then closes the quit signal.
void quitRoute(App& a, net::Answer& w, net::Request& r);
// GET "/api/db": the database document as it stands.
void dbRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/op" {op, data}: runs one named operation; answers db, ok, result and rev.
void opRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/upload": the multipart part "file" (at most 200 MiB) becomes an attached file.
void uploadRoute(App& a, net::Answer& w, net::Request& r);
// GET "/api/file/{id}": an attached file under a policy that lets nothing in it run.
void fileRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/security/password" {password}: sets, changes or (empty) removes the password.
void passwordRoute(App& a, net::Answer& w, net::Request& r);

// Registers state, unlock, ping, quit, db, op, upload and file, in this order.
void coreRoutes(App& a, net::Router& m);
// Registers the password route.
void passwordRoutes(App& a, net::Router& m);

}  // namespace zarvek::app
