/*
 * Builds the PDF reports. Make takes a shared database snapshot and fills a reportCtx with the
 * query, an owner line and a date line. It then looks up the kind in the reportKinds table and
 * calls one of six builders. Each builder selects records, turns them into string rows and passes
 * them to pdf::Doc's Table, KV, Para and Heading calls in the order they should appear. A builder
 * returns a Report holding a document, or only a notFound text when the asset or stock-taking it
 * needs is absent. TablePDF makes a one-table document from a table sent by the UI.
 */
#include "report/reports.h"

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "base/clock.h"
#include "base/numfmt.h"
#include "base/utf8.h"
#include "core/tagid.h"
#include "pdf/doc.h"
#include "pdf/now.h"
#include "pdf/picture.h"
#include "store/store.h"

namespace zarvek::report {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Joins the parts of a subtitle, such as the owner line and the date line.
const std::string kSep = " · ";
constexpr double kSmall = 9.5;  // paragraphs of the reports

// What a report is made from.
struct reportCtx {
  store::Store& st;
  const store::DB& db;
  Query q;
  std::string ownerText;  // "Eigentümer: …" or "alle Eigentümer"
  std::string dateText;   // "Stand " and today as DD.MM.YYYY
  Lookup look{db};        // per-asset look-ups, each list read once
};

std::string trim(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A number with one decimal and a decimal comma (2.46 -> "2,5").
std::string decimalComma1(double v) {
  std::string s = base::FormatFixed(v, 1);
  // Only the first dot is replaced; a fixed one-decimal number has at most one.
  if (size_t dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

// A number in its shortest fixed-point form with the first "." turned into "," (2.5 -> "2,5").
std::string shortestComma(double v) {
  char buf[400];
  // With fixed format and no precision, to_chars gives the shortest text that reads back as v, so
  // 5 gives "5" and 2.5 gives "2,5". 400 bytes hold any double in fixed form, and on an error the
  // string stays empty.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, res.ec == std::errc() ? res.ptr : buf);
  if (size_t dot = s.find('.'); dot != std::string::npos) s[dot] = ',';
  return s;
}

// trim removes the joining blank when Maker or Model is empty, so Maker "" and Model "X1" give
// "X1".
std::string makerModel(const store::Asset& a) { return trim(a.Maker + " " + a.Model); }

// 0 when the query has no such key.
int64_t queryNum(const reportCtx& c, const char* key) {
  auto it = c.q.find(key);
  return it == c.q.end() ? 0 : base::queryInt(it->second);
}

// The line to sign on: place and date, then the signature, five blanks apart. A paragraph
// would join them with a single blank, so the two parts are set with that gap between them.
void signatureLine(pdf::Doc& d) {
  const std::string blank(30, '_');
  const std::string place = "Ort, Datum: " + blank, sign = "Unterschrift: " + blank;
  // The right content edge bounds both texts.
  const double right = pdf::kLeft + pdf::kContentW;
  // Room for the whole line is asked for before either part is set, so both parts stay on one
  // line.
  d.Need(1.4 * kSmall);
  d.TextIn(false, place, pdf::kLeft, d.y + kSmall, kSmall, pdf::kBodyColor, pdf::kLeft, right);
  // The signature starts where the place text followed by five blanks would end, measured in the
  // same font and size.
  double x = pdf::kLeft + pdf::Width(place + "     ", false, kSmall);
  d.TextIn(false, sign, x, d.y + kSmall, kSmall, pdf::kBodyColor, pdf::kLeft, right);
  // Moves past the line by the same height that was asked for.
  d.y += 1.4 * kSmall;
}

// The note that stands for a picture the report cannot show: what it is (a photo, a picture),
// its file name and why: too large for the pixel limit, or not readable as a picture.
std::string missingPicture(std::string_view what, std::string_view name, std::string_view err) {
  std::string note(what);
  if (!name.empty()) note += fmt::format(" „{}“", name);
  note += " nicht eingefügt: ";
  // The megapixel count is kMaxPixels shifted right by 20 bits, that is, counted in units of
  // 1048576 pixels. Any error other than errTooLarge reads as "not readable".
  note += err == pdf::errTooLarge ? fmt::format("Bild zu groß (mehr als {} Megapixel).", pdf::kMaxPixels >> 20)
                                  : std::string("Bild nicht lesbar.");
  return note;
}

// The customs and moving lists: what is carried, with its value and origin.
Report carryList(reportCtx& c, std::string_view title, std::string_view fileBase) {
  auto assets = filterAssets(c.db, c.q);
  Report out{pdf::New(title, c.ownerText + kSep + c.dateText), std::string(fileBase), ""};
  pdf::Doc& d = *out.doc;
  d.Para("Die aufgeführten Gegenstände sind gebrauchtes Eigentum und werden vorübergehend bzw. als Umzugsgut "
         "mitgeführt. Seriennummern und Kaufbelege können auf Anfrage vorgelegt werden.",
         kSmall);
  d.Space(6);
  Rows rows;
  double total = 0;
  for (const store::Asset* a : assets) {
    std::string item = a->Name;
    if (!a->Maker.empty()) item += " (" + makerModel(*a) + ")";
    // Nr. is rows.size()+1 before the push, so rows are numbered 1, 2, 3 in the order filterAssets
    // returns them. A dealer that is blank after trimming shows "–".
    rows.push_back({std::to_string(rows.size() + 1), item, a->Serial, base::dateDE(a->PurchaseDate), eur(a->Price),
                    firstNonEmptyStr({trim(a->Dealer), "–"}), ownerShort(c.db, *a)});
    total += a->Price;
  }
  // The weights size the columns relative to each other, and {4} sets the value column "Wert"
  // flush right.
  d.Table({"Nr.", "Gegenstand", "Seriennummer", "Kauf", "Wert", "Herkunft / Händler", "Eigentümer"},
          {0.5, 3.2, 2, 1.1, 1.2, 1.8, 1}, {4}, rows);
  // Anzahl equals the number of rows in the table.
  d.KV({{"Gesamtwert", eur(total)}, {"Anzahl", std::to_string(assets.size())}});
  d.Space(30);
  signatureLine(d);
  return out;
}

Report costs(reportCtx& c, std::string_view title, std::string_view fileBase) {
  c.q["all"] = "1";  // the costs of written-off assets count too
  auto assets = filterAssets(c.db, c.q);
  Report out{pdf::New(title, c.ownerText + kSep + c.dateText), std::string(fileBase), ""};
  Rows rows;
  for (const store::Asset* a : assets) {
    // Costs come per asset from the Lookup. A Years value of 0 or less leaves the column empty
    // rather than showing "0,0".
    Costs k = c.look.costs(*a);
    rows.push_back({c.look.tagStr(a->ID), a->Name, eur(k.Price), eur(k.Repairs), eur(k.Accessories), eur(k.Total),
                    k.Years > 0 ? decimalComma1(k.Years) : "", eur(k.PerYear)});
  }
  // Columns 2 to 7, all amounts and the years, are set flush right.
  out.doc->Table({"Tag-ID", "Asset", "Kaufpreis", "Reparaturen", "Zubehör", "Gesamt", "Jahre", "je Jahr"},
                 {1, 2.8, 1.1, 1.1, 1, 1.1, 0.7, 1}, {2, 3, 4, 5, 6, 7}, rows);
  return out;
}

// The fixed-asset register with straight-line depreciation over the useful life.
Report assetRegister(reportCtx& c, std::string_view title, std::string_view fileBase) {
  c.q["business"] = "1";  // only what business owners own
  auto assets = filterAssets(c.db, c.q);
  Report out{pdf::New(title, "Firmeneigentum · " + c.dateText +
                                     " · lineare Abschreibung nach Nutzungsdauer (Grundlage für die Steuerberatung)"),
                 std::string(fileBase), ""};
  Instant now = nowInstant();
  Rows rows;
  double sumCost = 0, sumRest = 0;
  for (const store::Asset* a : assets) {
    double life = a->UsefulLife, price = a->Price;
    std::string perYear = "–", rest = "–";
    // Depreciation needs a positive life and price; otherwise both columns show "–". Example:
    // price 1200 and life 3 give 400 a year. 1.5 years after purchase the rest is 1200 − 400·1.5 =
    // 600, and after 4 years max holds it at 0.
    if (life > 0 && price > 0) {
      perYear = eur(price / life);
      // Without a parseable purchase day only the rest column stays "–", and the asset adds
      // nothing to sumRest.
      if (std::optional<int64_t> bought = parseDay(a->PurchaseDate)) {
        double r = std::max(0.0, price - price / life * yearsBetween(*bought, now));
        rest = eur(r);
        sumRest += r;
      }
    }
    // Every price enters the cost sum, including assets without depreciation figures, so the two
    // sums can differ for reasons other than age.
    sumCost += price;
    rows.push_back({store::AssetNumber(a->ID), c.look.tagStr(a->ID), a->Name, a->Serial, base::dateDE(a->PurchaseDate),
                    eur(price), life > 0 ? shortestComma(life) + " J." : "", perYear, rest});
  }
  // AK, AfA/Jahr and Restwert are set flush right.
  out.doc->Table({"Asset", "Tag-ID", "Bezeichnung", "Seriennummer", "Anschaffung", "AK", "ND", "AfA/Jahr", "Restwert"},
                 {1, 1, 2.6, 1.7, 1.1, 1.1, 0.6, 1, 1}, {5, 7, 8}, rows);
  out.doc->KV({{"Summe Anschaffungskosten", eur(sumCost)}, {"Summe Restwerte (rechnerisch)", eur(sumRest)}});
  return out;
}

// The loss or theft report of one asset, for the police and the insurer.
Report lossReport(reportCtx& c, std::string_view title, std::string_view fileBase) {
  // A missing or unknown asset key ends the report with a notFound text and no document.
  const store::Asset* a = c.db.Asset(queryNum(c, "asset"));
  if (!a) return {std::nullopt, "", "Asset nicht gefunden"};
  std::tm tm = pdf::localNow();
  // Creation time to the minute, as DD.MM.YYYY HH:MM; tm_mon counts from 0 and tm_year from 1900.
  std::string made = fmt::format("{:02d}.{:02d}.{:04d} {:02d}:{:02d}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                                 tm.tm_hour, tm.tm_min);
  Report out{pdf::New(title, "Erstellt am " + made + " · für Polizei und Versicherung"),
                 std::string(fileBase) + "-" + store::AssetNumber(a->ID), ""};
  pdf::Doc& d = *out.doc;
  d.Heading(a->Name);
  if (!a->Photos.empty()) {
    store::FileMeta meta;
    std::string photo;
    // Only the first photo is shown. A truthy ReadFile result is treated as a failed read and
    // becomes an empty error text, which missingPicture reports as not readable. Otherwise Image's
    // error is used, and no error means the photo was placed.
    std::optional<std::string> err = c.st.ReadFile(a->Photos[0], meta, photo)
                                         ? std::optional<std::string>("")
                                         : d.Image(photo, 260, 200);
    if (err) d.Para(missingPicture("Foto", meta.Name, *err), kSmall);
  }
  const store::Owner* owner = c.db.Owner(a->OwnerID);
  // The status label, followed by the day it took effect when StatusDate is set.
  std::string status = std::string(store::StatusLabel(a->Status));
  if (!a->StatusDate.empty()) status += " seit " + base::dateDE(a->StatusDate);
  d.KV({
      {"Hersteller", a->Maker},
      {"Modell", a->Model},
      {"Seriennummer", a->Serial},
      {"IMEI", a->IMEI},
      {"MAC-Adressen", base::Join(a->MACs, ", ")},
      {"Kennzeichnung", "Edelstahl-Marke " + c.look.tagStr(a->ID)},
      {"Kaufdatum", base::dateDE(a->PurchaseDate)},
      {"Kaufpreis", eur(a->Price)},
      {"Händler", a->Dealer},
      {"Eigentümer", owner ? owner->Name : ""},
      {"Letzter Standort", c.look.place(a->LocationID)},
      {"Status", status},
      {"Merkmale / Notizen", a->Notes},
  });
  // Collected once and used both for the table and for the receipt pictures below.
  std::vector<const store::DocRef*> docs;
  for (const auto& doc : c.db.Docs)
    if (doc.AssetID == a->ID) docs.push_back(&doc);
  if (!docs.empty()) {
    d.Heading("Belege");
    Rows rows;
    for (const store::DocRef* doc : docs)
      rows.push_back({docKind(doc->Kind), firstNonEmptyStr({doc->Title, "–"}), base::dateDE(doc->Date),
                      firstNonEmptyStr({doc->DMSID, "–"}), ifs(!doc->FileID.empty(), "liegt vor", "")});
    d.Table({"Art", "Titel", "Datum", "DMS-ID", "Offline-Kopie"}, {1.2, 3, 1.1, 1.3, 1.2}, {}, rows);
  }
  // Pictures of purchase receipts under their heading; a picture that cannot be shown is named
  // there instead. Receipts in other formats (PDF ones too) are only listed.
  for (const store::DocRef* doc : docs) {
    if (doc->Kind != "kauf" || doc->FileID.empty()) continue;
    store::FileMeta meta;
    std::string data;
    // A failed read or a MIME type other than image/ skips the receipt without a note; the table
    // above still lists it.
    if (c.st.ReadFile(doc->FileID, meta, data) || meta.Mime.rfind("image/", 0) != 0) continue;
    // Image is given the heading "Kaufbeleg" for a placed picture. On an error, the heading is
    // written here instead, followed by the note.
    if (std::optional<std::string> err = d.Image(data, pdf::kContentW, 420, "Kaufbeleg")) {
      d.Heading("Kaufbeleg");
      d.Para(missingPicture("Bild", meta.Name, *err), kSmall);
    }
  }
  return out;
}

Report inventoryList(reportCtx& c, std::string_view title, std::string_view fileBase) {
  auto assets = filterAssets(c.db, c.q);
  // The subtitle ends with the count, for example "1 Gerät" or "3 Geräte".
  Report out{pdf::New(title, c.ownerText + kSep + c.dateText + kSep + std::to_string(assets.size()) +
                               (assets.size() == 1 ? " Gerät" : " Geräte")),
                 std::string(fileBase), ""};
  Rows rows;
  double sum = 0;
  for (const store::Asset* a : assets) {
    rows.push_back({c.look.tagStr(a->ID), a->Name, makerModel(*a), a->Serial, base::dateDE(a->PurchaseDate), eur(a->Price),
                    ifs(c.look.hasPurchaseDoc(a->ID), "verknüpft", "fehlt"), c.look.place(a->LocationID)});
    sum += a->Price;
  }
  out.doc->Table({"Tag-ID", "Gerät", "Hersteller / Modell", "Seriennummer", "Kauf", "Kaufpreis", "Beleg", "Standort"},
                 {1.1, 2.4, 2, 1.8, 1.1, 1.2, 1, 1.6}, {5}, rows);
  out.doc->KV({{"Summe Kaufpreise", eur(sum)}});
  return out;
}

// One section of the stock-taking record: the assets of one list with their expected place,
// as the stock-taking recorded it (a record older than that shows the current one).
void stockSection(reportCtx& c, pdf::Doc& d, std::string_view title, const std::vector<int64_t>& ids,
                  const store::Inventory& inv) {
  // The heading counts every ID in the list, including assets since deleted, which get no row.
  d.Heading(fmt::format("{} ({})", title, ids.size()));
  Rows rows;
  for (int64_t id : ids) {
    const store::Asset* a = c.db.Asset(id);
    if (!a) continue;  // the asset no longer exists
    // Places is keyed by the asset ID as text. A recorded place takes precedence over the asset's
    // current LocationID.
    auto was = inv.Places.find(std::to_string(id));
    int64_t place = was == inv.Places.end() ? a->LocationID : was->second;
    rows.push_back({c.look.tagStr(a->ID), a->Name, a->Serial, c.look.place(place)});
  }
  // A list with no rows left shows "keine" instead of an empty table.
  if (rows.empty()) {
    d.Para("keine", kSmall);
    return;
  }
  d.Table({"Tag-ID", "Asset", "Seriennummer", "Soll-Standort"}, {1, 3, 2, 2.4}, {}, rows);
}

Report stockTaking(reportCtx& c, std::string_view title, std::string_view fileBase) {
  int64_t id = queryNum(c, "id");
  const store::Inventory* inv = nullptr;
  for (const auto& i : c.db.Inventories)
    if (i.ID == id) inv = &i;  // the last one with that ID
  if (!inv) return {std::nullopt, "", "Inventur nicht gefunden"};
  // The path of the stock-taking's location, or "–" when that path is empty.
  std::string where = firstNonEmptyStr({store::placePath(c.db, inv->LocationID), "–"});
  // The first ten characters of Finished, which are its day when it begins with a YYYY-MM-DD date;
  // a shorter string is taken whole.
  std::string day = inv->Finished.substr(0, std::min<size_t>(10, inv->Finished.size()));
  // The file name carries the stock-taking ID, for example inventur-7.
  Report out{pdf::New(title, "Standort: " + where + kSep + day), std::string(fileBase) + "-" + std::to_string(inv->ID),
                 ""};
  pdf::Doc& d = *out.doc;
  // The same names as the stock-taking page gives these lists.
  stockSection(c, d, "Gefunden", inv->Found, *inv);
  stockSection(c, d, "Fehlt", inv->Missing, *inv);
  stockSection(c, d, "Unerwartet (gehört woanders hin)", inv->Unexpected, *inv);
  stockSection(c, d, "Falsch zugeordnet (laut Bestand verliehen oder abgeschrieben)", inv->Wrong, *inv);
  // Unknown holds tag numbers that have no asset; they are listed in their formatted tag form,
  // separated by commas.
  if (!inv->Unknown.empty()) {
    std::vector<std::string> tags;
    for (int64_t n : inv->Unknown) tags.push_back(core::FormatTagID(n));
    d.Heading("Marken ohne Asset");
    d.Para(base::Join(tags, ", "), kSmall);
  }
  if (!inv->Note.empty()) {
    d.Heading("Notiz");
    d.Para(inv->Note, kSmall);
  }
  return out;
}

// One entry of the report table: the PDF title, the download name base, and the builder that makes
// the report.
struct reportKind {
  std::string_view title;
  std::string_view fileBase;
  Report (*make)(reportCtx&, std::string_view title, std::string_view fileBase);
};

// A function-local static built on first use. "zoll" and "umzug" share carryList and differ only
// in title and file name.
const std::map<std::string_view, reportKind>& reportKinds() {
  static const std::map<std::string_view, reportKind> kinds = {
      {"zoll", {"Mitführliste für Zoll und Grenze", "mitfuehrliste", carryList}},
      {"umzug", {"Umzugsgut- und Zoll-Liste", "umzugsliste", carryList}},
      {"kosten", {"Gesamtkosten je Asset", "kosten", costs}},
      {"anlagen", {"Anlagenverzeichnis", "anlagenverzeichnis", assetRegister}},
      {"verlust", {"Verlust- bzw. Diebstahlmeldung", "verlustmeldung", lossReport}},
      {"inventar", {"Inventarliste", "inventarliste", inventoryList}},
      {"inventur", {"Inventur-Protokoll", "inventur", stockTaking}},
  };
  return kinds;
}

}  // namespace

Report Make(store::Store& s, std::string_view kind, Query q) {
  std::shared_ptr<const store::DB> shared = s.Shared();  // read-only: no copy of the database
  const store::DB& db = *shared;
  // The owner line defaults to "alle Eigentümer" and is replaced below only when the query names
  // an existing owner.
  reportCtx c{s, db, std::move(q), "alle Eigentümer", "Stand " + base::dateDE(base::Today())};
  auto it = c.q.find("owner");
  // An absent owner key looks up ID 0, and the line changes only when Owner returns a record.
  if (const store::Owner* o = db.Owner(it == c.q.end() ? 0 : base::queryInt(it->second)))
    c.ownerText = "Eigentümer: " + o->Name;
  auto k = reportKinds().find(kind);
  // An unknown kind gives no document, only the notFound text.
  if (k == reportKinds().end()) return {std::nullopt, "", "unbekannter Bericht"};
  return k->second.make(c, k->second.title, k->second.fileBase);
}

pdf::Doc TablePDF(const Table& t) {
  std::vector<double> weights = t.Weights;
  if (weights.size() != t.Columns.size()) weights.assign(t.Columns.size(), 1);
  // The flush-right column indices as a set, so duplicates collapse.
  std::set<int64_t> right(t.Right.begin(), t.Right.end());
  pdf::Doc d = pdf::New(t.Title, t.Subtitle);
  d.Table(t.Columns, weights, right, t.Rows);
  return d;
}

}  // namespace zarvek::report
