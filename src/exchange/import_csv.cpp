#include "exchange/import_csv.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base/clock.h"
#include "base/numfmt.h"
#include "base/utf8.h"
#include "core/tagid.h"
#include "exchange/csv.h"
#include "store/ops_shared.h"
#include "store/store.h"

namespace zarvek::exchange {
namespace {

// Every heading the import reads, in lower case.
constexpr std::string_view kHeadings[] = {
    "bezeichnung", "name",     "hersteller", "modell",       "seriennummer",  "sn",
    "kaufdatum",   "kaufpreis", "preis",     "händler",      "garantie bis",  "garantie-ende",
    "notizen",     "notiz",    "imei",       "firmware",     "kapazität",     "zweck",
    "passwort-verweis", "mac", "geräteart",  "vorlage",      "eigentümer",    "tag-id"};

// The warning for the headings of head that name no column the import reads (blank headings
// aside); "" when every heading is read.
std::string unreadHeadings(const std::vector<std::string>& head) {
  std::string names;
  for (const std::string& h : head) {
    std::string_view t = base::TrimSpace(h);
    if (t.empty()) continue;
    std::string low = base::ToLower(t);
    if (std::find(std::begin(kHeadings), std::end(kHeadings), low) != std::end(kHeadings)) continue;
    names += (names.empty() ? "„" : ", „") + std::string(t) + "“";
  }
  return names.empty() ? "" : "Zeile 1: Spalten ohne Zuordnung, nicht übernommen: " + names;
}

// The heading row as lower-case trimmed names to column positions; the later of two equal
// headings wins.
std::map<std::string, size_t> headingIndex(const std::vector<std::string>& head) {
  std::map<std::string, size_t> idx;
  for (size_t i = 0; i < head.size(); i++) idx[base::ToLower(base::TrimSpace(head[i]))] = i;
  return idx;
}

}  // namespace

AmountCell readAmount(std::string_view cell, char sep) {
  AmountCell out;
  std::string_view shown = base::TrimSpace(cell);
  const bool german = sep == ';';
  base::TypedNumber n =
      base::ReadTypedNumber(cell, german ? base::LonePoint::thousands : base::LonePoint::doubtful,
                            german ? base::LoneComma::decimal : base::LoneComma::doubtful);
  if (!n.ok) {
    out.message = n.doubtful ? fmt::format("Kaufpreis „{}“ ist nicht eindeutig – bitte ohne Tausenderpunkt (1299) oder "
                                           "mit Dezimalkomma (1.299,00) angeben.", shown)
                             : fmt::format("Kaufpreis „{}“ ist keine Zahl.", shown);
    return out;
  }
  out.ok = true;
  out.value = n.value;
  if (n.unusual) {
    // The value as the UI's number field would show it: German decimal comma, no zeros at the end.
    std::string v = base::FormatFixed(n.value, 6);
    v.erase(v.find_last_not_of('0') + 1);
    if (v.back() == '.') v.pop_back();
    if (size_t dot = v.find('.'); dot != std::string::npos) v[dot] = ',';
    out.note = fmt::format("Kaufpreis „{}“ als {} übernommen – bitte prüfen.", shown, v);
  }
  return out;
}

DateCell readDate(std::string_view heading, std::string_view cell) {
  DateCell out;
  if (cell.empty() || base::CalendarDay(cell)) {
    out.ok = true;
    out.iso = cell;
    return out;
  }
  auto refuse = [&] {
    out.message = fmt::format("{} „{}“ ist kein gültiges Datum – bitte als TT.MM.JJJJ, T.M.JJJJ, TT.MM.JJ oder "
                              "JJJJ-MM-TT angeben.", heading, cell);
    return out;
  };
  // Day, month and year parted by dots: one or two digits for day and month, two or four for
  // the year.
  std::string part[3];
  size_t k = 0;
  for (char c : cell) {
    if (c == '.') {
      if (++k == 3) return refuse();
    } else if (c >= '0' && c <= '9') {
      part[k] += c;
    } else {
      return refuse();
    }
  }
  if (k != 2 || part[0].empty() || part[0].size() > 2 || part[1].empty() || part[1].size() > 2 ||
      (part[2].size() != 2 && part[2].size() != 4))
    return refuse();
  auto two = [](const std::string& s) { return s.size() == 1 ? "0" + s : s; };
  // A two-digit year as spreadsheets read it: 00–29 in this century, 30–99 in the last.
  const bool shortYear = part[2].size() == 2;
  std::string year = shortYear ? (part[2] < "30" ? "20" : "19") + part[2] : part[2];
  std::string iso = year + "-" + two(part[1]) + "-" + two(part[0]);
  if (!base::CalendarDay(iso)) return refuse();
  out.ok = true;
  if (shortYear) out.note = fmt::format("{} „{}“ als {} übernommen – bitte prüfen.", heading, cell, base::dateDE(iso));
  out.iso = std::move(iso);
  return out;
}

std::string assignByNum(store::DB& db, int64_t assetID, int64_t num) {
  try {
    store::assign(db, assetID, num);  // what "asset.assign" does with the request it reads
  } catch (const store::Error& e) {
    return e.text;
  }
  return "";
}

namespace {

// The positions of a column named by one or two headings, in the order they are tried.
struct Column {
  size_t at[2] = {0, 0};
  size_t n = 0;
};

Column column(const std::map<std::string, size_t>& idx, std::initializer_list<std::string_view> names) {
  Column c;
  for (std::string_view name : names)
    if (auto it = idx.find(base::ToLower(name)); it != idx.end()) c.at[c.n++] = it->second;
  return c;
}

// The value of the column in row: the first of its headings that the row is long enough for,
// trimmed; "" when none is.
std::string_view value(const std::vector<std::string>& row, const Column& c) {
  for (size_t i = 0; i < c.n; i++)
    if (c.at[i] < row.size()) return base::TrimSpace(row[c.at[i]]);
  return {};
}

}  // namespace

std::string importCSV(store::DB& db, std::string_view data, ImportResult& res) {
  // A file that is not UTF-8 comes from a spreadsheet saved in the Windows code page.
  std::string decoded;
  if (!base::ValidUTF8(data)) {
    decoded = base::Windows1252ToUTF8(data);
    data = decoded;
  }
  if (data.substr(0, 3) == "\xEF\xBB\xBF") data.remove_prefix(3);
  std::string_view first = data.substr(0, data.find('\n'));
  size_t commas = 0, semis = 0;
  for (char c : first) {
    commas += c == ',';
    semis += c == ';';
  }
  char sep = semis < commas ? ',' : ';';
  std::vector<std::vector<std::string>> recs;
  if (std::string err = csv::readAll(data, sep, recs); !err.empty()) return "CSV nicht lesbar: " + err;
  if (recs.size() < 2) return "Die Datei enthält keine Datenzeilen.";
  const std::map<std::string, size_t> idx = headingIndex(recs[0]);
  if (!idx.count("bezeichnung") && !idx.count("name")) return "Spalte „Bezeichnung“ fehlt.";
  if (std::string w = unreadHeadings(recs[0]); !w.empty()) res.warnings.push_back(std::move(w));

  // The columns are found once; each row's record is built from them and stored as it is
  // (what "asset.save" and "asset.assign" do with the records they read), and every row looks
  // up the asset it made and the tag it names through indexes, not scans.
  const Column name = column(idx, {"Bezeichnung", "Name"}), maker = column(idx, {"Hersteller"}),
               model = column(idx, {"Modell"}), serial = column(idx, {"Seriennummer", "SN"}),
               bought = column(idx, {"Kaufdatum"}), priceCol = column(idx, {"Kaufpreis", "Preis"}),
               dealer = column(idx, {"Händler"}), warranty = column(idx, {"Garantie bis", "Garantie-Ende"}),
               notes = column(idx, {"Notizen", "Notiz"}), imei = column(idx, {"IMEI"}),
               firmware = column(idx, {"Firmware"}), capacity = column(idx, {"Kapazität"}),
               purpose = column(idx, {"Zweck"}), pwRef = column(idx, {"Passwort-Verweis"}),
               mac = column(idx, {"MAC"}), kind = column(idx, {"Geräteart", "Vorlage"}),
               ownerCol = column(idx, {"Eigentümer"}), tagCol = column(idx, {"Tag-ID"});
  store::IndexedLookups fast(db);
  for (size_t i = 1; i < recs.size(); i++) {
    const std::vector<std::string>& row = recs[i];
    const int64_t line = int64_t(i) + 1;  // the heading row is line 1
    store::Asset a;
    a.Name = value(row, name);
    if (a.Name.empty()) continue;
    a.Maker = value(row, maker);
    a.Model = value(row, model);
    a.Serial = value(row, serial);
    // A date or amount that cannot be read refuses the row (the first one is named), rather
    // than storing a guess or nothing in its place; one read in a way worth a look is named
    // once the row is stored.
    std::string refused;
    std::vector<std::string> worthALook;
    auto take = [&](const auto& cell) {
      if (!cell.ok && refused.empty()) refused = cell.message;
      if (!cell.note.empty()) worthALook.push_back(cell.note);
    };
    const DateCell boughtOn = readDate("Kaufdatum", value(row, bought));
    take(boughtOn);
    a.PurchaseDate = boughtOn.iso;
    const AmountCell price = readAmount(value(row, priceCol), sep);
    take(price);
    a.Price = price.value;
    a.Dealer = value(row, dealer);
    const DateCell warrantyEnd = readDate("Garantie bis", value(row, warranty));
    take(warrantyEnd);
    a.WarrantyEnd = warrantyEnd.iso;
    if (!refused.empty()) {
      res.warnings.push_back(fmt::format("Zeile {}: {} Zeile nicht übernommen.", line, refused));
      continue;
    }
    a.Notes = value(row, notes);
    a.IMEI = value(row, imei);
    a.Firmware = value(row, firmware);
    a.Capacity = value(row, capacity);
    a.Purpose = value(row, purpose);
    a.PWRef = value(row, pwRef);
    if (std::string_view macs = value(row, mac); !macs.empty()) {
      for (size_t start = 0;;) {
        size_t comma = macs.find(',', start);
        a.MACs.emplace_back(base::TrimSpace(macs.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
    if (std::string_view t = value(row, kind); !t.empty())
      for (const store::Template& tp : db.Templates)
        if (base::EqualFold(tp.Name, t)) a.TemplateID = tp.ID;
    std::string_view owner = value(row, ownerCol);
    if (!owner.empty())
      for (const store::Owner& o : db.Owners)
        if (base::EqualFold(o.Short, owner) || base::EqualFold(o.Name, owner)) a.OwnerID = o.ID;
    if (a.OwnerID == 0 && !db.Owners.empty()) a.OwnerID = db.Owners.front().ID;

    int64_t id = 0;
    try {
      id = store::saveAsset(db, std::move(a));
    } catch (const store::Error& e) {
      res.warnings.push_back(fmt::format("Zeile {}: {}", line, e.text));
      continue;
    }
    for (const std::string& note : worthALook) res.warnings.push_back(fmt::format("Zeile {}: {}", line, note));
    if (std::string_view tag = value(row, tagCol); !tag.empty()) {
      core::ParsedTagID p = core::ParseTagID(tag);
      std::string msg = p.num > 0 ? assignByNum(db, id, p.num) : p.message;
      if (!msg.empty()) res.warnings.push_back(fmt::format("Zeile {}: {}", line, msg));
    }
    res.count++;
  }
  return "";
}

store::Error ImportCSV(store::Store& s, std::string_view data, ImportResult& res) {
  return s.Update([&](store::DB& db) -> store::Error {
    res = ImportResult{};
    if (std::string e = importCSV(db, data, res); !e.empty()) return store::Error(e);
    return {};
  });
}

}  // namespace zarvek::exchange
