// Layout that keeps values whole and text inside its room: figures in table cells, column
// titles, wrapped headings kept with what follows, key/value lists and rows over page breaks.
#include <gtest/gtest.h>

#include "base/numfmt.h"
#include "base/utf8.h"
#include "helpers.h"
#include "pdf/doc.h"

namespace zarvek::pdf {
namespace {

using Rows = std::vector<std::vector<std::string>>;
using testing::Count;
using testing::Outside;

struct PdfLayout : ::testing::Test {
  void SetUp() override { testing::SetLocalClock(2025, 3, 14, 10, 0, 0); }
  void TearDown() override { base::SetClock(nullptr); }
};

std::string all(const Doc& d) {
  std::string s;
  for (const auto& p : d.pages) s += p;
  return s;
}

// The texts drawn, in order.
std::vector<std::string> texts(const Doc& d) {
  std::vector<std::string> out;
  std::string s = all(d);
  for (size_t p = s.find(" Td ("); p != std::string::npos; p = s.find(" Td (", p + 1))
    out.push_back(s.substr(p + 5, s.find(") Tj ET", p) - p - 5));
  return out;
}

// A name of 200 characters (the longest a name may be) with umlauts, long and short words.
const std::string kLongName =
    "Dienstnotebook für Außendienst – Jörg Müller-Lüdenscheidt, Überseeprojekt Göteborg "
    "Ölhafen; Zubehör: Dockingstation, Netzteil 90 W, Tasche, Schloss und Ersatzakku ÄÖÜ ß – "
    "Ausstattung Großraumbüro Nord";

TEST(Unbreakable, FiguresStayWholeTextDoesNot) {
  for (const char* yes :
       {"9.999.999,99 €", "-1.234,50 €", "1.234,50\u00A0€", "02.02.2016", "2016-02-02",
        "00042-2", "A-00012", "2,5", "12,5 J.", "05.03.2024, 14:30", "1,5 KB", "12", "100 %",
        "KRV00042-2", "-1.234.567.890,12 €", "359.999.999,64 €"})
    EXPECT_TRUE(Unbreakable(yes)) << yes;
  for (const char* no : {"", " ", "–", "Notebook", "SN-7", "5CD1234XYZ", "12 Stück",
                         "Lenovo T14 Gen 3", "1\n2", "1 2 3 4", "CZJ1234567-ÄÖÜ-00000000",
                         "00:1a:2b:3c:4d:5e", "123456789012345678901234 €"})
    EXPECT_FALSE(Unbreakable(no)) << no;
}

// The inventory list's columns with the longest values: the date and the amount were broken
// over two lines ("02.02.201" / "6", "9.999.999,9" / "9 €").
TEST_F(PdfLayout, FiguresTakeTheRoomTheyNeedFromTextColumns) {
  Doc d = New("Inventarliste", "");
  Rows rows;
  for (int i = 0; i < 3; i++)
    rows.push_back({"00042-2", kLongName, "Lenovo ThinkPad", "PF-3ABC-12", "02.02.2016",
                    "9.999.999,99 €", "verknüpft", "Haus › Büro › Schrank"});
  d.Table({"Tag-ID", "Gerät", "Hersteller / Modell", "Seriennummer", "Kauf", "Kaufpreis", "Beleg",
           "Standort"},
          {1.1, 2.4, 2, 1.8, 1.1, 1.2, 1, 1.6}, {5}, rows);
  std::string s = all(d);
  EXPECT_EQ(Count(s, "(02.02.2016) Tj"), 3u) << s;
  EXPECT_EQ(Count(s, "(9.999.999,99 \x80) Tj"), 3u) << s;
  EXPECT_EQ(Count(s, "(00042-2) Tj"), 3u) << s;
  // Still the table's size: nothing had to be set smaller.
  for (const Placed& p : d.placed)
    if (p.baseline > 100) {
      EXPECT_EQ(p.size, 8.5);
    }
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
}

TEST_F(PdfLayout, WidthsFollowTheWeightsWhenEverythingFits) {
  Doc a = New("T", "");
  Rows rows = {{"Laptop", "1.234,00 €"}, {"Maus", "12,00 €"}};
  a.Table({"Name", "Preis"}, {3, 1}, {1}, rows);
  // The right-aligned amount ends 3 pt before the right edge; the second column begins at
  // three quarters of the content width.
  EXPECT_NE(a.cur().find("Td (Preis)"), std::string::npos);
  EXPECT_NE(a.cur().find(base::FormatFixed(42 + 511.28 * 0.75 + 3, 2) + " 748.89 Td (Preis)"),
            std::string::npos);
  const Placed* amount = nullptr;
  for (const Placed& p : a.placed)
    if (p.baseline > 100 && p.x > 300) amount = &p;
  ASSERT_TRUE(amount);
  EXPECT_NEAR(amount->x + amount->width, 553.28 - 3, 1e-9);
}

TEST_F(PdfLayout, FiguresAreSetSmallerWhenNoColumnCanGiveRoom) {
  // Ten amount columns need more than the page is wide: each amount is set smaller, whole.
  std::vector<std::string> titles(10, "Betrag");
  Rows rows(2, std::vector<std::string>(10, "9.999.999,99 €"));
  Doc d = New("T", "");
  d.Table(titles, std::vector<double>(10, 1), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, rows);
  std::string s = all(d);
  EXPECT_EQ(Count(s, "(9.999.999,99 \x80) Tj"), 20u) << s;
  for (const Placed& p : d.placed)
    if (p.baseline > 100) {
      EXPECT_LT(p.size, 8.5);
      EXPECT_GE(p.size, 6);
    }
  EXPECT_EQ(Outside(d), std::vector<std::string>{});

  // Twenty such columns would need a size below the floor: the amounts are wrapped as text,
  // still inside their cells.
  Doc w = New("T", "");
  w.Table(std::vector<std::string>(20, "B"), std::vector<double>(20, 1), {},
          Rows(1, std::vector<std::string>(20, "9.999.999,99 €")));
  EXPECT_EQ(Outside(w), std::vector<std::string>{});
  EXPECT_EQ(Count(all(w), "(9.999.999,99 \x80) Tj"), 0u);
}

TEST_F(PdfLayout, ColumnsNarrowerThanALetterClipTheirText) {
  Doc d = New("T", "");
  d.Table(std::vector<std::string>(200, "W"), std::vector<double>(200, 1), {},
          Rows(1, std::vector<std::string>(200, "WW")));
  size_t clipped = 0;
  for (const Placed& p : d.placed) {
    if (p.baseline < 90) continue;  // the title of the document
    EXPECT_TRUE(p.clipped || (p.x >= p.left && p.x + p.width <= p.right + 1e-9));
    clipped += p.clipped;
  }
  EXPECT_GT(clipped, 0u);
  EXPECT_NE(d.cur().find(" re W n\n"), std::string::npos);
  std::string path = testing::WriteTemp(d.Bytes());
  EXPECT_EQ(testing::RunTool({"qpdf", "--check", path}).status, 0);
  std::remove(path.c_str());
}

// "Anschaffung" ran into "AK", and "Eigentümer" lost its "r" past the header bar.
TEST_F(PdfLayout, ColumnTitlesStayInsideTheirColumns) {
  Doc d = New("T", "");
  d.Table({"Asset", "Tag-ID", "Bezeichnung", "Seriennummer", "Anschaffung", "AK", "ND", "AfA/Jahr",
           "Restwert"},
          {1, 1, 2.6, 1.7, 1.1, 1.1, 0.6, 1, 1}, {5, 7, 8},
          {{"A-00012", "00042-2", kLongName, "SN", "02.02.2016", "9.999.999,99 €", "2,25 J.",
            "4.444.444,44 €", "–"}});
  d.Table({"Nr.", "Gegenstand", "Seriennummer", "Kauf", "Wert", "Herkunft / Händler", "Eigentümer"},
          {0.5, 3.2, 2, 1.1, 1.2, 1.8, 1}, {4}, {});
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
  // Titles whose widest word fits keep the table's size; here every one does.
  for (const Placed& p : d.placed)
    if (p.baseline > 90) {
      EXPECT_EQ(p.size, 8.5);
    }
  for (const char* t : {"(Anschaffung)", "(AK)", "(Eigent\xFCmer)", "(Herkunft / H\xE4ndler)"})
    EXPECT_NE(all(d).find(t), std::string::npos) << t;
}

TEST_F(PdfLayout, LongTitlesWrapAndTheBarGrowsOnEveryPage) {
  Doc d = New("T", "");
  Rows rows;
  for (int i = 0; i < 60; i++) rows.push_back({"x", std::to_string(i)});
  // 73 pt for "Herkunft / Händler" (74 pt at 8.5 pt bold): two lines, a bar of 26 pt.
  d.Table({"Herkunft / Händler", "Nr."}, {1, 6}, {}, rows);
  ASSERT_EQ(d.pages.size(), 2u);
  for (const std::string& p : d.pages) {
    EXPECT_NE(p.find("511.28 26.00 re f\n"), std::string::npos);
    EXPECT_NE(p.find("Td (Herkunft /) Tj"), std::string::npos);
    EXPECT_NE(p.find("Td (H\xE4ndler) Tj"), std::string::npos);
  }
  // Page 2 starts its rows below the grown bar: 42 + 26 + 2 + 9.
  EXPECT_NE(d.pages[1].find("Td (x) Tj"), std::string::npos);
  EXPECT_NE(d.pages[1].find(base::FormatFixed(841.89 - 79, 2) + " Td (x)"), std::string::npos);
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
}

TEST_F(PdfLayout, TitlesWithoutRoomAreSetSmaller) {
  // Every column lacks room for its title, so none can give: the titles are set smaller.
  std::vector<std::string> titles(9, "Seriennummer");
  Doc d = New("T", "");
  d.Table(titles, std::vector<double>(9, 1), {}, {});
  const double room = 511.28 / 9 - 6;
  size_t drawn = 0;
  for (const Placed& p : d.placed) {
    if (p.baseline < 90) continue;
    drawn++;
    EXPECT_LT(p.size, 8.5);
    EXPECT_GE(p.size, 6);
    EXPECT_LE(p.width, room);
  }
  EXPECT_EQ(drawn, 9u);  // one line each
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
}

// The loss report's heading (the asset's name) ran off the page.
TEST_F(PdfLayout, HeadingsWrapWithinThePage) {
  ASSERT_EQ(base::RuneCount(kLongName), 200u);
  Doc d = New("T", "");
  d.Heading(kLongName);
  d.Para("danach", 10);
  std::vector<std::string> lines;
  for (const Placed& p : d.placed)
    if (p.size == 12) lines.push_back(base::FormatFixed(p.baseline, 2));
  EXPECT_GE(lines.size(), 3u);
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
  // Every word is drawn, in order.
  std::string joined;
  for (const std::string& t : texts(d)) joined += t + " ";
  for (const char* word : {"Dienstnotebook", "Lüdenscheidt,", "Ersatzakku", "ß"}) {
    EXPECT_NE(joined.find(winAnsi(word)), std::string::npos) << word;
  }
  // The paragraph follows the last heading line: 82 + 8 + 20 + 15 × (lines − 1).
  EXPECT_DOUBLE_EQ(d.y, 82 + 28 + 15 * double(lines.size() - 1) + 14);
}

// A heading left alone at the foot of a page, its picture or table on the next.
TEST_F(PdfLayout, HeadingsMoveToTheNextPageWithWhatFollows) {
  std::string photo = testing::MakeJPEG(400, 300, TJPF_RGB, {200, 30, 30});
  struct Case {
    const char* what;
    std::function<void(Doc&)> follow;
  } cases[] = {
      {"image", [&](Doc& d) { ASSERT_FALSE(d.Image(photo, 260, 200)); }},
      {"table", [](Doc& d) { d.Table({"A"}, {1}, {}, Rows(3, {"x\ny\nz\nw"})); }},
      {"space and table",
       [](Doc& d) {
         d.Space(6);
         d.Table({"A"}, {1}, {}, Rows(3, {"x\ny\nz\nw"}));
       }},
      {"key/value list", [](Doc& d) { d.KV({{"K", "1\n2\n3\n4\n5"}}); }},
  };
  for (const auto& c : cases) {
    Doc d = New("T", "");
    d.Space(700 - 82);  // the heading fits at 700 (Need 30), what follows does not
    d.Heading("Kaufbeleg");
    c.follow(d);
    ASSERT_EQ(d.pages.size(), 2u) << c.what;
    EXPECT_EQ(d.pages[0].find("Kaufbeleg"), std::string::npos) << c.what;
    EXPECT_NE(d.pages[1].find("/F2 12.0 Tf 42.00 780.89 Td (Kaufbeleg)"), std::string::npos)
        << c.what << "\n" << d.pages[1];
    for (const Placed& p : d.placed) {
      if (p.page == 0) {
        EXPECT_EQ(p.size, 18) << c.what << ": only the title stays on page 1";
      }
    }
    EXPECT_EQ(Outside(d), std::vector<std::string>{}) << c.what;
  }

  // What fits below the heading leaves it where it is.
  Doc d = New("T", "");
  d.Space(500);
  d.Heading("Kaufbeleg");
  ASSERT_FALSE(d.Image(photo, 260, 150));
  EXPECT_EQ(d.pages.size(), 1u);

  // A heading followed by other drawing first stays too: only the next block moves.
  Doc e = New("T", "");
  e.Space(700 - 82);
  e.Heading("Belege");
  e.Para("eine Zeile", 9.5);
  e.Table({"A"}, {1}, {}, Rows(3, {"x\ny\nz\nw"}));
  EXPECT_NE(e.pages[0].find("(Belege)"), std::string::npos);

  // Two headings in a row go together.
  Doc f = New("T", "");
  f.Space(680 - 82);
  f.Heading("Erste");
  f.Heading("Zweite");
  ASSERT_FALSE(f.Image(photo, 260, 200));
  EXPECT_EQ(f.pages[0].find("Erste"), std::string::npos);
  EXPECT_NE(f.pages[1].find("(Erste)"), std::string::npos);
}

TEST_F(PdfLayout, ImageWithHeadingDrawsNeitherWhenThePictureIsUnreadable) {
  Doc d = New("T", "");
  std::string before = d.cur();
  EXPECT_TRUE(d.Image("kein Bild", 511.28, 420, "Kaufbeleg"));
  EXPECT_EQ(d.cur(), before);
  EXPECT_DOUBLE_EQ(d.y, 82);

  ASSERT_FALSE(d.Image(testing::MakeJPEG(40, 30, TJPF_RGB, {1, 2, 3}), 511.28, 420, "Kaufbeleg"));
  EXPECT_NE(d.cur().find("Td (Kaufbeleg) Tj ET\nq 511.28 0 0 383.46 42.00"), std::string::npos)
      << d.cur();
}

TEST_F(PdfLayout, KeyValueListsKeepKeysInTheirColumnAndRunOverPages) {
  Doc d = New("T", "");
  std::string many;
  for (int i = 0; i < 80; i++) many += "Zeile " + std::to_string(i) + "\n";
  d.KV({{"Summe der Anschaffungskosten aller gelisteten Geräte (rechnerisch)", "1,00 €"},
        {"Merkmale / Notizen", many}});
  EXPECT_EQ(d.pages.size(), 2u);
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
  std::string s = all(d);
  for (int i = 0; i < 80; i++)
    EXPECT_EQ(Count(s, "(Zeile " + std::to_string(i) + ")"), 1u) << i;
  // The long key wraps within 144 pt; its lines share the block with the value.
  size_t keyLines = 0;
  for (const Placed& p : d.placed)
    if (p.right == 192) {
      keyLines++;
      EXPECT_LE(p.width, 144);
    }
  EXPECT_GE(keyLines, 3u);
}

TEST_F(PdfLayout, RowsTallerThanAPageRunOnUnderTheRepeatedHeader) {
  Doc d = New("T", "");
  std::string tall;
  for (int i = 0; i < 150; i++) tall += "Zeile " + std::to_string(i) + "\n";
  d.Table({"Text", "Wert"}, {3, 1}, {1}, {{"a", "1"}, {tall, "2"}, {"b", "3"}});
  ASSERT_EQ(d.pages.size(), 3u);
  for (const std::string& p : d.pages)
    EXPECT_NE(p.find("/F2 8.5 Tf 45.00"), std::string::npos) << "header on every page";
  std::string s = all(d);
  for (int i = 0; i < 150; i++) EXPECT_EQ(Count(s, "(Zeile " + std::to_string(i) + ")"), 1u);
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
}

TEST_F(PdfLayout, LongTitleAndSubtitleWrapOnTheFirstPage) {
  Doc d = New(kLongName, "Standort: " + kLongName + " · 2025-03-14");
  EXPECT_EQ(Outside(d), std::vector<std::string>{});
  size_t titleLines = 0, subLines = 0;
  for (const Placed& p : d.placed) {
    titleLines += p.size == 18;
    subLines += p.size == 10;
  }
  EXPECT_GE(titleLines, 3u);
  EXPECT_GE(subLines, 2u);
  // The body starts below all of them.
  EXPECT_DOUBLE_EQ(d.y, 98 + 22 * double(titleLines - 1) + 13 * double(subLines - 1));
  for (const Placed& p : d.placed) EXPECT_LT(p.baseline, d.y - 6);
}

}  // namespace
}  // namespace zarvek::pdf
