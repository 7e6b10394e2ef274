#include "app/download.h"

#include "app/reply.h"
#include "base/clock.h"
#include "base/utf8.h"

namespace zarvek::app {

void sendFile(net::Answer& w, std::string_view name, std::string_view ctype, std::string_view data) {
  w.header.set("Content-Type", ctype);
  w.header.set("Content-Disposition", attachment(name));
  w.header.set("Cache-Control", "no-store");
  net::Write(w, data);  // a failed write is the connection's business; nothing to report here
}

std::string slug(std::string_view text) {
  static constexpr std::pair<std::string_view, std::string_view> kSwap[] = {
      {"×", "x"}, {" ", "-"}, {",", "_"}, {"/", "-"}, {"ä", "ae"}, {"ö", "oe"}, {"ü", "ue"}, {"ß", "ss"},
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    bool swapped = false;
    for (const auto& [from, to] : kSwap) {
      if (text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        swapped = true;
        break;
      }
    }
    if (!swapped) out += text[i++];
  }
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

int64_t queryInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t v = 0;
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = unsigned(c - '0');
    if (v > (limit - d) / 10) return 0;  // out of range reads as an error, as Atoi does
    v = v * 10 + d;
  }
  if (neg) return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
  return int64_t(v);
}

std::vector<int64_t> parseNums(std::string_view text) {
  std::vector<int64_t> out;
  if (text.empty()) return out;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (int64_t n = queryInt(base::TrimSpace(piece)); n > 0) out.push_back(n);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string stampMinute() {
  std::string t = base::FormatLogTime(base::Clock());  // "YYYY/MM/DD HH:MM:SS"
  return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) + t.substr(14, 2);
}

}  // namespace zarvek::app
