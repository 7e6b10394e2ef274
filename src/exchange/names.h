// File-name fragments of the downloads: a record's name made safe for a file name, and the
// date and time of laser sheet names.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace zarvek::exchange {

// A file-name fragment of a record's name: "×" to "x", blank to "-", "," to "_", "/" to "-",
// "ä" "ö" "ü" "ß" to "ae" "oe" "ue" "ss", then leading and trailing "-" removed. Case and every
// other character stay.
std::string slug(std::string_view text);

// The longest download name in bytes: well below the 255 bytes (or UTF-16 units) that file
// systems take for a name, so that what a browser adds while saving (" (1)", ".crdownload")
// and the folder in front still fit.
inline constexpr size_t kMaxFileName = 150;

// The file name base + ext within kMaxFileName bytes: base is cut at a character boundary,
// and a "-", "_" or blank left at the cut goes too. ext (such as ".pdf") is kept whole.
std::string fileName(std::string_view base, std::string_view ext);

// The local date and time of now as "YYYYMMDD-HHMM" (laser sheet file names).
std::string stampMinute();

}  // namespace zarvek::exchange
