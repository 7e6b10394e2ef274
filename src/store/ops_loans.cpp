// An asset's life in use: loans to persons, recurring maintenance, compatibility notes and
// repair cases with a vendor, including the replacement of a device by a new one.
#include <algorithm>

#include <fmt/format.h>

#include "base/clock.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"
#include "store/rma.h"

namespace zarvek::store {

namespace {

// Request of loan.return: the loan, the return date (today when empty) and a note.
struct LoanReturnReq {
  int64_t ID = 0;
  std::string Date, Note;
};
template <class V> void fields(V& v, LoanReturnReq& r) {
  v("id", r.ID);
  v("date", r.Date);
  v("note", r.Note);
}

struct LoanExtendReq {
  int64_t ID = 0;
  std::string Due;
};
template <class V> void fields(V& v, LoanExtendReq& r) {
  v("id", r.ID);
  v("due", r.Due);
}

struct TaskDoneReq {
  int64_t ID = 0;
  std::string Date, Note;
  double Cost = 0;
};
template <class V> void fields(V& v, TaskDoneReq& r) {
  v("id", r.ID);
  v("date", r.Date);
  v("note", r.Note);
  v("cost", r.Cost);
}

// Request of rma.return; MoveTag chooses whether the old asset's tag goes to the replacement.
struct RmaReturnReq {
  int64_t ID = 0;
  std::string Date, Outcome, NewSerial;
  bool MoveTag = false;
  std::string Note;
};
template <class V> void fields(V& v, RmaReturnReq& r) {
  v("id", r.ID);
  v("date", r.Date);
  v("outcome", r.Outcome);
  v("new_serial", r.NewSerial);
  v("move_tag", r.MoveTag);
  v("note", r.Note);
}

// The first loan with the ID, or nullptr; the pointer points into db.Loans.
Loan* loanByID(DB& db, int64_t id) {
  for (Loan& l : db.Loans)
    if (l.ID == id) return &l;
  return nullptr;
}

// A record's note with a further line; leading and trailing white space dropped.
std::string appendNote(const std::string& old, const std::string& more) { return clean(old + "\n" + more); }

}  // namespace

// Only an "aktiv" asset with an existing person can be lent, and From defaults to today. The loan
// is stored first, then the asset's status becomes "verliehen" with a note such as "verliehen an
// <name>, Rückgabe bis <due>".
OpResult opLoanCreate(DB& db, std::string_view raw) {
  Loan l = decodeOrRefuse<Loan>(raw);
  Asset* a = db.Asset(l.AssetID);
  if (!a) throw Error("Asset nicht gefunden.");
  if (a->Status != "aktiv")
    throw Error("Nur aktive Assets können verliehen werden (Status: " + std::string(StatusLabel(a->Status)) + ").");
  const Person* p = person(db, l.PersonID);
  if (!p) throw Error("Bitte eine Person wählen.");
  if (l.From.empty()) l.From = base::Today();
  mustDates({{"Von", l.From}, {"Rückgabe geplant", l.Due}});

  std::string note = "verliehen an " + p->Name;
  if (!l.Due.empty()) note += ", Rückgabe bis " + l.Due;
  l.ID = db.next("loan");
  l.Returned.clear();
  // These values are copied before l is moved into the list.
  const int64_t id = l.ID, assetID = l.AssetID;
  const std::string from = l.From;
  db.Loans.push_back(std::move(l));
  setStatus(db, *db.Asset(assetID), "verliehen", from, note);
  return id;
}

// A non-empty Returned marks a closed loan and blocks a second return. The asset goes back to
// "aktiv" only if it is still "verliehen", so a status changed in the meantime is kept.
OpResult opLoanReturn(DB& db, std::string_view raw) {
  LoanReturnReq r = decodeIgnoring<LoanReturnReq>(raw);
  Loan* l = loanByID(db, r.ID);
  if (!l) throw Error("Verleihvorgang nicht gefunden.");
  if (!l->Returned.empty()) throw Error("Bereits zurückgegeben.");
  mustDates({{"Rückgabe am", r.Date}});
  l->Returned = firstNonEmpty({r.Date, base::Today()});
  if (!r.Note.empty()) l->Note = appendNote(l->Note, r.Note);
  const std::string returned = l->Returned;
  Asset* a = db.Asset(l->AssetID);
  if (a && a->Status == "verliehen")
    setStatus(db, *a, "aktiv", returned, "zurückgegeben" + (r.Note.empty() ? "" : ": " + r.Note));
  return {};
}

OpResult opLoanExtend(DB& db, std::string_view raw) {
  LoanExtendReq r = decodeIgnoring<LoanExtendReq>(raw);
  // Only the due date and a journal entry change; the asset's status stays as it is.
  mustDates({{"Neue Rückgabe", r.Due}});
  Loan* l = loanByID(db, r.ID);
  if (!l) throw Error("Verleihvorgang nicht gefunden.");
  l->Due = r.Due;
  db.event(l->AssetID, "verleih", "Rückgabe verlängert bis " + r.Due);
  return {};
}

OpResult opTaskSave(DB& db, std::string_view raw) {
  Task t = decodeOrRefuse<Task>(raw);
  // A blank title, or an interval of zero or fewer months, is refused.
  if (clean(t.Title).empty() || t.Months <= 0) throw Error("Bitte Aufgabe und Intervall (Monate) angeben.");
  mustDates({{"Zuletzt erledigt", t.LastDone}});
  return upsert(db, db.Tasks, "task", std::move(t));
}

OpResult opTaskDelete(DB& db, std::string_view raw) {
  remove(db.Tasks, decodeIgnoring<idReq>(raw).ID);
  return {};
}

// The task's last-done date is set (today when empty). A maintenance event with that date, the
// title plus ": note", and the cost is then journaled for the task's asset.
OpResult opTaskDone(DB& db, std::string_view raw) {
  TaskDoneReq r = decodeIgnoring<TaskDoneReq>(raw);
  auto it = std::find_if(db.Tasks.begin(), db.Tasks.end(), [&](const Task& t) { return t.ID == r.ID; });
  if (it == db.Tasks.end()) throw Error("Aufgabe nicht gefunden.");
  mustDates({{"Erledigt am", r.Date}});
  it->LastDone = firstNonEmpty({r.Date, base::Today()});
  const int64_t assetID = it->AssetID;
  const std::string done = it->LastDone;
  std::string text = it->Title;
  if (!r.Note.empty()) text += ": " + r.Note;
  Event& e = db.event(assetID, "wartung", text);
  e.Date = done;
  e.Cost = r.Cost;
  db.touch(assetID);
  return {};
}

OpResult opCompatSave(DB& db, std::string_view raw) {
  Compat c = decodeOrRefuse<Compat>(raw);
  if (clean(c.Text).empty() && c.LinkedID == 0)
    throw Error("Bitte Beschreibung oder ein Teil aus dem Bestand angeben.");
  return upsert(db, db.Compat, "compat", std::move(c));
}

OpResult opCompatDelete(DB& db, std::string_view raw) {
  remove(db.Compat, decodeIgnoring<idReq>(raw).ID);
  return {};
}

// Only a new case (ID 0) gets "eingeschickt", a default send date and the switch to "reparatur",
// and written-off and lent assets keep their status. A case that already exists is stored as sent,
// including its Status.
OpResult opRmaSave(DB& db, std::string_view raw) {
  RMA c = decodeOrRefuse<RMA>(raw);
  Asset* a = db.Asset(c.AssetID);
  if (!a) throw Error("Asset nicht gefunden.");
  mustDates({{"Eingeschickt am", c.Sent}});
  if (c.ID == 0) {
    if (c.Sent.empty()) c.Sent = base::Today();
    c.Status = "eingeschickt";
    if (!WrittenOff(a->Status) && a->Status != "verliehen") {
      std::string note = "RMA an " + c.Vendor;
      if (!c.Ref.empty()) note += " (" + c.Ref + ")";
      setStatus(db, *a, "reparatur", c.Sent, note);
    }
  }
  return upsert(db, db.RMAs, "rma", std::move(c));
}

// Validation comes first: the case must exist and be open, the date valid and the outcome known; a
// replacement also needs a serial and an old asset that exists and is not written off. Then a
// repaired or rejected case returns the asset from "reparatur" to "aktiv". A replacement instead
// creates a new asset and moves the old one's ties to it.
OpResult rmaReturn(DB& db, int64_t id, const std::string& date, const std::string& outcome,
                   const std::string& newSerial, bool moveTag, const std::string& note) {
  // The last case with the ID; its index stays valid, nothing below appends cases.
  size_t ci = db.RMAs.size();
  for (size_t i = 0; i < db.RMAs.size(); i++)
    if (db.RMAs[i].ID == id) ci = i;
  if (ci == db.RMAs.size()) throw Error("RMA-Vorgang nicht gefunden.");
  if (!db.RMAs[ci].Returned.empty()) throw Error("Dieser Vorgang ist bereits abgeschlossen.");
  mustDates({{"Zurück am", date}});
  const int64_t oldID = db.RMAs[ci].AssetID;
  // Every refusal of the outcome comes before the case is touched.
  const bool replace = outcome == "ersatz";
  if (!replace && outcome != "repariert" && outcome != "abgelehnt")
    throw Error("Bitte das Ergebnis wählen (repariert, Austauschgerät, abgelehnt).");
  if (replace) {
    if (clean(newSerial).empty()) throw Error("Bitte die Seriennummer des Austauschgeräts angeben.");
    const Asset* old = db.Asset(oldID);
    if (!old) throw Error("Das Asset dieses Vorgangs gibt es nicht mehr – kein Austauschgerät möglich.");
    // An asset that left service stays as it was written off: "ersetzt" would overwrite that.
    if (WrittenOff(old->Status)) throw Error("Abgeschriebene Assets können nicht ersetzt werden.");
  }

  db.RMAs[ci].Returned = date;
  if (!note.empty()) db.RMAs[ci].Note = appendNote(db.RMAs[ci].Note, note);

  if (!replace) {
    // "repariert" stores the status "zurueck" and "abgelehnt" stores "abgelehnt"; an asset in any
    // status other than "reparatur" is left alone.
    db.RMAs[ci].Status = outcome == "repariert" ? "zurueck" : "abgelehnt";
    Asset* a = db.Asset(oldID);
    if (a && a->Status == "reparatur") setStatus(db, *a, "aktiv", date, "RMA zurück (" + outcome + ")");
    return {};
  }

  db.RMAs[ci].Status = "ersatz";
  const std::string ref = db.RMAs[ci].Ref;
  // The replacement copies the old asset's data. Its serial comes from the request, its drive
  // serial is cleared, and its notes start with a line naming the case reference and the old asset
  // number.
  Asset n = *db.Asset(oldID);  // a copy: appending it moves the list
  const std::string oldSerial = n.Serial;
  n.ID = db.next("asset");
  n.Serial = clean(newSerial);
  n.DriveSerial.clear();
  n.Status = "aktiv";
  n.StatusDate = date;
  n.Created = base::Now();
  n.Updated = n.Created;
  n.Replaces = oldID;
  n.ReplacedBy = 0;
  n.Notes = clean(fmt::format("Austauschgerät aus RMA {} für {}.\n{}", ref, AssetNumber(oldID), n.Notes));
  const int64_t newID = n.ID;
  db.Assets.push_back(std::move(n));
  db.event(newID, "rma", fmt::format("Austauschgerät erhalten (ersetzt {}, SN {})", AssetNumber(oldID), oldSerial));
  // The case and the old asset both link to the replacement, which links back through Replaces.
  db.RMAs[ci].Replacement = newID;
  db.Asset(oldID)->ReplacedBy = newID;

  // The notes as they stood before: the copies are appended to the same list.
  const size_t notes = db.Compat.size();
  for (size_t i = 0; i < notes; i++) {
    if (db.Compat[i].AssetID != oldID) continue;
    Compat c = db.Compat[i];
    c.ID = db.next("compat");
    c.AssetID = newID;
    db.Compat.push_back(std::move(c));
  }
  // Maintenance tasks and child parts move to the replacement, while compatibility notes are
  // copied and also stay on the old asset.
  for (Task& t : db.Tasks)
    if (t.AssetID == oldID) t.AssetID = newID;
  for (Asset& a : db.Assets)
    if (a.ParentID == oldID) a.ParentID = newID;

  // The old asset is marked "ersetzt" with the return date only after its ties have moved.
  setStatus(db, *db.Asset(oldID), "ersetzt", date, "durch Austauschgerät " + AssetNumber(newID) + " ersetzt");

  // The old tag's open assignment ends on the return date. With moveTag the tag is freed and given
  // to the new asset through assign, which dates it today. Otherwise the tag waits in "abnahme"
  // for removal, and also for a wipe when the old asset is a drive.
  if (Assignment* open = db.ActiveAssignmentOfAsset(oldID)) {
    open->To = date;
    open->EndReason = "RMA: durch Austauschgerät ersetzt";
    const int64_t num = open->TagNum;
    open = nullptr;  // assign below appends to the assignments
    if (Tag* t = db.Tag(num)) {
      if (moveTag) {
        t->Status = "frei";
        // assign can still refuse here, for example for a locked label, and the whole return then
        // fails.
        assign(db, newID, num);
        // A move is no reuse: undo the count that assign made for a free tag.
        Tag* moved = db.Tag(num);
        moved->Reuse = moved->Reuse > 0 ? moved->Reuse - 1 : 0;
      } else {
        t->Status = "abnahme";
        t->NeedRemove = true;
        if (AssetIsDrive(db, *db.Asset(oldID))) t->NeedWipe = true;
      }
    }
  }

  // Returns the replacement's ID; the other outcomes return null.
  db.touch(newID);
  return newID;
}

OpResult opRmaReturn(DB& db, std::string_view raw) {
  RmaReturnReq r = decodeOrRefuse<RmaReturnReq>(raw);
  // An empty date becomes today's before any check, so the case is then closed on today's date.
  return rmaReturn(db, r.ID, firstNonEmpty({r.Date, base::Today()}), r.Outcome, r.NewSerial, r.MoveTag, r.Note);
}

}  // namespace zarvek::store
