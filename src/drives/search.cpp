/*
 * Scans index text line by line as pieces arrive: Feed splits on line feeds and carries a line cut
 * between pieces in partial, and line counts every match while keeping only the first
 * kSearchMaxHits. Finish must follow the last piece so a final line without a line feed is read.
 */
#include "drives/search.h"

#include "base/utf8.h"

namespace zarvek::drives {

namespace {

void line(IndexSearch& s, std::string_view l) {
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  size_t tab = l.find('\t');
  if (tab == std::string_view::npos) return;
  std::string_view path = l.substr(tab + 1);
  // Only the path column is matched, lower-cased, so a query never hits a size.
  if (!s.query.empty() && base::ToLower(path).find(s.query) == std::string::npos) return;
  s.total++;
  if (s.entries.size() < kSearchMaxHits) s.entries.push_back({std::string(l.substr(0, tab)), std::string(path)});
}

}  // namespace

IndexSearch NewIndexSearch(std::string_view q) {
  IndexSearch s;
  s.query = base::ToLower(base::TrimSpace(q));
  return s;
}

void Feed(IndexSearch& s, std::string_view piece) {
  while (!s.stopped && !piece.empty()) {
    size_t nl = piece.find('\n');
    if (nl == std::string_view::npos) {
      s.partial.append(piece);
      if (s.partial.size() >= kSearchMaxLine) s.stopped = true;
      return;
    }
    // The limit counts the carried part too, so a line split across pieces cannot pass it.
    if (s.partial.size() + nl >= kSearchMaxLine) {
      s.stopped = true;
      return;
    }
    if (s.partial.empty()) {
      line(s, piece.substr(0, nl));
    } else {
      s.partial.append(piece.substr(0, nl));
      line(s, s.partial);
      s.partial.clear();
    }
    piece.remove_prefix(nl + 1);
  }
}

void Finish(IndexSearch& s) {
  if (!s.stopped && !s.partial.empty()) line(s, s.partial);
  s.partial.clear();
}

}  // namespace zarvek::drives
