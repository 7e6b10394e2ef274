/*
 * Builds file-name fragments for downloads. slug rewrites a name through a fixed replacement
 * table, scanned left to right. fileName trims a base so that base plus extension fits
 * kMaxFileName. stampMinute reshapes the clock's log-time text into a compact minute stamp. The
 * three functions share no state.
 */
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
      // The table is tried in order at each position and the first match wins; multibyte entries
      // such as "ä" match as whole byte sequences, and a byte no entry starts with is copied as it
      // is.
      if (text.substr(i, from.size()) == from) {
        out += to;
        i += from.size();
        swapped = true;
        break;
      }
    }
    if (!swapped) out += text[i++];
  }
  // Only '-' is trimmed, so a name that became all dashes, such as " / " turning into "---", gives
  // ""; '_' at either end stays.
  size_t b = out.find_first_not_of('-');
  if (b == std::string::npos) return "";
  size_t e = out.find_last_not_of('-');
  return out.substr(b, e - b + 1);
}

std::string fileName(std::string_view base, std::string_view ext) {
  // When ext alone reaches kMaxFileName, room is 0 and the whole base is dropped; ext itself is
  // never shortened.
  const size_t room = kMaxFileName > ext.size() ? kMaxFileName - ext.size() : 0;
  if (base.size() > room) {
    size_t cut = room;
    // Back to the first byte of a character: continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) cut--;
    base = base.substr(0, cut);
    while (!base.empty() && (base.back() == '-' || base.back() == '_' || base.back() == ' '))
      base.remove_suffix(1);
  }
  std::string out(base);
  out += ext;
  return out;
}

std::string stampMinute() {
  std::string t = base::FormatLogTime(base::Clock());  // "YYYY/MM/DD HH:MM:SS"
  // Takes characters by fixed position: year 0–3, month 5–6, day 8–9, then hour 11–12 and minute
  // 14–15; the seconds are dropped.
  return t.substr(0, 4) + t.substr(5, 2) + t.substr(8, 2) + "-" + t.substr(11, 2) + t.substr(14, 2);
}

}  // namespace zarvek::exchange
