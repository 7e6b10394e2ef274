// The document-management routes: look a document up, search Paperless-ngx, fetch a
// document's file as an offline copy, test every linked document for presence, and leave a
// note in Paperless-ngx that points back to the asset. No store lock is held while the DMS is
// asked: settings and records are copied first.
#pragma once
#include "app/app.h"
#include "net/http.h"
#include "net/router.h"

namespace zarvek::app {

// POST "/api/dms/info" {dms_id}: answers info (a dmsInfo) and ok.
void dmsInfoRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/dms/search" {q}: Paperless-ngx only; answers ids, ok and results.
void dmsSearchRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/dms/fetch" {doc_id}: stores the document's file and records it on the document.
void dmsFetchRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/dms/check": answers checked, errors, last_error, missing and ok.
void dmsCheckRoute(App& a, net::Answer& w, net::Request& r);
// POST "/api/dms/backref" {doc_id}: Paperless-ngx only; adds a note naming the asset.
void dmsBackrefRoute(App& a, net::Answer& w, net::Request& r);

// Registers info, search, fetch, check and backref, in this order.
void dmsRoutes(App& a, net::Router& m);

}  // namespace zarvek::app
