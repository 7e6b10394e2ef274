/*
 * Tests the report routes end to end. A fixture fixes the clock, stores three files and fills the
 * database with owners, locations, assets, tags, events, documents, a set, a pack list and
 * stock-takings. Each test calls a route and checks status and headers. It then checks the PDF's
 * text, read back by pdftotext once qpdf has accepted the file. Some tests also search the raw PDF
 * body for positions, image objects or byte sequences. Tests that need other data call setup again
 * inside the test body.
 */
#include "app/routes_report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "../pdf/helpers.h"
#include "app/reply.h"
#include "base/clock.h"
#include "base/numfmt.h"
#include "route_testing.h"

namespace zarvek::app {
namespace {

using pdf::testing::RunTool;
using pdf::testing::WriteTemp;

// The number of times needle occurs in hay.
size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  // Each search restarts one character after the last hit, so overlapping hits count: "aa" occurs
  // twice in "aaa".
  for (size_t i = hay.find(needle); i != std::string::npos; i = hay.find(needle, i + 1)) n++;
  return n;
}

// 2024-07-01 21:00 UTC: asset 1, bought 2023-01-01, is exactly 1.5 years of 365.25 days old.
constexpr int64_t kNow = 1719867600;

struct Reports : testing::RouteFixture {
  // IDs that AddFile hands back, so asset photos and document references can point at the stored
  // files.
  std::string photoID, receiptID, pdfReceiptID;
  // The date the fixed clock gives, from which file names and "Stand" subtitles are built.
  std::string today;

  // Only the report routes are mounted, so every call in these tests reaches reportRoutes or fails
  // as an unknown route.
  void registerRoutes(App& a, net::Router& m) override { reportRoutes(a, m); }

  void SetUp() override {
    // The clock is fixed before the base fixture's SetUp, so that setup and Today below both see
    // kNow.
    base::SetClock([] { return base::TimePoint(std::chrono::seconds(kNow)); });
    RouteFixture::SetUp();
    today = base::Today();
    store::FileMeta meta;
    // The assertions read a false return from AddFile as success. meta is reused, and its ID is
    // copied out after each call.
    ASSERT_FALSE(st->AddFile("foto.jpg", "image/jpeg", pdf::testing::MakeJPEG(40, 20, TJPF_RGB, {200, 30, 30}), meta));
    photoID = meta.ID;
    ASSERT_FALSE(st->AddFile("beleg.png", "image/png",
                             pdf::testing::MakePNG(8, 8, PNG_FORMAT_RGB, std::vector<unsigned char>(8 * 8 * 3, 90)), meta));
    receiptID = meta.ID;
    // A PDF receipt, not an image: the loss report may list it but cannot embed it as a picture.
    ASSERT_FALSE(st->AddFile("beleg.pdf", "application/pdf", "%PDF-1.4 kein Bild", meta));
    pdfReceiptID = meta.ID;
    setup([&](store::DB& db) {
      db.Owners = {store::Owner{1, "P", "Privat", 0, false}, store::Owner{2, "AGS", "Ashgrove Services", 0, true},
                   store::Owner{3, "WS", "Werkstatt GmbH", 0, true}};
      db.Locations = {store::Location{1, "Haus", 0, false, 0, ""}, store::Location{2, "Büro", 1, false, 0, ""},
                      store::Location{3, "Schrank", 2, true, 0, ""}};
      // Returns a reference into db.Assets. The next push_back may move the vector, so each
      // asset's extra fields are set before the next add.
      auto add = [&](int64_t id, std::string name, int64_t owner, double price, std::string bought, double life,
                     std::string status) -> store::Asset& {
        store::Asset a;
        a.ID = id;
        a.Name = std::move(name);
        a.OwnerID = owner;
        a.Price = price;
        a.PurchaseDate = std::move(bought);
        a.UsefulLife = life;
        a.Status = std::move(status);
        db.Assets.push_back(a);
        return db.Assets.back();
      };
      // Model and Dealer carry stray blanks that the reports trim, as "(Lenovo X1 Carbon)" and
      // "Händler A" in the tests show.
      store::Asset& laptop = add(1, "ThinkPad X1", 2, 1200, "2023-01-01", 3, "aktiv");
      laptop.Maker = "Lenovo";
      laptop.Model = "X1 Carbon ";
      laptop.Serial = "SN-1";
      laptop.Dealer = " Händler A ";
      laptop.LocationID = 3;
      laptop.MACs = {"aa:bb", "cc:dd"};
      laptop.IMEI = "3567";
      // Parentheses and a backslash are characters a PDF string must escape; the loss report test
      // reads this note back unchanged.
      laptop.Notes = "Aufkleber (Ecke) \\ rechts";
      laptop.Photos = {photoID};
      laptop.StatusDate = "2023-01-02";
      // The sold phone: its StatusDate is the sale date, which ends its cost period and keeps it
      // off the customs list.
      store::Asset& phone = add(2, "Altes Handy", 1, 300, "2021-05-05", 0, "verkauft");
      phone.StatusDate = "2024-06-01";
      // Bought 2020 with a 3-year life, so by kNow it is fully written down.
      add(3, "Monitor", 2, 400, "2020-01-01", 3, "aktiv");
      add(4, "Kabel", 2, 0, "", 0, "aktiv");
      add(5, "Bohrer", 3, 150, "2024-01-01", 5, "aktiv");
      // Privately owned, with no date and no tag: the bare asset of the loss report test.
      add(6, "Drucker", 1, 250, "", 0, "aktiv");
      db.Tags = {store::Tag{42, 0, 0, "zugewiesen", "", "", 0, 0, false, false, "", "", 0}};
      // Tag 42 goes to the laptop; the reports show it as 00042-2.
      db.Assignments = {store::Assignment{1, 42, 1, "2023-01-02", "", ""}};
      store::Event e;
      // The comma operator sets three fields in one statement; e is reused for the second event.
      e.ID = 1, e.AssetID = 1, e.Cost = 100;
      db.Events.push_back(e);
      e.ID = 2, e.AssetID = 2, e.Cost = 50;
      db.Events.push_back(e);
      store::Compat k;
      k.ID = 1, k.AssetID = 1, k.Cost = 25;
      db.Compat.push_back(k);
      // Two purchase receipts, one picture and one PDF, plus a warranty that is only a link.
      db.Docs = {store::DocRef{1, 1, "kauf", "100", "", "Rechnung", "2023-01-02", receiptID, "", "", false},
                 store::DocRef{2, 1, "kauf", "", "", "", "", pdfReceiptID, "", "", false},
                 store::DocRef{3, 1, "garantie", "", "https://x", "", "", "", "", "", false}};
      db.Sets = {store::Set{1, "Zubehör", {4}, ""}};
      // Going by the moving-list test, this pack list takes in the phone and the set holding
      // Kabel.
      db.Packlists = {store::Packlist{1, "Umzug", {2}, {1}, ""}};
      db.Inventories = {
          store::Inventory{1, 2, "", "2024-07-01T10:00:00+02:00", {1, 99}, {3}, {}, {}, {42, 7}, "Schrank klemmt", {}},
          store::Inventory{2, 0, "", "2024-07", {99}, {}, {}, {}, {}, "", {}},
          store::Inventory{3, 0, "", "", {}, {}, {}, {}, {}, "", {}},
          // The laptop, now in the Schrank, stood in the Haus when this stock-taking found it.
          store::Inventory{4, 0, "", "2024-08-01", {}, {}, {1}, {}, {}, "", {{"1", 1}}}};
    });
  }
  // The clock is reset only after the base teardown, so that teardown still runs under the fixed
  // time.
  void TearDown() override {
    RouteFixture::TearDown();
    base::SetClock(nullptr);
  }

  // The report as text, after qpdf has checked the file.
  std::string text(const net::Answer& w) {
    // EXPECT rather than ASSERT, so a bad answer still returns text and later checks report what
    // went wrong.
    EXPECT_EQ(w.status, 200) << w.body;
    EXPECT_EQ(w.header.get("Content-Type"), "application/pdf");
    EXPECT_EQ(w.header.get("Cache-Control"), "no-store");
    std::string path = WriteTemp(w.body);
    auto check = RunTool({"qpdf", "--check", path});
    EXPECT_EQ(check.status, 0) << check.out;
    auto t = RunTool({"pdftotext", "-enc", "UTF-8", "-layout", path, "-"});
    EXPECT_EQ(t.status, 0);
    std::remove(path.c_str());
    return t.out;
  }
  // Takes whatever lies between the first two quotes: for `attachment; filename="x.pdf"; …` this
  // is x.pdf.
  std::string fileName(const net::Answer& w) {
    std::string_view cd = w.header.get("Content-Disposition");
    size_t a = cd.find('"'), b = cd.find('"', a + 1);
    return std::string(cd.substr(a + 1, b - a - 1));
  }
};

TEST_F(Reports, CustomsListOfEverythingInUse) {
  net::Answer w = call("GET", "/api/report/zoll");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "mitfuehrliste-" + today + ".pdf");
  EXPECT_EQ(w.header.get("Content-Disposition"),
            "attachment; filename=\"mitfuehrliste-" + today + ".pdf\"; filename*=UTF-8''mitfuehrliste-" + today + ".pdf");
  EXPECT_NE(t.find("Mitführliste für Zoll und Grenze"), std::string::npos) << t;
  EXPECT_NE(t.find("alle Eigentümer · Stand " + base::dateDE(today)), std::string::npos) << t;
  EXPECT_NE(t.find("Die aufgeführten Gegenstände sind gebrauchtes Eigentum"), std::string::npos);
  EXPECT_NE(t.find("ThinkPad X1 (Lenovo X1 Carbon)"), std::string::npos) << t;
  EXPECT_NE(t.find("Händler A"), std::string::npos);
  EXPECT_NE(t.find("01.01.2023"), std::string::npos);
  EXPECT_NE(t.find("1.200,00 €"), std::string::npos);
  EXPECT_EQ(t.find("Altes Handy"), std::string::npos);  // written off
  // Every asset in use is counted; the phone, sold, is left out.
  EXPECT_NE(t.find("2.000,00 €"), std::string::npos);   // 1200 + 400 + 0 + 150 + 250
  // The signature line keeps its gap of five blanks: the second part is set that far after the
  // first, and the text reads back with blanks between them.
  const std::string place = "Ort, Datum: " + std::string(30, '_');
  // At least two blanks must follow the place line, or the gap has collapsed.
  size_t at = t.find(place + "  ");
  ASSERT_NE(at, std::string::npos) << t;
  size_t sign = t.find_first_not_of(' ', at + place.size());
  EXPECT_EQ(t.substr(sign, t.find('\n', sign) - sign), "Unterschrift: " + std::string(30, '_'));
  // In the raw PDF the second part starts at the left margin 42 plus the width of the place line
  // and five blanks in 9.5 pt, written with two decimals and a trailing blank.
  EXPECT_NE(w.body.find(base::FormatFixed(42 + pdf::Width(place + "     ", false, 9.5), 2) + " "),
            std::string::npos);
  EXPECT_NE(t.find("Seite 1 von 1"), std::string::npos);
}

TEST_F(Reports, MovingListOfAPacklistKeepsWrittenOffAssets) {
  // owner=1 narrows the pack list's contents to private assets, so only the phone remains.
  net::Answer w = call("GET", "/api/report/umzug?packlist=1&owner=1");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "umzugsliste-" + today + ".pdf");
  EXPECT_NE(t.find("Umzugsgut- und Zoll-Liste"), std::string::npos);
  EXPECT_NE(t.find("Eigentümer: Privat · Stand"), std::string::npos) << t;
  EXPECT_NE(t.find("Altes Handy"), std::string::npos);
  EXPECT_EQ(t.find("Kabel"), std::string::npos);  // in the pack list's set, but of owner 2
  EXPECT_NE(t.find("300,00 €"), std::string::npos);
}

TEST_F(Reports, CostsIncludeWrittenOffAssets) {
  // all=0 is the query under test, yet the sold phone still appears.
  net::Answer w = call("GET", "/api/report/kosten?all=0");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "kosten-" + today + ".pdf");
  EXPECT_NE(t.find("Gesamtkosten je Asset"), std::string::npos);
  EXPECT_NE(t.find("Altes Handy"), std::string::npos) << t;
  EXPECT_NE(t.find("00042-2"), std::string::npos);
  EXPECT_NE(t.find("1.325,00 €"), std::string::npos);  // 1200 + 100 repairs + 25 accessories
  EXPECT_NE(t.find("1,5"), std::string::npos);         // years of the laptop
  EXPECT_NE(t.find("883,33 €"), std::string::npos);    // 1325 / 1.5
  // 2021-05-05 to the sale on 2024-06-01 is 1123 days: 1123 / 365.25 ≈ 3.07, shown as 3,1.
  EXPECT_NE(t.find("3,1"), std::string::npos);         // the phone up to its sale
}

TEST_F(Reports, FixedAssetRegisterDepreciatesStraightLine) {
  // business=0 still lists only the firms' assets, as the Drucker check shows.
  net::Answer w = call("GET", "/api/report/anlagen?business=0");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "anlagenverzeichnis-" + today + ".pdf");
  // The subtitle is wider than the page's text area and wraps.
  EXPECT_NE(pdf::testing::Flat(t).find("Firmeneigentum · Stand " + base::dateDE(today) +
                                       " · lineare Abschreibung nach Nutzungsdauer (Grundlage für die "
                                       "Steuerberatung)"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("A-00001"), std::string::npos);
  EXPECT_NE(t.find("400,00 €"), std::string::npos);  // 1200 over 3 years
  EXPECT_NE(t.find("600,00 €"), std::string::npos);  // after 1.5 years
  EXPECT_NE(t.find("3 J."), std::string::npos);
  // From 2024-01-01 to kNow is 182 days and 21 hours: 182.875 / 365.25 ≈ 0.5007 years at 30 € a
  // year.
  EXPECT_NE(t.find("134,98 €"), std::string::npos);  // 150 - 30 × 0.5007
  EXPECT_EQ(t.find("Drucker"), std::string::npos);   // a private owner's
  EXPECT_EQ(t.find("Altes Handy"), std::string::npos);
  EXPECT_NE(t.find("Summe Anschaffungskosten"), std::string::npos);
  // Prices of the business assets in use: laptop, monitor, cable and drill.
  EXPECT_NE(t.find("1.750,00 €"), std::string::npos);  // 1200 + 400 + 0 + 150
  EXPECT_NE(t.find("734,98 €"), std::string::npos);    // 600 + 0 + 134.98: the monitor is written down

  // An owner filter limits the register to that owner, here the Werkstatt with only the drill.
  t = text(call("GET", "/api/report/anlagen?owner=3"));
  EXPECT_NE(t.find("Bohrer"), std::string::npos);
  EXPECT_EQ(t.find("ThinkPad"), std::string::npos);
  EXPECT_NE(t.find("5 J."), std::string::npos);
}

TEST_F(Reports, LossReportWithPhotoDocumentsAndReceipt) {
  net::Answer w = call("GET", "/api/report/verlust?asset=1");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "verlustmeldung-A-00001-" + today + ".pdf");
  EXPECT_NE(t.find("Verlust- bzw. Diebstahlmeldung"), std::string::npos);
  EXPECT_NE(t.find("Erstellt am " + base::dateDE(today)), std::string::npos) << t;
  EXPECT_NE(t.find(" · für Polizei und Versicherung"), std::string::npos);
  for (const char* want : {"Hersteller", "Lenovo", "X1 Carbon", "aa:bb, cc:dd", "Edelstahl-Marke 00042-2", "3567",
                           "Ashgrove Services", "Haus › Büro › Schrank", "Aktiv seit 02.01.2023",
                           "Aufkleber (Ecke) \\ rechts", "Belege", "Rechnung", "liegt vor", "DMS-ID"})
    EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
  EXPECT_EQ(count(t, "Kaufbeleg"), 3u);  // two table cells and the one picture heading
  // The photo and the picture receipt; the PDF receipt is only listed.
  EXPECT_EQ(count(w.body, "/Subtype /Image"), 2u);
  // Only the photo is 40 × 20, so that image is embedded exactly once.
  EXPECT_EQ(count(w.body, "/Width 40 /Height 20"), 1u);
}

TEST_F(Reports, LossReportOfABareAsset) {
  std::string t = text(call("GET", "/api/report/verlust?asset=6"));
  EXPECT_NE(t.find("Drucker"), std::string::npos);
  // With no tag, the value shows as a dash rather than the row being left out.
  EXPECT_NE(t.find("Edelstahl-Marke –"), std::string::npos) << t;
  EXPECT_NE(t.find("Kaufpreis"), std::string::npos);
  EXPECT_EQ(t.find("Belege"), std::string::npos);
  EXPECT_EQ(t.find("Kaufdatum"), std::string::npos);  // blank values are left out
  // An unknown ID gives 404 with a plain-text message; a missing asset parameter gives the same
  // message.
  net::Answer missing = call("GET", "/api/report/verlust?asset=77");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "Asset nicht gefunden\n");
  EXPECT_EQ(missing.header.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(call("GET", "/api/report/verlust").body, "Asset nicht gefunden\n");
}

TEST_F(Reports, InventoryList) {
  net::Answer w = call("GET", "/api/report/inventar?owner=2");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "inventarliste-" + today + ".pdf");
  // Owner 2 holds the laptop, the monitor and the cable: three devices, priced 1200 + 400 + 0 =
  // 1600.
  EXPECT_NE(t.find("Eigentümer: Ashgrove Services · Stand " + base::dateDE(today) + " · 3 Geräte"), std::string::npos) << t;
  EXPECT_NE(t.find("verknüpft"), std::string::npos);
  EXPECT_EQ(count(t, "fehlt"), 2u);
  // The raw content stream shows the cell's first line ending after the second separator, so the
  // location path goes on in a second line.
  EXPECT_NE(w.body.find("(Haus \x9b B\xfcro \x9b) Tj"), std::string::npos) << t;  // the path wraps in its cell
  EXPECT_NE(t.find("Lenovo X1 Carbon"), std::string::npos);
  EXPECT_NE(t.find("Summe Kaufpreise"), std::string::npos);
  EXPECT_NE(t.find("1.600,00 €"), std::string::npos);
}

TEST_F(Reports, StockTakingRecord) {
  net::Answer w = call("GET", "/api/report/inventur?id=1");
  std::string t = text(w);
  EXPECT_EQ(fileName(w), "inventur-1-" + today + ".pdf");
  EXPECT_NE(t.find("Inventur-Protokoll"), std::string::npos);
  // The timestamp is shown by its date alone, after the path of location 2.
  EXPECT_NE(t.find("Standort: Haus › Büro · 2024-07-01"), std::string::npos) << t;
  // Asset 99 no longer exists yet still counts as found.
  EXPECT_NE(t.find("Gefunden (2)"), std::string::npos);
  EXPECT_NE(t.find("Fehlt (1)"), std::string::npos);
  EXPECT_NE(t.find("Unerwartet (gehört woanders hin) (0)"), std::string::npos);
  EXPECT_NE(t.find("Falsch zugeordnet (laut Bestand verliehen oder abgeschrieben) (0)"), std::string::npos);
  // The two empty groups, unexpected and misassigned, each print "keine".
  EXPECT_EQ(count(t, "keine"), 2u);
  EXPECT_NE(t.find("Soll-Standort"), std::string::npos);
  EXPECT_NE(t.find("Marken ohne Asset"), std::string::npos);
  EXPECT_NE(t.find("00042-2, 00007-5"), std::string::npos) << t;
  EXPECT_NE(t.find("Schrank klemmt"), std::string::npos);

  // The expected place is the one the stock-taking recorded, not where the asset is now.
  t = text(call("GET", "/api/report/inventur?id=4"));
  EXPECT_NE(t.find("Unerwartet (gehört woanders hin) (1)"), std::string::npos) << t;
  EXPECT_NE(t.find("Haus"), std::string::npos) << t;
  EXPECT_EQ(t.find("Schrank"), std::string::npos) << t;

  t = text(call("GET", "/api/report/inventur?id=2"));
  // Without a location the place is a dash, and a date given only as a month is shown as it is.
  EXPECT_NE(t.find("Standort: – · 2024-07"), std::string::npos) << t;
  EXPECT_NE(t.find("Gefunden (1)"), std::string::npos);  // the asset no longer exists
  // Only the found group has entries, so the four other lists each print "keine".
  EXPECT_EQ(count(t, "keine"), 4u);
  // An empty note leaves the note section out.
  EXPECT_EQ(t.find("Notiz"), std::string::npos);
  t = text(call("GET", "/api/report/inventur?id=3"));
  EXPECT_NE(t.find("Standort: – ·"), std::string::npos) << t;
  // Stock-taking 9 does not exist, so the route answers with a not-found message.
  EXPECT_EQ(call("GET", "/api/report/inventur?id=9").body, "Inventur nicht gefunden\n");
}

TEST_F(Reports, UnknownKindsAndLockedStore) {
  net::Answer w = call("GET", "/api/report/foo");
  EXPECT_EQ(w.status, 404);
  EXPECT_EQ(w.body, "unbekannter Bericht\n");
  EXPECT_EQ(w.header.get("X-Content-Type-Options"), "nosniff");
  // "table" is no GET report, so it is unknown there as well.
  EXPECT_EQ(call("GET", "/api/report/table").body, "unbekannter Bericht\n");
  // An App that never had its store set up: both a GET report and the POST table route answer 423
  // with a JSON error.
  App bare;
  net::Router m;
  reportRoutes(bare, m);
  for (auto [method, path] : {std::pair{"GET", "/api/report/zoll"}, std::pair{"POST", "/api/report/table"}}) {
    net::Request r = net::testing::RequestWithBody("{\"columns\":[\"a\"]}");
    r.method = method;
    // Target, raw path and path all get the same value, since the request is dispatched without a
    // server parsing it.
    r.target = r.rawPath = r.path = path;
    net::Answer a;
    net::Dispatch(m, a, r);
    EXPECT_EQ(a.status, 423);
    EXPECT_EQ(a.body, "{\"error\":\"Der Bestand ist gesperrt – bitte Passwort eingeben.\",\"ok\":false}\n");
  }
}

TEST_F(Reports, ReportsOfNothingAreStillReports) {
  // With no assets, every list-type report still renders a single page with its totals.
  setup([](store::DB& db) { db.Assets.clear(); });
  for (std::string kind : {"zoll", "umzug", "kosten", "anlagen", "inventar"}) {
    std::string t = text(call("GET", "/api/report/" + kind));
    EXPECT_NE(t.find("Seite 1 von 1"), std::string::npos) << kind;
  }
  std::string t = text(call("GET", "/api/report/zoll"));
  EXPECT_NE(t.find("Gesamtwert"), std::string::npos);
  EXPECT_NE(t.find("Anzahl"), std::string::npos);
}

TEST_F(Reports, AnyTableAsPDF) {
  std::string body = R"({"title":"Geräte Übersicht","subtitle":"gefiltert","columns":["A","B","Betrag"],
    "weights":[1,2],"right":[2,7,-1],"rows":[["x","y","9"],["kurz"],["1","2","3","überzählig"]]})";
  net::Answer w = call("POST", "/api/report/table", body);
  std::string t = text(w);
  // The file name comes from the title: umlauts spelled out, lower case, blanks turned into
  // hyphens.
  EXPECT_EQ(fileName(w), "geraete-uebersicht.pdf");
  EXPECT_NE(t.find("Geräte Übersicht"), std::string::npos);
  EXPECT_NE(t.find("gefiltert"), std::string::npos);
  // A row's cells beyond the column count are dropped; a short row is still accepted.
  EXPECT_EQ(t.find("überzählig"), std::string::npos);
  // Two weights for three columns: three equal columns; the right-aligned "9" ends 3 pt
  // before the right edge (553.28 - 3 - 4.73).
  EXPECT_NE(w.body.find("545.55 "), std::string::npos);
  EXPECT_NE(w.body.find("(B) Tj"), std::string::npos);
  // The text width is 553.28 - 42 = 511.28, so each of three equal columns is about 170.43 wide.
  EXPECT_NE(w.body.find(" 215.43 "), std::string::npos);  // column B starts at 42 + 511.28 / 3 + 3

  // Rejected in turn: an empty body, no columns, an empty column list, text that is not JSON, and
  // a cell that is not a string.
  for (std::string bad : {"", "{}", R"({"columns":[]})", "kaputt", R"({"columns":["a"],"rows":[[1]]})"}) {
    net::Answer b = call("POST", "/api/report/table", bad);
    EXPECT_EQ(b.status, 400) << bad;
    EXPECT_EQ(b.body, "{\"error\":\"Ungültige Tabelle\",\"ok\":false}\n");
  }
}

}  // namespace
}  // namespace zarvek::app
