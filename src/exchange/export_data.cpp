/*
 * Writes the data that leaves the program: money and the small helpers turn values into table
 * cells, and six list writers each emit a heading row and then one ';'-separated row per record
 * through csv::writeRecord. The kLists table maps each list name to its writer, and exportCSV runs
 * the matching writer into a local buffer. indentJSON is separate: it re-indents JSON text in one
 * pass, keeping only a nesting depth and a pending line break as state.
 */
#include "exchange/export_data.h"

#include <fmt/format.h>

#include <functional>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/numfmt.h"
#include "core/tagid.h"
#include "exchange/csv.h"
#include "store/store.h"

namespace zarvek::exchange {

std::string money(double v) {
  // A zero amount gives an empty cell, not "0,00", so unset prices and costs stay blank.
  if (v == 0) return "";
  std::string s = base::FormatFixed(v, 2);
  // Every '.' in the fixed text becomes ',', giving the German decimal comma.
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

namespace {

using base::dateDE;
using Row = std::vector<std::string>;

std::string itoa(int64_t v) { return fmt::format("{}", v); }
// Used for optional references, so an unset ID of 0 gives an empty cell; for example Corrected 0
// gives "" and 17 gives "17".
std::string itoaZero(int64_t v) { return v == 0 ? "" : itoa(v); }
std::string tagID(int64_t num) { return core::FormatTagID(num); }

// Name look-ups by ID: 0 or an unknown ID give "".
template <class T, class Name>
std::string nameOf(const std::vector<T>& list, int64_t id, Name name) {
  // ID 0 means no reference and returns before the scan; otherwise the first record with that ID
  // wins, in a linear scan.
  if (id == 0) return "";
  for (const T& r : list)
    if (r.ID == id) return name(r);
  return "";
}

void assetRows(const store::DB& db, std::string& out) {
  csv::writeRecord(out,
                   {"Asset-ID", "Tag-ID", "Bezeichnung", "Geräteart", "Hersteller", "Modell", "Seriennummer", "Kaufdatum",
                    "Kaufpreis", "Händler", "Garantie bis", "Eigentümer", "Standort", "Teil von", "Status", "Status seit",
                    "MAC", "IMEI", "Firmware", "Kapazität", "Verschlüsselt", "Zweck", "Letzte Löschung", "Löschmethode",
                    "Nutzungsdauer (Jahre)", "Passwort-Verweis", "Notizen"},
                   ';');
  // Built once for the whole list, so each asset's open assignment is looked up rather than found
  // by scanning; no open assignment leaves the Tag-ID cell empty.
  const store::OpenAssignments open(db);
  std::unordered_map<int64_t, std::string> places;  // location -> its path, made once
  for (const store::Asset& a : db.Assets) {
    const store::Assignment* as = open.ofAsset(a.ID);
    int64_t tag = as ? as->TagNum : 0;
    auto place = places.find(a.LocationID);
    // The path of each location is built only once and reused by every asset at that location,
    // including location ID 0.
    if (place == places.end()) place = places.emplace(a.LocationID, store::placePath(db, a.LocationID)).first;
    std::string macs;
    // Joins the addresses with ", ", for example {"aa", "bb"} gives "aa, bb"; the comma needs no
    // quotes because the separator is ';'.
    for (size_t i = 0; i < a.MACs.size(); i++) macs += (i ? ", " : "") + a.MACs[i];
    // The cells must stay in the order of the heading row above, one cell per heading.
    csv::writeRecord(out,
                     {store::AssetNumber(a.ID), tag ? tagID(tag) : "", a.Name,
                      nameOf(db.Templates, a.TemplateID, [](auto& t) { return t.Name; }), a.Maker, a.Model, a.Serial,
                      dateDE(a.PurchaseDate), money(a.Price), a.Dealer, dateDE(a.WarrantyEnd),
                      nameOf(db.Owners, a.OwnerID, [](auto& o) { return o.Short; }), place->second,
                      a.ParentID ? store::AssetNumber(a.ParentID) : "", std::string(store::StatusLabel(a.Status)),
                      dateDE(a.StatusDate), macs, a.IMEI, a.Firmware, a.Capacity, a.Encrypted ? "ja" : "", a.Purpose,
                      dateDE(a.LastWipe), a.WipeMethod, money(a.UsefulLife), a.PWRef, a.Notes},
                     ';');
  }
}

void tagRows(const store::DB& db, std::string& out) {
  csv::writeRecord(out, {"Tag-ID", "Label", "Format", "Status", "Asset", "Graviert", "Wiederverwendet", "Schlechte Scans", "Notiz"},
                   ';');
  const store::OpenAssignments open(db);
  for (const store::Tag& t : db.Tags) {
    const store::Assignment* as = open.ofTag(t.Num);
    csv::writeRecord(out,
                     {tagID(t.Num), nameOf(db.Labels, t.LabelID, [](auto& l) { return l.Name; }),
                      nameOf(db.Formats, t.FormatID, [](auto& f) { return f.Name; }), t.Status,
                      as ? store::AssetNumber(as->AssetID) : "", dateDE(t.EngravedAt), itoa(t.Reuse), itoa(t.BadScans),
                      t.Note},
                     ';');
  }
}

void assignmentRows(const store::DB& db, std::string& out) {
  csv::writeRecord(out, {"Tag-ID", "Asset-ID", "Von", "Bis", "Ende durch"}, ';');
  for (const store::Assignment& as : db.Assignments)
    csv::writeRecord(out, {tagID(as.TagNum), store::AssetNumber(as.AssetID), dateDE(as.From), dateDE(as.To), as.EndReason},
                     ';');
}

void eventRows(const store::DB& db, std::string& out) {
  csv::writeRecord(out, {"Ereignis", "Asset-ID", "Datum", "Art", "Text", "Kosten", "Korrigiert durch", "Korrektur von"}, ';');
  for (const store::Event& e : db.Events)
    csv::writeRecord(out,
                     {itoa(e.ID), store::AssetNumber(e.AssetID), dateDE(e.Date), e.Kind, e.Text, money(e.Cost),
                      itoaZero(e.Corrected), itoaZero(e.Corrects)},
                     ';');
}

void docRows(const store::DB& db, std::string& out) {
  csv::writeRecord(out, {"Asset-ID", "Art", "DMS-ID", "Titel", "Datum", "Link", "Offline-Kopie SHA-256"}, ';');
  for (const store::DocRef& d : db.Docs)
    csv::writeRecord(out, {store::AssetNumber(d.AssetID), d.Kind, d.DMSID, d.Title, dateDE(d.Date), d.Link, d.SHA256}, ';');
}

void loanRows(const store::DB& db, std::string& out) {
  csv::writeRecord(out, {"Asset-ID", "Person", "Von", "Rückgabe geplant", "Zurück", "Notiz"}, ';');
  for (const store::Loan& l : db.Loans)
    csv::writeRecord(out,
                     {store::AssetNumber(l.AssetID), nameOf(db.Persons, l.PersonID, [](auto& p) { return p.Name; }),
                      dateDE(l.From), dateDE(l.Due), dateDE(l.Returned), l.Note},
                     ';');
}

using ListWriter = void (*)(const store::DB&, std::string&);
constexpr std::pair<std::string_view, ListWriter> kLists[] = {
    {"assets", assetRows}, {"tags", tagRows}, {"assignments", assignmentRows},
    {"events", eventRows}, {"docs", docRows}, {"loans", loanRows},
};

}  // namespace

std::string exportCSV(const store::DB& db, std::string_view what, std::string& out) {
  // The first entry whose key equals what picks the writer; the name must match exactly.
  for (const auto& [key, write] : kLists) {
    if (key != what) continue;
    // The writer appends to a local buffer that starts with the byte order mark, and out is set
    // only after writing.
    std::string b = "\xEF\xBB\xBF";
    write(db, b);
    out = std::move(b);
    return "";
  }
  return "Unbekannte Liste";
}

std::string indentJSON(std::string_view src, std::string_view indent) {
  std::string out;
  out.reserve(src.size() * 2);
  int depth = 0;
  bool needIndent = false;  // after "{" or "[": the line break waits until we know it is not empty
  auto newline = [&] {
    out += '\n';
    for (int i = 0; i < depth; i++) out += indent;
  };
  for (size_t i = 0; i < src.size(); i++) {
    char c = src[i];
    // Whitespace outside strings is dropped, so text that is already indented is re-indented from
    // scratch.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    // A pending break after "{" or "[" opens a level only once a character other than a closer
    // arrives.
    if (needIndent && c != ']' && c != '}') {
      needIndent = false;
      depth++;
      newline();
    }
    if (c == '"') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != '"') j += src[j] == '\\' ? 2 : 1;
      // std::min keeps an unterminated string within src; i then reaches the end, and the loop
      // stops.
      out.append(src, i, std::min(j + 1, src.size()) - i);
      i = j;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        needIndent = true;
        out += c;
        break;
      case ',':
        out += c;
        newline();
        break;
      case ':':
        out += ": ";
        break;
      case '}':
      case ']':
        // With indent "  ", {"a":[]} becomes "{", then a new line with "  \"a\": []", then a new
        // line with "}": the "[" leaves a pending break, "]" clears it, and "}" steps the depth
        // back to 0 before its line break.
        if (needIndent) {
          needIndent = false;  // empty container stays "{}" / "[]"
        } else {
          depth--;
          newline();
        }
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zarvek::exchange
