/*
 * Checks the data export against one sample database: money writes amounts with a decimal comma,
 * exportCSV writes a named list as CSV text for spreadsheets, and indentJSON re-indents compact
 * JSON. sample fills one asset with every exported value plus its tag, assignments, event,
 * document and loan; rowsOf checks the file framing and parses the rows back with the CSV reader,
 * so the tests compare whole rows rather than raw text.
 */
#include "exchange/export_data.h"

#include <gtest/gtest.h>

#include "../geo/tools.h"
#include "exchange/csv.h"
#include "store/db.h"

namespace zarvek::exchange {
namespace {

using Records = std::vector<std::vector<std::string>>;

// ParentID 0 makes a top-level location; sample chains Schrank to Büro to Haus, which the asset
// export prints as one path.
store::Location loc(int64_t id, std::string name, int64_t parent) {
  store::Location l;
  l.ID = id;
  l.Name = std::move(name);
  l.ParentID = parent;
  return l;
}

TEST(ExportData, MoneyWithADecimalComma) {
  // Zero prints as an empty cell; other amounts get two places, their sign and no thousands
  // grouping, so 0.125 gives 0,12 and -0.001 gives -0,00.
  const std::pair<double, std::string> amounts[] = {
      {0, ""}, {12.5, "12,50"}, {-3, "-3,00"}, {1299.5, "1299,50"}, {0.125, "0,12"}, {1e6, "1000000,00"}, {-0.001, "-0,00"},
  };
  for (const auto& [v, want] : amounts) EXPECT_EQ(money(v), want) << v;
}

// A database with one asset of every exported kind of value, its tag, an event, a document
// and a loan.
store::DB sample() {
  store::DB db = store::NewDB();
  db.Locations = {loc(1, "Haus", 0), loc(2, "Büro", 1), loc(3, "Schrank", 2)};
  store::Asset a;
  a.ID = 7;
  a.TemplateID = 1;
  a.Name = " Laptop; groß";
  a.Maker = "Lenovo";
  a.Model = "T14";
  a.Serial = "SN1";
  a.PurchaseDate = "2024-03-09";
  a.Price = 1299.5;
  a.Dealer = "Händler X";
  a.WarrantyEnd = "9.3.2026";
  a.OwnerID = 2;
  a.LocationID = 3;
  a.ParentID = 3;
  a.Status = "verkauft";
  a.StatusDate = "2024-05-01";
  a.Notes = "Zeile 1\nZeile \"2\"";
  a.MACs = {"aa:bb", "cc:dd"};
  a.IMEI = "35";
  a.Firmware = "1.2";
  a.Capacity = "1 TB";
  a.Encrypted = true;
  a.Purpose = "Arbeit";
  a.LastWipe = "2024-06-01";
  a.WipeMethod = "nvme format";
  a.UsefulLife = 3;
  a.PWRef = "KeePass/Laptop";
  a.LicenseKey = "GEHEIM";
  db.Assets.push_back(a);
  store::Asset b;
  b.ID = 8;
  b.Name = "Kabel";
  b.Status = "unbekannt";
  db.Assets.push_back(b);
  store::Tag t;
  t.Num = 42;
  t.LabelID = 2;
  t.FormatID = 1;
  t.Status = "zugewiesen";
  t.EngravedAt = "2024-03-10";
  t.Reuse = 1;
  db.Tags.push_back(t);
  db.Assignments.push_back({1, 42, 7, "2024-03-10", "", ""});
  db.Assignments.push_back({2, 41, 7, "2024-01-01", "2024-03-10", "ersetzt"});
  store::Event e;
  e.ID = 9;
  e.Date = "2024-04-01";
  e.Kind = "notiz";
  e.Text = "Korrektur";
  e.Cost = 12.5;
  e.Corrects = 7;
  db.Events.push_back(e);
  store::DocRef d;
  d.AssetID = 7;
  d.Kind = "rechnung";
  d.DMSID = "123";
  d.Title = "Rechnung";
  d.Date = "2024-03-09";
  db.Docs.push_back(d);
  db.Persons.push_back({3, "Erika", "", ""});
  db.Loans.push_back({1, 7, 3, "2024-04-01", "2024-04-15", "", "Urlaub"});
  return db;
}

Records rowsOf(const std::string& file) {
  // Every export starts with the UTF-8 byte order mark and ends records with LF only; the rows are
  // read after those three bytes.
  EXPECT_EQ(file.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(file.find("\r\n"), std::string::npos);
  Records r;
  EXPECT_EQ(csv::readAll(std::string_view(file).substr(3), ';', r), "");
  return r;
}

TEST(ExportData, CSVListsAsTheTablesSay) {
  store::DB db = sample();
  std::string out;
  ASSERT_EQ(exportCSV(db, "assets", out), "");
  Records r = rowsOf(out);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].size(), 27u);
  EXPECT_EQ(r[0][0], "Asset-ID");
  EXPECT_EQ(r[0][26], "Notizen");
  // ISO dates become DD.MM.YYYY while the already German warranty date passes unchanged; template,
  // owner, location path and status show by name, MACs join with ', ', the flag as 'ja' and the
  // useful life in money form.
  EXPECT_EQ(r[1], (std::vector<std::string>{
                      "A-00007", "00042-2", " Laptop; groß", "Laptop", "Lenovo", "T14", "SN1", "09.03.2024", "1299,50",
                      "Händler X", "9.3.2026", "AGS", "Haus › Büro › Schrank", "A-00003", "Verkauft / verschenkt",
                      "01.05.2024", "aa:bb, cc:dd", "35", "1.2", "1 TB", "ja",
                      "Arbeit", "01.06.2024", "nvme format", "3,00", "KeePass/Laptop", "Zeile 1\nZeile \"2\""}));
  EXPECT_EQ(out.find("GEHEIM"), std::string::npos);  // the licence key stays inside
  // An asset with nothing set gives empty cells throughout, including its zero price and useful
  // life.
  EXPECT_EQ(r[2], (std::vector<std::string>{"A-00008", "", "Kabel", "", "", "", "", "", "", "", "", "", "", "", "", "",
                                            "", "", "", "", "", "", "", "", "", "", ""}));
  // Quoting as the spreadsheet needs it: a leading blank and a semicolon quote the name.
  EXPECT_NE(out.find(";\" Laptop; groß\";"), std::string::npos);

  ASSERT_EQ(exportCSV(db, "tags", out), "");
  r = rowsOf(out);
  EXPECT_EQ(r[1], (std::vector<std::string>{"00042-2", "PRIVAT", "Dogtag 35×19,5", "zugewiesen", "A-00007", "10.03.2024",
                                            "1", "0", ""}));
  ASSERT_EQ(exportCSV(db, "assignments", out), "");
  r = rowsOf(out);
  EXPECT_EQ(r[0], (std::vector<std::string>{"Tag-ID", "Asset-ID", "Von", "Bis", "Ende durch"}));
  EXPECT_EQ(r[2], (std::vector<std::string>{"00041-4", "A-00007", "01.01.2024", "10.03.2024", "ersetzt"}));
  ASSERT_EQ(exportCSV(db, "events", out), "");
  r = rowsOf(out);
  // The event's unset asset ID prints as A-00000, and the 7 at the end is its Corrects value.
  EXPECT_EQ(r[1], (std::vector<std::string>{"9", "A-00000", "01.04.2024", "notiz", "Korrektur", "12,50", "", "7"}));
  ASSERT_EQ(exportCSV(db, "docs", out), "");
  r = rowsOf(out);
  EXPECT_EQ(r[1], (std::vector<std::string>{"A-00007", "rechnung", "123", "Rechnung", "09.03.2024", "", ""}));
  ASSERT_EQ(exportCSV(db, "loans", out), "");
  r = rowsOf(out);
  EXPECT_EQ(r[1], (std::vector<std::string>{"A-00007", "Erika", "01.04.2024", "15.04.2024", "", "Urlaub"}));

  // An empty list is the byte order mark and the heading row.
  db.Loans.clear();
  ASSERT_EQ(exportCSV(db, "loans", out), "");
  EXPECT_EQ(out, "\xEF\xBB\xBF" "Asset-ID;Person;Von;Rückgabe geplant;Zurück;Notiz\n");
  out = "unverändert";
  // List names match exactly, so 'Assets' is unknown, and a refused export leaves out as it was.
  EXPECT_EQ(exportCSV(db, "Assets", out), "Unbekannte Liste");
  EXPECT_EQ(exportCSV(db, "", out), "Unbekannte Liste");
  EXPECT_EQ(out, "unverändert");
}

TEST(ExportData, IndentJSONMatchesTheIndentedWriter) {
  store::DB db = sample();
  db.Settings.Prefix = "a<b>&\"c\\\"";
  db.Filters.push_back({1, "leer", std::nullopt});
  std::string compact = store::CompactJSON(db);
  // Re-indenting the compact text must give byte for byte what the indented writer gives,
  // including a string of characters JSON writers may escape and a null value.
  EXPECT_EQ(indentJSON(compact, "  "), base::json::MarshalIndent(db, "  "));
  // Colons, commas and braces inside a string are not structure, and empty arrays and objects stay
  // on one line.
  EXPECT_EQ(indentJSON("{\"a\":[],\"b\":{},\"c\":[1,{\"d\":\"x:,{\"}]}", "  "),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"x:,{\"\n    }\n  ]\n}");
}

}  // namespace
}  // namespace zarvek::exchange
