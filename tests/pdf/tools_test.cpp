// Generated documents judged by real PDF tools: qpdf, pdffonts, pdftotext, pdfinfo, pdftoppm.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "helpers.h"
#include "pdf/doc.h"
#include "pdf/picture.h"

namespace zarvek::pdf {
namespace {

using testing::MakeJPEG;
using testing::MakePNG;
using testing::RunTool;

struct PdfTools : ::testing::Test {
  std::vector<std::string> files;
  void SetUp() override { testing::SetLocalClock(2025, 3, 14, 10, 0, 0); }
  void TearDown() override {
    base::SetClock(nullptr);
    for (const auto& f : files) std::remove(f.c_str());
  }
  std::string write(const std::string& data) {
    files.push_back(testing::WriteTemp(data));
    return files.back();
  }
};

// A report in the shape the reports build: umlauts, €, en dash, a photo and a table that
// breaks over pages.
Doc sampleReport() {
  Doc d = New("Geräte – Übersicht für €", "Eigentümer: Jörg Müller · 14.03.2025");
  d.Para("Die aufgeführten Gegenstände sind gebrauchtes Eigentum – Größe „groß“ … "
         "Preis 1.234,56 € (netto)\\brutto.",
         9.5);
  std::vector<unsigned char> px;
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++)
      px.insert(px.end(), {(unsigned char)(x + 60), (unsigned char)(y * 2), 120});
  std::string photo = MakePNG(160, 120, PNG_FORMAT_RGB, px);
  EXPECT_FALSE(d.Image(photo, 260, 200));
  d.Heading("Prüfliste");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 90; i++)
    rows.push_back({"Gerät " + std::to_string(i), "Straße " + std::to_string(i) + " – Süd",
                    std::to_string(i) + ",50 €"});
  d.Table({"Gegenstand", "Standort", "Preis"}, {2, 2, 1}, {2}, rows);
  d.KV({{"Gesamtwert", "4.050,00 €"}, {"Anzahl", "90"}});
  return d;
}

TEST_F(PdfTools, ReportPassesQpdfCheck) {
  std::string path = write(sampleReport().Bytes());
  auto r = RunTool({"qpdf", "--check", path});
  ASSERT_NE(r.status, -1) << "qpdf missing (scripts/setup installs it)";
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No syntax or stream encoding errors found"), std::string::npos) << r.out;

  // The example document too.
  auto e = RunTool({"qpdf", "--check", write(New("Bericht", "").Bytes())});
  EXPECT_EQ(e.status, 0) << e.out;
}

TEST_F(PdfTools, FontsAreStandardHelveticaInWinAnsi) {
  std::string path = write(sampleReport().Bytes());
  auto r = RunTool({"pdffonts", path});
  ASSERT_EQ(r.status, 0) << r.out;
  std::istringstream in(r.out);
  std::string line;
  int fonts = 0;
  bool regular = false, bold = false;
  while (std::getline(in, line)) {
    if (line.rfind("Helvetica", 0) != 0) continue;
    fonts++;
    std::istringstream f(line);
    std::string name, type1a, type1b, enc, emb;
    f >> name >> type1a >> type1b >> enc >> emb;
    regular |= name == "Helvetica";
    bold |= name == "Helvetica-Bold";
    EXPECT_EQ(type1a + " " + type1b, "Type 1") << line;
    EXPECT_EQ(enc, "WinAnsi") << line;
    EXPECT_EQ(emb, "no") << line;
  }
  EXPECT_TRUE(regular && bold) << r.out;
  // The two font objects are shared by all pages.
  EXPECT_EQ(fonts, 2) << r.out;
}

TEST_F(PdfTools, TextAndTitleReadBack) {
  std::string path = write(sampleReport().Bytes());
  auto t = RunTool({"pdftotext", "-enc", "UTF-8", "-layout", path, "-"});
  ASSERT_EQ(t.status, 0);
  for (const char* want :
       {"Geräte – Übersicht für €", "Eigentümer: Jörg Müller · 14.03.2025", "Größe „groß“ …",
        "1.234,56 € (netto)\\brutto.", "Prüfliste", "Straße 0 – Süd", "Gerät 89", "89,50 €",
        "4.050,00 €", "Zarvek · 14.03.2025 10:00", "Seite 1 von 3", "Seite 3 von 3"})
    EXPECT_NE(t.out.find(want), std::string::npos) << want << "\n" << t.out;
  // The header row repeats on every page.
  size_t headers = 0;
  for (size_t p = t.out.find("Gegenstand"); p != std::string::npos;
       p = t.out.find("Gegenstand", p + 1))
    headers++;
  EXPECT_EQ(headers, 3u);

  auto i = RunTool({"pdfinfo", "-enc", "UTF-8", path});
  ASSERT_EQ(i.status, 0);
  auto field = [&](const std::string& key) {
    std::string all = "\n" + i.out;
    size_t p = all.find("\n" + key + ":");
    if (p == std::string::npos) return std::string();
    size_t s = all.find_first_not_of(' ', p + key.size() + 2);
    return all.substr(s, all.find('\n', s) - s);
  };
  EXPECT_EQ(field("Title"), "Geräte – Übersicht für €") << i.out;
  EXPECT_EQ(field("Producer"), "Zarvek") << i.out;
  EXPECT_EQ(field("Pages"), "3") << i.out;
}

// Every character WinAnsi holds above Latin-1 comes back from pdftotext as itself, regular and
// bold, in a paragraph, a heading, a key/value list and a table cell.
TEST_F(PdfTools, WinAnsiCharactersReadBack) {
  const std::vector<std::string> words = {"Šibenik", "šljiva", "Žižkov", "žabe", "Œuvre", "cœur", "Ÿvonne",
                                          "‰-Satz", "ƒ-Zahl", "†1900", "‡Fußnote", "ˆDach", "˜Welle",
                                          "€5", "‚x‘", "„y“", "z’", "w”", "…", "•Punkt", "a–b", "c—d",
                                          "Marke™", "‹e›"};
  Doc d = New("Šibenik – Žižkov", "");
  std::string all;
  for (const auto& w : words) all += w + " ";
  d.Para(all, 10);
  d.Heading("Œuvre œ Ÿ ‰ ƒ † ‡");
  d.KV({{"Ort", "Šibenik"}});
  d.Table({"Stadt"}, {1}, {}, {{"Žižkov"}});
  auto t = RunTool({"pdftotext", "-enc", "UTF-8", write(d.Bytes()), "-"});
  ASSERT_EQ(t.status, 0);
  const std::string text = testing::Flat(t.out);
  for (const auto& w : words) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
  for (const char* want : {"Šibenik – Žižkov", "Œuvre œ Ÿ ‰ ƒ † ‡", "Ort Šibenik", "Stadt Žižkov"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  EXPECT_EQ(text.find('?'), std::string::npos) << text;
}

// What pdftotext reads back lies where the writer measured its texts: every word of the body
// is inside the extent of a text the document placed (and those stay inside their cells, as
// the layout tests check), so the widths the layout works with are the viewer's.
TEST_F(PdfTools, WordsLieWhereTheWriterPlacedThem) {
  Doc d = New("Übersicht – Größen, Beträge und Daten", "Eigentümer: Jörg Müller · Stand 14.03.2025");
  d.Heading("Überlange Bezeichnung: ÄÖÜ äöü ß … „Zitat“ — Ende; Wörter ohne Zahl und mit 1.234,56 €");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 40; i++)
    rows.push_back({"00042-2", "Größenänderung Übergabe Öffnungszeiten " + std::to_string(i),
                    "02.02.2016", "9.999.999,99 €", "WÄRMEÜBERTRAGER-ÖLKÜHLER"});
  d.Table({"Tag-ID", "Bezeichnung", "Anschaffung", "Kaufpreis", "Eigentümer"}, {1, 2, 1, 1, 1},
          {3}, rows);
  d.KV({{"Summe Restwerte (rechnerisch)", "9.999.999,99 €"}, {"Notiz", "ÄÖÜ ÄÖÜ ÄÖÜ"}});
  ASSERT_EQ(testing::Outside(d), std::vector<std::string>{});

  std::string path = write(d.Bytes());
  std::vector<testing::Word> words = testing::Words(path);
  ASSERT_GT(words.size(), 300u);
  size_t body = 0;
  for (const testing::Word& w : words) {
    if (w.y1 > kBottom + 2) continue;  // the footer
    body++;
    bool inside = false;
    for (const Placed& p : d.placed) {
      if (int(p.page) + 1 != w.page) continue;
      if (p.baseline < w.y0 || p.baseline > w.y1 + 1) continue;  // not on this line
      if (w.x0 >= p.x - 0.05 && w.x1 <= p.x + p.width + 0.05) inside = true;
    }
    EXPECT_TRUE(inside) << "page " << w.page << " '" << w.text << "' " << w.x0 << ".." << w.x1
                        << " at " << w.y0;
  }
  EXPECT_GT(body, 300u);
}

// Renders page 1 at 72 dpi, one pixel per point.
testing::PPM render(const std::string& path) {
  auto r = RunTool({"pdftoppm", "-r", "72", "-f", "1", "-l", "1", path});
  EXPECT_EQ(r.status, 0);
  return testing::ReadPPM(r.out);
}

void expectPixel(const testing::PPM& p, int x, int y, int r, int g, int b, const char* what) {
  ASSERT_GT(p.w, x);
  ASSERT_GT(p.h, y);
  const unsigned char* px = p.at(x, y);
  EXPECT_NEAR(px[0], r, 10) << what;
  EXPECT_NEAR(px[1], g, 10) << what;
  EXPECT_NEAR(px[2], b, 10) << what;
}

TEST_F(PdfTools, PicturesRenderWithTheirColours) {
  // Left half opaque red, right half transparent black, drawn 200 × 100 at (42, 82).
  std::vector<unsigned char> px;
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++) {
      if (x < 16)
        px.insert(px.end(), {255, 0, 0, 255});
      else
        px.insert(px.end(), {0, 0, 0, 0});
    }
  Doc d = New("Bilder", "");
  ASSERT_FALSE(d.Image(MakePNG(32, 16, PNG_FORMAT_RGBA, px), 200, 100));
  // A CMYK JPEG (inverted samples: full magenta), drawn 100 × 100 at (42, 190).
  ASSERT_FALSE(d.Image(MakeJPEG(16, 16, TJPF_CMYK, {255, 0, 255, 255}), 100, 100));
  // A grey JPEG, drawn 100 × 100 at (42, 298).
  ASSERT_FALSE(d.Image(MakeJPEG(16, 16, TJPF_GRAY, {64}), 100, 100));
  testing::PPM p = render(write(d.Bytes()));
  ASSERT_EQ(p.w, 596);  // 595.28 pt at 72 dpi
  expectPixel(p, 90, 130, 255, 0, 0, "opaque red");
  expectPixel(p, 190, 130, 255, 255, 255, "transparent area");
  expectPixel(p, 92, 240, 255, 0, 255, "CMYK magenta");
  expectPixel(p, 92, 348, 64, 64, 64, "grey");
}

// The mean colour of the page's pixels in [x0, x1) × [y0, y1).
std::array<double, 3> meanOf(const testing::PPM& p, int x0, int y0, int x1, int y1) {
  std::array<double, 3> m{};
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      for (int c = 0; c < 3; c++) m[size_t(c)] += p.at(x, y)[c];
  for (double& v : m) v /= double(x1 - x0) * double(y1 - y0);
  return m;
}

// The pictures users attach, as a viewer shows the report: each in the colours and the
// orientation the browser shows it in, or left out when it cannot be read.
TEST_F(PdfTools, PictureTableRendersUprightInItsColours) {
  using Colour = std::array<int, 3>;
  auto quarters = [](int o) { return testing::QuarterJPEG(64, 48, o); };
  const std::string plain = testing::MakeJPEG(96, 96, TJPF_RGB, {10, 20, 30});
  std::string huge = testing::MakeJPEG(16, 16, TJPF_RGB, {1, 2, 3});
  size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  huge.replace(sof + 5, 4, "\x23\x28\x23\x28");  // 9000 × 9000 in the frame header
  struct Case {
    std::string name, file;
    bool quarter;  // the four quarters of kQuarter, else one colour
    Colour colour;
    std::string err;
  } cases[] = {
      {"Adobe CMYK JPEG", testing::MakeJPEG(64, 64, TJPF_CMYK, {255, 0, 255, 255}), false, {255, 0, 255}, ""},
      {"16-bit interlaced grey PNG", testing::MakePNG16(64, 64, 1, true, [](int, int, int) { return 0x4040u; }), false,
       {64, 64, 64}, ""},
      {"16-bit interlaced RGB PNG",
       testing::MakePNG16(64, 64, 3, true, [](int, int, int c) { return c == 0 ? 0x2020u : c == 1 ? 0x8080u : 0xE0E0u; }),
       false, {32, 128, 224}, ""},
      {"Exif orientation 6", quarters(6), true, {}, ""},
      {"Exif orientation 8", quarters(8), true, {}, ""},
      {"Exif orientation 3", quarters(3), true, {}, ""},
      {"cut-off JPEG", plain.substr(0, (plain.find("\xFF\xDA") + plain.size()) / 2), false, {},
       "JPEG nicht lesbar: Datei unvollständig"},
      {"9000 × 9000 JPEG", huge, false, {}, std::string(errTooLarge)},
  };
  for (const auto& c : cases) {
    Doc d = New("Bilder", "");
    auto err = d.Image(c.file, 200, 150);
    if (!c.err.empty()) {
      EXPECT_EQ(err.value_or(""), c.err) << c.name;
      EXPECT_TRUE(d.images.empty()) << c.name;
      continue;
    }
    ASSERT_FALSE(err) << c.name << ": " << *err;
    const img& im = d.images[0];
    // Drawn at (42, 82) as large as the 200 × 150 box allows.
    const double s = std::min(200.0 / double(im.w), 150.0 / double(im.h));
    const int w = int(double(im.w) * s), h = int(double(im.h) * s);
    testing::PPM p = render(write(d.Bytes()));
    ASSERT_GT(p.h, 82 + h) << c.name;
    if (!c.quarter) {
      std::array<double, 3> m = meanOf(p, 42 + 3, 82 + 3, 42 + w - 3, 82 + h - 3);
      for (int k = 0; k < 3; k++) EXPECT_NEAR(m[size_t(k)], c.colour[size_t(k)], 8) << c.name << " channel " << k;
      continue;
    }
    EXPECT_EQ(im.w < im.h, c.name != "Exif orientation 3") << c.name << ": upright is portrait";
    for (int top = 0; top < 2; top++)
      for (int left = 0; left < 2; left++) {
        const int x0 = 42 + left * w / 2, y0 = 82 + top * h / 2;
        std::array<double, 3> m = meanOf(p, x0 + 4, y0 + 4, x0 + w / 2 - 4, y0 + h / 2 - 4);
        for (int k = 0; k < 3; k++)
          EXPECT_NEAR(m[size_t(k)], testing::kQuarter[top][left][k], 12)
              << c.name << " quarter " << top << left << " channel " << k;
      }
  }
}

}  // namespace
}  // namespace zarvek::pdf
