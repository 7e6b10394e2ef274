// The report routes: the PDF reports and any table of the UI as a PDF, each as a download.
#pragma once
#include "app/app.h"
#include "net/http.h"
#include "net/router.h"

namespace zarvek::app {

// GET "/api/report/{kind}": the report of that kind for the query's asset selection, or a
// plain-text 404 ("unbekannter Bericht", "Asset nicht gefunden", "Inventur nicht gefunden").
void reportKindRoute(App& a, net::Answer& w, net::Request& r);

// POST "/api/report/table" {title, subtitle, columns, weights, rows, right}: the table as a
// PDF, or 400 "Ungültige Tabelle".
void reportTableRoute(App& a, net::Answer& w, net::Request& r);

// Registers the two report routes, in this order.
void reportRoutes(App& a, net::Router& m);

}  // namespace zarvek::app
