// The data that leaves the program for other tools: the whole database as indented JSON and
// six lists as CSV tables with German headings, dates and amounts.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "store/db.h"

namespace zarvek::exchange {

// An amount for a table: "" for 0, else two decimals with a decimal comma (1299.5 -> "1299,50").
std::string money(double v);

// The CSV file (byte order mark, heading row, one row per record, ";" and LF) of list `what`
// ("assets", "tags", "assignments", "events", "docs", "loans") of db. Returns "" or
// "Unbekannte Liste" (then out is untouched).
std::string exportCSV(const store::DB& db, std::string_view what, std::string& out);

// Compact JSON text re-indented as Go's json.Indent does with no prefix: a line feed and the
// indent per level before each member and element, ": " after keys, "[]" and "{}" kept.
std::string indentJSON(std::string_view compact, std::string_view indent);

}  // namespace zarvek::exchange
