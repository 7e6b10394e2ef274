// Every report filled with the longest values the records hold: nothing cut, split or lost on
// the page. Judged by the writer's own record of what it placed where, by qpdf, pdffonts and
// pdftotext, and by renders compared with reference pictures.
#include "report/reports.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../pdf/helpers.h"
#include "../tempdir.h"
#include "base/clock.h"
#include "base/utf8.h"
#include "core/tagid.h"
#include "store/store.h"

namespace zarvek::report {
namespace {

using pdf::testing::Count;
using pdf::testing::Flat;
using pdf::testing::RunTool;

// 2024-07-01 21:00 UTC.
constexpr int64_t kNow = 1719867600;
// Twenty-four assets split evenly over the four inventory outcomes by i % 4, six in each.
constexpr int kAssets = 24;
constexpr int64_t kFirstTag = 99975;  // tags 99975 to 99998, the last ones there are

// Text of exactly n characters made of words with umlauts, starting with head.
std::string longText(const std::string& head, size_t n) {
  static const char* words[] = {"Größenänderung", "Übergabe", "Außendienst", "Jörg", "Müller-Lüdenscheidt",
                                "Öffnungszeiten", "Zubehör", "für", "Kühlschränke", "Straße", "Ärztehaus", "und"};
  std::string s = head;
  // Appends the twelve words in turn until the text holds at least n code points. Counting runes
  // rather than bytes keeps the two-byte umlauts from making the text shorter than n characters.
  for (size_t i = 0; base::RuneCount(s) < n; i++) s += std::string(" ") + words[i % 12];
  std::string out;
  // Copies whole UTF-8 sequences up to the n-th code point, so the cut never falls inside a
  // multi-byte character.
  for (size_t i = 0, runes = 0; i < s.size() && runes < n; runes++) {
    auto d = base::DecodeRune(s, i);
    out.append(s, i, d.size);
    i += d.size;
  }
  return out;
}

// Each test gets its own temporary folder and store, filled in SetUp with records whose texts and
// amounts are as long as they get.
struct LongReports : ::testing::Test {
  zarvek::testing::TempDir dir{"reports"};
  std::shared_ptr<store::Store> st;
  std::vector<std::string> names;  // of the assets, by position

  void SetUp() override {
    // Every report sees the same now, so the dates and spans in the output do not depend on the
    // day the test runs.
    base::SetClock([] { return base::TimePoint(std::chrono::seconds(kNow)); });
    store::Opened o = store::Open(dir.path.string(), "");
    ASSERT_TRUE(o.store) << o.err.text;
    st = o.store;
    store::FileMeta photo, receipt, broken, pdfReceipt;
    // AddFile must report no error; the filled metadata supplies the ID that the records below
    // refer to.
    ASSERT_FALSE(st->AddFile("foto.jpg", "image/jpeg", pdf::testing::MakeJPEG(400, 300, TJPF_RGB, {40, 90, 160}), photo));
    ASSERT_FALSE(
        st->AddFile("beleg.jpg", "image/jpeg", pdf::testing::MakeJPEG(600, 800, TJPF_RGB, {235, 230, 215}), receipt));
    // A PNG signature followed by too few bytes for a picture, so the report must name it as
    // unreadable. The next file is a PDF, which yields no picture at all.
    ASSERT_FALSE(st->AddFile("kaputt.png", "image/png", "\x89PNG\r\n\x1A\n abgeschnitten", broken));
    ASSERT_FALSE(st->AddFile("beleg.pdf", "application/pdf", "%PDF-1.4 kein Bild", pdfReceipt));

    // The number in each name keeps the 24 names distinct, so LossReport can find exactly asset
    // 1's name.
    for (int i = 0; i < kAssets; i++) names.push_back(longText("Gerät " + std::to_string(i + 1) + " –", 200));
    ASSERT_FALSE(st->Update([&](store::DB& db) {
      db.Owners = {store::Owner{1, "ÄÖÜ-GMBH", longText("Eigentümerin", 200), 0, true},
                   store::Owner{2, "PRIVAT", "Jörg Müller", 0, false}};
      db.Locations = {store::Location{1, longText("Hauptgebäude", 60), 0, false, 0, ""},
                      store::Location{2, longText("Büro", 60), 1, false, 0, ""},
                      store::Location{3, longText("Schrank", 60), 2, true, 0, ""}};
      for (int i = 0; i < kAssets; i++) {
        store::Asset a;
        a.ID = i + 1;
        a.Name = names[size_t(i)];
        a.Maker = "Hewlett-Packard Enterprise Development Überseefertigung";
        a.Model = "ProLiant DL380 Gen10 Plus Übergröße";
        a.Serial = "CZJ1234567-ÄÖÜ-00000000-" + std::to_string(1000 + i);
        // The largest amount below ten million with cents, so 9.999.999,99 € is the widest an
        // amount cell gets. Events and accessories use the same amount, so the cost report prints
        // it three times per asset.
        a.Price = 9999999.99;
        // Asset 2's purchase date differs, which is why the counts of the common purchase date
        // below are one less than the number of rows.
        a.PurchaseDate = i == 1 ? "2024-06-25" : "2016-02-02";  // one bought a week ago
        // With a useful life of 2.25 years, the yearly depreciation is 9999999.99 / 2.25 =
        // 4.444.444,44 €.
        a.UsefulLife = 2.25;
        a.Dealer = longText("Händler", 200);
        a.OwnerID = 1;
        a.LocationID = 3;
        // Asset 3 is sold. The customs list, the register and the inventory list leave it out,
        // while the pack list keeps it.
        a.Status = i == 2 ? "verkauft" : "aktiv";
        a.StatusDate = i == 2 ? "2024-05-31" : "2016-02-03";
        a.Notes = longText("Merkmale:", 600);
        a.Photos = {photo.ID};
        a.MACs = {"00:1A:2B:3C:4D:5E", "00:1A:2B:3C:4D:5F", "00:1A:2B:3C:4D:60"};
        a.IMEI = "356789012345678";
        db.Assets.push_back(a);
        // One tag per asset from kFirstTag upward, each with an open assignment, so tag(i) belongs
        // to asset i + 1.
        db.Tags.push_back(store::Tag{kFirstTag + i, 0, 0, "zugewiesen", "", "", 0, 0, false, false, "", "", 0});
        db.Assignments.push_back(store::Assignment{i + 1, kFirstTag + i, i + 1, "2016-02-03", "", ""});
        store::Event e;
        e.ID = i + 1, e.AssetID = i + 1, e.Cost = 9999999.99, e.Date = "2020-02-02";
        db.Events.push_back(e);
        store::Compat k;
        k.ID = i + 1, k.AssetID = i + 1, k.Cost = 9999999.99;
        db.Compat.push_back(k);
      }
      std::string title = longText("Rechnung", 200);
      // Asset 1 gets three purchase documents, whose files are a readable JPEG, a broken PNG and a
      // PDF, plus one warranty with a link.
      db.Docs = {store::DocRef{1, 1, "kauf", "DMS-0000012345678", "", title, "2016-02-02", receipt.ID, "", "", false},
                 store::DocRef{2, 1, "kauf", "", "", title, "2016-02-02", broken.ID, "", "", false},
                 store::DocRef{3, 1, "kauf", "", "", title, "2016-02-02", pdfReceipt.ID, "", "", false},
                 store::DocRef{4, 1, "garantie", "DMS-0000012345679", "https://x", title, "2019-02-02", "", "", "", false}};
      db.Packlists = {store::Packlist{1, "Umzug", {}, {1}, ""}};
      db.Sets = {store::Set{1, "Alles", {}, ""}};
      // Set 1 holds every asset, so pack list 1, which names only that set, lists all 24.
      for (int i = 0; i < kAssets; i++) db.Sets[0].AssetIDs.push_back(i + 1);
      store::Inventory inv{1, 3, "2024-07-01T08:00:00+02:00", "2024-07-01T10:00:00+02:00", {}, {}, {}, {},
                           {99999, 12345, 1}, longText("Notiz:", 400), {}};
      // i % 4 spreads the assets over Missing, Unexpected, Wrong and Found, six in each.
      for (int i = 0; i < kAssets; i++) (i % 4 == 0 ? inv.Missing : i % 4 == 1 ? inv.Unexpected : i % 4 == 2 ? inv.Wrong : inv.Found).push_back(i + 1);
      db.Inventories = {inv};
      return store::Error{};
    }));
  }
  void TearDown() override { base::SetClock(nullptr); }

  // Records a failure together with the kind and notFound when no document comes back, but still
  // returns the report.
  Report make(const std::string& kind, Query q = {}) {
    Report r = Make(*st, kind, std::move(q));
    EXPECT_TRUE(r.doc) << kind << ": " << r.notFound;
    return r;
  }
};

// The file passes qpdf and pdffonts; its text as pdftotext -layout reads it.
std::string judge(const pdf::Doc& d, const std::string& what) {
  // Writes the bytes to a temporary file because all three tools read from a path; the file is
  // removed before returning.
  std::string path = pdf::testing::WriteTemp(d.Bytes());
  auto check = RunTool({"qpdf", "--check", path});
  EXPECT_EQ(check.status, 0) << what << ": " << check.out;
  auto fonts = RunTool({"pdffonts", path});
  EXPECT_EQ(fonts.status, 0) << what;
  // Helvetica and Helvetica-Bold, standard Type 1 fonts in WinAnsi, not embedded.
  std::istringstream lines(fonts.out);
  size_t helvetica = 0;
  for (std::string line; std::getline(lines, line);) {
    // Only the pdffonts rows that start with Helvetica are checked, and exactly two such rows must
    // appear.
    if (line.rfind("Helvetica", 0) != 0) continue;
    helvetica++;
    EXPECT_NE(line.find("Type 1"), std::string::npos) << line;
    EXPECT_NE(line.find("WinAnsi"), std::string::npos) << line;
    EXPECT_NE(line.find(" no  no  no "), std::string::npos) << line;
  }
  EXPECT_EQ(helvetica, 2u) << what << "\n" << fonts.out;
  // -layout keeps table columns on one line, which expectWhole relies on; the final - sends the
  // text to standard output.
  auto t = RunTool({"pdftotext", "-enc", "UTF-8", "-layout", path, "-"});
  EXPECT_EQ(t.status, 0) << what;
  std::remove(path.c_str());
  return t.out;
}

// Every token occurs whole (on one line) at least n times.
void expectWhole(const std::string& text, const std::vector<std::pair<std::string, size_t>>& tokens,
                 const std::string& what) {
  for (const auto& [token, n] : tokens) EXPECT_GE(Count(text, token), n) << what << ": " << token << "\n" << text;
}

// The formatted tag of asset i + 1.
std::string tag(int i) { return core::FormatTagID(kFirstTag + i); }

TEST_F(LongReports, CustomsAndMovingLists) {
  for (std::string kind : {"zoll", "umzug"}) {
    Report r = make(kind, kind == "umzug" ? Query{{"packlist", "1"}} : Query{});
    // An empty list from Outside is the check against the writer's own record of where it placed
    // things.
    EXPECT_EQ(pdf::testing::Outside(*r.doc), std::vector<std::string>{}) << kind;
    std::string t = judge(*r.doc, kind);
    size_t listed = kind == "zoll" ? kAssets - 1 : kAssets;  // the sold one only on the pack list
    // The recent purchase of asset 2 is the one row without the common date, which gives listed -
    // 1 for that date and a single occurrence of the recent one.
    expectWhole(t, {{"9.999.999,99 €", listed}, {"02.02.2016", listed - 1}, {"25.06.2024", 1}}, kind);
    // The totals are 23 × 9.999.999,99 for the customs list and 24 × 9.999.999,99 for the pack
    // list.
    EXPECT_NE(t.find(kind == "zoll" ? "229.999.999,77 €" : "239.999.999,76 €"), std::string::npos) << kind;
    for (const char* title : {"Nr.", "Gegenstand", "Seriennummer", "Kauf", "Wert", "Eigentümer"})
      EXPECT_NE(t.find(title), std::string::npos) << kind << ": " << title;
    EXPECT_NE(t.find("Herkunft"), std::string::npos);
    EXPECT_NE(t.find("Händler"), std::string::npos);
    const std::string line(30, '_');
    EXPECT_NE(t.find("Ort, Datum: " + line + "  "), std::string::npos) << kind;
    EXPECT_NE(t.find("Unterschrift: " + line), std::string::npos) << kind;
  }
}

TEST_F(LongReports, Costs) {
  Report r = make("kosten");
  EXPECT_EQ(pdf::testing::Outside(*r.doc), std::vector<std::string>{});
  std::string t = judge(*r.doc, "kosten");
  // For each asset, price, repairs and accessories each print 9.999.999,99 and add up to
  // 29.999.999,97; the grand total must appear once.
  expectWhole(t, {{"9.999.999,99 €", 3 * kAssets}, {"29.999.999,97 €", kAssets}, {"359.999.999,64 €", 1}}, "kosten");
  for (int i = 0; i < kAssets; i++) expectWhole(t, {{tag(i), 1}}, "kosten");
  for (const char* title : {"Tag-ID", "Asset", "Kaufpreis", "Reparaturen", "Zubehör", "Gesamt", "Jahre", "je Jahr"})
    EXPECT_NE(t.find(title), std::string::npos) << title;
}

TEST_F(LongReports, FixedAssetRegister) {
  Report r = make("anlagen");
  EXPECT_EQ(pdf::testing::Outside(*r.doc), std::vector<std::string>{});
  std::string t = judge(*r.doc, "anlagen");
  // The sold asset is not listed.
  expectWhole(t, {{"9.999.999,99 €", kAssets - 1}, {"02.02.2016", kAssets - 2}, {"2,25 J.", kAssets - 1},
                  {"4.444.444,44 €", kAssets - 1}, {"229.999.999,77 €", 1}},
              "anlagen");
  // Asset 3 (i == 2) is sold and has no row; every other asset shows its tag and its asset number.
  for (int i = 0; i < kAssets; i++) {
    if (i != 2) expectWhole(t, {{tag(i), 1}, {store::AssetNumber(i + 1), 1}}, "anlagen");
  }
  for (const char* title :
       {"Asset", "Tag-ID", "Bezeichnung", "Seriennummer", "Anschaffung", "AK", "ND", "AfA/Jahr", "Restwert"})
    EXPECT_NE(t.find(title), std::string::npos) << title;
}

TEST_F(LongReports, LossReport) {
  Report r = make("verlust", {{"asset", "1"}});
  const pdf::Doc& d = *r.doc;
  EXPECT_EQ(pdf::testing::Outside(d), std::vector<std::string>{});
  std::string t = judge(d, "verlust");
  // The name, for the police, complete.
  EXPECT_NE(Flat(t).find(names[0]), std::string::npos) << t;
  // The common purchase date appears four times: once as the asset's purchase date and once for
  // each of the three purchase documents.
  expectWhole(t, {{"Edelstahl-Marke " + tag(0), 1}, {"9.999.999,99 €", 1}, {"02.02.2016", 4}, {"356789012345678", 1}},
              "verlust");
  // One receipt picture under its heading on the same page; the unreadable one is named under
  // its heading, the PDF leaves nothing behind.
  EXPECT_NE(Flat(t).find("Kaufbeleg Bild „kaputt.png“ nicht eingefügt: Bild nicht lesbar."), std::string::npos) << t;
  EXPECT_EQ(Count(t, "Kaufbeleg"), 2u + 3u);  // two headings and three table cells
  size_t headings = 0, pictures = 0;
  for (size_t p = 0; p < d.pages.size(); p++) {
    const std::string& page = d.pages[p];
    const std::string op = " Td (Kaufbeleg) Tj ET\n";
    // Visits every text-show of Kaufbeleg on each page, restarting the search one byte further on
    // so none is skipped. An occurrence counts as a heading when bold 12-point F2 was selected
    // after the last F1; adding 1 turns a missing F1 (npos) into 0.
    for (size_t at = page.find(op); at != std::string::npos; at = page.find(op, at + 1)) {
      if (page.rfind("/F2 12.0 Tf", at) < page.rfind("/F1", at) + 1) continue;  // a table cell
      headings++;
      if (page.compare(at + op.size(), 2, "q ") != 0) continue;  // the note of the unreadable one
      pictures++;
      // The picture must be on the same page as its heading.
      EXPECT_FALSE(d.pageImgs[p].empty());
    }
  }
  EXPECT_EQ(headings, 2u);
  EXPECT_EQ(pictures, 1u) << "the picture follows its heading";
  EXPECT_EQ(d.images.size(), 2u);  // the photo and the readable receipt
}

// Pictures that cannot be shown are named where they would be: too large (over 64 megapixels)
// or unreadable (a JPEG cut off in a transfer). A photo that is also filed as four receipts is
// embedded once.
TEST(LossReportPictures, MissingPicturesAreNamedAndSharedOnesEmbeddedOnce) {
  zarvek::testing::TempDir dir{"report-pictures"};
  store::Opened o = store::Open(dir.path.string(), "");
  ASSERT_TRUE(o.store) << o.err.text;
  store::Store& st = *o.store;
  // A small valid JPEG whose size fields are then rewritten. Five bytes past the SOF0 marker skip
  // the marker, the segment length and the precision, and land on the two-byte height and width.
  std::string huge = pdf::testing::MakeJPEG(16, 16, TJPF_RGB, {1, 2, 3});
  huge.replace(huge.find("\xFF\xC0") + 5, 4, "\x23\x28\x23\x28");  // 9000 × 9000
  std::string whole = pdf::testing::MakeJPEG(64, 48, TJPF_RGB, {40, 90, 160});
  // Dropping the last 40 bytes leaves a JPEG that starts correctly but cannot be decoded to the
  // end.
  std::string cut = whole.substr(0, whole.size() - 40);
  store::FileMeta big, broken, photo;
  ASSERT_FALSE(st.AddFile("riesig.jpg", "image/jpeg", huge, big));
  ASSERT_FALSE(st.AddFile("abgeschnitten.jpg", "image/jpeg", cut, broken));
  ASSERT_FALSE(st.AddFile("foto.jpg", "image/jpeg", whole, photo));
  ASSERT_FALSE(st.Update([&](store::DB& db) {
    store::Asset a;
    a.ID = 1, a.Name = "Kamera", a.Photos = {big.ID};
    db.Assets.push_back(a);
    a.ID = 2, a.Name = "Telefon", a.Photos = {broken.ID};
    db.Assets.push_back(a);
    a.ID = 3, a.Name = "Notebook", a.Photos = {photo.ID};
    db.Assets.push_back(a);
    a.ID = 4, a.Name = "Drucker", a.Photos = {std::string(64, '0')};  // a file that is gone
    db.Assets.push_back(a);
    db.Docs.push_back(store::DocRef{1, 1, "kauf", "", "", "Rechnung", "", broken.ID, "", "", false});
    // Four purchase documents of asset 3 point to the same file as its photo, so its report must
    // hold exactly one image.
    for (int64_t i = 2; i <= 5; i++)
      db.Docs.push_back(store::DocRef{i, 3, "kauf", "", "", "Rechnung", "", photo.ID, "", "", false});
    return store::Error{};
  }));
  struct Case {
    int asset;
    std::vector<std::string> notes;
    size_t images;
  } cases[] = {
      {1,
       {"Kamera Foto „riesig.jpg“ nicht eingefügt: Bild zu groß (mehr als 64 Megapixel).",
        "Kaufbeleg Bild „abgeschnitten.jpg“ nicht eingefügt: Bild nicht lesbar."},
       0},
      {2, {"Telefon Foto „abgeschnitten.jpg“ nicht eingefügt: Bild nicht lesbar."}, 0},
      {3, {}, 1},
      {4, {"Drucker Foto nicht eingefügt: Bild nicht lesbar."}, 0},
  };
  for (const auto& c : cases) {
    Report r = Make(st, "verlust", {{"asset", std::to_string(c.asset)}});
    ASSERT_TRUE(r.doc);
    std::string t = Flat(judge(*r.doc, "verlust " + std::to_string(c.asset)));
    for (const auto& note : c.notes) EXPECT_NE(t.find(note), std::string::npos) << note << "\n" << t;
    // A note appears exactly when one is expected, so asset 3 must show none.
    EXPECT_EQ(t.find("nicht eingefügt") == std::string::npos, c.notes.empty()) << t;
    EXPECT_EQ(r.doc->images.size(), c.images) << c.asset;
    // Counting image objects in the written bytes as well checks that the shared picture is
    // written to the file once, not only listed once.
    EXPECT_EQ(Count(r.doc->Bytes(), "/Subtype /Image"), c.images) << c.asset;
  }
}

TEST_F(LongReports, InventoryList) {
  Report r = make("inventar");
  EXPECT_EQ(pdf::testing::Outside(*r.doc), std::vector<std::string>{});
  std::string t = judge(*r.doc, "inventar");
  expectWhole(t, {{"9.999.999,99 €", kAssets - 1}, {"02.02.2016", kAssets - 2}, {"229.999.999,77 €", 1}},
              "inventar");
  for (int i = 0; i < kAssets; i++) {
    if (i == 2) continue;  // sold
    expectWhole(t, {{tag(i), 1}}, "inventar");
  }
  for (const char* title : {"Tag-ID", "Gerät", "Seriennummer", "Kauf", "Kaufpreis", "Beleg", "Standort"})
    EXPECT_NE(t.find(title), std::string::npos) << title;
}

TEST_F(LongReports, StockTakingRecord) {
  // Inventory 1 holds all 24 assets in its four lists, plus the two further tags 99999 and 12345.
  Report r = make("inventur", {{"id", "1"}});
  EXPECT_EQ(pdf::testing::Outside(*r.doc), std::vector<std::string>{});
  std::string t = judge(*r.doc, "inventur");
  for (int i = 0; i < kAssets; i++) expectWhole(t, {{tag(i), 1}}, "inventur");
  expectWhole(t, {{core::FormatTagID(99999), 1}, {core::FormatTagID(12345), 1}}, "inventur");
  // Six found and six missing, from the i % 4 split.
  EXPECT_NE(Flat(t).find("Gefunden (6)"), std::string::npos);
  EXPECT_NE(Flat(t).find("Fehlt (6)"), std::string::npos);
}

TEST_F(LongReports, TableOfTheUI) {
  // As the asset view sends it: no weights, amounts with a no-break space before "€".
  Table tab;
  tab.Title = longText("Assets", 120);
  tab.Subtitle = longText("Ansicht:", 200);
  tab.Columns = {"Tag-ID", "Asset", "Seriennummer", "Eigentümer", "Status", "Standort", "Kaufpreis"};
  // Column index 6, Kaufpreis, is right-aligned.
  tab.Right = {6};
  for (int i = 0; i < kAssets; i++)
    tab.Rows.push_back({tag(i), names[size_t(i)], "CZJ1234567-ÄÖÜ-00000000", "ÄÖÜ-GMBH", "Aktiv",
                        longText("Hauptgebäude ›", 120), "9.999.999,99\u00A0€"});
  pdf::Doc d = TablePDF(tab);
  EXPECT_EQ(pdf::testing::Outside(d), std::vector<std::string>{});
  std::string t = judge(d, "table");
  expectWhole(t, {{"9.999.999,99 €", kAssets}}, "table");
  for (int i = 0; i < kAssets; i++) expectWhole(t, {{tag(i), 1}}, "table");
  EXPECT_NE(Flat(t).find(tab.Title), std::string::npos);
  EXPECT_NE(Flat(t).find(tab.Subtitle), std::string::npos);
  for (const auto& title : tab.Columns) EXPECT_NE(t.find(title), std::string::npos) << title;
}

// A grey picture decoded from PNG bytes; empty when they are not one.
struct Grey {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
};
// Uses libpng's simplified API. Any failure returns the empty Grey, which the caller's width check
// catches.
Grey readPNG(const std::string& data) {
  Grey g;
  png_image img;
  std::memset(&img, 0, sizeof img);
  // The simplified API requires a zeroed struct with its version set before reading begins.
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data.data(), data.size())) return g;
  // Asking for grey gives one byte per pixel, so two pictures of equal size can be compared index
  // by index.
  img.format = PNG_FORMAT_GRAY;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  // A row stride of 0 lets libpng use the minimal stride for the format.
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return g;
  g.w = int(img.width);
  g.h = int(img.height);
  g.px = std::move(px);
  return g;
}

// Page 1 of a few reports, rendered small, looks as the reference pictures in the test data
// (made from renders that were looked at; ZARVEK_UPDATE_RENDERS=1 writes them anew). Text that
// ran out of its cell, a value split over two lines or a heading moved elsewhere changes many
// pixels; the footer's time (it depends on the time zone) changes few.
TEST_F(LongReports, RendersMatchTheReferencePictures) {
  Table tab;
  tab.Title = "Assets";
  tab.Subtitle = "alle Eigentümer · 01.07.2024";
  tab.Columns = {"Tag-ID", "Asset", "Seriennummer", "Eigentümer", "Status", "Standort", "Kaufpreis"};
  tab.Right = {6};
  for (int i = 0; i < kAssets; i++)
    tab.Rows.push_back({tag(i), names[size_t(i)], "CZJ1234567-ÄÖÜ", "ÄÖÜ-GMBH", "Aktiv", "Haus › Büro",
                        "9.999.999,99\u00A0€"});
  std::vector<std::pair<std::string, pdf::Doc>> docs;
  docs.emplace_back("inventarliste", *make("inventar").doc);
  docs.emplace_back("anlagenverzeichnis", *make("anlagen").doc);
  docs.emplace_back("verlustmeldung", *make("verlust", {{"asset", "1"}}).doc);
  docs.emplace_back("tabelle", TablePDF(tab));
  // With ZARVEK_UPDATE_RENDERS set, each render first overwrites its reference, so the comparison
  // then passes by construction.
  const bool update = std::getenv("ZARVEK_UPDATE_RENDERS") != nullptr;
  for (const auto& [name, doc] : docs) {
    std::string path = pdf::testing::WriteTemp(doc.Bytes());
    // Renders only page 1, in grey at 40 dpi; the PNG arrives on standard output and ends up in
    // r.out.
    auto r = RunTool({"pdftoppm", "-png", "-gray", "-r", "40", "-f", "1", "-l", "1", path});
    std::remove(path.c_str());
    ASSERT_EQ(r.status, 0) << name;
    std::string ref = std::string(ZARVEK_TEST_DATA) + "/report/" + name + ".png";
    if (update) std::ofstream(ref, std::ios::binary) << r.out;
    std::ifstream f(ref, std::ios::binary);
    ASSERT_TRUE(f) << ref;
    std::stringstream want;
    want << f.rdbuf();
    Grey a = readPNG(r.out), b = readPNG(want.str());
    ASSERT_GT(a.w, 0) << name;
    // Equal sizes are asserted first, since the loop indexes both pixel vectors with the same
    // index.
    ASSERT_EQ(a.w, b.w) << name;
    ASSERT_EQ(a.h, b.h) << name;
    size_t differ = 0;
    // A pixel counts as different only when its grey levels differ by more than 48 of 255, so
    // small shade changes are not counted.
    for (size_t i = 0; i < a.px.size(); i++) differ += std::abs(int(a.px[i]) - int(b.px[i])) > 48;
    // Fewer than 0.4 % of the pixels may differ: out of 100000 pixels, at most 399.
    EXPECT_LT(double(differ) / double(a.px.size()), 0.004) << name << ": " << differ << " pixels differ";
  }
}

}  // namespace
}  // namespace zarvek::report
