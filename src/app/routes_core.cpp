// The core API routes: program state, unlocking, keep-alive, quitting, the whole database,
// the named change operations, uploads, attached files and the database password.
#include "app/routes_core.h"

#include <mutex>
#include <thread>

#include "app/reply.h"
#include "base/utf8.h"
#include "brand/theme.h"
#include "net/mediatype.h"
#include "net/multipart.h"
#include "store/store.h"

namespace zarvek::app {
namespace {

constexpr int64_t kMaxUpload = 209715200;  // 200 MiB: the body as a whole, and so the file

#if defined(_WIN32)
constexpr std::string_view kOS = "windows";
#else
constexpr std::string_view kOS = "linux";
#endif

struct PasswordReq {
  std::string Password;
};
template <class V> void fields(V& v, PasswordReq& r) { v("password", r.Password); }

struct OpReq {
  std::string Op;
  base::json::Raw Data;
};
template <class V> void fields(V& v, OpReq& r) {
  v("op", r.Op);
  v("data", r.Data);
}

void answerOK(net::Answer& w) { writeJSON(w, 200, Reply{{"ok", J(true)}}); }

// The extension of a file name as Go's filepath.Ext finds it: from the last "." after the
// last "/" to the end, "" when there is none.
std::string_view extension(std::string_view name) {
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] == '/') break;
    if (name[i] == '.') return name.substr(i);
  }
  return {};
}

}  // namespace

void stateRoute(App& a, net::Answer& w, net::Request&) {
  Reply rep{{"version", J(a.Version)}, {"os", J(std::string(kOS))}, {"data_dir", J(a.DataDir)}};
  if (a.Theme) rep["edition"] = J(a.Theme->CompanyName);  // absent without a company theme
  std::shared_ptr<store::Store> s;
  {
    std::lock_guard lk(a.mu);
    s = a.store;
    rep["locked"] = J(s != nullptr && !s->Unlocked());
  }
  rep["encrypted"] = J(s != nullptr && s->Encrypted());
  writeJSON(w, 200, rep);
}

void unlockRoute(App& a, net::Answer& w, net::Request& r) {
  PasswordReq req;
  readJSON(r, req);  // an unreadable body leaves the password empty
  if (Store(a)) {
    answerOK(w);
    return;
  }
  if (store::Error e = Unlock(a, req.Password)) {
    fail(w, 403, e.text);
    return;
  }
  answerOK(w);
}

// The keep-alive. Once the store is unlocked the answer carries the database's revision, so
// that an open window notices a change made elsewhere without loading the whole database.
void pingRoute(App& a, net::Answer& w, net::Request&) {
  auto s = Store(a);
  if (!s) return answerOK(w);
  int64_t rev = 0;
  s->Read([&](const store::DB& db) { rev = db.Rev; });
  writeJSON(w, 200, Reply{{"ok", J(true)}, {"rev", J(rev)}});
}

void quitRoute(App& a, net::Answer& w, net::Request&) {
  answerOK(w);
  std::thread([&a] { Quit(a); }).detach();
}

void dbRoute(App& a, net::Answer& w, net::Request&) {
  auto s = need(a, w);
  if (!s) return;
  store::Store::SharedDoc doc = s->JSONShared();
  w.header.set("Content-Type", "application/json; charset=utf-8");
  w.header.set("Cache-Control", "no-store");
  net::WriteHeader(w, 200);
  net::WriteHeld(w, *doc.json, doc.json);  // the store's text itself, not a copy
}

void opRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  OpReq req;
  if (std::string err = readJSON(r, req); !err.empty()) {
    fail(w, 400, err);
    return;
  }
  store::OpResult result;
  store::Error e = s->Update([&](store::DB& db) {
    result = db.Apply(req.Op, req.Data.text);
    return store::Error{};
  });
  if (e) {
    fail(w, 400, e.text);
    return;
  }
  // The answer is what writeJSON makes of {db, ok, result, rev}, written straight into the
  // body: the database text is compact and escaped as writeJSON would leave it, and the
  // answer holds the store's text itself instead of a copy.
  store::Store::SharedDoc doc = s->JSONShared();
  w.header.set("Content-Type", "application/json; charset=utf-8");
  w.header.set("Cache-Control", "no-store");
  net::WriteHeader(w, 200);
  net::Write(w, "{\"db\":");
  net::WriteHeld(w, *doc.json, doc.json);
  net::Write(w, ",\"ok\":true,\"result\":");
  net::Write(w, store::ResultJSON(result).text);
  net::Write(w, ",\"rev\":");
  net::Write(w, base::json::Marshal(doc.rev));
  net::Write(w, "}\n");
}

void uploadRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  const std::string noFile = "Keine Datei erhalten (höchstens 200 MB).";
  net::LimitBody(r, kMaxUpload);
  net::MultipartReader mr;
  if (!net::NewMultipartReader(r, mr).empty()) {
    fail(w, 400, noFile);
    return;
  }
  // The first part named "file" is the upload, stored as it arrives. The form is read to its
  // end before the end of the file is reported, so that a body that is cut, malformed or too
  // large is refused as a whole and nothing of it is kept.
  net::Part part;
  std::string err;
  bool found = false;
  while (!found && net::NextPart(mr, part, err)) found = part.formName == "file";
  if (!found) {
    fail(w, 400, noFile);
    return;
  }
  std::string mime(part.header.get("Content-Type"));
  if (mime.empty() || mime == "application/octet-stream")
    mime = net::TypeByExtension(base::ToLower(extension(part.fileName)));
  bool formFailed = false;
  auto next = [&](std::string_view& piece) -> std::string {
    piece = net::ReadPartView(mr, err);
    if (piece.empty() && err.empty()) {
      net::Part rest;
      while (net::NextPart(mr, rest, err)) {
      }
    }
    formFailed = !err.empty();
    return err;
  };
  store::FileMeta meta;
  // A file that cannot be stored (a full disk, a folder without write permission) is refused
  // as a change that cannot be saved is, with the store's text.
  if (store::Error e = s->AddFileFrom(part.fileName, mime, next, meta)) {
    fail(w, 400, formFailed ? noFile : e.text);
    return;
  }
  writeJSON(w, 200, Reply{{"file", J(meta)}, {"ok", J(true)}});
}

void fileRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  store::FileMeta meta;
  std::string content;
  if (s->ReadFile(r.pathValues["id"], meta, content)) {
    net::Error(w, "nicht gefunden", 404);
    return;
  }
  // The file is shown as it is, never run: no scripts, no loads from anywhere.
  w.header.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; img-src data:");
  w.header.set("Content-Type", meta.Mime.empty() ? "application/octet-stream" : meta.Mime);
  w.header.set("X-Content-Type-Options", "nosniff");
  if (net::QueryValue(r, "download") == "1") w.header.set("Content-Disposition", attachment(meta.Name));
  net::WriteHeader(w, 200);
  w.body = std::move(content);  // handed over, not copied: a file may be large
}

void passwordRoute(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  PasswordReq req;
  if (std::string err = readJSON(r, req); !err.empty()) {
    fail(w, 400, err);
    return;
  }
  if (!req.Password.empty() && req.Password.size() < 8) {
    fail(w, 400, "Das Passwort braucht mindestens 8 Zeichen.");
    return;
  }
  // The store converts the backup settings with the database and every attached file, under
  // its lock (so that a settings change lands before or after the change, never amid it); a
  // failure leaves the old password in force.
  if (store::Error e = s->SetPassword(req.Password)) {
    fail(w, 500, e.text);
    return;
  }
  writeJSON(w, 200, Reply{{"encrypted", J(s->Encrypted())}, {"ok", J(true)}});
}

void coreRoutes(App& a, net::Router& m) {
  handle(a, m, "GET /api/state", stateRoute);
  handle(a, m, "POST /api/unlock", unlockRoute);
  handle(a, m, "POST /api/ping", pingRoute);
  handle(a, m, "POST /api/quit", quitRoute);
  handle(a, m, "GET /api/db", dbRoute);
  handle(a, m, "POST /api/op", opRoute);
  handle(a, m, "POST /api/upload", uploadRoute);
  handle(a, m, "GET /api/file/{id}", fileRoute);
}

void passwordRoutes(App& a, net::Router& m) {
  handle(a, m, "POST /api/security/password", passwordRoute);
}

}  // namespace zarvek::app
