#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "dms/client.h"
#include "dms_fake.h"

namespace zarvek::dms {
namespace {

using namespace std::chrono_literals;
using testing::ClientLimits;
using testing::FakeDMS;
using testing::paperless;

TEST(DMSAddresses, FillEncodesTheIDAsOnePathSegment) {
  // Every {id} is replaced by the percent-encoded ID, so a space becomes %20 and a slash becomes
  // %2F, and "A 1/2" stays one segment.
  EXPECT_EQ(fill("https://d/x/{id}/y?id={id}", "A 1/2"), "https://d/x/A%201%2F2/y?id=A%201%2F2");
  // A template without {id} comes back unchanged.
  EXPECT_EQ(fill("https://d/static", "7"), "https://d/static");
  // Non-ASCII text is encoded byte by byte as UTF-8, and ; , ? are encoded, while $&+:=@-_.~ stay
  // as they are.
  EXPECT_EQ(fill("{id}", "ä;,?$&+:=@-_.~"), "%C3%A4%3B%2C%3F$&+:=@-_.~");
  // A segment of dots alone cannot climb out of its place in the address.
  EXPECT_EQ(fill("https://d/docs/{id}/", ".."), "https://d/docs/%2E%2E/");
  EXPECT_EQ(fill("https://d/docs/{id}/", "."), "https://d/docs/%2E/");
  // Only a segment made entirely of dots is encoded; dots inside a longer ID stay literal.
  EXPECT_EQ(fill("https://d/docs/{id}/", "a..b"), "https://d/docs/a..b/");
}

TEST(DMSAddresses, DocLinkByKind) {
  store::DMS p;
  p.Kind = "paperless";
  // Trailing slashes of BaseURL are trimmed before /documents/{id}/details is appended.
  p.BaseURL = "https://paper.example//";
  EXPECT_EQ(DocLink("17", p), "https://paper.example/documents/17/details");
  EXPECT_EQ(DocLink("A 1/2", p), "https://paper.example/documents/A%201%2F2/details");
  store::DMS g;
  g.Kind = "generic";
  // A generic DMS needs LinkTemplate for a link; "none" and any kind other than the exact
  // lowercase names give an empty link.
  EXPECT_EQ(DocLink("17", g), "");
  g.LinkTemplate = "https://dms/view/{id}";
  EXPECT_EQ(DocLink("17", g), "https://dms/view/17");
  g.Kind = "none";
  EXPECT_EQ(DocLink("17", g), "");
  g.Kind = "Paperless";  // kinds compare exactly
  EXPECT_EQ(DocLink("17", g), "");
}

TEST(DMSLookup, PaperlessMetadataAndHeaders) {
  FakeDMS f;
  f.on("/api/documents/42/", FakeDMS::json(R"({"id":42,"title":"Rechnung","created_date":"2024-05-03","document_type":7})"));
  dmsInfo info;
  // dmsLookup returns a DMSError that tests false on success, hence ASSERT_FALSE.
  ASSERT_FALSE(dmsLookup("42", paperless(f), info));
  EXPECT_EQ(info.Title, "Rechnung");
  EXPECT_EQ(info.Date, "2024-05-03");
  EXPECT_EQ(info.Type, "7");
  EXPECT_EQ(info.Link, f.base() + "/documents/42/details");
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].rawPath, "/api/documents/42/");  // the trailing slashes of the base are gone
  // Paperless gets the "Token" scheme, and GET requests carry no Content-Type header.
  EXPECT_EQ(seen[0].auth, "Token tok-1");
  EXPECT_EQ(seen[0].accept, "application/json");
  EXPECT_EQ(seen[0].contentType, "");
  // Marshal writes the fields as title, date, type and link in that order.
  EXPECT_EQ(base::json::Marshal(info),
            R"({"title":"Rechnung","date":"2024-05-03","type":"7","link":")" + f.base() + R"(/documents/42/details"})");
}

TEST(DMSLookup, KeysAreTriedInOrderAndValuesTurnedIntoText) {
  FakeDMS f;
  store::DMS d = paperless(f);
  // Each case checks key fallbacks and conversions. A null title falls through to name, and German
  // keys (titel, datum, art) are accepted. The date keeps its first 10 characters, so
  // "2024-05-03T10:11:12+02:00" becomes "2024-05-03". Numbers print in short form, so 1000000
  // gives "1e+06" and 0.00001 gives "1e-05". document_type_name wins over document_type, objects
  // and arrays become compact JSON, and an invalid byte becomes the Unicode replacement character.
  struct Case {
    std::string body, title, date, type;
  } cases[] = {
      {R"({"title":null,"name":"x","created":"2024-05-03T10:11:12+02:00","type":"Rechnung"})", "x", "2024-05-03", "Rechnung"},
      {R"({"titel":"T","datum":"03.05.2024 und mehr","art":true})", "T", "03.05.2024", "true"},
      {R"({"title":1000000,"date":"2024","document_type_name":"Beleg","document_type":3})", "1e+06", "2024", "Beleg"},
      {R"({"title":0.5,"created_date":null,"created":"x","document_type":0.00001})", "0.5", "x", "1e-05"},
      {R"({"title":{"a":[1,2]},"type":[1,"b"]})", R"({"a":[1,2]})", "", R"([1,"b"])"},
      {R"([{"title":"in a list"}])", "", "", ""},
      {R"("just text")", "", "", ""},
      {R"({"title":"cut)", "", "", ""},
      {"", "", "", ""},
      {"{\"title\":\"bad \xff byte\"}", "bad \xEF\xBF\xBD byte", "", ""},
  };
  // The same route is rebound for each case, so every body is served from /api/documents/1/.
  for (const auto& c : cases) {
    f.on("/api/documents/1/", FakeDMS::json(c.body));
    dmsInfo info;
    // Even a body that is not an object, is cut off or is empty counts as a successful lookup with
    // empty fields, and the link is still built from the ID.
    ASSERT_FALSE(dmsLookup("1", d, info)) << c.body;
    EXPECT_EQ(info.Title, c.title) << c.body;
    EXPECT_EQ(info.Date, c.date) << c.body;
    EXPECT_EQ(info.Type, c.type) << c.body;
    EXPECT_EQ(info.Link, f.base() + "/documents/1/details");
  }
}

TEST(DMSLookup, StatusErrorsAndMissingDocuments) {
  FakeDMS f;
  store::DMS d = paperless(f);
  dmsInfo info;
  // Only a 404 sets docMissing and gives the "no longer exists" text.
  DMSError e = dmsLookup("gone", d, info);  // the fake answers 404 for unknown paths
  EXPECT_TRUE(e.docMissing);
  EXPECT_EQ(e.text, "Das Dokument existiert im DMS nicht (mehr).");
  f.on("/api/documents/s/", FakeDMS::json(R"({"detail":"Ungültiges Token."})", 401));
  // Other statuses of 400 or more give the code and its reason phrase, with docMissing false.
  e = dmsLookup("s", d, info);
  EXPECT_FALSE(e.docMissing);
  EXPECT_EQ(e.text, "DMS antwortet mit 401 Unauthorized");
  f.on("/api/documents/b/", FakeDMS::json("oops", 500));
  EXPECT_EQ(dmsLookup("b", d, info).text, "DMS antwortet mit 500 Internal Server Error");
  f.on("/api/documents/i/", FakeDMS::json("{}", 399));  // below 400 counts as an answer
  EXPECT_FALSE(dmsLookup("i", d, info));
}

TEST(DMSLookup, KindsAndTemplates) {
  FakeDMS f;
  store::DMS g;
  g.Kind = "generic";
  g.Token = "gen-tok";
  dmsInfo info;
  // A generic DMS needs InfoTemplate, otherwise the lookup fails before any request is made.
  EXPECT_EQ(dmsLookup("1", g, info).text, "Für dieses DMS ist keine Abfrage-Adresse eingetragen.");
  // Both {id} places are filled, so the fake route uses the encoded ID twice.
  g.InfoTemplate = f.base() + "/meta/{id}/again/{id}";
  g.LinkTemplate = "https://dms.example/view/{id}";
  f.on("/meta/A%201%2F2/again/A%201%2F2", FakeDMS::json(R"({"name":"Handbuch"})"));
  ASSERT_FALSE(dmsLookup("A 1/2", g, info));
  EXPECT_EQ(info.Title, "Handbuch");
  EXPECT_EQ(info.Link, "https://dms.example/view/A%201%2F2");
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 1u);
  // A generic DMS sends its token with the "Bearer" scheme.
  EXPECT_EQ(seen[0].auth, "Bearer gen-tok");
  g.Token = "";
  f.clear();
  ASSERT_FALSE(dmsLookup("A 1/2", g, info));
  seen = f.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].hasAuth);  // no token, no header at all
  // Any kind other than exactly "paperless" or "generic", including the empty kind and
  // "Paperless", reports that no DMS is set up.
  for (std::string kind : {"none", "", "Paperless", "other"}) {
    g.Kind = kind;
    EXPECT_EQ(dmsLookup("1", g, info).text, "Kein DMS eingerichtet (Einstellungen › Belege).") << kind;
  }
}

TEST(DMSRequest, UnreachableAndUnparsableAddresses) {
  // ClientLimits copies the shared dmsClient and restores it on scope exit, so the shortened
  // timeout stays within this test.
  ClientLimits limits;
  dmsClient.timeout = 300ms;
  store::DMS d;
  d.Kind = "generic";
  net::ClientAnswer ans;
  std::string closed;
  {
    net::Listener l;
    ASSERT_EQ(net::Listen("127.0.0.1:0", l), "");
    // The listener closes at the end of the block, which leaves an address with nothing listening
    // on it.
    closed = l.addr;
  }
  // A closed port, a relative address and a non-HTTP scheme all give the same generic text.
  EXPECT_EQ(dmsRequest("GET", "http://" + closed + "/x", std::nullopt, d, 100, ans).text, "DMS nicht erreichbar");
  EXPECT_EQ(dmsRequest("GET", "relative/{id}", std::nullopt, d, 100, ans).text, "DMS nicht erreichbar");
  EXPECT_EQ(dmsRequest("GET", "ftp://127.0.0.1/x", std::nullopt, d, 100, ans).text, "DMS nicht erreichbar");
  // Bad escapes, control characters and a missing scheme in the path give a detailed parse message
  // instead.
  EXPECT_EQ(dmsRequest("GET", "http://dms/a%zzb", std::nullopt, d, 100, ans).text,
            "parse \"http://dms/a%zzb\": invalid URL escape \"%zz\"");
  EXPECT_EQ(dmsRequest("GET", "http://dms/a\nb", std::nullopt, d, 100, ans).text,
            "parse \"http://dms/a\\nb\": net/url: invalid control character in URL");
  EXPECT_EQ(dmsRequest("GET", "://dms/", std::nullopt, d, 100, ans).text,
            "parse \"://dms/\": missing protocol scheme");
  FakeDMS f;
  // The query is not checked by the address parser, so this one is sent.
  EXPECT_FALSE(dmsRequest("GET", f.base() + "/q?x=%zz", std::nullopt, d, 100, ans));
  // dmsRequest itself turns no status into an error; the 404 only shows in ans.status.
  EXPECT_EQ(ans.status, 404);
  // A plain HTTP server reached over TLS: no answer.
  EXPECT_EQ(dmsRequest("GET", "https://" + f.ts->addr + "/x", std::nullopt, d, 100, ans).text, "DMS nicht erreichbar");
  // A token with a line break is never sent.
  d.Token = "t\r\nX-Evil: 1";
  f.clear();
  EXPECT_EQ(dmsRequest("GET", f.base() + "/x", std::nullopt, d, 100, ans).text, "DMS nicht erreichbar");
  EXPECT_TRUE(f.requests().empty());
}

TEST(DMSRequest, TimeOutCoversTheWholeExchange) {
  ClientLimits limits;
  // The timeout is lowered to 300 ms, and ClientLimits restores it afterwards.
  dmsClient.timeout = 300ms;
  // The answers are held back until the test is over (at most 30 s), far beyond the time-out.
  std::atomic<bool> over{false};
  auto holdBack = [&over] {
    // The loop caps the hold at 3000 × 10 ms = 30 s and ends early once over is set.
    for (int i = 0; i < 3000 && !over; i++) std::this_thread::sleep_for(10ms);
  };
  FakeDMS f;
  struct Over {
    std::atomic<bool>& over;
    ~Over() { over = true; }
  } atEnd{over};
  f.on("/api/documents/slow/", [holdBack](net::Answer& w, net::Request&) {
    holdBack();
    net::Write(w, "{}");
  });
  f.on("/api/documents/trickle/", [holdBack](net::Answer& w, net::Request&) {
    // Here the headers and part of the body arrive before the stall, so a limit on connecting or
    // on headers alone would not end the exchange.
    net::Write(w, "{\"title\":\"");
    holdBack();
    net::Write(w, "x\"}");
  });
  dmsInfo info;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(dmsLookup("slow", paperless(f), info).text, "DMS nicht erreichbar");
  EXPECT_EQ(dmsLookup("trickle", paperless(f), info).text, "DMS nicht erreichbar");
  // Both lookups must give up near the 300 ms timeout; 10 s only guards against hanging until the
  // 30 s hold ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(DMSRequest, RedirectsKeepTheTokenOnlyOnTheSameHost) {
  FakeDMS f;
  f.on("/api/documents/42/", FakeDMS::json(R"({"title":"Ziel"})"));
  f.on("/api/documents/moved/", [](net::Answer& w, net::Request& r) { net::Redirect(w, r, "/api/documents/42/", 302); });
  // "localhost" reaches the same fake server under another host name, so the server records both
  // requests.
  std::string foreign = "http://localhost:" + f.port() + "/api/documents/42/";
  f.on("/api/documents/away/", [foreign](net::Answer& w, net::Request& r) { net::Redirect(w, r, foreign, 301); });
  f.on("/api/documents/loop/", [](net::Answer& w, net::Request& r) { net::Redirect(w, r, "/api/documents/loop/", 302); });
  dmsInfo info;
  ASSERT_FALSE(dmsLookup("moved", paperless(f), info));
  EXPECT_EQ(info.Title, "Ziel");
  auto seen = f.requests();
  ASSERT_EQ(seen.size(), 2u);
  // A redirect to the same host and port keeps the Token header on the second request.
  EXPECT_EQ(seen[1].auth, "Token tok-1");
  f.clear();
  ASSERT_FALSE(dmsLookup("away", paperless(f), info));
  EXPECT_EQ(info.Title, "Ziel");
  seen = f.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].auth, "Token tok-1");
  EXPECT_EQ(seen[1].host, "localhost:" + f.port());
  EXPECT_FALSE(seen[1].hasAuth);  // another host never sees the token
  // A redirect to itself ends as unreachable instead of looping forever.
  EXPECT_EQ(dmsLookup("loop", paperless(f), info).text, "DMS nicht erreichbar");

  // The same host on another port may be another program: it does not see the token either.
  FakeDMS other;
  other.on("/api/documents/42/", FakeDMS::json(R"({"title":"Anderer Port"})"));
  std::string port = other.base() + "/api/documents/42/";
  f.on("/api/documents/port/", [port](net::Answer& w, net::Request& r) { net::Redirect(w, r, port, 307); });
  f.clear();
  ASSERT_FALSE(dmsLookup("port", paperless(f), info));
  EXPECT_EQ(info.Title, "Anderer Port");
  // Only the first request reaches f; the redirected request lands on other, without
  // Authorization.
  ASSERT_EQ(f.requests().size(), 1u);
  EXPECT_EQ(f.requests()[0].auth, "Token tok-1");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_FALSE(other.requests()[0].hasAuth);
}

TEST(DMSDownload, FileNameTypeAndBytes) {
  FakeDMS f;
  std::string pdf = "%PDF-1.4 fake";
  // The handler factory copies disposition and type into each handler, so every route keeps its
  // own header values after the loop moves on.
  auto file = [&](std::string disposition, std::string type) {
    return [=](net::Answer& w, net::Request&) {
      if (!disposition.empty()) w.header.set("Content-Disposition", disposition);
      w.header.set("Content-Type", type);
      net::Write(w, pdf);
    };
  };
  struct Case {
    std::string id, path, disposition, type, name;
  } cases[] = {
      {"1", "/api/documents/1/download/", "attachment; filename=\"scan.pdf\"", "application/pdf", "scan.pdf"},
      {"2", "/api/documents/2/download/", "", "application/pdf; charset=binary", "beleg-2.pdf"},
      {"3", "/api/documents/3/download/", "attachment; filename*=UTF-8''R%C3%A9chnung%20M%C3%A4rz.pdf", "image/png",
       "Réchnung März.pdf"},
      {"4", "/api/documents/4/download/", "inline; filename=\"\"", "", "beleg-4.pdf"},
      {"5", "/api/documents/5/download/", "attachment; filename=\"a.pdf\"; filename=\"b.pdf\"", "", "beleg-5.pdf"},
      {"A 1/2", "/api/documents/A%201%2F2/download/", "", "", "beleg-A 1/2.pdf"},
      {"6", "/api/documents/6/download/", "attachment; filename=\"../../etc/passwd\"", "", "../../etc/passwd"},
  };
  for (const auto& c : cases) {
    f.on(c.path, file(c.disposition, c.type));
    dmsFile out;
    ASSERT_FALSE(dmsDownload(c.id, paperless(f), out)) << c.id;
    EXPECT_EQ(out.data, pdf);
    EXPECT_EQ(out.contentType, c.type) << c.id;
    EXPECT_EQ(out.name, c.name) << c.id;  // the attached-file store keeps only the last element
  }
  dmsFile out;
  // Downloads report a 404 like any other failing status, without the document-missing wording of
  // lookups.
  EXPECT_EQ(dmsDownload("gone", paperless(f), out).text, "Download fehlgeschlagen (404 Not Found)");
  f.on("/api/documents/x/download/", FakeDMS::json("nein", 403));
  EXPECT_EQ(dmsDownload("x", paperless(f), out).text, "Download fehlgeschlagen (403 Forbidden)");
}

TEST(DMSDownload, KindsTemplatesAndSizeLimit) {
  ClientLimits limits;
  // With maxFile at 1000, a body of exactly 1000 bytes passes and 1001 bytes fail.
  dmsClient.maxFile = 1000;
  FakeDMS f;
  store::DMS g;
  g.Kind = "generic";
  dmsFile out;
  // Each kind has its own download error: a generic DMS without FileTemplate, and "none" for no
  // DMS.
  EXPECT_EQ(dmsDownload("1", g, out).text, "Für dieses DMS ist keine Download-Adresse eingetragen.");
  g.Kind = "none";
  EXPECT_EQ(dmsDownload("1", g, out).text, "Kein DMS eingerichtet.");
  g.Kind = "generic";
  g.FileTemplate = f.base() + "/files/{id}.bin";
  f.on("/files/exact.bin", [](net::Answer& w, net::Request&) { net::Write(w, std::string(1000, 'x')); });
  f.on("/files/big.bin", [](net::Answer& w, net::Request&) { net::Write(w, std::string(1001, 'x')); });
  ASSERT_FALSE(dmsDownload("exact", g, out));
  EXPECT_EQ(out.data.size(), 1000u);
  EXPECT_EQ(out.name, "beleg-exact.pdf");
  // A document over the limit is refused rather than kept cut.
  DMSError e = dmsDownload("big", g, out);
  // Only the prefix is checked, because the rest of the text carries the limit.
  EXPECT_EQ(e.text.rfind("Download fehlgeschlagen (Dokument größer als ", 0), 0u) << e.text;
  // A refused download leaves out.data empty instead of holding the first bytes.
  EXPECT_TRUE(out.data.empty());
}

TEST(DMSLookup, AnswersOverTheLimitCountAsEmpty) {
  ClientLimits limits;
  // With maxInfo at 64, the 200-character title makes body 2 too large, while body 1 fits.
  dmsClient.maxInfo = 64;
  FakeDMS f;
  f.on("/api/documents/1/", FakeDMS::json(R"({"title":"kurz"})"));
  f.on("/api/documents/2/", FakeDMS::json(R"({"title":")" + std::string(200, 'x') + R"("})"));
  dmsInfo info;
  ASSERT_FALSE(dmsLookup("1", paperless(f), info));
  EXPECT_EQ(info.Title, "kurz");
  ASSERT_FALSE(dmsLookup("2", paperless(f), info));
  // An oversized answer is not an error; its fields stay empty and the link is still set.
  EXPECT_EQ(info.Title, "");
  EXPECT_EQ(info.Link, f.base() + "/documents/2/details");
}

}  // namespace
}  // namespace zarvek::dms
