/*
 * Checks the PDF writer's Doc by the exact operators it puts into each page (d.pages, d.cur()) and
 * the file that Bytes() assembles: cursor moves, tables across a page break, image scaling and
 * embedding, and the final object and xref layout. Positions in the calls are measured down from
 * the top of the page, so each expected operator carries 841.89 − y; the left margin is 42 and the
 * content width 511.28, so the right edge is 553.28. The fixture fixes the clock, which keeps the
 * footer date and the creation date the same from run to run.
 */
#include "pdf/doc.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/numfmt.h"
#include "helpers.h"

namespace zarvek::pdf {
namespace {

using namespace std::string_literals;
using testing::Count;
using testing::MakeJPEG;
using testing::SetLocalClock;

// New stamps the footer with the clock's time and Bytes writes the creation date, so both are
// pinned here; TearDown clears the clock so later tests get the real one.
struct PdfDoc : ::testing::Test {
  void SetUp() override { SetLocalClock(2025, 3, 14, 10, 0, 0); }
  void TearDown() override { base::SetClock(nullptr); }
};

// The text operator that Text writes for a regular body-coloured line at the table size.
std::string cellOp(const std::string& text, double x, double y) {
  // Turns a top-down y into the PDF baseline, e.g. y 69 becomes 841.89 − 69 = 772.89, with two
  // decimals as Doc writes them.
  return "BT 0.106 0.118 0.129 rg /F1 8.5 Tf " + base::FormatFixed(x, 2) + " " +
         base::FormatFixed(841.89 - y, 2) + " Td (" + text + ") Tj ET\n";
}

TEST_F(PdfDoc, ExampleDocumentByteForByte) {
  Doc d = New("Bericht", "");
  std::string content =
      "BT 0.106 0.118 0.129 rg /F2 18.0 Tf 42.00 783.89 Td (Bericht) Tj ET\n"
      "0.910 0.584 0.165 rg 42.00 769.89 511.28 2.00 re f\n"
      "BT 0.4 0.42 0.45 rg /F1 7.5 Tf 42.00 24.00 Td (Zarvek \xB7 14.03.2025 10:00) Tj ET\n"
      "BT 0.4 0.42 0.45 rg /F1 7.5 Tf 509.50 24.00 Td (Seite 1 von 1) Tj ET\n";
  // Objects are written in the order 3 to 7 and then 1 and 2, while the xref lists them by number:
  // object 3 starts at 15, after the 9-byte version line and the 6-byte binary comment line.
  std::string want =
      "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"
      "3 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"
      "\nendobj\n"
      "4 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding "
      "/WinAnsiEncoding >>\nendobj\n"
      "5 0 obj\n<< /Length 269 >>\nstream\n" +
      content +
      "\nendstream\nendobj\n"
      "6 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] /Resources << /Font "
      "<< /F1 3 0 R /F2 4 0 R >> /XObject << >> >> /Contents 5 0 R >>\nendobj\n"
      "7 0 obj\n<< /Title (Bericht) /Producer (Zarvek) /CreationDate (D:20250314100000) >>\n"
      "endobj\n"
      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [6 0 R] /Count 1 >>\nendobj\n"
      "xref\n0 8\n0000000000 65535 f \n"
      "0000000780 00000 n \n0000000829 00000 n \n0000000015 00000 n \n0000000112 00000 n \n"
      "0000000214 00000 n \n0000000533 00000 n \n0000000690 00000 n \n"
      "trailer\n<< /Size 8 /Root 1 0 R /Info 7 0 R >>\nstartxref\n886\n%%EOF\n";
  std::string got = d.Bytes();
  EXPECT_EQ(got.size(), 1121u);
  // The stream length counts the content plus the line feed that precedes endstream.
  EXPECT_EQ(content.size() + 1, 269u);
  EXPECT_EQ(got, want);
  // Trailer offset: startxref 886, plus "xref\n" (5), "0 8\n" (4) and 8 entries of 20 bytes each,
  // gives 1055.
  EXPECT_EQ(got.find("trailer"), 1055u);
}

TEST_F(PdfDoc, FirstPageAndCursor) {
  EXPECT_DOUBLE_EQ(New("T", "").y, 82);
  // A subtitle moves the starting cursor from 82 to 98, and its parentheses are escaped inside the
  // PDF string.
  Doc d = New("T", "Unter (1)");
  EXPECT_DOUBLE_EQ(d.y, 98);
  EXPECT_NE(d.pages[0].find("BT 0.250 0.270 0.290 rg /F1 10.0 Tf 42.00 765.89 Td (Unter \\(1\\)) "
                            "Tj ET\n0.910 0.584 0.165 rg 42.00 753.89 511.28 2.00 re f\n"),
            std::string::npos);
  d.Heading("Kopf");  // Need 30, +8, text at y+11, +20
  EXPECT_NE(d.cur().find("/F2 12.0 Tf 42.00 724.89 Td (Kopf)"), std::string::npos);
  EXPECT_DOUBLE_EQ(d.y, 126);
  // The baseline lies at 136 (705.89 from the bottom), and a single line of size 10 moves the
  // cursor 14, to 140.
  d.Para("eins zwei", 10);
  EXPECT_NE(d.cur().find("/F1 10.0 Tf 42.00 705.89 Td (eins zwei)"), std::string::npos);
  EXPECT_DOUBLE_EQ(d.y, 140);
  d.Space(5);
  EXPECT_DOUBLE_EQ(d.y, 145);
  // Line takes absolute top-down page coordinates rather than coordinates relative to the cursor:
  // y 2 becomes 839.89 and y 4 becomes 837.89.
  d.Line(1, 2, 3, 4, 0.5, 1, 0, 0);
  EXPECT_NE(d.cur().find("1.000 0.000 0.000 RG 0.50 w 1.00 839.89 m 3.00 837.89 l S\n"),
            std::string::npos);
}

TEST_F(PdfDoc, KVSkipsBlankValuesAndWrapsOthers) {
  Doc d = New("T", "");
  std::string before = d.cur();
  // A value made only of white space, including a no-break space, draws neither the key nor the
  // value and leaves the cursor where it was.
  d.KV({{"Leer", " \t\u00A0"}});
  EXPECT_EQ(d.cur(), before);
  EXPECT_DOUBLE_EQ(d.y, 82);

  d.KV({{"Name", "a\nb"}, {"Wert", "x"}});
  // The key sits at x 42 in grey and the value column starts 150 further right, at 192; each line
  // of the value is drawn on its own, 13 apart (the first at y 92, the second at y 105).
  EXPECT_NE(d.cur().find("BT 0.320 0.350 0.380 rg /F1 9.5 Tf 42.00 749.89 Td (Name) Tj ET\n"
                         "BT 0.106 0.118 0.129 rg /F1 10.0 Tf 192.00 749.89 Td (a) Tj ET\n"
                         "BT 0.106 0.118 0.129 rg /F1 10.0 Tf 192.00 736.89 Td (b) Tj ET\n"),
            std::string::npos);
  EXPECT_DOUBLE_EQ(d.y, 82 + 30 + 17);
}

TEST_F(PdfDoc, TableRepeatsHeaderAcrossPagesAndAlignsRight) {
  Doc d = New("T", "");
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < 60; i++) rows.push_back({"r" + std::to_string(i), "1.234,00 €"});
  d.Table({"Name", "Preis"}, {3, 1}, {1}, rows);
  // Header and rows start at 82, so the 60 rows do not fit on one page and the table continues on
  // a second.
  ASSERT_EQ(d.pages.size(), 2u);

  // Header bar at the cursor (82) on page 1, at 42 on page 2.
  const std::string bar1 = "0.106 0.118 0.129 rg 42.00 743.89 511.28 16.00 re f\n";
  // The bar is 16 high and re takes its lower left corner: 841.89 − 42 − 16 = 783.89.
  const std::string bar2 = "0.106 0.118 0.129 rg 42.00 783.89 511.28 16.00 re f\n";
  EXPECT_NE(d.pages[0].find(bar1), std::string::npos);
  EXPECT_EQ(d.pages[1].rfind(bar2, 0), 0u) << "page 2 starts with the header bar";
  // With weights 3:1 the second column starts at 42 + 511.28 × 3/4 = 425.46; its title is padded 3
  // pt, giving 428.46.
  EXPECT_NE(d.pages[1].find("BT 0.950 0.940 0.920 rg /F2 8.5 Tf 45.00 788.89 Td (Name) Tj ET\n"
                            "BT 0.950 0.940 0.920 rg /F2 8.5 Tf 428.46 788.89 Td (Preis) Tj ET\n"),
            std::string::npos);

  // Page 1 holds rows from y 100 on, 16 pt each, while y + 16 <= 785.89: 42 rows (0..41).
  EXPECT_NE(d.pages[0].find(cellOp("r41", 45, 100 + 41 * 16 + 9)), std::string::npos);
  // Row 41 spans 756 to 772, which is within 785.89, while row 42 would end at 788, so page 1
  // holds 42 rows.
  EXPECT_EQ(d.pages[0].find("(r42)"), std::string::npos);
  // Page 2 continues with row 42 at y 60.
  EXPECT_NE(d.pages[1].find(cellOp("r42", 45, 60 + 9)), std::string::npos);
  // Zebra fill follows the row index: row 42 is even (no fill), row 43 odd at y 60 + 16 - 1.
  EXPECT_EQ(d.pages[1].find("0.950 0.950 0.940 rg 42.00 766.89"), std::string::npos);
  EXPECT_NE(d.pages[1].find("0.950 0.950 0.940 rg 42.00 750.89 511.28 16.00 re f\n"),
            std::string::npos);
  // Only odd rows are filled: indices 1, 3, … 59, which makes 30 fills in all.
  EXPECT_EQ(Count(d.pages[0], "0.950 0.950 0.940 rg") + Count(d.pages[1], "0.950 0.950 0.940 rg"),
            30u);

  // The right-aligned cell ends 3 pt before the column's right edge (553.28).
  double w = Width("1.234,00 €", false, 8.5);
  // The euro sign is written in WinAnsi as byte 0x80; row 42 is the first row on page 2 (top 60),
  // so its baseline is 60 + 9 = 69.
  EXPECT_NE(d.pages[1].find(cellOp("1.234,00 \x80", 553.28 - 3 - w, 69)), std::string::npos);

  // The closing line follows the last row; the header callback is put back.
  double yEnd = 60 + 18 * 16;
  // Page 2 holds rows 42 to 59, that is 18 rows, so the closing line lies at 60 + 18 × 16 = 348.
  EXPECT_NE(d.pages[1].find("0.320 0.350 0.380 RG 0.50 w 42.00 " +
                            base::FormatFixed(841.89 - yEnd, 2) + " m 553.28"),
            std::string::npos);
  EXPECT_DOUBLE_EQ(d.y, yEnd + 6);
  // The cursor ends 6 below the closing line, and headerFn is cleared so that later page breaks no
  // longer repeat the table header.
  EXPECT_FALSE(d.headerFn);

  std::string pdf = d.Bytes();
  EXPECT_NE(pdf.find("(Seite 2 von 2)"), std::string::npos);
  EXPECT_NE(pdf.find("/Kids [6 0 R 8 0 R] /Count 2"), std::string::npos);
}

TEST_F(PdfDoc, TableRowsShortLongAndEmpty) {
  Doc d = New("T", "");
  d.Table({"A", "B"}, {1, 1}, {}, {{"nur eins"}, {"x", "y", "überzählig"}});
  // Cells beyond the number of columns are dropped, and a short row draws only the cells it has.
  EXPECT_EQ(d.cur().find("berz"), std::string::npos);
  EXPECT_NE(d.cur().find("(nur eins)"), std::string::npos);
  double y = d.y;
  // A table without rows moves the cursor by the header's 18 plus the 6 after the closing line.
  d.Table({"A"}, {1}, {}, {});
  // Header bar and closing line only.
  EXPECT_DOUBLE_EQ(d.y, y + 18 + 6);
}

TEST_F(PdfDoc, TableWithUnusableWeightsGetsEqualColumns) {
  // Each case is unusable in its own way: all weights zero, a negative weight, NaN, infinity, a
  // sum that overflows to infinity, too few weights, or none at all.
  const std::vector<std::vector<double>> bad = {
      {0, 0, 0}, {-1, 2, 1}, {NAN, 1, 1}, {INFINITY, 1, 1}, {1e308, 1e308, 1e308}, {1, 1}, {}};
  Doc ref = New("T", "");
  ref.Table({"A", "B", "C"}, {1, 1, 1}, {2}, {{"a", "b", "12"}});
  for (const auto& weights : bad) {
    Doc d = New("T", "");
    d.Table({"A", "B", "C"}, weights, {2}, {{"a", "b", "12"}});
    // Each of these must produce the same page bytes as equal weights, and no non-finite number
    // may reach the file.
    EXPECT_EQ(d.cur(), ref.cur()) << weights.size();
    std::string pdf = d.Bytes();
    for (const char* token : {"nan", "NaN", "inf", "+Inf", "-Inf"})
      EXPECT_EQ(pdf.find(token), std::string::npos) << token;
  }
  // Usable weights are kept, including a zero weight beside positive ones; the column of
  // weight 0 still gets the room its title needs, so that the titles do not overlap.
  Doc z = New("T", "");
  z.Table({"A", "B"}, {0, 1}, {}, {});
  EXPECT_NE(z.cur().find("Tf 45.00 748.89 Td (A)"), std::string::npos);
  // Column A gets only its title width plus 3 pt of padding on each side, and B's title then
  // starts 3 pt inside B.
  const double b = 42 + Width("A", true, 8.5) + 6 + 3;
  EXPECT_NE(z.cur().find("Tf " + base::FormatFixed(b, 2) + " 748.89 Td (B)"), std::string::npos);
}

TEST_F(PdfDoc, ImagesScaleIntoTheirBox) {
  Doc d = New("T", "");
  std::string wide = MakeJPEG(1000, 500, TJPF_RGB, {200, 30, 30});
  std::string tall = MakeJPEG(500, 1000, TJPF_RGB, {30, 200, 30});
  // A falsy result means success. The wide picture is scaled by min(260/1000, 200/500) = 0.26 to
  // 260 × 130; its lower edge lies at 82 + 130 = 212, that is 629.89 from the bottom.
  ASSERT_FALSE(d.Image(wide, 260, 200));
  EXPECT_NE(d.cur().find("q 260.00 0 0 130.00 42.00 629.89 cm /Im0 Do Q\n"), std::string::npos);
  EXPECT_DOUBLE_EQ(d.y, 82 + 130 + 8);
  ASSERT_FALSE(d.Image(tall, 260, 200));
  // The tall picture is scaled by min(0.52, 0.2) = 0.2 to 100 × 200; the cursor was 220 (130 + 8
  // gap), so its lower edge lies at 420, that is 421.89.
  EXPECT_NE(d.cur().find("q 100.00 0 0 200.00 42.00 421.89 cm /Im1 Do Q\n"), std::string::npos);
  // A small picture is enlarged to its box.
  std::string small = MakeJPEG(10, 10, TJPF_RGB, {1, 2, 3});
  // The scale is min(50/10, 400/10) = 5, so the 10 × 10 picture is drawn at 50 × 50.
  ASSERT_FALSE(d.Image(small, 50, 400));
  EXPECT_NE(d.cur().find("q 50.00 0 0 50.00"), std::string::npos);
}

// A photo that is also filed as four receipts is embedded once, with the pixels its largest
// use needs at 300 pixels per inch.
TEST_F(PdfDoc, EachPictureIsEmbeddedOnceAtMost300PPI) {
  Doc d = New("T", "");
  std::string photo = MakeJPEG(1200, 900, TJPF_RGB, {120, 90, 60});
  std::string other = MakeJPEG(1200, 900, TJPF_RGB, {60, 90, 120});
  // 1200 × 900 fitted to 72 × 72 is drawn at 72 × 54 pt, that is 1 × 0.75 inch.
  ASSERT_FALSE(d.Image(photo, 72, 72));
  // 72 × 54 pt at 300 ppi: 300 × 225 pixels.
  ASSERT_EQ(d.images.size(), 1u);
  EXPECT_EQ(d.images[0].w, 300);
  EXPECT_EQ(d.images[0].h, 225);
  // At 216 pt the same picture needs 900 × 675 pixels, so the stored image 0 is replaced by the
  // finer one, which every earlier use then draws.
  for (int i = 0; i < 4; i++) ASSERT_FALSE(d.Image(photo, 216, 216, "Kaufbeleg"));
  ASSERT_FALSE(d.Image(other, 48, 48));
  ASSERT_FALSE(d.Image(photo, 24, 24));  // smaller again: the finer image serves
  ASSERT_EQ(d.images.size(), 2u);
  EXPECT_EQ(d.images[0].w, 900);  // 216 pt = 3 in
  EXPECT_EQ(d.images[0].h, 675);
  EXPECT_EQ(d.images[1].w, 200);  // 48 pt at 300 ppi
  std::string all;
  for (const auto& page : d.pages) all += page;
  // One draw at 72, four at 216 and one at 24 all name Im0.
  EXPECT_EQ(Count(all, "/Im0 Do"), 6u);
  EXPECT_EQ(Count(all, "/Im1 Do"), 1u);
  EXPECT_EQ(Count(d.Bytes(), "/Subtype /Image"), 2u);
}

// A small picture keeps its pixels; a large one drawn small is scaled down to 300 ppi.
TEST_F(PdfDoc, PicturesAreEmbeddedWithAtMost300PixelsPerInch) {
  // For each case, the number of pixels the drawn size needs at 300 ppi is rounded up (200 pt ×
  // 300/72 = 833.3 gives 834, 511.28 pt gives 2131), and the picture is never enlarged beyond the
  // pixels it has.
  struct Case {
    int w, h;
    double boxW, boxH;
    int64_t wantW, wantH;
  } cases[] = {
      {64, 32, 200, 100, 64, 32},         // 200 pt would take 834
      {1500, 1500, 216, 180, 750, 750},   // drawn 180 × 180 pt
      {1200, 400, 72, 72, 300, 100},      // one inch wide
      {400, 1200, 72, 72, 100, 300},
      {2131, 10, 511.28, 420, 2131, 10},  // the content width takes 2131
      {2200, 10, 511.28, 420, 2131, 10},
  };
  for (const auto& c : cases) {
    Doc d = New("T", "");
    ASSERT_FALSE(d.Image(MakeJPEG(c.w, c.h, TJPF_GRAY, {77}), c.boxW, c.boxH));
    EXPECT_EQ(d.images[0].w, c.wantW) << c.w << "x" << c.h;
    EXPECT_EQ(d.images[0].h, c.wantH) << c.w << "x" << c.h;
    EXPECT_NE(d.Bytes().find("/Width " + std::to_string(c.wantW) + " /Height " + std::to_string(c.wantH)),
              std::string::npos);
  }
}

TEST_F(PdfDoc, ImagesBelongToThePagesThatDrawThem) {
  Doc d = New("T", "");
  // The cursor moves to 782, which leaves no room for a picture 100 high, so both images go onto
  // page 2 and page 1's XObject dictionary stays empty.
  d.Space(700);
  std::string gray = MakeJPEG(64, 32, TJPF_GRAY, {128});
  std::string color = MakeJPEG(64, 32, TJPF_RGB, {10, 20, 200});
  ASSERT_FALSE(d.Image(gray, 200, 100));
  ASSERT_FALSE(d.Image(color, 200, 100));
  ASSERT_EQ(d.pages.size(), 2u);
  std::string pdf = d.Bytes();
  // Objects: 5 and 6 images, 7/8 page 1, 9/10 page 2, 11 information.
  EXPECT_NE(pdf.find("8 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595.28 841.89] "
                     "/Resources << /Font << /F1 3 0 R /F2 4 0 R >> /XObject << >> >> "
                     "/Contents 7 0 R >>"),
            std::string::npos);
  // Image objects are numbered before the page objects, which pushes page 1 to objects 7 and 8 and
  // page 2 to 9 and 10.
  EXPECT_NE(pdf.find("/XObject << /Im0 5 0 R /Im1 6 0 R >> >> /Contents 9 0 R >>"),
            std::string::npos);
  EXPECT_NE(pdf.find("5 0 obj\n<< /Type /XObject /Subtype /Image /Width 64 /Height 32 "
                     "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /Length " +
                     std::to_string(d.images[0].data.size()) + " >>\nstream\n\xFF\xD8"),
            std::string::npos);
  EXPECT_NE(pdf.find("6 0 obj\n<< /Type /XObject /Subtype /Image /Width 64 /Height 32 "
                     "/ColorSpace /DeviceRGB"),
            std::string::npos);
  EXPECT_NE(pdf.find("/Size 12 /Root 1 0 R /Info 11 0 R"), std::string::npos);
}

TEST_F(PdfDoc, FailedImageLeavesDocumentUnchanged) {
  Doc d = New("T", "");
  std::string before = d.Bytes();
  // Cases: an empty input, a GIF header, a JPEG cut off after its start, and a PNG signature
  // followed by junk. Each must return a non-empty message, add no image and change no page.
  for (std::string bad : {""s, "GIF89a"s, "\xFF\xD8\xFF\xE0 broken"s, "\x89PNG\r\n\x1A\n xx"s}) {
    auto err = d.Image(bad, 100, 100);
    EXPECT_TRUE(err && !err->empty());
  }
  EXPECT_EQ(d.Bytes(), before);
  EXPECT_TRUE(d.images.empty());
}

TEST_F(PdfDoc, BytesRendersAfreshAndKeepsTheDocument) {
  Doc d = New("Geräte – Übersicht", "");
  // Bytes builds the file again from the pages on every call: only the creation date follows the
  // new clock, while the footer text drawn by New keeps the earlier time.
  std::string a = d.Bytes();
  SetLocalClock(2026, 1, 2, 3, 4, 5);
  std::string b = d.Bytes();
  EXPECT_EQ(d.pages.size(), 1u);
  EXPECT_NE(b.find("(D:20260102030405)"), std::string::npos);
  // Everything before /CreationDate must be the same in both renderings.
  EXPECT_NE(b.find("Zarvek \xB7 14.03.2025 10:00"), std::string::npos) << "footer keeps New's time";
  EXPECT_EQ(a.substr(0, a.find("/CreationDate")), b.substr(0, b.find("/CreationDate")));
  // A title outside Latin-1 goes into the information dictionary as UTF-16BE.
  EXPECT_NE(a.find("/Title (\xFE\xFF\x00G\x00" "e\x00r\x00\xE4"s), std::string::npos);
  // On the page it is still drawn in WinAnsi.
  EXPECT_NE(a.find("(Ger\xE4te \x96 \xDC" "bersicht"), std::string::npos);
}

}  // namespace
}  // namespace zarvek::pdf
