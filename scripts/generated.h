// What the generators share: writing the source they make.
#pragma once
#include <cstdio>
#include <fstream>
#include <string>

// Writes text to path through a sibling ".tmp" file renamed into place, so that an interrupted
// build never leaves half a source behind. False, after a message naming tool, on failure.
inline bool writeGenerated(const char* tool, const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  std::ofstream o(tmp, std::ios::binary);
  o << text;
  o.close();
  if (!o || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", tool, path.c_str());
    return false;
  }
  return true;
}
