/*
 * Five document-management handlers, each ending at once when need gives no store. Request bodies
 * go through readJSON with its error ignored, so a missing or unreadable body leaves a field at
 * its default: an empty string or 0. The dms functions do the work. Their failures are answered
 * through fail: a fixed 400 for the lookup, and for the other actions the status carried by the
 * dms::ActionError itself.
 */
#include "app/routes_dms.h"

#include <string>
#include <vector>

#include "app/reply.h"
#include "base/utf8.h"
#include "dms/docs.h"
#include "store/store.h"

namespace zarvek::app {

namespace {

// The body {dms_id}; the ID is trimmed before the lookup.
struct infoReq {
  std::string DMSID;
};
template <class V> void fields(V& v, infoReq& r) { v("dms_id", r.DMSID); }

struct searchReq {
  std::string Q;
};
template <class V> void fields(V& v, searchReq& r) { v("q", r.Q); }

// The body {doc_id} of fetch and backref; it stays 0 when absent or unreadable and is passed on as
// it is.
struct docReq {
  int64_t DocID = 0;
};
template <class V> void fields(V& v, docReq& r) { v("doc_id", r.DocID); }

void answerOK(net::Answer& w) { writeJSON(w, 200, Reply{{"ok", J(true)}}); }

}  // namespace

void dmsInfoRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  infoReq req;
  readJSON(r, req);  // an unreadable body leaves the ID empty
  dms::dmsInfo info;
  // The lookup gets the ID without surrounding whitespace and the DMS settings taken from the
  // store. Any error becomes a 400 with the error's text.
  if (dms::DMSError e = dms::dmsLookup(base::TrimSpace(req.DMSID), dms::Settings(*s), info))
    return fail(w, 400, e.text);
  writeJSON(w, 200, Reply{{"info", J(info)}, {"ok", J(true)}});
}

void dmsSearchRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  searchReq req;
  readJSON(r, req);
  std::vector<std::string> ids;
  std::vector<dms::dmsInfo> results;
  // Search fills both ids and results. Unlike the lookup, the answer's status comes from the
  // error, not a fixed 400.
  if (dms::ActionError e = dms::Search(dms::Settings(*s), req.Q, ids, results)) return fail(w, e.status, e.text);
  writeJSON(w, 200, Reply{{"ids", J(ids)}, {"ok", J(true)}, {"results", J(results)}});
}

void dmsFetchRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  docReq req;
  readJSON(r, req);
  if (dms::ActionError e = dms::Fetch(*s, req.DocID)) return fail(w, e.status, e.text);
  answerOK(w);
}

void dmsCheckRoute(App& a, net::Answer& w, net::Request&) {
  auto s = need(a, w);
  if (!s) return;
  dms::CheckResult res;
  // Check fills res with the counts and the last error text, which are answered next to ok.
  if (dms::ActionError e = dms::Check(*s, res)) return fail(w, e.status, e.text);
  writeJSON(w, 200,
            Reply{{"checked", J(res.checked)},
                  {"errors", J(res.errors)},
                  {"last_error", J(res.lastError)},
                  {"missing", J(res.missing)},
                  {"ok", J(true)}});
}

void dmsBackrefRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  docReq req;
  readJSON(r, req);
  if (dms::ActionError e = dms::Backref(*s, req.DocID)) return fail(w, e.status, e.text);
  answerOK(w);
}

// Registers info, search, fetch, check and backref, in this order.
void dmsRoutes(App& a, net::Router& m) {
  handle(a, m, "POST /api/dms/info", dmsInfoRoute);
  handle(a, m, "POST /api/dms/search", dmsSearchRoute);
  handle(a, m, "POST /api/dms/fetch", dmsFetchRoute);
  handle(a, m, "POST /api/dms/check", dmsCheckRoute);
  handle(a, m, "POST /api/dms/backref", dmsBackrefRoute);
}

}  // namespace zarvek::app
