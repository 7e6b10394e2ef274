// The data that leaves the program for other tools: the whole database as indented JSON and
// six lists as CSV tables with German headings, dates and amounts, and the location path that
// the reports print as well.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "app/app.h"
#include "net/http.h"
#include "store/db.h"

namespace zarvek::app {

// The location's path from the topmost reached ancestor down to it, joined with " › "; at
// most the 50 levels nearest to the location (so a cycle of parents ends); "" for 0 or an
// unknown location.
std::string locationPath(const store::DB& db, int64_t id);

// An amount for a table: "" for 0, else two decimals with a decimal comma (1299.5 -> "1299,50").
std::string money(double v);

// YYYY-MM-DD as DD.MM.YYYY; any other text (time stamps included) as it is.
std::string dateDE(std::string_view s);

// The CSV file (byte order mark, heading row, one row per record, ";" and LF) of list `what`
// ("assets", "tags", "assignments", "events", "docs", "loans") of db. Returns "" or
// "Unbekannte Liste" (then out is untouched).
std::string exportCSV(const store::DB& db, std::string_view what, std::string& out);

// Compact JSON text re-indented as Go's json.Indent does with no prefix: a line feed and the
// indent per level before each member and element, ": " after keys, "[]" and "{}" kept.
std::string indentJSON(std::string_view compact, std::string_view indent);

// GET "/api/export/data.json" and GET "/api/export/csv"; 423 "Bestand gesperrt" in plain text
// while the store is locked.
void dataJSONRoute(App& a, net::Answer& w, net::Request& r);
void csvRoute(App& a, net::Answer& w, net::Request& r);

}  // namespace zarvek::app
