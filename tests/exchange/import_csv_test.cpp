// The CSV import of assets on a database.
#include "exchange/import_csv.h"

#include <gtest/gtest.h>

#include <tuple>

#include "store/db.h"

namespace zarvek::exchange {
namespace {

// Bundles importCSV's returned text, empty when the file was taken, with its result and the
// database it changed.
struct Imported {
  std::string err;
  ImportResult res;
  store::DB db;
};

// The database is taken by value and moved in, so each call imports into its own copy; the default
// fresh NewDB has template 1, matched by 'laptop', and owner 2, found by name in the tests below.
Imported import(std::string_view data, store::DB db = store::NewDB()) {
  Imported out;
  out.db = std::move(db);
  out.err = importCSV(out.db, data, out.res);
  return out;
}

TEST(ImportCSV, AmountsAndDates) {
  // The reading itself is the UI's rule (its table is shared with the UI's tests); here the
  // messages that name the value, and what the file's separator changes.
  struct AmountCase {
    std::string cell;
    // The file's separator: ',' makes some shapes doubtful that ';' reads the German way.
    char sep;
    bool ok;
    double value;
    std::string text;  // the refusal, or the note on a reading worth a look
  };
  // The refusal text starts with the closing quote, so each case puts the label, the opening quote
  // and the cell before it.
  const std::string doubt =
      "“ ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder mit Dezimalkomma (1.299,00) angeben.";
  // Traced from the table: one thousands point over whole euros ('1.299') reads as 1299 in a ';'
  // file but is refused in a ',' file; a comma followed by exactly three digits after a whole part
  // of one to three digits not starting with 0 ('1,000') is refused in a ',' file and is a decimal
  // comma in a ';' file; a decimal point, an English grouping ('1,299.00') or a leading euro sign
  // is accepted with a note.
  const AmountCase amounts[] = {
      {"1.299,00 €", ';', true, 1299, ""},
      {"1.299,00 €", ',', true, 1299, ""},
      {"1.299,00", ';', true, 1299, ""},
      {"45 €", ';', true, 45, ""},
      {"", ';', true, 0, ""},
      {"12.50", ';', true, 12.5, "Kaufpreis „12.50“ als 12,5 übernommen – bitte prüfen."},
      {"12.50", ',', true, 12.5, "Kaufpreis „12.50“ als 12,5 übernommen – bitte prüfen."},
      {"1,299.00", ';', true, 1299, "Kaufpreis „1,299.00“ als 1299 übernommen – bitte prüfen."},
      {" € 349,00 ", ';', true, 349, "Kaufpreis „€ 349,00“ als 349 übernommen – bitte prüfen."},
      // One thousands point: German settings write whole euros so; English ones could mean 1.299.
      {"1.299", ';', true, 1299, ""},
      {"1.299 €", ';', true, 1299, ""},
      {"-1.299", ';', true, -1299, ""},
      {"€ 1.299", ';', true, 1299, "Kaufpreis „€ 1.299“ als 1299 übernommen – bitte prüfen."},
      {"1.299", ',', false, 0, "Kaufpreis „1.299" + doubt},
      {"1.299 €", ',', false, 0, "Kaufpreis „1.299 €" + doubt},
      {"12.345.678", ';', true, 12345678, ""},
      {"12.345.678 €", ',', true, 12345678, ""},
      // A comma before three digits is as doubtful in a comma-separated file as such a point:
      // English settings write thousands so. German files read it as the decimal comma.
      {"1,000", ',', false, 0, "Kaufpreis „1,000" + doubt},
      {"1,299", ',', false, 0, "Kaufpreis „1,299" + doubt},
      {"-1,299 €", ',', false, 0, "Kaufpreis „-1,299 €" + doubt},
      {"$1,299", ',', false, 0, "Kaufpreis „$1,299" + doubt},
      {"1,299", ';', true, 1.299, ""},
      {"1,000 €", ';', true, 1, ""},
      {"1,299.00", ',', true, 1299, "Kaufpreis „1,299.00“ als 1299 übernommen – bitte prüfen."},
      {"1.299,00", ',', true, 1299, ""},
      // Other than three digits after it, or a leading 0: the decimal comma in either file.
      {"12,5", ',', true, 12.5, ""},
      {"12,50 €", ',', true, 12.5, ""},
      {"0,299", ',', true, 0.299, ""},
      {"1,2990", ',', true, 1.299, ""},
      {"1234,567", ',', true, 1234.567, ""},
      // Not thousands groups: a decimal point as before, or in doubt with either separator.
      {"0.299", ';', true, 0.299, "Kaufpreis „0.299“ als 0,299 übernommen – bitte prüfen."},
      {"1.2990", ';', true, 1.299, "Kaufpreis „1.2990“ als 1,299 übernommen – bitte prüfen."},
      {"1234.567", ';', true, 1234.567, "Kaufpreis „1234.567“ als 1234,567 übernommen – bitte prüfen."},
      {"12.345.67", ';', false, 0, "Kaufpreis „12.345.67" + doubt},
      {"12.345.67", ',', false, 0, "Kaufpreis „12.345.67" + doubt},
      {"2,5,7", ';', false, 0, "Kaufpreis „2,5,7" + doubt},
      {"abc", ';', false, 0, "Kaufpreis „abc“ ist keine Zahl."},
      {"1.299 $x", ';', false, 0, "Kaufpreis „1.299 $x“ ist keine Zahl."},
  };
  for (const AmountCase& c : amounts) {
    // The cell is trimmed before it is quoted in a note, as '€ 349,00' shows, and a refused value
    // is 0.
    AmountCell got = readAmount(c.cell, c.sep);
    EXPECT_EQ(got.ok, c.ok) << c.cell << " " << c.sep;
    EXPECT_EQ(got.value, c.value) << c.cell << " " << c.sep;
    // Accepted cells are checked against their note, empty for a plain reading; refused ones
    // against their message.
    EXPECT_EQ(c.ok ? got.note : got.message, c.text) << c.cell << " " << c.sep;
  }

  // Dates, with the note on a two-digit year (its century as spreadsheets choose it).
  const std::tuple<std::string, std::string, std::string> dates[] = {
      {"09.03.2024", "2024-03-09", ""},
      {"9.3.2024", "2024-03-09", ""},
      {"29.02.2024", "2024-02-29", ""},
      {"2024-03-09", "2024-03-09", ""},
      {"", "", ""},
      {"1.1.1999", "1999-01-01", ""},
      {"05.03.24", "2024-03-05", "Kaufdatum „05.03.24“ als 05.03.2024 übernommen – bitte prüfen."},
      {"5.3.24", "2024-03-05", "Kaufdatum „5.3.24“ als 05.03.2024 übernommen – bitte prüfen."},
      {"15.06.98", "1998-06-15", "Kaufdatum „15.06.98“ als 15.06.1998 übernommen – bitte prüfen."},
      {"1.1.99", "1999-01-01", "Kaufdatum „1.1.99“ als 01.01.1999 übernommen – bitte prüfen."},
      {"1.1.00", "2000-01-01", "Kaufdatum „1.1.00“ als 01.01.2000 übernommen – bitte prüfen."},
      {"31.12.29", "2029-12-31", "Kaufdatum „31.12.29“ als 31.12.2029 übernommen – bitte prüfen."},
      {"01.01.30", "1930-01-01", "Kaufdatum „01.01.30“ als 01.01.1930 übernommen – bitte prüfen."},
      {"29.02.96", "1996-02-29", "Kaufdatum „29.02.96“ als 29.02.1996 übernommen – bitte prüfen."},
  };
  for (const auto& [v, iso, note] : dates) {
    // Every form here is accepted; a two-digit year adds a note naming the full date, with 00 to
    // 29 taken as 20xx and 30 to 99 as 19xx, so 31.12.29 gives 2029 and 01.01.30 gives 1930.
    DateCell got = readDate("Kaufdatum", v);
    EXPECT_TRUE(got.ok) << v;
    EXPECT_EQ(got.iso, iso) << v;
    EXPECT_EQ(got.note, note) << v;
    EXPECT_EQ(got.message, "") << v;
  }
  // Refused: impossible days such as 31.02, or 29.02 of a common year (29.02.30 falls in 1930),
  // ISO dates without two-digit month and day, years of one, three or five digits, day or month
  // out of range, and trailing text.
  for (const char* bad : {"ab.cd.efgh", "31.02.2024", "29.02.2023", "2024-02-31", "2023-13-45", "32.1.2024", "1.13.2024",
                          "1.1.124", "1.1.02024", "01.01.2024x", "1..2024", "01.01.", "2024-3-9", "123.1.2024", "1.1.2024.1",
                          "29.02.30", "1.1.9"}) {
    DateCell got = readDate("Garantie bis", bad);
    EXPECT_FALSE(got.ok) << bad;
    EXPECT_EQ(got.iso, "") << bad;
    EXPECT_EQ(got.note, "") << bad;
    // The message carries the label the caller passes, not a fixed field name.
    EXPECT_EQ(got.message, "Garantie bis „" + std::string(bad) +
                               "“ ist kein gültiges Datum – bitte als TT.MM.JJJJ, T.M.JJJJ, TT.MM.JJ oder JJJJ-MM-TT angeben.")
        << bad;
  }
}

TEST(ImportCSV, UnreadableValuesRefuseTheRowAndDoubtfulOnesAreNamed) {
  std::string data =
      "Bezeichnung;Kaufdatum;Kaufpreis;Garantie bis\n"
      "Kurzdatum;5.3.2024;12.50;05.03.26\n"
      "Englisch;;1,299.00;\n"
      "Euro vorn;;€ 349,00;\n"
      "Unmöglich;31.02.2024;1.299,00 €;\n"
      "Unklar;;2,5,7;\n"
      "Garantie kaputt;;;2024-02-30\n"
      "Deutsch;09.03.2024;1.299,00 €;\n";
  // Rows are numbered with the heading as row 1; a doubtful value is taken with a note, while an
  // unreadable one refuses its whole row with ' Zeile nicht übernommen.' added, so three of seven
  // rows are refused and four counted.
  Imported r = import(data);
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.res.count, 4);
  const std::string forms = " ist kein gültiges Datum – bitte als TT.MM.JJJJ, T.M.JJJJ, TT.MM.JJ oder JJJJ-MM-TT angeben.";
  // Notes of one row follow its columns, price before warranty on row 2.
  EXPECT_EQ(r.res.warnings,
            (std::vector<std::string>{
                "Zeile 2: Kaufpreis „12.50“ als 12,5 übernommen – bitte prüfen.",
                "Zeile 2: Garantie bis „05.03.26“ als 05.03.2026 übernommen – bitte prüfen.",
                "Zeile 3: Kaufpreis „1,299.00“ als 1299 übernommen – bitte prüfen.",
                "Zeile 4: Kaufpreis „€ 349,00“ als 349 übernommen – bitte prüfen.",
                "Zeile 5: Kaufdatum „31.02.2024“" + forms + " Zeile nicht übernommen.",
                "Zeile 6: Kaufpreis „2,5,7“ ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder mit Dezimalkomma "
                "(1.299,00) angeben. Zeile nicht übernommen.",
                "Zeile 7: Garantie bis „2024-02-30“" + forms + " Zeile nicht übernommen.",
            }));
  // Kept rows are appended in file order without gaps, so the last row becomes the fourth asset.
  ASSERT_EQ(r.db.Assets.size(), 4u);
  EXPECT_EQ(r.db.Assets[0].PurchaseDate, "2024-03-05");
  EXPECT_EQ(r.db.Assets[0].WarrantyEnd, "2026-03-05");
  EXPECT_EQ(r.db.Assets[0].Price, 12.5);
  EXPECT_EQ(r.db.Assets[1].Price, 1299);
  EXPECT_EQ(r.db.Assets[2].Price, 349);
  EXPECT_EQ(r.db.Assets[3].Name, "Deutsch");
  EXPECT_EQ(r.db.Assets[3].Price, 1299);
}

TEST(ImportCSV, GermanSpreadsheetFileReadsAsWritten) {
  // Semicolons: a spreadsheet with German settings. It writes whole euro amounts with a
  // thousands point ("#.##0 €") and may shorten years to two digits.
  std::string data =
      "Bezeichnung;Kaufdatum;Kaufpreis;Garantie-Ende\n"
      "Tausender;15.06.98;1.299;05.03.24\n"
      "Mit Euro;1.1.99;1.299 €;\n"
      "Mit Komma;31.12.29;1.299,00;01.01.30\n"
      "Groß;09.03.2024;12.345.678 €;2026-03-09\n"
      "Kein Schalttag;29.02.30;;\n"
      "Schalttag;29.02.00;;\n";
  // Row 6 is refused because 29.02.30 falls in 1930, not a leap year, while 29.02.00 reads as
  // 2000, a leap year.
  Imported r = import(data);
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.res.count, 5);
  const std::string check = " übernommen – bitte prüfen.";
  // The 'Garantie-Ende' heading is labelled 'Garantie bis' in notes: the field names it, not the
  // heading.
  EXPECT_EQ(r.res.warnings,
            (std::vector<std::string>{
                "Zeile 2: Kaufdatum „15.06.98“ als 15.06.1998" + check,
                "Zeile 2: Garantie bis „05.03.24“ als 05.03.2024" + check,
                "Zeile 3: Kaufdatum „1.1.99“ als 01.01.1999" + check,
                "Zeile 4: Kaufdatum „31.12.29“ als 31.12.2029" + check,
                "Zeile 4: Garantie bis „01.01.30“ als 01.01.1930" + check,
                "Zeile 6: Kaufdatum „29.02.30“ ist kein gültiges Datum – bitte als TT.MM.JJJJ, T.M.JJJJ, TT.MM.JJ oder "
                "JJJJ-MM-TT angeben. Zeile nicht übernommen.",
                "Zeile 7: Kaufdatum „29.02.00“ als 29.02.2000" + check,
            }));
  ASSERT_EQ(r.db.Assets.size(), 5u);
  // An empty price cell gives 0 and an empty date stays empty.
  const std::tuple<std::string, double, std::string> want[] = {
      {"1998-06-15", 1299, "2024-03-05"}, {"1999-01-01", 1299, ""},      {"2029-12-31", 1299, "1930-01-01"},
      {"2024-03-09", 12345678, "2026-03-09"}, {"2000-02-29", 0, ""},
  };
  for (size_t i = 0; i < 5; i++) {
    const store::Asset& a = r.db.Assets[i];
    EXPECT_EQ(a.PurchaseDate, std::get<0>(want[i])) << a.Name;
    EXPECT_EQ(a.Price, std::get<1>(want[i])) << a.Name;
    EXPECT_EQ(a.WarrantyEnd, std::get<2>(want[i])) << a.Name;
  }

  // Commas: the file may come from English settings, where 1.299 is a decimal point and 1,299
  // a thousand and more; such an amount stays refused.
  r = import("Bezeichnung,Kaufpreis\nUnklar,1.299\nUnklar mit Euro,1.299 €\nDeutsch,\"1.299,00\"\n"
             "Tausend,\"1,000\"\nEnglisch,\"1,299\"\nDezimal,\"12,5\"\n");
  // In the ',' file the German amount must be quoted; of six rows only '1.299,00' and '12,5' are
  // kept, and each refusal names its row.
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.res.count, 2);
  const std::string doubt = " ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder mit Dezimalkomma (1.299,00) "
                            "angeben. Zeile nicht übernommen.";
  EXPECT_EQ(r.res.warnings, (std::vector<std::string>{"Zeile 2: Kaufpreis „1.299“" + doubt,
                                                      "Zeile 3: Kaufpreis „1.299 €“" + doubt,
                                                      "Zeile 5: Kaufpreis „1,000“" + doubt,
                                                      "Zeile 6: Kaufpreis „1,299“" + doubt}));
  ASSERT_EQ(r.db.Assets.size(), 2u);
  EXPECT_EQ(r.db.Assets[0].Price, 1299);
  EXPECT_EQ(r.db.Assets[1].Price, 12.5);

  // The same amounts in a German file: the comma is the decimal comma.
  r = import("Bezeichnung;Kaufpreis\nTausend;1,000\nDezimal;1,299\n");
  // With ';' the same two cells read as 1 and 1.299 without a note.
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.res.warnings, std::vector<std::string>{});
  ASSERT_EQ(r.db.Assets.size(), 2u);
  EXPECT_EQ(r.db.Assets[0].Price, 1);
  EXPECT_EQ(r.db.Assets[1].Price, 1.299);
}

TEST(ImportCSV, ColumnsByHeadingWithConversions) {
  // The byte order mark is skipped, headings match regardless of case and surrounding blanks, and
  // other names such as SN, Preis, Notiz or MAC reach the same fields.
  std::string data =
      "\xEF\xBB\xBF"
      " bezeichnung ;HERSTELLER;SN;Kaufdatum;Preis;HÄNDLER;Garantie-Ende;Notiz;MAC;Vorlage;Eigentümer;Asset-ID;IMEI;"
      "Firmware;Kapazität;Zweck;Passwort-Verweis\n"
      "Laptop;Lenovo;SN1;09.03.2024;1.299,00 €;Händler X;2026-03-09;\"zwei\nZeilen\";aa, ,bb;laptop;ashgrove services;"
      "A-00099;35;1.2;1 TB;Arbeit;KeePass\n";
  Imported r = import(data);
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.res.count, 1);
  // The unmapped heading is reported once on row 1, and the asset still gets ID 1 in the fresh
  // database.
  EXPECT_EQ(r.res.warnings, std::vector<std::string>{"Zeile 1: Spalten ohne Zuordnung, nicht übernommen: „Asset-ID“"});
  ASSERT_EQ(r.db.Assets.size(), 1u);
  const store::Asset& a = r.db.Assets[0];
  EXPECT_EQ(a.ID, 1);  // the Asset-ID column is ignored: always a new asset
  EXPECT_EQ(a.Name, "Laptop");
  EXPECT_EQ(a.Maker, "Lenovo");
  EXPECT_EQ(a.Serial, "SN1");
  EXPECT_EQ(a.PurchaseDate, "2024-03-09");
  EXPECT_EQ(a.Price, 1299);
  EXPECT_EQ(a.Dealer, "Händler X");
  EXPECT_EQ(a.WarrantyEnd, "2026-03-09");
  EXPECT_EQ(a.Notes, "zwei\nZeilen");
  // The MAC cell is split at commas and each part trimmed, keeping the empty middle part.
  EXPECT_EQ(a.MACs, (std::vector<std::string>{"aa", "", "bb"}));
  EXPECT_EQ(a.TemplateID, 1);  // "Laptop", case-insensitive
  EXPECT_EQ(a.OwnerID, 2);     // found by name
  EXPECT_EQ(a.IMEI, "35");
  EXPECT_EQ(a.Firmware, "1.2");
  EXPECT_EQ(a.Capacity, "1 TB");
  EXPECT_EQ(a.Purpose, "Arbeit");
  EXPECT_EQ(a.PWRef, "KeePass");
  // No status column is given, so the asset starts as 'aktiv'.
  EXPECT_EQ(a.Status, "aktiv");
}

TEST(ImportCSV, Windows1252FileKeepsItsUmlauts) {
  // The spreadsheet default for German users: not UTF-8, so read in the Windows code page;
  // the headings with umlauts match again and no column vanishes.
  std::string data =
      "Bezeichnung;H\xE4ndler;Eigent\xFCmer;Ger\xE4teart;Kapazit\xE4t;Kaufpreis;Notiz\n"
      "K\xFChlschrank \x84" "Eisb\xE4r\x93;M\xFCller & S\xF6hne;Ashgrove Services;laptop;200 l;1.299,50 \x80;Stra\xDF" "e \x96 Hof\n";
  // These bytes are not valid UTF-8, so the text is read in the Windows code page; the headings
  // then match their fields and no warning appears.
  Imported r = import(data);
  ASSERT_EQ(r.err, "");
  EXPECT_TRUE(r.res.warnings.empty());
  ASSERT_EQ(r.db.Assets.size(), 1u);
  const store::Asset& a = r.db.Assets[0];
  EXPECT_EQ(a.Name, "Kühlschrank „Eisbär“");
  EXPECT_EQ(a.Dealer, "Müller & Söhne");
  EXPECT_EQ(a.OwnerID, 2);
  EXPECT_EQ(a.TemplateID, 1);
  EXPECT_EQ(a.Capacity, "200 l");
  // After decoding, the price cell reads as 1299.5 without a note.
  EXPECT_EQ(a.Price, 1299.5);
  EXPECT_EQ(a.Notes, "Straße – Hof");
  // A UTF-8 file stays UTF-8, even where its bytes would also read as Windows-1252.
  r = import("Name;Händler\nA;Müller\n");
  ASSERT_EQ(r.db.Assets.size(), 1u);
  EXPECT_EQ(r.db.Assets[0].Dealer, "Müller");
}

TEST(ImportCSV, HeadingsThatMatchNoColumnAreNamed) {
  // A misspelt or mangled heading would drop its column without a word.
  Imported r = import("Bezeichnung;Haendler;H\xEF\xBF\xBDndler; ;Standort;Tag-ID;SN;\nA;x;y;z;Keller;;;\n");
  ASSERT_EQ(r.err, "");
  EXPECT_EQ(r.res.count, 1);
  // Unmapped headings are listed in column order in one row-1 warning.
  EXPECT_EQ(r.res.warnings,
            std::vector<std::string>{"Zeile 1: Spalten ohne Zuordnung, nicht übernommen: „Haendler“, „H\xEF\xBF\xBDndler“, „Standort“"});
}

TEST(ImportCSV, SeparatorDetection) {
  // Three commas and two semicolons: ",".
  Imported r = import("Bezeichnung,Hersteller;1,Modell;2,SN\nA;x,B,C,D\n");
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(r.db.Assets.size(), 1u);
  EXPECT_EQ(r.db.Assets[0].Name, "A;x");
  EXPECT_EQ(r.db.Assets[0].Serial, "D");
  // A tie: ";".
  r = import("Name;Hersteller,x\nA;B,x\n");
  ASSERT_EQ(r.db.Assets.size(), 1u);
  EXPECT_EQ(r.db.Assets[0].Name, "A");
  // A heading row with no separator reads as one column, and 'Name' is accepted for the name.
  r = import("Name\nNur ein Feld\n");
  ASSERT_EQ(r.db.Assets.size(), 1u);
  EXPECT_EQ(r.db.Assets[0].Name, "Nur ein Feld");
}

TEST(ImportCSV, RowsSkippedShortAndRefused) {
  // 'Zeile' here counts records, not lines: the blank third line is dropped, so Drittes on line
  // five is row 4.
  std::string data =
      "Bezeichnung;Kaufdatum;Tag-ID;Eigentümer;Geräteart\n"
      "Erstes;2024-01-01;00042-3;niemand;Laptop\n"
      "\n"
      "  ;2024-01-01\n"
      "Drittes;31.02.2024\n"
      "Kurz\n"
      "Fünftes;;00001-8\n"
      "Sechstes;;kaputt\n";
  store::DB db = store::NewDB();
  // A second template named LAPTOP competes with template 1 for the 'Laptop' cell.
  store::Template dup = db.Templates[0];
  dup.ID = 99;
  dup.Name = "LAPTOP";
  db.Templates.push_back(dup);
  Imported r = import(data, db);
  ASSERT_EQ(r.err, "");
  // The record whose name is only blanks is skipped without a warning; tag problems are warned
  // about while their rows are still imported.
  EXPECT_EQ(r.res.count, 4);  // the empty name is skipped, the bad date refused
  EXPECT_EQ(r.res.warnings,
            (std::vector<std::string>{"Zeile 2: Prüfziffer passt nicht: 00042-3 – Zahlendreher oder Tippfehler?",
                                      "Zeile 4: Kaufdatum „31.02.2024“ ist kein gültiges Datum – bitte als TT.MM.JJJJ, "
                                      "T.M.JJJJ, TT.MM.JJ oder JJJJ-MM-TT angeben. Zeile nicht übernommen.",
                                      "Zeile 6: Die Marke 00001-8 ist nicht im Bestand – zuerst im Vorrat erzeugen.",
                                      "Zeile 7: Keine Tag-ID erkannt (Form 00042-2)"}));
  // An unmatched owner raises no warning, and the short row Kurz gets empty values for the cells
  // it lacks.
  ASSERT_EQ(r.db.Assets.size(), 4u);
  EXPECT_EQ(r.db.Assets[0].OwnerID, 1);      // no owner matched: the first owner
  EXPECT_EQ(r.db.Assets[0].TemplateID, 99);  // the last matching template wins
  EXPECT_EQ(r.db.Assets[1].Name, "Kurz");
  EXPECT_EQ(r.db.Assets[1].PurchaseDate, "");

  // Without owners the owner stays 0.
  db = store::NewDB();
  db.Owners.clear();
  r = import("Name;Eigentümer\nA;Privat\n", db);
  ASSERT_EQ(r.db.Assets.size(), 1u);
  EXPECT_EQ(r.db.Assets[0].OwnerID, 0);
}

TEST(ImportCSV, FailuresOfTheWholeFile) {
  // Heading only, empty data or only a byte order mark all count as no data rows; a file without a
  // name column is refused whole; reader errors come prefixed with 'CSV nicht lesbar: ' and keep
  // their line and column.
  const std::pair<std::string, std::string> cases[] = {
      {"Bezeichnung;Hersteller\n", "Die Datei enthält keine Datenzeilen."},
      {"", "Die Datei enthält keine Datenzeilen."},
      {"\xEF\xBB\xBF", "Die Datei enthält keine Datenzeilen."},
      {"Modell;Hersteller\nA;B\n", "Spalte „Bezeichnung“ fehlt."},
      {"Name;Hersteller\nA;B\"C\n", "CSV nicht lesbar: Zeile 2, Spalte 4: Anführungszeichen in einem Feld ohne Anführungszeichen"},
      {"Name\n\"offen\n", "CSV nicht lesbar: Zeile 2, Spalte 8: Anführungszeichen fehlt oder steht zu viel in einem Feld "
                          "mit Anführungszeichen"},
  };
  // Each import uses a fresh database, and only the returned error is checked.
  for (const auto& [data, want] : cases) EXPECT_EQ(import(data).err, want) << data;
}

}  // namespace
}  // namespace zarvek::exchange
