#include "app/dms_routes.h"

#include <optional>
#include <vector>

#include "app/dms.h"
#include "app/reply.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "core/tagid.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::app {

namespace {

struct infoReq {
  std::string DMSID;
};
template <class V> void fields(V& v, infoReq& r) { v("dms_id", r.DMSID); }

struct searchReq {
  std::string Q;
};
template <class V> void fields(V& v, searchReq& r) { v("q", r.Q); }

struct docReq {
  int64_t DocID = 0;
};
template <class V> void fields(V& v, docReq& r) { v("doc_id", r.DocID); }

// The part of a Paperless-ngx search answer that is read.
struct searchHit {
  int64_t ID = 0;
  std::string Title, Created;
};
template <class V> void fields(V& v, searchHit& r) {
  v("id", r.ID);
  v("title", r.Title);
  v("created", r.Created);
}
struct searchAnswer {
  std::vector<searchHit> Results;
};
template <class V> void fields(V& v, searchAnswer& r) { v("results", r.Results); }

const char* const kNoDMSID = "Beleg ohne DMS-Dokument-ID.";

store::DMS dmsSettings(store::Store& s) {
  store::DMS d;
  s.Read([&](const store::DB& db) { d = db.Settings.DMS; });
  return d;
}

// The last document with this ID, in list order.
std::optional<store::DocRef> docByID(const store::DB& db, int64_t id) {
  std::optional<store::DocRef> found;
  for (const auto& d : db.Docs)
    if (d.ID == id) found = d;
  return found;
}

// Saves a changed copy of a document through the named operation.
store::Error saveDoc(store::Store& s, const store::DocRef& doc) {
  std::string data = base::json::Marshal(doc);
  return s.Update([&](store::DB& db) {
    db.Apply("doc.save", data);
    return store::Error{};
  });
}

void answerOK(net::Answer& w) { writeJSON(w, 200, Reply{{"ok", J(true)}}); }

}  // namespace

void dmsInfoRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  infoReq req;
  readJSON(r, req);  // an unreadable body leaves the ID empty
  store::DMS dms = dmsSettings(*s);
  dmsInfo info;
  if (DMSError e = dmsLookup(base::TrimSpace(req.DMSID), dms, info)) return fail(w, 400, e.text);
  writeJSON(w, 200, Reply{{"info", J(info)}, {"ok", J(true)}});
}

void dmsSearchRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  searchReq req;
  readJSON(r, req);
  store::DMS dms = dmsSettings(*s);
  if (dms.Kind != "paperless") return fail(w, 400, "Die Suche im DMS gibt es derzeit für Paperless-ngx.");
  net::ClientAnswer ans;
  std::string url = dmsBase(dms) + "/api/documents/?page_size=25&query=" + net::QueryEscape(req.Q);
  if (DMSError e = dmsRequest("GET", url, std::nullopt, dms, dmsClient.maxInfo, ans)) return fail(w, 400, e.text);
  // Whatever the status, the answer is read as a search result; one that does not decode
  // (a cut one included) has no results.
  searchAnswer found;
  if (!ans.truncated) base::json::Unmarshal(ans.body, found);
  std::vector<std::string> ids;
  std::vector<dmsInfo> results;
  for (const auto& hit : found.Results) {
    std::string id = std::to_string(hit.ID);
    dmsInfo info;
    info.Title = hit.Title;
    info.Date = hit.Created.substr(0, std::min<size_t>(10, hit.Created.size()));
    info.Link = DocLink(id, dms);
    ids.push_back(id);
    results.push_back(std::move(info));
  }
  writeJSON(w, 200, Reply{{"ids", J(ids)}, {"ok", J(true)}, {"results", J(results)}});
}

void dmsFetchRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  docReq req;
  readJSON(r, req);
  std::optional<store::DocRef> doc;
  store::DMS dms;
  s->Read([&](const store::DB& db) {
    doc = docByID(db, req.DocID);
    dms = db.Settings.DMS;
  });
  if (!doc || doc->DMSID.empty()) return fail(w, 404, kNoDMSID);
  dmsFile file;
  if (DMSError e = dmsDownload(doc->DMSID, dms, file)) return fail(w, 400, e.text);
  store::FileMeta meta;
  if (store::Error e = s->AddFile(file.name, file.contentType, file.data, meta)) return fail(w, 500, e.text);
  doc->FileID = meta.ID;
  doc->SHA256 = store::sha256Hex(file.data);
  if (store::Error e = saveDoc(*s, *doc)) return fail(w, 400, e.text);
  answerOK(w);
}

void dmsCheckRoute(App& a, net::Answer& w, net::Request&) {
  auto s = need(a, w);
  if (!s) return;
  std::vector<store::DocRef> docs;
  store::DMS dms;
  s->Read([&](const store::DB& db) {
    docs = db.Docs;
    dms = db.Settings.DMS;
  });
  if (dms.Kind == "none" || dms.Kind.empty())
    return fail(w, 400, "Kein DMS eingerichtet – nur Assets ohne Kaufbeleg werden geprüft.");
  int64_t checked = 0, errors = 0, missing = 0;
  std::string lastError;
  for (auto& doc : docs) {
    if (doc.DMSID.empty()) continue;
    dmsInfo info;
    DMSError e = dmsLookup(doc.DMSID, dms, info);
    if (e && !e.docMissing) {
      errors++;
      lastError = e.text;
      continue;
    }
    doc.Missing = e.docMissing;
    doc.Checked = base::Now();
    saveDoc(*s, doc);  // a refused save (the asset is gone, say) is not reported
    checked++;
    if (doc.Missing) missing++;
  }
  writeJSON(w, 200,
            Reply{{"checked", J(checked)},
                  {"errors", J(errors)},
                  {"last_error", J(lastError)},
                  {"missing", J(missing)},
                  {"ok", J(true)}});
}

void dmsBackrefRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  docReq req;
  readJSON(r, req);
  std::optional<store::DocRef> doc;
  store::DMS dms;
  std::string name, tag;
  s->Read([&](const store::DB& db) {
    dms = db.Settings.DMS;
    doc = docByID(db, req.DocID);
    if (!doc) return;
    const store::Asset* asset = db.Asset(doc->AssetID);
    if (!asset) return;
    name = asset->Name;
    if (const store::Assignment* as = db.ActiveAssignmentOfAsset(asset->ID); as && as->TagNum > 0)
      tag = core::FormatTagID(as->TagNum);
  });
  if (!doc || doc->DMSID.empty()) return fail(w, 404, kNoDMSID);
  if (dms.Kind != "paperless")
    return fail(w, 400, "Der automatische Rückverweis ist derzeit für Paperless-ngx eingerichtet.");
  std::string note = "Zarvek: Asset " + store::AssetNumber(doc->AssetID) + " „" + name + "“";
  if (!tag.empty()) note += ", Marke " + tag;
  std::string body = base::json::Marshal(std::map<std::string, std::string>{{"note", note}});
  std::string url = dmsBase(dms) + "/api/documents/" + dmsPathSegment(doc->DMSID) + "/notes/";
  net::ClientAnswer ans;
  if (DMSError e = dmsRequest("POST", url, body, dms, 0, ans)) return fail(w, 400, e.text);
  if (ans.status >= 400) return fail(w, 400, "DMS lehnt den Rückverweis ab (" + ans.statusText + ")");
  answerOK(w);
}

void dmsRoutes(App& a, net::Router& m) {
  handle(a, m, "POST /api/dms/info", dmsInfoRoute);
  handle(a, m, "POST /api/dms/search", dmsSearchRoute);
  handle(a, m, "POST /api/dms/fetch", dmsFetchRoute);
  handle(a, m, "POST /api/dms/check", dmsCheckRoute);
  handle(a, m, "POST /api/dms/backref", dmsBackrefRoute);
}

}  // namespace zarvek::app
