// Unicode data compiled into the program. The build writes it with scripts/unicodegen.cpp
// from utf8proc's data on the build machine; nothing of utf8proc is linked into the program.
#pragma once
#include <cstddef>

namespace zarvek::base::unicode {

// A rune and its simple case mapping.
struct Mapping {
  char32_t from, to;
};

// Runes lo to hi, both included.
struct Range {
  char32_t lo, hi;
};

struct Tables {
  const Mapping* lower;  // every rune whose lower case differs from it, sorted
  size_t lowerCount;
  const Mapping* upper;  // every rune whose upper case differs from it, sorted
  size_t upperCount;
  const Mapping* fold;   // every rune whose simple case folding differs from it, sorted
  size_t foldCount;
  const Range* print;    // the letters, marks, numbers, punctuation and symbols, sorted
  size_t printCount;
};

extern const Tables kTables;

}  // namespace zarvek::base::unicode
