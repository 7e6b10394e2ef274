// The CSV import over HTTP, and the round trip from the CSV and JSON downloads back into the
// program.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "app/routes_export.h"
#include "base/clock.h"
#include "exchange/export_data.h"
#include "exchange/import_csv.h"
#include "exports_fixture.h"
#include "net/content.h"

namespace zarvek::app {
namespace {

using testing::ExportServer;
using testing::run;
using testing::TempDir;

// Each test gets a fresh ExportServer serving exportRoutes; rev() reads the stored revision, which
// the tests compare before and after a request to count saved changes.
struct Exchange : ::testing::Test {
  ExportServer s{"exchange", exportRoutes};
  int64_t rev() { return s.st->JSON().rev; }
};

TEST_F(Exchange, ImportRouteIsOneChange) {
  int64_t before = rev();
  // The empty tag on row 2 is accepted, the row without a name is skipped without a warning, and
  // the check digit of 00042-3 on row 3 fails, so two assets are created with one warning.
  auto ok = s.upload("/api/import/csv", "file", "liste.csv", "Name;Tag-ID\nA;\nB;00042-3\n;\n");
  EXPECT_EQ(ok.ans.status, 200);
  EXPECT_EQ(ok.ans.body,
            "{\"count\":2,\"ok\":true,\"warnings\":[\"Zeile 3: Prüfziffer passt nicht: 00042-3 – Zahlendreher oder "
            "Tippfehler?\"]}\n");
  // Both assets of the upload land in a single revision, not one per row.
  EXPECT_EQ(rev(), before + 1);
  // Every row skipped: still one saved change, no warnings as an empty list.
  auto none = s.upload("/api/import/csv", "file", "liste.csv", "Name\n \n;x\n");
  EXPECT_EQ(none.ans.body, "{\"count\":0,\"ok\":true,\"warnings\":[]}\n");
  EXPECT_EQ(rev(), before + 2);

  // A refused file changes nothing.
  auto bad = s.upload("/api/import/csv", "file", "liste.csv", "Modell\nX\n");
  EXPECT_EQ(bad.ans.status, 400);
  EXPECT_EQ(bad.ans.body, "{\"error\":\"Spalte „Bezeichnung“ fehlt.\",\"ok\":false}\n");
  EXPECT_EQ(rev(), before + 2);
  // Three ways of sending no file: a form field with another name, a file part without a filename,
  // and a plain body with no multipart form.
  for (const auto& missing : {s.upload("/api/import/csv", "datei", "liste.csv", "Name\nA\n"),
                              s.upload("/api/import/csv", "file", "", "Name\nA\n"),
                              s.post("/api/import/csv", "Name\nA\n")}) {
    EXPECT_EQ(missing.ans.status, 400);
    EXPECT_EQ(missing.ans.body, "{\"error\":\"Keine Datei erhalten.\",\"ok\":false}\n");
  }
  EXPECT_EQ(rev(), before + 2);
  // Only the two assets of the first upload exist; the all-skipped and the refused uploads added
  // none.
  EXPECT_EQ(s.st->Current().Assets.size(), 2u);
}

TEST_F(Exchange, CutUploadsAndLongFiles) {
  // A form cut before its closing boundary is no file: nothing is imported from half a table.
  const std::string cut = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.csv\"\r\n\r\nName\nA\nB";
  auto r = s.request("POST", "/api/import/csv", cut, "multipart/form-data; boundary=b");
  EXPECT_EQ(r.ans.status, 400);
  EXPECT_EQ(r.ans.body, "{\"error\":\"Keine Datei erhalten.\",\"ok\":false}\n");
  EXPECT_TRUE(s.st->Current().Assets.empty());

  // A file over 32 MiB is refused whole: cutting it would import a last row cut short (its
  // later columns lost) as if it were correct.
  const size_t row = 1 << 20;
  std::string big = "Name;Notiz\n";
  // Each row is row - 7 letters plus ";Notiz\n" (7 bytes), exactly 1 MiB; 33 such rows plus the
  // 11-byte heading exceed 32 MiB.
  for (int i = 0; i < 33; i++) big += std::string(row - 7, char('a' + i % 26)) + ";Notiz\n";
  const int64_t rev = s.st->JSON().rev;
  r = s.upload("/api/import/csv", "file", "gross.csv", big);
  EXPECT_EQ(r.ans.status, 400);
  EXPECT_EQ(r.ans.body, "{\"error\":\"Datei zu groß (höchstens 32 MB).\",\"ok\":false}\n");
  EXPECT_EQ(s.st->JSON().rev, rev);
  EXPECT_TRUE(s.st->Current().Assets.empty());

  // Exactly 32 MiB is read whole: 32 rows of 1 MiB, the last one shorter by the heading.
  big = "Name\n";
  // 31 rows of row - 1 letters plus "\n" are 1 MiB each; the last, row - 6 letters plus "\n",
  // makes up for the 5-byte "Name\n" heading, giving 32 × 1 MiB.
  for (int i = 0; i < 32; i++) big += std::string(i < 31 ? row - 1 : row - 6, char('a' + i % 26)) + "\n";
  // The limit is inclusive: a file of exactly kMaxImportBytes is accepted.
  ASSERT_EQ(int64_t(big.size()), exchange::kMaxImportBytes);
  r = s.upload("/api/import/csv", "file", "gross.csv", big);
  EXPECT_EQ(r.ans.body, "{\"count\":32,\"ok\":true,\"warnings\":[]}\n");
  store::DB db = s.st->Current();
  ASSERT_EQ(db.Assets.size(), 32u);
  // Long names come through at their full length, with nothing cut off.
  EXPECT_EQ(db.Assets[30].Name.size(), row - 1);
  EXPECT_EQ(db.Assets[31].Name.size(), row - 6);
}

// The columns of the asset download that the import does not read.
constexpr const char* kExportOnlyColumns =
    "Zeile 1: Spalten ohne Zuordnung, nicht übernommen: „Asset-ID“, „Standort“, „Teil von“, „Status“, „Status "
    "seit“, „Verschlüsselt“, „Letzte Löschung“, „Löschmethode“, „Nutzungsdauer (Jahre)“";

TEST_F(Exchange, CSVDownloadImportsAgain) {
  std::string owner, tmpl;
  // Tag 42 and location 1 exist so that the first asset can carry a tag number and a location in
  // the download.
  s.change([&](store::DB& db) {
    db.Tags.push_back({42, 1, 1, "vorrat", "", "", 0, 0, false, false, "", "", 0});
    db.Locations.push_back({1, "Büro", 0, false, 0, ""});
  });
  store::Error e = s.st->Update([](store::DB& db) -> store::Error {
    // The name holds the delimiter and double quotes, and the notes hold a newline, so the
    // download has to quote and escape fields for the round trip to hold.
    db.Apply("asset.save",
             R"({"name":"Laptop; \"Pro\"","maker":"Lenovo","model":"T14","serial":"SN1","purchase_date":"2024-03-09",)"
             R"("price":1299.5,"dealer":"Händler","warranty_end":"2026-03-09","owner_id":2,"template_id":1,"location_id":1,)"
             R"("notes":"zwei\nZeilen","macs":["aa:bb","cc:dd"],"imei":"35","firmware":"1.2","capacity":"1 TB",)"
             R"("purpose":"Arbeit","pw_ref":"KeePass"})");
    db.Apply("asset.assign", R"({"asset_id":1,"num":42})");
    // A leading blank in the name checks that the import does not trim what the export wrote.
    db.Apply("asset.save", R"({"name":" vorn Blank","price":12.5,"owner_id":1})");
    return {};
  });
  ASSERT_FALSE(e) << e.text;

  auto csv = s.get("/api/export/csv?what=assets");
  EXPECT_EQ(csv.ans.status, 200);
  EXPECT_EQ(csv.header("Content-Type"), "text/csv; charset=utf-8");
  const std::string name = "zarvek-assets-" + base::Today() + ".csv";
  EXPECT_EQ(csv.header("Content-Disposition"), "attachment; filename=\"" + name + "\"; filename*=UTF-8''" + name);
  EXPECT_EQ(csv.header("Cache-Control"), "no-store");
  // Python's csv module reads the download as a spreadsheet would.
  TempDir dir("exchange-py");
  // utf-8-sig accepts a leading byte-order mark, and strict=True rejects badly quoted fields; the
  // expected output is 3 rows (heading plus two assets), 27 columns in every row, and column 26
  // still holding the newline of the notes.
  auto py = run({"/usr/bin/python3", "-c",
                 "import csv,sys\nrows=list(csv.reader(open(sys.argv[1],newline='',encoding='utf-8-sig'),delimiter=';',"
                 "strict=True))\nprint(len(rows),{len(r) for r in rows},rows[1][2],rows[1][26].replace('\\n','|'))",
                 dir.write("a.csv", csv.ans.body)},
                dir.path);
  EXPECT_EQ(py.out, "3 {27} Laptop; \"Pro\" zwei|Zeilen\n");

  // Re-importing warns once about the unread columns and once because tag 00042-2 is already on
  // the laptop, so the copy is created without a tag.
  auto imp = s.upload("/api/import/csv", "file", "a.csv", csv.ans.body);
  EXPECT_EQ(imp.ans.body,
            "{\"count\":2,\"ok\":true,\"warnings\":[\"" + std::string(kExportOnlyColumns) +
                "\",\"Zeile 2: Die Marke 00042-2 gehört bereits zu „Laptop; \\\"Pro\\\"“.\"]}\n");
  store::DB db = s.st->Current();
  // The originals stay at indexes 0 and 1, and their copies follow at 2 and 3 with IDs 3 and 4.
  ASSERT_EQ(db.Assets.size(), 4u);
  for (int i = 0; i < 2; i++) {
    store::Asset was = db.Assets[i], now = db.Assets[i + 2];
    EXPECT_EQ(now.ID, i + 3);
    for (store::Asset* a : {&was, &now}) {  // what the import does not carry
      a->ID = 0;
      a->LocationID = 0;
      a->Created = a->Updated = "";
    }
    EXPECT_EQ(base::json::Marshal(now), base::json::Marshal(was)) << i;
  }
  // The tag stays on the original asset; its copy, ID 3, has none.
  EXPECT_EQ(db.TagOfAsset(1), 42);
  EXPECT_EQ(db.TagOfAsset(3), 0);

  // The list name is case-sensitive, and a missing "what" gets the same refusal.
  auto unknown = s.get("/api/export/csv?what=Assets");
  EXPECT_EQ(unknown.ans.status, 400);
  EXPECT_EQ(unknown.ans.body, "Unbekannte Liste\n");
  EXPECT_EQ(s.get("/api/export/csv").ans.body, "Unbekannte Liste\n");
}

TEST_F(Exchange, Windows1252DownloadImportsWithUmlautsAndOwners) {
  // The download saved again by a spreadsheet in the Windows code page.
  store::Error e = s.st->Update([](store::DB& db) -> store::Error {
    // Umlauts, „“ quotes and the en dash all exist in cp1252, so the re-encoding below loses no
    // character.
    db.Apply("asset.save", R"({"name":"Kühlschrank „Eisbär“","dealer":"Müller & Söhne","owner_id":2,"template_id":1,)"
                           R"("capacity":"200 l","price":1299.5,"notes":"Straße – Hof"})");
    db.Apply("asset.save", R"({"name":"Bürostuhl","owner_id":1})");
    return {};
  });
  ASSERT_FALSE(e) << e.text;
  TempDir dir("exchange-cp1252");
  std::string utf8 = s.get("/api/export/csv?what=assets").ans.body;
  std::string out = (dir.path / "b.csv").string();
  // Python drops the byte-order mark and writes the text as cp1252 bytes, as a spreadsheet saving
  // in the Windows code page would.
  auto py = run({"/usr/bin/python3", "-c",
                 "import sys\nopen(sys.argv[2],'wb').write(open(sys.argv[1],encoding='utf-8-sig',newline='').read().encode('cp1252'))",
                 dir.write("a.csv", utf8), out},
                dir.path);
  ASSERT_EQ(py.status, 0) << py.out;
  std::string cp1252 = utf8;
  {
    std::ifstream in(out, std::ios::binary);
    cp1252.assign(std::istreambuf_iterator<char>(in), {});
  }
  // The bytes must differ from the UTF-8 download, or the test would only repeat the UTF-8 import.
  ASSERT_NE(cp1252, utf8);
  auto imp = s.upload("/api/import/csv", "file", "b.csv", cp1252);
  // Only the unread-columns warning: the bytes are decoded as cp1252 without complaint, and
  // without tags there is no clash.
  EXPECT_EQ(imp.ans.body, "{\"count\":2,\"ok\":true,\"warnings\":[\"" + std::string(kExportOnlyColumns) + "\"]}\n");
  store::DB db = s.st->Current();
  ASSERT_EQ(db.Assets.size(), 4u);
  for (int i = 0; i < 2; i++) {
    store::Asset was = db.Assets[i], now = db.Assets[i + 2];
    for (store::Asset* a : {&was, &now}) {
      a->ID = 0;
      a->Created = a->Updated = "";
    }
    EXPECT_EQ(base::json::Marshal(now), base::json::Marshal(was)) << i;
  }
  EXPECT_EQ(db.Assets[2].Dealer, "Müller & Söhne");
  // Owner IDs come back from the owner column unchanged after the re-encoding.
  EXPECT_EQ(db.Assets[2].OwnerID, 2);
  EXPECT_EQ(db.Assets[3].OwnerID, 1);
}

TEST_F(Exchange, CurlUploadsAFile) {
  TempDir dir("exchange-curl");
  // A comma-delimited file with the heading "Bezeichnung" and a decimal comma in a quoted price:
  // the import must detect the delimiter and read "19,99" as 19.99.
  std::string path = dir.write("liste.csv", "Bezeichnung,Preis\n\"Maus, kabellos\",\"19,99\"\n");
  // The session cookie authenticates curl, -F sends the file as multipart form data, and --noproxy
  // keeps the request local.
  auto r = run({"curl", "-sS", "--noproxy", "*", "-H", "Cookie: zarvek=" + s.app->token, "-F", "file=@" + path,
                "http://" + s.addr + "/api/import/csv"},
               dir.path);
  EXPECT_EQ(r.out, "{\"count\":1,\"ok\":true,\"warnings\":[]}\n");
  store::DB db = s.st->Current();
  ASSERT_EQ(db.Assets.size(), 1u);
  EXPECT_EQ(db.Assets[0].Name, "Maus, kabellos");
  EXPECT_EQ(db.Assets[0].Price, 19.99);
}

TEST_F(Exchange, JSONDownloadIsTheDatabaseIndented) {
  auto j = s.get("/api/export/data.json");
  EXPECT_EQ(j.ans.status, 200);
  EXPECT_EQ(j.header("Content-Type"), "application/json");
  EXPECT_NE(j.header("Content-Disposition").find("filename=\"zarvek-bestand-" + base::Today() + ".json\""),
            std::string::npos);
  // The download is the current database marshalled with two-space indentation, byte for byte,
  // with no trailing newline.
  EXPECT_EQ(j.ans.body, base::json::MarshalIndent(s.st->Current(), "  "));
  EXPECT_NE(j.ans.body.back(), '\n');
  TempDir dir("exchange-json");
  auto py = run({"/usr/bin/python3", "-c",
                 "import json,sys\nd=json.load(open(sys.argv[1],encoding='utf-8'))\nprint(d['settings']['prefix'],len(d['formats']))",
                 dir.write("d.json", j.ans.body)},
                dir.path);
  // A fresh store holds the prefix KRV and two formats, which Python reads back from the file.
  EXPECT_EQ(py.out, "KRV 2\n");
}

}  // namespace
}  // namespace zarvek::app
