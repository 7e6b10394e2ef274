#include "exchange/names.h"

#include "base/clock.h"

namespace zarvek::exchange {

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

std::string stampMinute() {
  std::string t = base::FormatLogTime(base::Clock());  // "YYYY/MM/DD HH:MM:SS"
  return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) + t.substr(14, 2);
}

}  // namespace zarvek::exchange
