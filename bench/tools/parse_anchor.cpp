// The start anchor: a fresh process that reads a database file and parses it into RapidJSON's
// DOM, then ends. Exit code 0 when the file parsed.
#include <rapidjson/document.h>

#include <cstdio>
#include <string>

#include "base/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string err;
  std::string text = zarvek::base::ReadFileAll(argv[1], err);
  if (!err.empty()) return 1;
  rapidjson::Document doc;
  doc.Parse(text.data(), text.size());
  return doc.HasParseError() ? 1 : 0;
}
