// Searching a content index text (see index.h) as it is decompressed, piece by piece.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::drives {

// One hit: the two columns of an index line.
struct IndexEntry {
  std::string Size;  // the size column: bytes, "-" for a folder, "#" for the marker line
  std::string Path;  // the path column
};
template <class V> void fields(V& v, IndexEntry& e) {
  v("size", e.Size);
  v("path", e.Path);
}

inline constexpr size_t kSearchMaxHits = 500;
// Longer lines end the search (what follows is not read).
inline constexpr size_t kSearchMaxLine = 4u << 20;

struct IndexSearch {
  std::string query;               // lower-cased; empty matches every line
  std::vector<IndexEntry> entries; // the first kSearchMaxHits hits, in file order
  int64_t total = 0;               // all hits
  std::string partial;             // an unfinished line
  bool stopped = false;            // a line was too long
};

// A search for q (surrounding blanks removed, lower-cased).
IndexSearch NewIndexSearch(std::string_view q);

// Feeds the next piece of the text.
void Feed(IndexSearch& s, std::string_view piece);

// Takes the last line when the text does not end with a line feed.
void Finish(IndexSearch& s);

}  // namespace zarvek::drives
