// A small PDF writer for the reports: one A4 portrait document built from top to bottom with
// a cursor, in Helvetica and Helvetica-Bold (WinAnsi, not embedded), with JPEG images.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf/text.h"

namespace zarvek::pdf {

// Page geometry in points. Positions y count from the upper page edge downwards.
constexpr double kPageW = 595.28;
constexpr double kPageH = 841.89;
constexpr double kLeft = 42;             // x of all body text, rules and images
constexpr double kContentW = 511.28;     // right edge at kLeft + kContentW
constexpr double kTop = 42;              // cursor at the top of every page
constexpr double kBottom = 785.89;       // the body ends here
constexpr double kFooterBaseline = 24;   // from the bottom edge

struct RGB {
  double r, g, b;
};
constexpr RGB kBodyColor{0.106, 0.118, 0.129};
constexpr RGB kKeyColor{0.32, 0.35, 0.38};
constexpr RGB kSubtitleColor{0.25, 0.27, 0.29};
constexpr RGB kAccentColor{0.91, 0.584, 0.165};
constexpr RGB kHeaderTextColor{0.95, 0.94, 0.92};
constexpr RGB kRowFillColor{0.95, 0.95, 0.94};

// One image of the document: a baseline JPEG file and its size in pixels.
struct img {
  std::string data;
  int64_t w = 0, h = 0;
  bool gray = false;  // one colour component
};

// A picture drawn in the document, known by the SHA-256 of its file: its image and its
// upright size in pixels before scaling.
struct picture {
  int64_t index = 0;
  int64_t w = 0, h = 0;
};

// One key/value pair of KV.
using Pair = std::pair<std::string, std::string>;

// One text drawn on a page, with the horizontal room it was laid out in: its table cell, the
// key or value column of a key/value list, or the content width.
struct Placed {
  size_t page = 0;            // index into pages
  double x = 0, baseline = 0;  // baseline top-down
  double width = 0, size = 0;
  double left = 0, right = 0;  // the room
  bool clipped = false;        // wider than its room even at the smallest size: cut at its edges
};

// A PDF document under construction, made by New (a default-constructed Doc has no page to
// draw on). Not thread-safe; it belongs to the task that builds it.
struct Doc {
  std::string Title;     // drawn on the first page, written into the information dictionary
  std::string Subtitle;  // the line under the title; may be empty
  std::string Footer;    // left footer text of every page

  std::vector<std::string> pages;         // content of each page, in page order
  double y = 0;                           // the cursor, top-down
  std::vector<img> images;                // in the order added; the position is the index
  std::vector<std::set<int64_t>> pageImgs;  // image indexes drawn on each page
  std::map<std::string, picture> pictures;  // each distinct picture once, by its file's digest
  std::function<void()> headerFn;         // run by AddPage on every page after the first
  double headerRoom = 0;                  // the height headerFn takes at the top of a page
  std::vector<Placed> placed;             // every text drawn, in drawing order

  // The last headings, for as long as nothing has been drawn after them: when what follows
  // does not fit below them, they move to the next page too.
  struct openHeading {
    size_t page = 0, from = 0, to = 0;  // their operators in that page's content
    size_t placedFrom = 0;
    double yFrom = 0, yTo = 0;          // the cursor before and after them
    std::vector<std::vector<std::string>> headings;  // the lines of each
  };
  std::optional<openHeading> heading;
  double pageTop = 0;  // the cursor where the body of the current page begins

  // The content of the current page (always the last of pages).
  std::string& cur() { return pages.back(); }

  // Starts a new page with the cursor at its top; the first page gets title, subtitle and
  // the accent rule, later pages what headerFn draws.
  void AddPage();
  // Starts a new page when height does not fit above the bottom limit; a heading drawn just
  // before goes along to the new page.
  void Need(double height);
  // Moves the cursor down.
  void Space(double height);

  // One line of text with its baseline at y (top-down); neither clipped nor wrapped. Recorded
  // in placed with the content width as its room.
  void Text(bool bold, std::string_view text, double x, double y, double size, double r, double g,
            double b);
  // A filled rectangle whose top edge is at y (top-down).
  void Rect(double x, double y, double w, double h, double r, double g, double b);
  // A stroked line between two top-down points.
  void Line(double x1, double y1, double x2, double y2, double width, double r, double g,
            double b);

  // A bold section heading, wrapped to the content width; it is kept on one page with what
  // follows it.
  void Heading(std::string_view text);
  // A paragraph wrapped to the content width.
  void Para(std::string_view text, double size);
  // Key/value lines; pairs whose value is blank are left out. Keys and values wrap within
  // their columns; a pair taller than a page continues on the next.
  void KV(const std::vector<Pair>& pairs);
  // A table with a dark header bar that repeats after every page break, wrapping cells and
  // zebra rows. Widths follow weights (one per title); when they cannot be used (one missing,
  // negative or not finite, or no positive sum) every column gets the same width. A column
  // whose figures (see Unbreakable) or the longest word of its title need more room takes it
  // from columns with room to spare; a figure that still does not fit is set smaller, down to
  // a floor, before it is wrapped like text. Titles wrap within their column (the bar grows).
  // Rows may be shorter or longer than titles; a row taller than a page continues on the next.
  void Table(const std::vector<std::string>& titles, const std::vector<double>& weights,
             const std::set<int64_t>& right, const std::vector<std::vector<std::string>>& rows);
  // A JPEG or PNG picture scaled to fit maxW × maxH (small pictures are enlarged) at the left
  // margin, upright as its Exif orientation says, with a heading above it when one is given.
  // The picture is embedded once however often it is drawn, with at most kMaxPPI pixels per
  // inch at the largest size it is drawn. Returns the error of decoding or encoding (errTooLarge
  // for one over kMaxPixels) and leaves the document unchanged then (the heading is not drawn
  // either).
  std::optional<std::string> Image(std::string_view file, double maxW, double maxH,
                                   std::string_view headingText = {});

  // Text drawn in the room from left to right (see Placed): like Text, but a text wider than
  // its room is clipped at the room's edges.
  void TextIn(bool bold, std::string_view text, double x, double y, double size, const RGB& c,
              double left, double right);
  // A block of n lines, pitch apart, with pad more below the last, drawn by draw(from, to,
  // height) for the lines [from, to) from the cursor down: whole on this page or the next, or,
  // when taller than a page, over as many pages as it needs.
  void Block(size_t n, double pitch, double pad,
             const std::function<void(size_t, size_t, double)>& draw);
  // Text whose width the caller has measured already.
  void put(bool bold, std::string_view text, double x, double y, double size, double r, double g,
           double b, double width);
  // Draws heading lines (bold, 12 pt) and adds them to the open headings.
  void drawHeading(const std::vector<std::string>& lines);
  // Whether the open headings are the last thing drawn on the current page.
  bool headingOpen();

  // The complete PDF 1.4 file with footers and page labels; the information dictionary
  // carries the time of this call. Does not change the document.
  std::string Bytes() const;
};

// A new document with its first page; the footer carries the local time of the call.
Doc New(std::string_view title, std::string_view subtitle);

}  // namespace zarvek::pdf
