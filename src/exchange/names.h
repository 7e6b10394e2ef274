// Helpers shared by every download of the exports and reports: the reply writer, file-name
// fragments and dates, and the reading of numbers from a query.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.h"

namespace zarvek::app {

// Answers 200 with the bytes as an attachment called name: Content-Type ctype,
// Content-Disposition by attachment(name), Cache-Control "no-store".
void sendFile(net::Answer& w, std::string_view name, std::string_view ctype, std::string_view data);

// A file-name fragment of a record's name: "×" to "x", blank to "-", "," to "_", "/" to "-",
// "ä" "ö" "ü" "ß" to "ae" "oe" "ue" "ss", then leading and trailing "-" removed. Case and every
// other character stay.
std::string slug(std::string_view text);

// The positive decimal integers of a comma-separated list, in order and with repetitions;
// pieces are trimmed, everything else is dropped.
std::vector<int64_t> parseNums(std::string_view text);

// A query number as Go's strconv.Atoi reads it (optional sign, decimal digits, within int64),
// 0 for anything else.
int64_t queryInt(std::string_view text);

// The local date and time of now as "YYYYMMDD-HHMM" (laser sheet file names).
std::string stampMinute();

}  // namespace zarvek::app
