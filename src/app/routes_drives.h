// The drive routes: the list of connected drives with their first-seen times, an immediate
// refresh, the health of one drive, the content index of one drive, and the search in a
// stored content index.
#pragma once
#include "app/app.h"
#include "net/http.h"
#include "net/router.h"

namespace zarvek::app {

// GET "/api/drives": starts the watcher (once) and answers drives, error, own and seen.
void drivesRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/drives/refresh": lists the drives now, then answers ok.
void drivesRefreshRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/drives/health" {key, asset_id}: reads the drive's health; with an asset it is
// recorded through "health.add".
void handleHealth(App& a, net::Answer& w, net::Request& r);
// POST "/api/drives/index" {key, asset_id}: lists the drive's content, stores the listing as
// an attached gzip file and records it through "index.add"; answers bytes and count.
void handleIndex(App& a, net::Answer& w, net::Request& r);
// GET "/api/index/{id}?q=": the first 500 lines of a stored listing whose path contains q
// (any case), and the number of all such lines.
void handleIndexSearch(App& a, net::Answer& w, net::Request& r);

// Registers the five routes in the order above.
void driveRoutes(App& a, net::Router& m);

}  // namespace zarvek::app
