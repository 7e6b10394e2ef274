// Writing an asset off: final status, loans ended, parts written off with it, moved or taken
// out, the data wipe recorded, and its tag blocked, freed (and perhaps given on at once) or
// marked destroyed.
#include <limits>
#include <optional>

#include "base/gomath.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"
#include "store/writeoff.h"

namespace zarvek::store {

namespace {

bool finalStatus(const std::string& s) {
  return s == "defekt" || s == "verkauft" || s == "verloren" || s == "ausgemustert" || s == "verschrottet";
}

// What the request says about one part.
struct PartPlan {
  enum Kind { takeOut, withIt, move, leave } kind = takeOut;
  std::optional<int64_t> target;  // for move: the new parent, nothing when the number does not fit
};

// A number as an asset ID: integers as they are, other numbers cut towards zero; nothing for
// a value outside int64 (it has no integer form to cut to).
std::optional<int64_t> idOfNumber(base::json::Node n) {
  using base::json::Kind;
  switch (base::json::kindOf(n)) {
    case Kind::Int: return base::json::intOf(n);
    case Kind::Uint: {
      uint64_t u = base::json::uintOf(n);
      if (u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
      return int64_t(u);
    }
    default:
      return base::toInt(base::json::floatOf(n), std::numeric_limits<int64_t>::min(),
                         std::numeric_limits<int64_t>::max());
  }
}

PartPlan planOf(const WriteOff& w, int64_t partID) {
  auto it = w.Children.find(std::to_string(partID));
  if (it == w.Children.end()) return {};
  base::json::Document doc;
  std::string err;
  if (!base::json::Parse(it->second.text, doc, err)) return {};
  base::json::Node n = base::json::Root(doc);
  using base::json::Kind;
  Kind k = base::json::kindOf(n);
  if (k == Kind::String) return base::json::stringOf(n) == "mit" ? PartPlan{PartPlan::withIt, {}} : PartPlan{};
  if (k != Kind::Object) return {};
  std::optional<base::json::Node> move;  // the last "move" wins, as with a map
  for (size_t i = 0; i < base::json::sizeOf(n); i++)
    if (base::json::keyAt(n, i) == "move") move = base::json::valueAt(n, i);
  if (!move) return {PartPlan::leave, {}};
  Kind mk = base::json::kindOf(*move);
  if (mk != Kind::Int && mk != Kind::Uint && mk != Kind::Float) return {PartPlan::leave, {}};
  return {PartPlan::move, idOfNumber(*move)};
}

}  // namespace

void writeOff(DB& db, const WriteOff& w) {
  const Asset* a = db.Asset(w.ID);
  if (!a) throw Error("Asset nicht gefunden.");
  if (!finalStatus(w.Status)) throw Error("Bitte einen Abschreibungs-Status wählen.");
  if (WrittenOff(a->Status)) throw Error("Dieses Asset ist bereits abgeschrieben.");
  mustDate({"Datum", w.Date});
  if (clean(w.Reason).empty()) throw Error("Bitte einen Grund angeben.");
  if (w.Wiped && clean(w.WipeMethod).empty()) throw Error("Bitte die Löschmethode angeben.");
  if (w.Wiped) mustDates({{"Datum der Löschung", w.WipeDate}});

  const bool drive = AssetIsDrive(db, *a);
  const std::string name = a->Name;
  a = nullptr;  // parts' journal entries and write-offs follow; look the asset up again after them

  for (Loan& l : db.Loans)
    if (l.AssetID == w.ID && l.Returned.empty()) l.Returned = w.Date;

  // Parts in list order, by index: nothing below appends assets, but the records change.
  for (size_t i = 0; i < db.Assets.size(); i++) {
    if (db.Assets[i].ParentID != w.ID) continue;
    const int64_t partID = db.Assets[i].ID;
    const std::string partName = db.Assets[i].Name;
    PartPlan plan = planOf(w, partID);
    if (plan.kind == PartPlan::withIt && WrittenOff(db.Assets[i].Status)) plan.kind = PartPlan::takeOut;
    switch (plan.kind) {
      case PartPlan::withIt: {
        WriteOff pw = w;
        pw.ID = partID;
        pw.Children.clear();
        pw.Reason = w.Reason + " (mit " + name + ")";
        pw.Wiped = w.Wiped && AssetIsDrive(db, db.Assets[i]);
        pw.ReassignTo = 0;
        try {
          writeOff(db, pw);
        } catch (const Error& e) {
          throw Error("Unterteil „" + partName + "“: " + e.text);
        }
        break;
      }
      case PartPlan::move: {
        // The new parent must be a number an ID can be, and must not sit inside the part:
        // hanging a part into itself or into its own sub-part would make a cycle.
        if (!plan.target) throw Error("Unterteil „" + partName + "“: Ungültiges Ziel zum Umhängen.");
        if (isDescendant(db, *plan.target, partID))
          throw Error("Unterteil „" + partName +
                      "“: Diese Zuordnung ergäbe einen Kreis (Teil in seinem eigenen Unterteil).");
        db.Assets[i].ParentID = *plan.target;
        db.event(partID, "umzug", "umgehängt nach „" + assetName(db, *plan.target) + "“");
        break;
      }
      case PartPlan::leave:
        break;
      case PartPlan::takeOut:
        db.Assets[i].ParentID = 0;
        db.event(partID, "umzug", "aus „" + name + "“ entnommen (Abschreibung)");
        break;
    }
  }

  if (w.Wiped) {
    Asset& wa = *db.Asset(w.ID);
    wa.LastWipe = firstNonEmpty({w.WipeDate, w.Date});
    wa.WipeMethod = w.WipeMethod;
    std::string wipeDate = wa.LastWipe;
    db.event(w.ID, "loeschung", "Daten sicher gelöscht: " + w.WipeMethod).Date = wipeDate;
  }

  std::string note = w.Reason;
  if (!w.Note.empty()) note += " – " + w.Note;
  setStatus(db, *db.Asset(w.ID), w.Status, w.Date, note);
  // setStatus appends the status entry last.
  if (w.DocID != 0) db.Events.back().DocID = w.DocID;

  Assignment* open = db.ActiveAssignmentOfAsset(w.ID);
  if (!open) return;
  open->To = w.Date;
  open->EndReason = std::string(StatusLabel(w.Status));
  const int64_t num = open->TagNum;
  open = nullptr;  // assign below appends to the assignments
  Tag* t = db.Tag(num);
  if (!t) return;  // an open assignment without its tag (inconsistent data): nothing to block or free
  if (w.Status == "verloren") {
    t->Status = "zerstoert";
    t->LostReason = "mit dem Asset verloren";
    return;
  }
  t->NeedRemove = !w.Removed;
  t->NeedWipe = drive && !w.Wiped;
  t->Status = (t->NeedRemove || t->NeedWipe) ? "abnahme" : "frei";
  if (w.ReassignTo != 0 && t->Status == "frei") assign(db, w.ReassignTo, num);
}

OpResult opAssetWriteoff(DB& db, std::string_view raw) {
  writeOff(db, decodeOrRefuse<WriteOff>(raw));
  return {};
}

}  // namespace zarvek::store
