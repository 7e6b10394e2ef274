// Tables of the PDF writer: column widths that keep figures whole, titles and cells wrapped
// within their columns, and rows that run over pages under a repeated header bar.
#include <algorithm>
#include <cmath>
#include <limits>

#include "base/utf8.h"
#include "pdf/doc.h"

namespace zarvek::pdf {

namespace {

constexpr double kCellFont = 8.5;    // cells and column titles
constexpr double kMinFont = 6;       // the smallest size a figure or a title is set in
constexpr double kCellLine = 11;     // between the lines of a cell
constexpr double kTitleLine = 10;    // between the lines of a wrapped column title
constexpr double kPad = 3;           // between a column's edge and its text
constexpr double kKeepShare = 0.5;   // a column gives away at most half of its width

// Left edges and widths of table columns. Weights that cannot give sensible widths (one per
// title missing, a negative or non-finite one, a sum that is not positive and finite) would
// put NaN or negative widths into the page; every column then gets the same width.
std::vector<double> weightedWidths(size_t n, const std::vector<double>& weights) {
  bool usable = weights.size() >= n;
  double sum = 0;
  for (double w : weights) {
    if (!std::isfinite(w) || w < 0) usable = false;
    sum += w;
  }
  if (!std::isfinite(sum) || !(sum > 0)) usable = false;
  std::vector<double> ws(n);
  for (size_t i = 0; i < n; i++)
    ws[i] = usable ? weights[i] / sum * kContentW : 1.0 / double(n) * kContentW;
  return ws;
}

// The widest word of text (split at white space), empty for a text without words.
std::string_view widestWord(std::string_view text, bool bold, double size) {
  std::string_view best;
  double most = -1;
  for (size_t i = 0; i < text.size();) {
    auto d = base::DecodeRune(text, i);
    if (base::IsSpace(d.rune)) {
      i += d.size;
      continue;
    }
    size_t start = i;
    while (i < text.size() && !base::IsSpace((d = base::DecodeRune(text, i)).rune)) i += d.size;
    std::string_view word = text.substr(start, i - start);
    if (double w = Width(word, bold, size); w > most) {
      most = w;
      best = word;
    }
  }
  return best;
}

// The largest size of at most kCellFont, in tenths of a point (as the page writes sizes), at
// which text fits into room; 0 when it does not fit even at kMinFont.
double fittingSize(std::string_view text, bool bold, double room) {
  const double full = Width(text, bold, kCellFont);
  if (full <= room) return kCellFont;
  double size = std::floor(kCellFont * room / full * 10) / 10;
  if (size > 0 && Width(text, bold, size) > room) size -= 0.1;  // rounding at the limit
  return size >= kMinFont ? size : 0;
}

// A figure's words joined by single blanks, as it is drawn.
std::string oneLine(std::string_view text) {
  // Most figures are that already: no white space but single blanks between words.
  bool plain = true;
  bool blank = true;  // the previous character was white space (or the start)
  for (size_t i = 0; i < text.size() && plain;) {
    auto d = base::DecodeRune(text, i);
    i += d.size;
    bool space = base::IsSpace(d.rune);
    plain = !space || (d.rune == ' ' && !blank);
    blank = space;
  }
  if (plain && !blank) return std::string(text);
  return Wrap(text, false, kCellFont, std::numeric_limits<double>::infinity()).front();
}

// The column widths: the weights' shares, except that a column whose figures or the widest
// word of its title need more room than its share takes that room from columns with room to
// spare. A column spares what it has beyond its own figures and title, the widest word of its
// other cells (up to its share) and half its share; when all that is not enough, each column
// in need gets the same part of what it lacks.
std::vector<double> fitWidths(const std::vector<std::string>& titles, std::vector<double> ws,
                              const std::vector<std::vector<std::string>>& rows,
                              const std::vector<std::vector<bool>>& figure) {
  const size_t n = titles.size();
  std::vector<double> need(n);
  for (size_t i = 0; i < n; i++)
    need[i] = Width(widestWord(titles[i], true, kCellFont), true, kCellFont) + 2 * kPad;
  for (size_t k = 0; k < rows.size(); k++)
    for (size_t i = 0; i < n && i < rows[k].size(); i++)
      if (figure[k][i])
        need[i] = std::max(need[i], Width(oneLine(rows[k][i]), false, kCellFont) + 2 * kPad);
  std::vector<double> lack(n);
  double lackSum = 0;
  for (size_t i = 0; i < n; i++) {
    lack[i] = std::max(0.0, need[i] - ws[i]);
    lackSum += lack[i];
  }
  if (lackSum <= 0) return ws;  // the usual case: the weights fit everything

  // The widest word of the other cells of each column that has room to give.
  std::vector<double> word(n);
  for (size_t k = 0; k < rows.size(); k++)
    for (size_t i = 0; i < n && i < rows[k].size(); i++)
      if (lack[i] == 0 && !figure[k][i])
        word[i] = std::max(
            word[i], Width(widestWord(rows[k][i], false, kCellFont), false, kCellFont) + 2 * kPad);
  std::vector<double> spare(n);
  double spareSum = 0;
  for (size_t i = 0; i < n; i++) {
    if (lack[i] == 0)
      spare[i] = ws[i] - std::max({need[i], std::min(ws[i], word[i]), kKeepShare * ws[i]});
    spareSum += spare[i];
  }
  if (spareSum <= 0) return ws;
  const double moved = std::min(lackSum, spareSum);
  for (size_t i = 0; i < n; i++)
    ws[i] += lack[i] / lackSum * moved - spare[i] / spareSum * moved;
  return ws;
}

// The lines of a cell or title and the size they are set in.
struct setText {
  std::vector<std::string> lines;
  double size = kCellFont;
};

// A column title: wrapped at its blanks within the column; when its widest word does not fit,
// set smaller (down to kMinFont, below which words are cut).
setText setTitle(std::string_view title, double room) {
  double size = fittingSize(widestWord(title, true, kCellFont), true, room);
  if (size == 0) size = kMinFont;
  return {Wrap(title, true, size, room), size};
}

// A cell: a figure on one line, set smaller when it must be; text (and a figure that would be
// too small) wrapped within the column.
setText setCell(std::string_view text, bool figure, double room) {
  if (figure) {
    std::string line = oneLine(text);
    if (double size = fittingSize(line, false, room); size > 0) return {{std::move(line)}, size};
  }
  return {Wrap(text, false, kCellFont, room), kCellFont};
}

}  // namespace

void Doc::Table(const std::vector<std::string>& titles, const std::vector<double>& weights,
                const std::set<int64_t>& right,
                const std::vector<std::vector<std::string>>& rows) {
  const size_t n = titles.size();
  std::vector<std::vector<bool>> figure(rows.size());
  for (size_t k = 0; k < rows.size(); k++) {
    figure[k].resize(std::min(n, rows[k].size()));
    for (size_t i = 0; i < figure[k].size(); i++) figure[k][i] = Unbreakable(rows[k][i]);
  }
  const std::vector<double> ws = fitWidths(titles, weightedWidths(n, weights), rows, figure);
  std::vector<double> xs(n);
  double x = kLeft;
  for (size_t i = 0; i < n; i++) {
    xs[i] = x;
    x += ws[i];
  }

  std::vector<setText> head(n);
  size_t headLines = 1;
  for (size_t i = 0; i < n; i++) {
    head[i] = setTitle(titles[i], ws[i] - 2 * kPad);
    headLines = std::max(headLines, head[i].lines.size());
  }
  const double barHeight = 16 + kTitleLine * double(headLines - 1);
  auto header = [this, &head, &xs, &ws, barHeight]() {
    const RGB& bar = kBodyColor;
    Rect(kLeft, y, kContentW, barHeight, bar.r, bar.g, bar.b);
    for (size_t i = 0; i < head.size(); i++)
      for (size_t j = 0; j < head[i].lines.size(); j++)
        TextIn(true, head[i].lines[j], xs[i] + kPad, y + 11 + kTitleLine * double(j),
               head[i].size, kHeaderTextColor, xs[i], xs[i] + ws[i]);
    y += barHeight + 2;
  };

  std::vector<setText> cells(n);
  auto setRow = [&](size_t k) {
    const std::vector<std::string>& row = rows[k];
    size_t most = 1;
    for (size_t i = 0; i < n; i++) {
      cells[i] = i < row.size() ? setCell(row[i], figure[k][i], ws[i] - 2 * kPad)
                                : setCell({}, false, ws[i] - 2 * kPad);
      most = std::max(most, cells[i].lines.size());
    }
    return most;
  };

  // The header bar stays with the first row, unless that row alone fills a page.
  double first = rows.empty() ? 16 : kCellLine * double(setRow(0)) + 5;
  double keep = barHeight + 2 + first;
  if (keep > kBottom - kTop) keep = barHeight + 2 + 16;
  Need(std::max(40.0, keep));
  header();

  std::function<void()> previous = std::move(headerFn);
  const double previousRoom = headerRoom;
  headerFn = header;
  headerRoom = barHeight + 2;
  const RGB& fill = kRowFillColor;
  for (size_t k = 0; k < rows.size(); k++) {
    size_t most = setRow(k);
    Block(most, kCellLine, 5, [&](size_t from, size_t to, double height) {
      if (k % 2 == 1) Rect(kLeft, y - 1, kContentW, height, fill.r, fill.g, fill.b);
      for (size_t i = 0; i < n; i++) {
        const setText& c = cells[i];
        for (size_t j = from; j < to && j < c.lines.size(); j++) {
          const std::string& line = c.lines[j];
          double x = right.count(int64_t(i)) ? xs[i] + ws[i] - kPad - Width(line, false, c.size)
                                             : xs[i] + kPad;
          TextIn(false, line, x, y + 9 + kCellLine * double(j - from), c.size, kBodyColor, xs[i],
                 xs[i] + ws[i]);
        }
      }
    });
  }
  headerFn = std::move(previous);
  headerRoom = previousRoom;

  const RGB& rule = kKeyColor;
  Line(kLeft, y, kLeft + kContentW, y, 0.5, rule.r, rule.g, rule.b);
  y += 6;
}

}  // namespace zarvek::pdf
