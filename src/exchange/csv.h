// CSV as spreadsheet programs exchange it: a writer with a chosen separator, LF line ends and
// quotes only where a field needs them, and a strict reader for records of varying length.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::exchange::csv {

// Appends one record to out, fields separated by sep and ended by "\n". A field is quoted when
// it holds sep, a double quote, CR or LF, begins with white space, or is exactly "\." (inside
// quotes a double quote is doubled, line breaks stay); empty fields are never quoted.
void writeRecord(std::string& out, const std::vector<std::string>& fields, char sep);

// Every record of data separated by sep. Line ends are LF or CR LF; blank lines are skipped;
// quoted fields may hold separators, doubled quotes and line breaks. A quote inside an
// unquoted field, or anything but sep or the line end after a closing quote, fails the whole
// text. Returns "" or a German description naming line and column.
std::string readAll(std::string_view data, char sep, std::vector<std::vector<std::string>>& records);

}  // namespace zarvek::exchange::csv
