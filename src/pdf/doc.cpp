/*
 * Builds each page's PDF content as operator text while a top-down cursor y moves down the page;
 * every position is turned into PDF's bottom-up coordinates with kPageH minus the top-down value.
 * Drawing calls ask Need for room first. Need starts a page through AddPage and carries the last
 * open headings along. Block splits runs of lines that are taller than a page, and KV builds on
 * it. Each text drawn here goes through put, which records it in placed; TextIn wraps that call in
 * a clip when the text overflows its room. Image embeds one JPEG per distinct file digest and
 * re-encodes it larger when a later draw needs more pixels.
 */
#include "pdf/doc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/crypto.h"
#include "base/numfmt.h"
#include "base/utf8.h"
#include "pdf/now.h"
#include "pdf/picture.h"
#include "pdf/pixels.h"

namespace zarvek::pdf {

namespace {

void num(std::string& out, double v, int prec) { out += base::FormatFixed(v, prec); }

void color(std::string& out, double r, double g, double b) {
  num(out, r, 3);
  out += ' ';
  num(out, g, 3);
  out += ' ';
  num(out, b, 3);
}

// Font sizes and spacing of the building blocks.
constexpr double kTitleSize = 18, kTitleLine = 22;
constexpr double kSubtitleSize = 10, kSubtitleLine = 13;
constexpr double kHeadingSize = 12, kHeadingLine = 15;
constexpr double kKVKeyX = 192;
// 192 + 361.28 = 553.28, the same right edge as kRight.
constexpr double kKVValueW = 361.28;  // from kKVKeyX to the right edge
// 42 + 144 = 186 leaves a 6 pt gap before the value column at 192.
constexpr double kKVKeyW = 144;       // the key column, less a gap before the value
constexpr double kKVLine = 13;
constexpr double kRight = kLeft + kContentW;

}  // namespace

Doc New(std::string_view title, std::string_view subtitle) {
  Doc d;
  d.Title = std::string(title);
  d.Subtitle = std::string(subtitle);
  std::tm tm = localNow();
  d.Footer = fmt::format("Zarvek · {:02d}.{:02d}.{:04d} {:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1,
                         tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  // A new Doc always has its first page, so cur() has a page to append to.
  d.AddPage();
  return d;
}

void Doc::AddPage() {
  pages.emplace_back();
  pageImgs.emplace_back();
  y = kTop;
  if (pages.size() == 1) {
    // Title and subtitle wrap within the content width; one line each is the usual case.
    std::vector<std::string> title = Wrap(Title, true, kTitleSize, kContentW);
    for (size_t j = 0; j < title.size(); j++)
      TextIn(true, title[j], kLeft, 58 + kTitleLine * double(j), kTitleSize, kBodyColor, kLeft,
             kRight);
    // One title line puts the cursor at 42 + 24 = 66; each further line adds 22.
    y += 24 + kTitleLine * double(title.size() - 1);
    if (!Subtitle.empty()) {
      std::vector<std::string> sub = Wrap(Subtitle, false, kSubtitleSize, kContentW);
      for (size_t j = 0; j < sub.size(); j++)
        TextIn(false, sub[j], kLeft, y + 10 + kSubtitleLine * double(j), kSubtitleSize,
               kSubtitleColor, kLeft, kRight);
      y += 16 + kSubtitleLine * double(sub.size() - 1);
    }
    const RGB& a = kAccentColor;
    Rect(kLeft, y + 4, kContentW, 2, a.r, a.g, a.b);
    y += 16;
  } else if (headerFn) {
    headerFn();
  }
  // Need compares against this to tell whether a heading already heads its page.
  pageTop = y;
}

void Doc::Need(double height) {
  if (y + height <= kBottom) return;
  // A heading with nothing after it yet goes along, unless it already heads its page.
  std::optional<openHeading> h;
  // Only headings that are the last thing drawn move. One that already heads its page stays,
  // because moving it would leave an empty page and gain no room.
  if (headingOpen() && heading->yFrom > pageTop) {
    h = std::move(heading);
    // The heading's operators and placed entries are removed here and drawn again on the new page.
    cur().erase(h->from, h->to - h->from);
    placed.resize(h->placedFrom);
  }
  // Reset in every case, so the redrawn headings open a fresh record on the new page. There they
  // head the page and will not be moved again.
  heading.reset();
  double gap = h ? y - h->yTo : 0;  // space added after the headings
  AddPage();
  if (h) {
    for (const auto& lines : h->headings) drawHeading(lines);
    y += gap;
  }
}

bool Doc::headingOpen() {
  // The open headings count only when they are on the current page and nothing has been appended
  // to its content since.
  return heading && heading->page + 1 == pages.size() && heading->to == cur().size();
}

void Doc::Space(double height) { y += height; }

void Doc::Text(bool bold, std::string_view text, double x, double ty, double size, double r,
               double g, double b) {
  put(bold, text, x, ty, size, r, g, b, Width(text, bold, size));
}

void Doc::put(bool bold, std::string_view text, double x, double ty, double size, double r,
              double g, double b, double width) {
  std::string& o = cur();
  o += "BT ";
  color(o, r, g, b);
  o += bold ? " rg /F2 " : " rg /F1 ";
  num(o, size, 1);
  o += " Tf ";
  num(o, x, 2);
  o += ' ';
  // Top-down to bottom-up: a baseline at 100 becomes 841.89 - 100 = 741.89.
  num(o, kPageH - ty, 2);
  o += " Td (";
  o += winAnsi(text);
  o += ") Tj ET\n";
  // The room defaults to the content width; TextIn overwrites it.
  placed.push_back(Placed{pages.size() - 1, x, ty, width, size, kLeft, kRight});
}

void Doc::TextIn(bool bold, std::string_view text, double x, double ty, double size, const RGB& c,
                 double left, double right) {
  const double w = Width(text, bold, size);
  // Only a text that cannot be made to fit (a single character in a column narrower than it)
  // gets a clipping path, so that it still stays within its room.
  const bool clip = x < left || x + w > right;
  if (clip) {
    std::string& o = cur();
    o += "q ";
    num(o, left, 2);
    o += ' ';
    // The clip box runs from 0.3 × size below the baseline to size above it. For example, at 10 pt
    // with the baseline at 100, the box spans top-down 90 to 103.
    num(o, kPageH - ty - 0.3 * size, 2);
    o += ' ';
    // The width is kept at 0 or more when right lies left of left.
    num(o, std::max(0.0, right - left), 2);
    o += ' ';
    num(o, 1.3 * size, 2);
    o += " re W n\n";
  }
  put(bold, text, x, ty, size, c.r, c.g, c.b, w);
  Placed& p = placed.back();
  p.left = left;
  p.right = right;
  p.clipped = clip;
  // Q ends the q saved before the clip, so later drawing on the page is not clipped.
  if (clip) cur() += "Q\n";
}

void Doc::Rect(double x, double ty, double w, double h, double r, double g, double b) {
  std::string& o = cur();
  color(o, r, g, b);
  o += " rg ";
  num(o, x, 2);
  o += ' ';
  // The rectangle's lower-left corner in PDF is the top-down bottom edge ty + h.
  num(o, kPageH - ty - h, 2);
  o += ' ';
  num(o, w, 2);
  o += ' ';
  num(o, h, 2);
  o += " re f\n";
}

void Doc::Line(double x1, double y1, double x2, double y2, double width, double r, double g,
               double b) {
  std::string& o = cur();
  color(o, r, g, b);
  // RG sets the stroke colour, whereas Rect sets the fill colour with rg.
  o += " RG ";
  num(o, width, 2);
  o += " w ";
  num(o, x1, 2);
  o += ' ';
  num(o, kPageH - y1, 2);
  o += " m ";
  num(o, x2, 2);
  o += ' ';
  num(o, kPageH - y2, 2);
  o += " l S\n";
}

void Doc::drawHeading(const std::vector<std::string>& lines) {
  // extra is what the lines after the first add. One line asks Need for 30 and advances 28 (8 +
  // 20).
  const double extra = kHeadingLine * double(lines.size() - 1);
  // If this heading does not fit, Need first carries the earlier open headings over; this one then
  // joins them on the new page.
  Need(30 + extra);
  // Consecutive headings with nothing drawn between them share one record.
  if (!headingOpen()) {
    heading = openHeading{pages.size() - 1, cur().size(), 0, placed.size(), y, 0, {}};
  }
  y += 8;
  for (size_t j = 0; j < lines.size(); j++)
    TextIn(true, lines[j], kLeft, y + 11 + kHeadingLine * double(j), kHeadingSize, kBodyColor,
           kLeft, kRight);
  y += 20 + extra;
  heading->to = cur().size();
  heading->yTo = y;
  heading->headings.push_back(lines);
}

void Doc::Heading(std::string_view text) {
  drawHeading(Wrap(text, true, kHeadingSize, kContentW));
}

void Doc::Para(std::string_view text, double size) {
  for (const std::string& line : Wrap(text, false, size, kContentW)) {
    // Each line asks for room on its own, so a paragraph breaks across pages between lines. Lines
    // are 1.4 × size apart, with the baseline size below the line's top.
    Need(1.4 * size);
    TextIn(false, line, kLeft, y + size, size, kBodyColor, kLeft, kRight);
    y += 1.4 * size;
  }
}

void Doc::Block(size_t n, double pitch, double pad,
                const std::function<void(size_t, size_t, double)>& draw) {
  const double whole = pitch * double(n) + pad;
  // Example: without headerFn a page has 785.89 - 42 = 743.89 points, so a block of 40 lines at
  // pitch 13 with pad 4 (524) goes whole onto this page or the next.
  if (whole <= kBottom - kTop - (headerFn ? headerRoom : 0)) {
    Need(whole);
    draw(0, n, whole);
    y += whole;
    return;
  }
  // Taller than the room a page has: from here on as many lines on each page as fit, one at
  // least.
  Need(pitch + pad);
  for (size_t from = 0;;) {
    // Example: with y at 700, pad 4 and pitch 13, (785.89 - 700 - 4) / 13 = 6.3, so 6 lines fit.
    double room = (kBottom - y - pad) / pitch;
    // At least one line per page, so the loop always advances even when a page has less room.
    size_t fit = room >= 1 ? size_t(room) : 1;
    size_t to = std::min(n, from + fit);
    double height = pitch * double(to - from) + pad;
    draw(from, to, height);
    y += height;
    from = to;
    if (from >= n) break;
    // The next pass measures its room from the new page's cursor, below whatever headerFn drew.
    AddPage();
  }
}

void Doc::KV(const std::vector<Pair>& pairs) {
  for (const auto& [key, value] : pairs) {
    // A blank value drops its key too.
    if (base::TrimSpace(value).empty()) continue;
    std::vector<std::string> keys = Wrap(key, false, 9.5, kKVKeyW);
    std::vector<std::string> lines = Wrap(value, false, 10, kKVValueW);
    // The pair takes as many lines as its longer column; the shorter column leaves its last lines
    // empty.
    Block(std::max(keys.size(), lines.size()), kKVLine, 4, [&](size_t from, size_t to, double) {
      for (size_t i = from; i < to; i++) {
        // Counted from the first line of this chunk, because y has already moved past the earlier
        // chunks.
        double base = y + 10 + kKVLine * double(i - from);
        if (i < keys.size())
          TextIn(false, keys[i], kLeft, base, 9.5, kKeyColor, kLeft, kKVKeyX);
        if (i < lines.size())
          TextIn(false, lines[i], kKVKeyX, base, 10, kBodyColor, kKVKeyX, kRight);
      }
    });
  }
}

namespace {

// The pixels a length of the given points needs at kMaxPPI, at most limit.
int64_t pixelsFor(double points, int64_t limit) {
  // The small tolerance keeps a product that rounding left just above a whole number from taking
  // one pixel more.
  const double px = std::ceil(points * kMaxPPI / 72 - 1e-9);
  // Also catches NaN, which fails every comparison and so gets limit.
  if (!(px < double(limit))) return limit;
  return std::max<int64_t>(1, int64_t(px));
}

}  // namespace

std::optional<std::string> Doc::Image(std::string_view file, double maxW, double maxH,
                                      std::string_view headingText) {
  // A digest that could not be made (no digest from the system) only costs the sharing.
  const std::string key = base::Sha256(file);
  // Without a digest the picture is neither looked up nor stored in pictures.
  auto known = key.empty() ? pictures.end() : pictures.find(key);
  Pixels px;
  Size up;
  if (known != pictures.end()) {
    up = {known->second.w, known->second.h};
  } else {
    px = decodePicture(file);
    if (!px.err.empty()) return std::move(px.err);
    up = uprightSize(px);
  }
  const double w = double(up.w), h = double(up.h);
  // Fit to width, then to height if that is tighter. Example: 2000×1000 into 400×300 gives s = 0.2
  // and 400×200; into 400×100 it gives s = 0.1 and 200×100.
  double s = maxW / w;
  if (maxH < s * h) s = maxH / h;
  const double dw = w * s, dh = h * s;

  // Encoded for this size unless it is embedded already with as many pixels as it needs here.
  const int64_t limitW = pixelsFor(dw, up.w), limitH = pixelsFor(dh, up.h);
  int64_t index = known != pictures.end() ? known->second.index : int64_t(images.size());
  // Re-encoded only when the embedded width is below what this size would get. The new image
  // replaces the old at the same index, so earlier draws of the picture show it too.
  if (known == pictures.end() || images[size_t(index)].w < fitWithin(up, limitW, limitH).w) {
    // A known picture was not decoded above; a decoding error here returns before anything has
    // changed.
    if (known != pictures.end()) px = decodePicture(file);
    Encoded e = encodeUpright(std::move(px), limitW, limitH);
    if (!e.err.empty()) return std::move(e.err);
    img fresh{std::move(e.jpeg), e.w, e.h, e.gray};
    if (known != pictures.end()) {
      images[size_t(index)] = std::move(fresh);
    } else {
      images.push_back(std::move(fresh));
      // index was taken before the push, so it is this image's position in images.
      if (!key.empty()) pictures[key] = picture{index, up.w, up.h};
    }
  }
  // Drawn only after encoding succeeded, so an error leaves no heading behind.
  if (!headingText.empty()) Heading(headingText);
  Need(dh + 6);
  std::string& o = cur();
  o += "q ";
  num(o, dw, 2);
  o += " 0 0 ";
  num(o, dh, 2);
  o += ' ';
  num(o, kLeft, 2);
  o += ' ';
  // cm scales the unit square to dw × dh, with its lower-left corner at the image's bottom edge in
  // PDF coordinates.
  num(o, kPageH - y - dh, 2);
  o += fmt::format(" cm /Im{} Do Q\n", index);
  // Lets Bytes name the image in this page's resources.
  pageImgs.back().insert(index);
  y += dh + 8;
  return std::nullopt;
}

}  // namespace zarvek::pdf
