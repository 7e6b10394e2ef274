/*
 * Pins the CSV writer and reader: writeRecord appends one record with a chosen separator, quoting
 * only where needed and writing each line break as LF, and readAll parses a whole text into
 * records, returning an empty string or a message naming row and column. A round trip checks that
 * what the reader accepts the writer reproduces, and Python's csv module confirms both directions.
 */
#include "exchange/csv.h"

#include <gtest/gtest.h>

#include "../geo/tools.h"

namespace zarvek::exchange {
namespace {

using Records = std::vector<std::vector<std::string>>;

TEST(CSV, WriterQuotesOnlyWhereNeeded) {
  // A field is quoted when it holds the separator, a quote (doubled inside), CR or LF, or starts
  // with a blank or no-break space; a trailing blank stays bare, and a lone backslash-dot is
  // quoted but one followed by more text is not.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"a", "b c", ""}, "a;b c;\n"},
      {{"x;y"}, "\"x;y\"\n"},
      {{"sag \"hallo\""}, "\"sag \"\"hallo\"\"\"\n"},
      {{"zwei\nZeilen", "cr\rx"}, "\"zwei\nZeilen\";\"cr\rx\"\n"},
      {{"a\r\nb", "c\r\r\nd", "e\r"}, "\"a\nb\";\"c\nd\";\"e\r\"\n"},  // a line break is written as LF
      {{" vorn", "hinten ", "\u00a0nbsp"}, "\" vorn\";hinten ;\"\u00a0nbsp\"\n"},
      {{"\\.", "\\.x", "a,b"}, "\"\\.\";\\.x;a,b\n"},
      {{}, "\n"},
      {{""}, "\n"},
  };
  // A CR run just before an LF becomes one LF ('c\r\r\nd' gives 'c\nd'), a CR not followed by LF
  // stays data, and an empty record and one empty field both come out as a bare LF.
  for (const auto& [fields, want] : cases) {
    std::string out;
    csv::writeRecord(out, fields, ';');
    EXPECT_EQ(out, want);
  }
  std::string comma;
  // With ',' as separator the comma quotes and the semicolon no longer does.
  csv::writeRecord(comma, {"a,b", "c;d"}, ',');
  EXPECT_EQ(comma, "\"a,b\",c;d\n");
}

TEST(CSV, ReaderTakesQuotesLineBreaksAndRaggedRecords) {
  // Blank lines yield no record, a quoted empty field yields one empty field, each record keeps
  // its own length, blanks are kept and a final lone CR ends the last line.
  const std::pair<std::string, Records> cases[] = {
      {"a;b;c\n1;2\n", {{"a", "b", "c"}, {"1", "2"}}},
      {"a;b\r\n\r\n\n1;\"x;y\"\r\n", {{"a", "b"}, {"1", "x;y"}}},
      {"\"zwei\r\nZeilen\";\"sag \"\"hi\"\"\"\nende", {{"zwei\nZeilen", "sag \"hi\""}, {"ende"}}},
      {"a;\n;\n\"\"\n", {{"a", ""}, {"", ""}, {""}}},
      {" a ; b \n", {{" a ", " b "}}},
      {"x\r", {{"x"}}},
      {"x\r\r\n\"a\r\r\nb\";\"c\rd\r\"\r\n", {{"x"}, {"a\nb", "c\rd\r"}}},  // CRs before a line end are its break
      {"lone\rcr;y\n", {{"lone\rcr", "y"}}},
      {"\"a\"\n\"\"\"\"", {{"a"}, {"\""}}},
      {"", {}},
      {"\n\n", {}},
  };
  for (const auto& [data, want] : cases) {
    Records got;
    EXPECT_EQ(csv::readAll(data, ';', got), "") << data;
    EXPECT_EQ(got, want) << data;
  }
}

// Whatever the reader accepts, the writer writes so that it reads back the same.
TEST(CSV, WhatIsReadWritesAndReadsBackTheSame) {
  const std::string cases[] = {
      "\"a\r\r\nb\"\n", "\"a\r\r\r\nb\"", "x\r;\"\r\";\"\r\r\"\r\n", "\"\r\n\r\n\";\"\n\r\"\n", "\"a\rb\r\"\r\r",
  };
  for (const std::string& data : cases) {
    Records first, again;
    ASSERT_EQ(csv::readAll(data, ';', first), "") << data;
    std::string out;
    for (const auto& r : first) csv::writeRecord(out, r, ';');
    ASSERT_EQ(csv::readAll(out, ';', again), "") << out;
    EXPECT_EQ(again, first) << data;
  }
}

TEST(CSV, ReaderRefusesLooseQuotes) {
  // Positions count from 1; an open quote names the row its record began and the end of the data,
  // here row 3, column 12, just past 'und weiter' and its LF. A blank after a closing quote is
  // refused too.
  const std::pair<std::string, std::string> cases[] = {
      {"a;b\nx\"y;z\n", "Zeile 2, Spalte 2: Anführungszeichen in einem Feld ohne Anführungszeichen"},
      {"\"a\"b;c\n", "Zeile 1, Spalte 4: Anführungszeichen fehlt oder steht zu viel in einem Feld mit Anführungszeichen"},
      {"ok\n\"offen\nund weiter\n",
       "Datensatz ab Zeile 2, Zeile 3, Spalte 12: Anführungszeichen fehlt oder steht zu viel in einem Feld mit "
       "Anführungszeichen"},
      {"\"a\" ;b\n", "Zeile 1, Spalte 4: Anführungszeichen fehlt oder steht zu viel in einem Feld mit Anführungszeichen"},
  };
  for (const auto& [data, want] : cases) {
    Records got;
    EXPECT_EQ(csv::readAll(data, ';', got), want) << data;
  }
}

// Python's csv module reads what we write, and we read what it writes.
TEST(CSV, AgreesWithPythonsCSVModule) {
  geo::testing::TempDir dir("csv-python");
  const Records rows = {
      {"Asset-ID", "Notizen", "Preis"},
      {"A-00001", "zwei\nZeilen; und \"Zitat\"", "12,50"},
      {"A-00002", " vorn blank", ""},
      {"A-00003", "\\.", "ä,ö"},
  };
  std::string ours;
  for (const auto& r : rows) csv::writeRecord(ours, r, ';');
  std::string path = dir.write("ours.csv", ours);
  // Python reads our ';' file strictly and writes the rows back with ',' and its default CR LF
  // line ends; printing JSON with ensure_ascii off keeps umlauts readable in the comparison.
  const char* script = R"py(
import csv, json, sys
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = list(csv.reader(f, delimiter=";", strict=True))
with open(sys.argv[2], "w", newline="", encoding="utf-8") as f:
    csv.writer(f, delimiter=",").writerows(rows)
print(json.dumps(rows, ensure_ascii=False))
)py";
  std::string py = dir.write("rt.py", script);
  std::string theirs = (dir.path / "theirs.csv").string();
  auto r = geo::testing::run({"/usr/bin/python3", py, path, theirs}, dir.path);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "[[\"Asset-ID\", \"Notizen\", \"Preis\"], [\"A-00001\", \"zwei\\nZeilen; und \\\"Zitat\\\"\", \"12,50\"], "
            "[\"A-00002\", \" vorn blank\", \"\"], [\"A-00003\", \"\\\\.\", \"ä,ö\"]]\n");
  std::ifstream in(theirs, std::ios::binary);
  std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(written.find("\r\n"), std::string::npos);  // Python ends records with CR LF
  Records back;
  ASSERT_EQ(csv::readAll(written, ',', back), "");
  EXPECT_EQ(back, rows);
}

}  // namespace
}  // namespace zarvek::exchange
