// The CSV import of assets: columns found by their German headings, German dates and amounts
// converted, template and owner found by name, and a tag ID in the row assigned to the new
// asset. The whole import is one change of the store.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/db.h"
#include "store/error.h"

namespace zarvek::store {
struct Store;
}

namespace zarvek::exchange {

// Largest file the import takes; a larger one is refused whole.
inline constexpr int64_t kMaxImportBytes = 33554432;

struct ImportResult {
  int64_t count = 0;                  // assets created
  std::vector<std::string> warnings;  // "Zeile N: …", in row order
};

// Creates an asset per data row of the CSV data in db (inside the store's change function).
// Data that is not valid UTF-8 is read as Windows-1252. Headings that name no column the import
// reads are one warning ("Zeile 1: …"), a row that cannot be stored or whose tag cannot be
// assigned another; the import goes on. Returns "" or the error that fails the whole import (unreadable CSV, no data rows, no
// name column); db is then unchanged.
std::string importCSV(store::DB& db, std::string_view data, ImportResult& res);

// Assigns tag number num to the asset as "asset.assign" does; "" or the operation's message.
std::string assignByNum(store::DB& db, int64_t assetID, int64_t num);

// How a cell of the amount column of a file with separator sep was read, by the rule of the
// UI's number entry (base::ReadTypedNumber): the value, or the message that refuses the row;
// note tells of a reading that a German user may not have meant ("12.50", "1,299.00",
// "€ 349,00"). A single thousands point ("1.299", "1.299 €") is in doubt in a comma-separated
// file and reads as one in a semicolon-separated file, which comes from German settings. A
// single comma before three digits ("1,299") is in doubt in a comma-separated file too, and the
// decimal comma in a semicolon-separated one.
struct AmountCell {
  bool ok = false;
  double value = 0;
  std::string message;  // refused: why, naming the value
  std::string note;     // read, but worth a look: the value as typed and as read
};
AmountCell readAmount(std::string_view cell, char sep);

// How a cell of the date column heading was read: empty stays empty; DD.MM.YYYY, D.M.YYYY and
// DD.MM.YY are rewritten to YYYY-MM-DD; YYYY-MM-DD is kept; anything else, and a day that the
// calendar does not have, is refused with a message. A two-digit year reads as spreadsheets
// read it (00–29 as 20YY, 30–99 as 19YY), told in note.
struct DateCell {
  bool ok = false;
  std::string iso;      // YYYY-MM-DD, or "" for an empty cell
  std::string message;  // refused: why, naming the value
  std::string note;     // read from a two-digit year: the value as typed and as read
};
DateCell readDate(std::string_view heading, std::string_view cell);

// Runs importCSV on the store's database as one change of the store: the import's error or the
// store's; then nothing is changed.
store::Error ImportCSV(store::Store& s, std::string_view data, ImportResult& res);

}  // namespace zarvek::exchange
