// File-name fragments of the downloads: a record's name made safe for a file name, and the
// date and time of laser sheet names.
#pragma once
#include <string>
#include <string_view>

namespace zarvek::exchange {

// A file-name fragment of a record's name: "×" to "x", blank to "-", "," to "_", "/" to "-",
// "ä" "ö" "ü" "ß" to "ae" "oe" "ue" "ss", then leading and trailing "-" removed. Case and every
// other character stay.
std::string slug(std::string_view text);

// The local date and time of now as "YYYYMMDD-HHMM" (laser sheet file names).
std::string stampMinute();

}  // namespace zarvek::exchange
