/*
 * Tests the DMS routes by sending requests through a router that holds only those routes, with a
 * fake DMS server that records each request it gets and answers with handlers set per path.
 * DMSRoutes seeds the store with asset 12, tag 42 and documents 5, 6 and 7, and chooses which DMS
 * settings are in force. Each test first sets up the store and the fake with seed, useDMS and
 * f.on, then calls a route. It checks the status, the reply text byte for byte, the requests the
 * fake saw and the records left in the store. A later f.on for the same path replaces the earlier
 * answer, and f.clear forgets the requests recorded so far.
 */
#include "app/routes_dms.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/reply.h"
#include "base/clock.h"
#include "../dms/dms_fake.h"
#include "route_testing.h"
#include "store/fileutil.h"

namespace zarvek::app {
namespace {

using dms::testing::FakeDMS;

struct DMSRoutes : testing::RouteFixture {
  FakeDMS f;
  // Only the DMS routes are registered, so a call to any other path cannot reach a handler.
  void registerRoutes(App& a, net::Router& m) override { dmsRoutes(a, m); }

  // Replaces the whole DMS setting through setup, so a kind or address from an earlier call does
  // not carry over.
  void useDMS(store::DMS d) {
    setup([&](store::DB& db) { db.Settings.DMS = d; });
  }
  // Asset 12 "Laptop" with tag 42; documents 5 (DMS 100), 6 (no DMS ID), 7 (DMS 200) of it.
  void seed(bool withTag = true) {
    setup([&](store::DB& db) {
      store::Asset a;
      a.ID = 12;
      a.Name = "Laptop";
      a.Status = "aktiv";
      db.Assets.push_back(a);
      if (withTag) {
        store::Tag t;
        t.Num = 42;
        t.Status = "zugewiesen";
        db.Tags.push_back(t);
        // Links tag 42 to asset 12; the backref note names the tag only while this assignment
        // exists.
        db.Assignments.push_back(store::Assignment{1, 42, 12, "2024-01-01", "", ""});
      }
      db.Docs.push_back(store::DocRef{5, 12, "kauf", "100", "", "Rechnung", "", "", "", "", false});
      db.Docs.push_back(store::DocRef{6, 12, "handbuch", "", "https://x", "", "", "", "", "", false});
      db.Docs.push_back(store::DocRef{7, 12, "garantie", "200", "", "", "", "", "", "", true});
    });
  }
  // Returns a copy read from the store; an ID that is not listed gives a default DocRef, whose
  // FileID is empty.
  store::DocRef doc(int64_t id) {
    store::DocRef out;
    st->Read([&](const store::DB& db) {
      for (const auto& d : db.Docs)
        if (d.ID == id) out = d;
    });
    return out;
  }
};

TEST_F(DMSRoutes, LockedStoreAnswers423Everywhere) {
  // A bare App has no store, so every route must refuse with 423 before it reads the body or
  // contacts the DMS.
  App bare;  // no store at all counts as locked
  net::Router m;
  dmsRoutes(bare, m);
  for (std::string path : {"/api/dms/info", "/api/dms/search", "/api/dms/fetch", "/api/dms/check", "/api/dms/backref"}) {
    net::Request r = net::testing::RequestWithBody("{}");
    r.method = "POST";
    // Target, raw path and path are all set because Dispatch matches the route on them rather than
    // on a direct call.
    r.target = r.rawPath = r.path = path;
    net::Answer w;
    net::Dispatch(m, w, r);
    EXPECT_EQ(w.status, 423) << path;
    EXPECT_EQ(w.body, "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n");
  }
  EXPECT_TRUE(f.requests().empty());
}

TEST_F(DMSRoutes, InfoTrimsTheIDAndPassesErrorsOn) {
  useDMS(dms::testing::paperless(f));
  f.on("/api/documents/42/", FakeDMS::json(R"({"title":"A<B","created":"2024-05-03T01:02:03Z","document_type":3})"));
  net::Answer w = call("POST", "/api/dms/info", R"({"dms_id":"  42 "})");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"info\":{\"title\":\"A\\u003cB\",\"date\":\"2024-05-03\",\"type\":\"3\",\"link\":\"" + f.base() +
                        "/documents/42/details\"},\"ok\":true}\n");
  // ID 9 has no handler; the fake answers 404, which the route reports as a document gone from the
  // DMS.
  w = call("POST", "/api/dms/info", R"({"dms_id":"9"})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Das Dokument existiert im DMS nicht (mehr).");
  // An unreadable body is no error of its own: the ID stays empty.
  f.clear();
  w = call("POST", "/api/dms/info", "not json");
  EXPECT_EQ(w.status, 400);
  ASSERT_EQ(f.requests().size(), 1u);
  EXPECT_EQ(f.requests()[0].rawPath, "/api/documents//");
}

TEST_F(DMSRoutes, SearchIsForPaperlessOnly) {
  store::DMS g;
  g.Kind = "generic";
  g.InfoTemplate = f.base() + "/{id}";
  useDMS(g);
  net::Answer w = call("POST", "/api/dms/search", R"({"q":"x"})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Die Suche im DMS gibt es derzeit für Paperless-ngx.");
  // The generic kind is refused before any request is sent.
  EXPECT_TRUE(f.requests().empty());

  useDMS(dms::testing::paperless(f));
  // Of six hits only 17 and 18 carry integer IDs; the string, fraction, null and missing IDs are
  // dropped.
  f.on("/api/documents/", FakeDMS::json(R"({"count":2,"results":[
      {"id":17,"title":"Rechnung","created":"2024-05-03T10:00:00+02:00","tags":[1]},
      {"id":"bad","title":"Typfehler","created":"2023"},{"id":1.5,"title":"Bruch"},{"id":null,"title":"Leer"},
      {"title":"Ohne"},{"id":18,"title":"Zweite","created":"2023"}]})"));
  w = call("POST", "/api/dms/search", R"({"q":" Rechnung März & Co"})");
  EXPECT_EQ(w.status, 200);
  std::string b = f.base();
  // A hit without an integer ID names no document: skipped, not shown as a phantom "0".
  EXPECT_EQ(w.body, "{\"ids\":[\"17\",\"18\"],\"ok\":true,\"results\":[{\"title\":\"Rechnung\",\"date\":\"2024-05-03\",\"type\":\"\",\"link\":\"" +
                        b + "/documents/17/details\"},{\"title\":\"Zweite\",\"date\":\"2023\",\"type\":\"\",\"link\":\"" + b +
                        "/documents/18/details\"}]}\n");
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 1u);
  // The query keeps its leading space, encoded as "+", and UTF-8 and "&" are percent-encoded;
  // page_size is fixed at 25.
  EXPECT_EQ(seen[0].rawQuery, "page_size=25&query=+Rechnung+M%C3%A4rz+%26+Co");
  EXPECT_EQ(seen[0].auth, "Token tok-1");

  // The status is not judged: an error object gives empty lists.
  f.on("/api/documents/", FakeDMS::json(R"({"detail":"Keine Berechtigung."})", 403));
  w = call("POST", "/api/dms/search", "");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"ids\":[],\"ok\":true,\"results\":[]}\n");
  f.on("/api/documents/", FakeDMS::json("<html>"));
  EXPECT_EQ(call("POST", "/api/dms/search", "").body, "{\"ids\":[],\"ok\":true,\"results\":[]}\n");

  // An answer over the limit is an error, not "nothing found".
  {
    dms::testing::ClientLimits limits;
    // With the reply limit lowered to 1000 bytes, forty hits exceed it; the message still names 4
    // MB because its text is fixed.
    dms::dmsClient.maxInfo = 1000;
    std::string many = R"({"results":[)";
    for (int i = 1; i <= 40; i++) many += std::string(i > 1 ? "," : "") + R"({"id":)" + std::to_string(i) + R"(,"title":"Beleg"})";
    f.on("/api/documents/", FakeDMS::json(many + "]}"));
    w = call("POST", "/api/dms/search", "");
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(nlohmann::json::parse(w.body)["error"],
              "Die Antwort des DMS ist zu groß (höchstens 4 MB) – bitte die Suche eingrenzen.");
  }

  store::DMS away = dms::testing::paperless(f);
  // Nothing listens on port 1 of the loopback address, so the connection fails.
  away.BaseURL = "http://127.0.0.1:1";
  useDMS(away);
  w = call("POST", "/api/dms/search", "");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "DMS nicht erreichbar");
}

TEST_F(DMSRoutes, FetchStoresTheFileAndRecordsIt) {
  seed();
  useDMS(dms::testing::paperless(f));
  std::string pdf = "%PDF-1.4 Rechnung";
  f.on("/api/documents/100/download/", [&](net::Answer& w, net::Request&) {
    w.header.set("Content-Type", "application/pdf");
    // The "../" folder part of the offered filename must not reach the stored name.
    w.header.set("Content-Disposition", "attachment; filename=\"../Rechnung 2024.pdf\"");
    net::Write(w, pdf);
  });
  // Without a DMS ID (or without the document) the DMS is not asked.
  for (std::string body : {R"({"doc_id":6})", R"({"doc_id":99})", "", "kaputt"}) {
    net::Answer w = call("POST", "/api/dms/fetch", body);
    EXPECT_EQ(w.status, 404) << body;
    EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Beleg ohne DMS-Dokument-ID.");
  }
  EXPECT_TRUE(f.requests().empty());

  int64_t rev = st->JSON().rev;
  net::Answer w = call("POST", "/api/dms/fetch", R"({"doc_id":5})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"ok\":true}\n");
  store::DocRef d = doc(5);
  // The file is stored under the SHA-256 hex of its content, and the record's SHA256 field holds
  // the same value.
  EXPECT_EQ(d.FileID, store::sha256Hex(pdf));
  EXPECT_EQ(d.SHA256, d.FileID);
  EXPECT_EQ(d.Title, "Rechnung");  // the rest of the record is kept
  // The fetch saves exactly one change to the store.
  EXPECT_EQ(st->JSON().rev, rev + 1);
  store::FileMeta meta;
  std::string content;
  ASSERT_FALSE(st->ReadFile(d.FileID, meta, content));
  EXPECT_EQ(content, pdf);
  EXPECT_EQ(meta.Name, "Rechnung 2024.pdf");  // no folder part of a name from outside
  EXPECT_EQ(meta.Mime, "application/pdf");

  // DMS ID 200 has no download handler, so the fake answers 404 and the record stays without a
  // file.
  w = call("POST", "/api/dms/fetch", R"({"doc_id":7})");  // the DMS answers 404
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Download fehlgeschlagen (404 Not Found)");
  EXPECT_EQ(doc(7).FileID, "");
}

TEST_F(DMSRoutes, FetchOfADocumentWhoseAssetIsGoneIsRefusedByTheSave) {
  seed();
  useDMS(dms::testing::paperless(f));
  // The asset is removed while document 5 still points at it. The download succeeds, but saving
  // the record fails, so FileID stays empty.
  setup([](store::DB& db) { db.Assets.clear(); });
  f.on("/api/documents/100/download/", [](net::Answer& w, net::Request&) { net::Write(w, "x"); });
  net::Answer w = call("POST", "/api/dms/fetch", R"({"doc_id":5})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Asset nicht gefunden.");
  EXPECT_EQ(doc(5).FileID, "");
}

TEST_F(DMSRoutes, CheckMarksPresentAndMissingDocuments) {
  seed();
  // Without any DMS configured, the check is refused outright.
  net::Answer w = call("POST", "/api/dms/check");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Kein DMS eingerichtet – nur Assets ohne Kaufbeleg werden geprüft.");

  store::DMS g;
  g.Kind = "generic";
  useDMS(g);
  // A generic DMS without an info template fails for both documents that have DMS IDs. They count
  // as errors, not as checked, and their records are left untouched.
  w = call("POST", "/api/dms/check");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "{\"checked\":0,\"errors\":2,\"last_error\":\"Für dieses DMS ist keine Abfrage-Adresse eingetragen.\",\"missing\":0,\"ok\":true}\n");
  EXPECT_EQ(doc(5).Checked, "");

  // Fixing the clock makes the Checked stamp predictable. It is reset right after the call so that
  // later code sees the real time.
  base::SetClock([] { return base::TimePoint(std::chrono::seconds(1740834309)); });
  useDMS(dms::testing::paperless(f));
  f.on("/api/documents/200/", FakeDMS::json(R"({"title":"Garantie"})"));  // 100 answers 404
  w = call("POST", "/api/dms/check");
  base::SetClock(nullptr);
  EXPECT_EQ(w.status, 200);
  // ID 100 has no handler, so its 404 marks document 5 as missing; 200 answers, so both count as
  // checked.
  EXPECT_EQ(w.body, "{\"checked\":2,\"errors\":0,\"last_error\":\"\",\"missing\":1,\"ok\":true}\n");
  std::string stamp = base::FormatRFC3339(base::TimePoint(std::chrono::seconds(1740834309)));
  EXPECT_TRUE(doc(5).Missing);
  EXPECT_EQ(doc(5).Checked, stamp);
  EXPECT_FALSE(doc(7).Missing);
  EXPECT_EQ(doc(7).Checked, stamp);
  EXPECT_EQ(doc(6).Checked, "");  // without a DMS ID: neither counted nor changed
  auto seen = f.requests();
  // Lookups go out in the order of the documents, 5 before 7.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].rawPath, "/api/documents/100/");
  EXPECT_EQ(seen[1].rawPath, "/api/documents/200/");

  // A failed lookup leaves its document alone and is counted.
  f.on("/api/documents/200/", FakeDMS::json("", 503));
  w = call("POST", "/api/dms/check");
  EXPECT_EQ(w.body, "{\"checked\":1,\"errors\":1,\"last_error\":\"DMS antwortet mit 503 Service Unavailable\",\"missing\":1,\"ok\":true}\n");
  EXPECT_FALSE(doc(7).Missing);
}

TEST_F(DMSRoutes, BackrefLeavesANoteInPaperless) {
  seed();
  useDMS(dms::testing::paperless(f));
  // Any JSON answer with a success status is taken as accepted.
  f.on("/api/documents/100/notes/", FakeDMS::json("[]"));
  net::Answer w = call("POST", "/api/dms/backref", R"({"doc_id":5})");
  ASSERT_EQ(w.status, 200) << w.body;
  EXPECT_EQ(w.body, "{\"ok\":true}\n");
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].contentType, "application/json");
  EXPECT_EQ(seen[0].auth, "Token tok-1");
  // The note names the asset as "A-" plus its ID padded to five digits, then its name, then the
  // tag.
  EXPECT_EQ(seen[0].body, "{\"note\":\"Zarvek: Asset A-00012 „Laptop“, Marke 00042-2\"}");

  // A refusal from the DMS is passed on with its status text.
  f.on("/api/documents/100/notes/", FakeDMS::json(R"({"note":["ungültig"]})", 400));
  w = call("POST", "/api/dms/backref", R"({"doc_id":5})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "DMS lehnt den Rückverweis ab (400 Bad Request)");

  w = call("POST", "/api/dms/backref", R"({"doc_id":6})");
  // Document 6 has no DMS ID, so the route answers 404 before any request.
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Beleg ohne DMS-Dokument-ID.");
}

TEST_F(DMSRoutes, BackrefWithoutTagOrAssetAndForOtherSystems) {
  seed(false);
  useDMS(dms::testing::paperless(f));
  // Without an assignment the note ends after the asset; a 201 answer also counts as success.
  f.on("/api/documents/100/notes/", FakeDMS::json("{}", 201));
  ASSERT_EQ(call("POST", "/api/dms/backref", R"({"doc_id":5})").status, 200);
  EXPECT_EQ(f.requests().back().body, "{\"note\":\"Zarvek: Asset A-00012 „Laptop“\"}");
  // With the asset gone the note still names its ID, but the name between the quotes is empty.
  setup([](store::DB& db) { db.Assets.clear(); });
  ASSERT_EQ(call("POST", "/api/dms/backref", R"({"doc_id":5})").status, 200);
  EXPECT_EQ(f.requests().back().body, "{\"note\":\"Zarvek: Asset A-00012 „“\"}");

  store::DMS g;
  g.Kind = "generic";
  useDMS(g);
  f.clear();
  net::Answer w = call("POST", "/api/dms/backref", R"({"doc_id":5})");
  EXPECT_EQ(w.status, 400);
  EXPECT_EQ(nlohmann::json::parse(w.body)["error"], "Der automatische Rückverweis ist derzeit für Paperless-ngx eingerichtet.");
  // For a document without a DMS ID, the missing ID is reported before the unsupported kind.
  w = call("POST", "/api/dms/backref", R"({"doc_id":6})");
  EXPECT_EQ(w.status, 404);  // the missing DMS ID is reported first
  EXPECT_TRUE(f.requests().empty());
}

}  // namespace
}  // namespace zarvek::app
