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

// An amount as typed in a spreadsheet ("1.299,00 €", "12,5"): the euro sign cut, "." taken as
// thousands separators, "," as the decimal mark; anything unreadable or out of range is 0.
double parseAmount(std::string_view v);

// DD.MM.YYYY as YYYY-MM-DD; any other text as it is.
std::string dateISO(std::string_view v);

// Runs importCSV on the store's database as one change of the store: the import's error or the
// store's; then nothing is changed.
store::Error ImportCSV(store::Store& s, std::string_view data, ImportResult& res);

}  // namespace zarvek::exchange
