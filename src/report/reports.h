// The PDF reports: seven fixed reports made from the database (customs list, moving list,
// costs per asset, fixed-asset register, loss report, inventory list, stock-taking record)
// and any table of the UI. Each report reads a private copy of the database and changes
// nothing.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/doc.h"
#include "report/helpers.h"

namespace zarvek::store {
struct Store;
}

namespace zarvek::report {

// A made report, or the text that says why there is none ("unbekannter Bericht", "Asset nicht
// gefunden", "Inventur nicht gefunden").
struct Report {
  std::optional<pdf::Doc> doc;
  std::string fileBase;  // the download name without the date and ".pdf"
  std::string notFound;
};

// The report of kind ("zoll", "umzug", "kosten", "anlagen", "verlust", "inventar", "inventur")
// for the query's asset selection, made from a copy of s's database; pictures are read from s.
Report Make(store::Store& s, std::string_view kind, Query q);

// A table of the UI as it asks for it as a PDF.
struct Table {
  std::string Title, Subtitle;
  std::vector<std::string> Columns;
  std::vector<double> Weights;  // one per column; any other count gives every column weight 1
  std::vector<std::vector<std::string>> Rows;
  std::vector<int64_t> Right;   // the columns set flush right
};
template <class V> void fields(V& v, Table& r) {
  v("title", r.Title);
  v("subtitle", r.Subtitle);
  v("columns", r.Columns);
  v("weights", r.Weights);
  v("rows", r.Rows);
  v("right", r.Right);
}

// The table as a PDF document.
pdf::Doc TablePDF(const Table& t);

}  // namespace zarvek::report
