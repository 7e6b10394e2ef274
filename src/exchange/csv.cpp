#include "exchange/csv.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace zarvek::exchange::csv {
namespace {

bool needsQuotes(std::string_view f, char sep) {
  if (f.empty()) return false;
  if (f == "\\.") return true;  // a line of its own that some importers read as end of data
  for (char c : f)
    if (c == sep || c == '"' || c == '\r' || c == '\n') return true;
  return base::IsSpace(base::DecodeRune(f, 0).rune);
}

constexpr std::string_view kBareQuote = "Anführungszeichen in einem Feld ohne Anführungszeichen";
constexpr std::string_view kBadQuote = "Anführungszeichen fehlt oder steht zu viel in einem Feld mit Anführungszeichen";

// Lines of the input as Go's CSV reader sees them: each up to and including its LF, a last
// line without LF taken as it is. CRs directly before a line's end belong to the line break and
// are dropped (Go drops only one; "a\r\r\n" would then read as "a\r\n", which no writer can give
// back). A CR anywhere else is a character of its field.
struct Lines {
  std::string_view data;
  size_t pos = 0;
  int number = 0;
  bool next(std::string& line) {
    if (pos >= data.size()) return false;
    size_t nl = data.find('\n', pos);
    size_t end = nl == std::string_view::npos ? data.size() : nl + 1;
    line.assign(data.substr(pos, end - pos));
    pos = end;
    number++;
    size_t text = line.size() - (nl != std::string_view::npos ? 1 : 0);
    size_t crs = 0;
    while (crs < text && line[text - 1 - crs] == '\r') crs++;
    line.erase(text - crs, crs);
    return true;
  }
};

std::string fault(int startLine, int line, size_t col, std::string_view what) {
  if (startLine != line)
    return fmt::format("Datensatz ab Zeile {}, Zeile {}, Spalte {}: {}", startLine, line, col, what);
  return fmt::format("Zeile {}, Spalte {}: {}", line, col, what);
}

}  // namespace

void writeRecord(std::string& out, const std::vector<std::string>& fields, char sep) {
  for (size_t i = 0; i < fields.size(); i++) {
    if (i > 0) out += sep;
    const std::string& f = fields[i];
    if (!needsQuotes(f, sep)) {
      out += f;
      continue;
    }
    out += '"';
    for (size_t k = 0; k < f.size(); k++) {
      char c = f[k];
      // CRs before an LF inside a field belong to its line break, which is written as LF: a
      // reader drops them.
      if (c == '\r') {
        size_t run = f.find_first_not_of('\r', k);
        if (run != std::string::npos && f[run] == '\n') {
          k = run - 1;
          continue;
        }
      }
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
}

std::string readAll(std::string_view data, char sep, std::vector<std::vector<std::string>>& records) {
  records.clear();
  Lines in{data};
  std::string line;
  while (in.next(line)) {
    if (line.empty() || line == "\n") continue;  // blank line
    const int startLine = in.number;
    std::vector<std::string> rec;
    size_t pos = 0;  // within line; columns are 1-based byte positions in the line
    for (;;) {
      if (pos >= line.size() || line[pos] != '"') {
        // Unquoted field up to the separator or the line end.
        size_t end = pos;
        while (end < line.size() && line[end] != sep && line[end] != '\n') end++;
        std::string_view f(line.data() + pos, end - pos);
        if (size_t q = f.find('"'); q != std::string_view::npos)
          return fault(startLine, in.number, pos + q + 1, kBareQuote);
        rec.emplace_back(f);
        if (end < line.size() && line[end] == sep) {
          pos = end + 1;
          continue;
        }
        break;  // end of record
      }
      // Quoted field; it may run over several lines.
      std::string f;
      pos++;
      for (;;) {
        size_t q = line.find('"', pos);
        if (q == std::string::npos) {
          f.append(line, pos);
          if (!in.next(line)) return fault(startLine, in.number, line.size() + 1, kBadQuote);
          pos = 0;
          continue;
        }
        f.append(line, pos, q - pos);
        pos = q + 1;
        if (pos < line.size() && line[pos] == '"') {
          f += '"';
          pos++;
          continue;
        }
        break;
      }
      rec.push_back(std::move(f));
      if (pos < line.size() && line[pos] == sep) {
        pos++;
        continue;
      }
      if (pos >= line.size() || line[pos] == '\n') break;
      return fault(startLine, in.number, pos + 1, kBadQuote);
    }
    records.push_back(std::move(rec));
  }
  return "";
}

}  // namespace zarvek::exchange::csv
