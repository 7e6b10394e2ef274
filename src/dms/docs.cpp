/*
 * Connects the program's document records with a document-management system. Each action that
 * needs the store copies records and DMS settings inside s.Read. It then talks to the DMS outside
 * that callback. Changes are written back through saveDoc, which hands a whole marshalled record
 * to the store's "doc.save" operation. Search only reads the DMS, Fetch stores a downloaded file
 * before pointing the record at it, Check works on a snapshot of all records, and Backref only
 * writes to the DMS.
 */
#include "dms/docs.h"

#include <map>
#include <optional>

#include "base/clock.h"
#include "core/tagid.h"
#include "net/http.h"
#include "store/fileutil.h"
#include "store/store.h"

namespace zarvek::dms {

namespace {

// The part of a Paperless-ngx search answer that is read. The ID is kept as written, so that a
// hit whose ID is not an integer can be told from one numbered 0.
struct searchHit {
  base::json::Raw ID;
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

// The last document with this ID, in list order.
std::optional<store::DocRef> docByID(const store::DB& db, int64_t id) {
  std::optional<store::DocRef> found;
  for (const auto& d : db.Docs)
    if (d.ID == id) found = d;
  return found;
}

// Saves a changed copy of a document through the named operation.
store::Error saveDoc(store::Store& s, const store::DocRef& doc) {
  // The record is marshalled before Update, so the callback only applies prepared text; the
  // callback itself returns an empty Error, so what Update returns decides the result.
  std::string data = base::json::Marshal(doc);
  return s.Update([&](store::DB& db) {
    db.Apply("doc.save", data);
    return store::Error{};
  });
}

}  // namespace

store::DMS Settings(store::Store& s) {
  store::DMS d;
  s.Read([&](const store::DB& db) { d = db.Settings.DMS; });
  return d;
}

ActionError Search(const store::DMS& dms, std::string_view q, std::vector<std::string>& ids,
                   std::vector<dmsInfo>& results) {
  if (dms.Kind != "paperless") return {"Die Suche im DMS gibt es derzeit für Paperless-ngx."};
  net::ClientAnswer ans;
  std::string url = dmsBase(dms) + "/api/documents/?page_size=25&query=" + net::QueryEscape(q);
  if (DMSError e = dmsRequest("GET", url, std::nullopt, dms, dmsClient.maxInfo, ans)) return {e.text};
  // A cut answer would read as "nothing found".
  if (ans.truncated) return {"Die Antwort des DMS ist zu groß (höchstens 4 MB) – bitte die Suche eingrenzen."};
  searchAnswer found;
  base::json::Unmarshal(ans.body, found);
  // ids and results are appended to, never cleared, and grow in step, so among the entries this
  // call adds, ids[i] belongs to results[i].
  for (const auto& hit : found.Results) {
    int64_t num = 0;
    // Missing, null or not an integer: the hit names no document.
    if (hit.ID.text.empty() || hit.ID.text == "null" || !base::json::Unmarshal(hit.ID.text, num).empty()) continue;
    // Rendering the parsed number again gives one form for both the returned ID and the link: a
    // hit whose ID text is 42 yields "42".
    std::string id = std::to_string(num);
    dmsInfo info;
    info.Title = hit.Title;
    // Keeps the first ten characters of the creation text, or all of it when it is shorter.
    info.Date = hit.Created.substr(0, std::min<size_t>(10, hit.Created.size()));
    info.Link = DocLink(id, dms);
    ids.push_back(id);
    results.push_back(std::move(info));
  }
  return {};
}

ActionError Fetch(store::Store& s, int64_t docID) {
  std::optional<store::DocRef> doc;
  store::DMS dms;
  s.Read([&](const store::DB& db) {
    doc = docByID(db, docID);
    dms = db.Settings.DMS;
  });
  if (!doc || doc->DMSID.empty()) return {kNoDMSID, 404};
  dmsFile file;
  if (DMSError e = dmsDownload(doc->DMSID, dms, file)) return {e.text};
  store::FileMeta meta;
  // Store failures answer 500, while DMS and save failures keep ActionError's default 400.
  if (store::Error e = s.AddFile(file.name, file.contentType, file.data, meta)) return {e.text, 500};
  doc->FileID = meta.ID;
  doc->SHA256 = store::sha256Hex(file.data);
  if (store::Error e = saveDoc(s, *doc)) return {e.text};
  return {};
}

ActionError Check(store::Store& s, CheckResult& out) {
  std::vector<store::DocRef> docs;
  store::DMS dms;
  s.Read([&](const store::DB& db) {
    docs = db.Docs;
    dms = db.Settings.DMS;
  });
  if (dms.Kind == "none" || dms.Kind.empty())
    return {"Kein DMS eingerichtet – nur Assets ohne Kaufbeleg werden geprüft."};
  for (auto& doc : docs) {
    if (doc.DMSID.empty()) continue;
    dmsInfo info;
    DMSError e = dmsLookup(doc.DMSID, dms, info);
    // A lookup failure other than a missing document leaves the record unsaved, so its earlier
    // Checked and Missing values stay.
    if (e && !e.docMissing) {
      out.errors++;
      out.lastError = e.text;
      continue;
    }
    // A missing document still counts as checked: Missing becomes true, and a later check that
    // finds the document again sets it back to false.
    doc.Missing = e.docMissing;
    doc.Checked = base::Now();
    saveDoc(s, doc);  // a refused save (the asset is gone, say) is not reported
    out.checked++;
    if (doc.Missing) out.missing++;
  }
  return {};
}

ActionError Backref(store::Store& s, int64_t docID) {
  std::optional<store::DocRef> doc;
  store::DMS dms;
  std::string name, tag;
  s.Read([&](const store::DB& db) {
    dms = db.Settings.DMS;
    doc = docByID(db, docID);
    // With no record nothing more is read; with a record whose asset is gone, name stays empty and
    // a note is still sent.
    if (!doc) return;
    const store::Asset* asset = db.Asset(doc->AssetID);
    if (!asset) return;
    name = asset->Name;
    if (const store::Assignment* as = db.ActiveAssignmentOfAsset(asset->ID); as && as->TagNum > 0)
      tag = core::FormatTagID(as->TagNum);
  });
  if (!doc || doc->DMSID.empty()) return {kNoDMSID, 404};
  if (dms.Kind != "paperless") return {"Der automatische Rückverweis ist derzeit für Paperless-ngx eingerichtet."};
  std::string note = "Zarvek: Asset " + store::AssetNumber(doc->AssetID) + " „" + name + "“";
  if (!tag.empty()) note += ", Marke " + tag;
  std::string body = base::json::Marshal(std::map<std::string, std::string>{{"note", note}});
  std::string url = dmsBase(dms) + "/api/documents/" + dmsPathSegment(doc->DMSID) + "/notes/";
  net::ClientAnswer ans;
  if (DMSError e = dmsRequest("POST", url, body, dms, 0, ans)) return {e.text};
  if (ans.status >= 400) return {"DMS lehnt den Rückverweis ab (" + ans.statusText + ")"};
  return {};
}

}  // namespace zarvek::dms
