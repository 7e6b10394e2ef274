#include "pdf/doc.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/numfmt.h"
#include "base/utf8.h"
#include "pdf/now.h"
#include "pdf/picture.h"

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
constexpr double kTableFont = 8.5;
constexpr double kTableLine = 11;
constexpr double kKVKeyX = 192;
constexpr double kKVValueW = 361.28;  // from kKVKeyX to the right edge
constexpr double kKVLine = 13;

// Left edges and widths of table columns. Weights that cannot give sensible widths (one per
// title missing, a negative or non-finite one, a sum that is not positive and finite) would
// put NaN or negative widths into the page; every column then gets the same width.
void columns(size_t n, const std::vector<double>& weights, std::vector<double>& xs,
             std::vector<double>& ws) {
  bool usable = weights.size() >= n;
  double sum = 0;
  for (double w : weights) {
    if (!std::isfinite(w) || w < 0) usable = false;
    sum += w;
  }
  if (!std::isfinite(sum) || !(sum > 0)) usable = false;
  xs.assign(n, 0);
  ws.assign(n, 0);
  double x = kLeft;
  for (size_t i = 0; i < n; i++) {
    ws[i] = usable ? weights[i] / sum * kContentW : 1.0 / double(n) * kContentW;
    xs[i] = x;
    x += ws[i];
  }
}

}  // namespace

Doc New(std::string_view title, std::string_view subtitle) {
  Doc d;
  d.Title = std::string(title);
  d.Subtitle = std::string(subtitle);
  std::tm tm = localNow();
  d.Footer = fmt::format("Zarvek · {:02d}.{:02d}.{:04d} {:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1,
                         tm.tm_year + 1900, tm.tm_hour, tm.tm_min);
  d.AddPage();
  return d;
}

void Doc::AddPage() {
  pages.emplace_back();
  pageImgs.emplace_back();
  y = kTop;
  if (pages.size() == 1) {
    const RGB& c = kBodyColor;
    Text(true, Title, kLeft, 58, 18, c.r, c.g, c.b);
    y += 24;
    if (!Subtitle.empty()) {
      const RGB& s = kSubtitleColor;
      Text(false, Subtitle, kLeft, y + 10, 10, s.r, s.g, s.b);
      y += 16;
    }
    const RGB& a = kAccentColor;
    Rect(kLeft, y + 4, kContentW, 2, a.r, a.g, a.b);
    y += 16;
    return;
  }
  if (headerFn) headerFn();
}

void Doc::Need(double height) {
  if (y + height > kBottom) AddPage();
}

void Doc::Space(double height) { y += height; }

void Doc::Text(bool bold, std::string_view text, double x, double ty, double size, double r,
               double g, double b) {
  std::string& o = cur();
  o += "BT ";
  color(o, r, g, b);
  o += bold ? " rg /F2 " : " rg /F1 ";
  num(o, size, 1);
  o += " Tf ";
  num(o, x, 2);
  o += ' ';
  num(o, kPageH - ty, 2);
  o += " Td (";
  o += winAnsi(text);
  o += ") Tj ET\n";
}

void Doc::Rect(double x, double ty, double w, double h, double r, double g, double b) {
  std::string& o = cur();
  color(o, r, g, b);
  o += " rg ";
  num(o, x, 2);
  o += ' ';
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

void Doc::Heading(std::string_view text) {
  Need(30);
  y += 8;
  const RGB& c = kBodyColor;
  Text(true, text, kLeft, y + 11, 12, c.r, c.g, c.b);
  y += 20;
}

void Doc::Para(std::string_view text, double size) {
  const RGB& c = kBodyColor;
  for (const std::string& line : Wrap(text, false, size, kContentW)) {
    Need(1.4 * size);
    Text(false, line, kLeft, y + size, size, c.r, c.g, c.b);
    y += 1.4 * size;
  }
}

void Doc::KV(const std::vector<Pair>& pairs) {
  const RGB& k = kKeyColor;
  const RGB& c = kBodyColor;
  for (const auto& [key, value] : pairs) {
    if (base::TrimSpace(value).empty()) continue;
    std::vector<std::string> lines = Wrap(value, false, 10, kKVValueW);
    double block = kKVLine * double(lines.size()) + 4;
    Need(block);
    Text(false, key, kLeft, y + 10, 9.5, k.r, k.g, k.b);
    for (size_t i = 0; i < lines.size(); i++)
      Text(false, lines[i], kKVKeyX, y + 10 + kKVLine * double(i), 10, c.r, c.g, c.b);
    y += block;
  }
}

void Doc::Table(const std::vector<std::string>& titles, const std::vector<double>& weights,
                const std::set<int64_t>& right,
                const std::vector<std::vector<std::string>>& rows) {
  const size_t n = titles.size();
  std::vector<double> xs, ws;
  columns(n, weights, xs, ws);

  auto header = [this, &titles, &xs]() {
    const RGB& bar = kBodyColor;
    const RGB& t = kHeaderTextColor;
    Rect(kLeft, y, kContentW, 16, bar.r, bar.g, bar.b);
    for (size_t i = 0; i < titles.size(); i++)
      Text(true, titles[i], xs[i] + 3, y + 11, kTableFont, t.r, t.g, t.b);
    y += 18;
  };
  Need(40);
  header();

  std::function<void()> previous = std::move(headerFn);
  headerFn = header;
  const RGB& fill = kRowFillColor;
  const RGB& c = kBodyColor;
  std::vector<std::vector<std::string>> cells(n);
  for (size_t k = 0; k < rows.size(); k++) {
    const auto& row = rows[k];
    size_t most = 1;
    for (size_t i = 0; i < n; i++) {
      std::string_view text = i < row.size() ? std::string_view(row[i]) : std::string_view();
      cells[i] = Wrap(text, false, kTableFont, ws[i] - 6);
      most = std::max(most, cells[i].size());
    }
    double height = kTableLine * double(most) + 5;
    Need(height);
    if (k % 2 == 1) Rect(kLeft, y - 1, kContentW, height, fill.r, fill.g, fill.b);
    for (size_t i = 0; i < n; i++) {
      bool alignRight = right.count(int64_t(i)) > 0;
      for (size_t j = 0; j < cells[i].size(); j++) {
        const std::string& line = cells[i][j];
        double x = alignRight ? xs[i] + ws[i] - 3 - Width(line, false, kTableFont) : xs[i] + 3;
        Text(false, line, x, y + 9 + kTableLine * double(j), kTableFont, c.r, c.g, c.b);
      }
    }
    y += height;
  }
  headerFn = std::move(previous);

  const RGB& rule = kKeyColor;
  Line(kLeft, y, kLeft + kContentW, y, 0.5, rule.r, rule.g, rule.b);
  y += 6;
}

std::optional<std::string> Doc::Image(std::string_view file, double maxW, double maxH) {
  Encoded e = Reencode(file);
  if (!e.err.empty()) return std::move(e.err);
  const double w = double(e.w), h = double(e.h);
  images.push_back(img{std::move(e.jpeg), e.w, e.h, e.gray});
  const int64_t index = int64_t(images.size()) - 1;

  double s = maxW / w;
  if (maxH < s * h) s = maxH / h;
  const double dw = w * s, dh = h * s;
  Need(dh + 6);
  std::string& o = cur();
  o += "q ";
  num(o, dw, 2);
  o += " 0 0 ";
  num(o, dh, 2);
  o += ' ';
  num(o, kLeft, 2);
  o += ' ';
  num(o, kPageH - y - dh, 2);
  o += fmt::format(" cm /Im{} Do Q\n", index);
  pageImgs.back().insert(index);
  y += dh + 8;
  return std::nullopt;
}

}  // namespace zarvek::pdf
