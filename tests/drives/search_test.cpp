// Searching an index text fed in pieces of every size.
#include "drives/search.h"

#include <gtest/gtest.h>

namespace zarvek::drives {
namespace {

// Feeds the text in pieces of the given size, the last one possibly shorter, then calls Finish so
// that a last line without a line feed is still handled.
IndexSearch search(std::string_view text, std::string_view q, size_t piece) {
  IndexSearch s = NewIndexSearch(q);
  for (size_t i = 0; i < text.size(); i += piece) Feed(s, text.substr(i, piece));
  Finish(s);
  return s;
}

// Joins each hit as size|path; so that an expectation shows how each line was split into its two
// columns.
std::string hits(const IndexSearch& s) {
  std::string out;
  for (const IndexEntry& e : s.entries) out += e.Size + "|" + e.Path + ";";
  return out;
}

// Lines without a tab and empty lines are skipped and not counted. Only the first tab splits, and
// a carriage return before the line feed is dropped. The query is trimmed and matched against the
// path only, ignoring case even for Ä, so "1024" finds nothing.
TEST(Search, LinesAndColumns) {
  const std::string text =
      "-\tFotos/\n"
      "1024\tFotos/Urlaub.JPG\n"
      "kein Tab\n"
      "\n"
      "7\tText mit\tTab\r\n"
      "3\tÄrger.txt\n"
      "#\tunvollständig: Grenze erreicht (5 Einträge)";
  struct Case {
    const char* q;
    std::string want;
    int64_t total;
  } cases[] = {
      {"", "-|Fotos/;1024|Fotos/Urlaub.JPG;7|Text mit\tTab;3|Ärger.txt;#|unvollständig: Grenze erreicht (5 Einträge);", 5},
      {"  ", "-|Fotos/;1024|Fotos/Urlaub.JPG;7|Text mit\tTab;3|Ärger.txt;#|unvollständig: Grenze erreicht (5 Einträge);", 5},
      {"urlaub.jpg", "1024|Fotos/Urlaub.JPG;", 1},
      {" FOTOS ", "-|Fotos/;1024|Fotos/Urlaub.JPG;", 2},
      {"ärger", "3|Ärger.txt;", 1},
      {"ÄRGER", "3|Ärger.txt;", 1},
      {"grenze", "#|unvollständig: Grenze erreicht (5 Einträge);", 1},
      {"tab", "7|Text mit\tTab;", 1},
      {"1024", "", 0},
      {"kein", "", 0},
  };
  // Pieces of 1 and 3 bytes split lines and multibyte letters at every possible place, and the
  // results must match those of one large piece.
  for (size_t piece : {size_t(1), size_t(3), size_t(4096)})
    for (const Case& c : cases) {
      IndexSearch s = search(text, c.q, piece);
      EXPECT_EQ(hits(s), c.want) << c.q << " / " << piece;
      EXPECT_EQ(s.total, c.total) << c.q;
    }
}

// Only the first 500 hits are kept, in text order, while total counts every hit.
TEST(Search, FirstFiveHundredAndTheTotal) {
  std::string text;
  for (int i = 0; i < 1200; i++) text += std::to_string(i) + "\tdatei-" + std::to_string(i) + (i % 2 ? ".txt" : ".jpg") + "\n";
  IndexSearch s = search(text, "", 4096);
  EXPECT_EQ(s.total, 1200);
  ASSERT_EQ(s.entries.size(), 500u);
  EXPECT_EQ(s.entries[0].Path, "datei-0.jpg");
  EXPECT_EQ(s.entries[499].Path, "datei-499.txt");
  s = search(text, ".TXT", 777);
  EXPECT_EQ(s.total, 600);
  EXPECT_EQ(s.entries.size(), 500u);
  EXPECT_EQ(s.entries[1].Size, "3");
}

// A line of kSearchMaxLine bytes or more stops the search: the lines before it still count, and
// nothing after it is read, so "4\tc" is never seen.
TEST(Search, TooLongLineEndsTheSearch) {
  const std::string nearly(kSearchMaxLine - 3, 'x');  // with "1\t" the line is one byte short
  std::string text = "1\ta\n1\t" + nearly + "\n2\tb\n3\t" + std::string(kSearchMaxLine, 'y') + "\n4\tc\n";
  IndexSearch s = search(text, "", 65536);
  EXPECT_EQ(s.total, 3);
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.entries[2].Path, "b");
  EXPECT_TRUE(s.stopped);
  // A long last line without a line feed stops too.
  s = search("1\ta\n2\t" + std::string(kSearchMaxLine, 'z'), "", 1 << 20);
  EXPECT_EQ(s.total, 1);
  EXPECT_TRUE(s.stopped);
}

}  // namespace
}  // namespace zarvek::drives
