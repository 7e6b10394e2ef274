/*
 * Serves PDF downloads: each route returns early unless need gives a session, then builds a PDF
 * and sends it as an attachment. The kind route names its file from the report's base and the
 * current date; the table route names it from a slug of the lowercased title.
 */
#include "app/routes_report.h"

#include "app/reply.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "exchange/names.h"
#include "report/reports.h"

namespace zarvek::app {

void reportKindRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  report::Report rep = report::Make(*s, r.pathValues["kind"], queryOf(r));
  // Without a document, the report's own notFound text becomes a plain 404.
  if (!rep.doc) return net::Error(w, rep.notFound, 404);
  sendOwnedFile(w, rep.fileBase + "-" + base::Today() + ".pdf", "application/pdf", rep.doc->Bytes());
}

void reportTableRoute(App& a, net::Answer& w, net::Request& r) {
  if (!need(a, w)) return;
  report::Table req;
  // Both a body that fails to parse and a table without columns get a 400.
  if (!readJSON(r, req).empty() || req.Columns.empty()) return fail(w, 400, "Ungültige Tabelle");
  sendOwnedFile(w, exchange::fileName(exchange::slug(base::ToLower(req.Title)), ".pdf"), "application/pdf", report::TablePDF(req).Bytes());
}

void reportRoutes(App& a, net::Router& m) {
  handle(a, m, "GET /api/report/{kind}", reportKindRoute);
  handle(a, m, "POST /api/report/table", reportTableRoute);
}

}  // namespace zarvek::app
