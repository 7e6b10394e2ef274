// The PDF file of a Doc: objects, cross-reference table and trailer.
#include <fmt/format.h>

#include <iterator>

#include "base/numfmt.h"
#include "pdf/doc.h"
#include "pdf/now.h"

namespace zarvek::pdf {

namespace {

// The file being written, with the byte offset of every object for the cross-reference table.
struct Writer {
  std::string out;
  std::vector<size_t> offsets;  // by object number; 0 is the free entry

  // Records where "N 0 obj" starts, because that is the offset the cross-reference entry of N must
  // give. offsets must already hold an entry for obj; Bytes sizes it before writing anything.
  void begin(int64_t obj) {
    offsets[size_t(obj)] = out.size();
    fmt::format_to(std::back_inserter(out), "{} 0 obj\n", obj);
  }
  void object(int64_t obj, std::string_view dict) {
    begin(obj);
    out += dict;
    out += "\nendobj\n";
  }
  void stream(int64_t obj, std::string_view dict, std::string_view data) {
    begin(obj);
    out += dict;
    out += "\nstream\n";
    out += data;
    out += "\nendstream\nendobj\n";
  }
};

// A grey 7.5 pt line in the regular font. x counts from the left edge, and the baseline sits
// kFooterBaseline above the bottom edge (bottom-up, unlike the cursor of Doc).
std::string footerLine(double x, std::string_view text) {
  std::string s = "BT 0.4 0.42 0.45 rg /F1 7.5 Tf ";
  s += base::FormatFixed(x, 2);
  s += ' ';
  s += base::FormatFixed(kFooterBaseline, 2);
  s += " Td (";
  s += winAnsi(text);
  s += ") Tj ET\n";
  return s;
}

}  // namespace

std::string Doc::Bytes() const {
  // Object numbers: 1 catalog, 2 page tree, 3 and 4 fonts, the images, two per page, and the
  // information dictionary last.
  const int64_t nImg = int64_t(images.size());
  const int64_t nPages = int64_t(pages.size());
  // Example: with 2 images and 3 pages, the images are objects 5 and 6, the contents and pages are
  // 7 to 12, info is 13, and size 14 counts entries 0 to 13.
  const int64_t firstPage = 5 + nImg;
  const int64_t info = firstPage + 2 * nPages;
  const int64_t size = info + 1;

  Writer w;
  w.offsets.assign(size_t(size), 0);
  // Only a reserve to cut reallocations: the sizes of the pages and images, plus room for their
  // headers and the fixed objects.
  size_t total = 1024;
  for (const auto& p : pages) total += p.size() + 400;
  for (const auto& im : images) total += im.data.size() + 200;
  w.out.reserve(total);
  w.out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Objects may come in any order, since the table gives each one's offset. Catalog and page tree
  // come last because the page tree needs the page object numbers gathered in kids.
  w.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  w.object(4,
           "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");

  for (int64_t i = 0; i < nImg; i++) {
    const img& im = images[size_t(i)];
    w.stream(5 + i,
             fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /{} "
                         "/BitsPerComponent 8 /Filter /DCTDecode /Length {} >>",
                         im.w, im.h, im.gray ? "DeviceGray" : "DeviceRGB", im.data.size()),
             im.data);
  }

  std::string kids;
  std::string content;
  for (int64_t p = 0; p < nPages; p++) {
    const int64_t contentObj = firstPage + 2 * p, pageObj = contentObj + 1;
    // A copy, so the document keeps its pages without footers and Bytes stays const.
    content = pages[size_t(p)];
    content += footerLine(kLeft, Footer);
    std::string label = fmt::format("Seite {} von {}", p + 1, nPages);
    // The page label ends at the right content edge: its x is that edge minus its width in the
    // regular font at 7.5 pt.
    content += footerLine(kLeft + kContentW - Width(label, false, 7.5), label);
    // The stream data is the content and the line feed before "endstream".
    w.stream(contentObj, fmt::format("<< /Length {} >>", content.size() + 1), content);

    std::string xobjects;
    // pageImgs is a set, so each image is named once, in index order, however often the page draws
    // it.
    for (int64_t index : pageImgs[size_t(p)])
      fmt::format_to(std::back_inserter(xobjects), "/Im{} {} 0 R ", index, 5 + index);
    w.object(pageObj, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources "
                                  "<< /Font << /F1 3 0 R /F2 4 0 R >> /XObject << {}>> >> "
                                  "/Contents {} 0 R >>",
                                  base::FormatFixed(kPageW, 2), base::FormatFixed(kPageH, 2),
                                  xobjects, contentObj));
    if (p > 0) kids += ' ';
    fmt::format_to(std::back_inserter(kids), "{} 0 R", pageObj);
  }

  std::tm tm = localNow();
  w.object(info, fmt::format("<< /Title ({}) /Producer (Zarvek) /CreationDate "
                             "(D:{:04d}{:02d}{:02d}{:02d}{:02d}{:02d}) >>",
                             textString(Title), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                             tm.tm_hour, tm.tm_min, tm.tm_sec));
  w.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  w.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, nPages));

  const size_t xref = w.out.size();
  // Entry 0 heads the free list with generation 65535. Every entry, with its trailing space and
  // line feed, is 20 bytes long, as the format requires.
  fmt::format_to(std::back_inserter(w.out), "xref\n0 {}\n0000000000 65535 f \n", size);
  for (int64_t i = 1; i < size; i++)
    fmt::format_to(std::back_inserter(w.out), "{:010d} 00000 n \n", w.offsets[size_t(i)]);
  // startxref gives the offset of the xref keyword, which was taken before the table was written.
  fmt::format_to(std::back_inserter(w.out),
                 "trailer\n<< /Size {} /Root 1 0 R /Info {} 0 R >>\nstartxref\n{}\n%%EOF\n", size,
                 info, xref);
  return w.out;
}

}  // namespace zarvek::pdf
