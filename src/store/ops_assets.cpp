// Asset operations: saving and copying assets, giving and taking tags, switching between in
// use and in repair, and the journal; with the two routines every status change and every tag
// assignment goes through.
#include "base/clock.h"
#include "core/tagid.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"

namespace zarvek::store {

namespace {

// Request of asset.copy: the asset to copy and how many copies to make.
struct CopyReq {
  int64_t ID = 0, Count = 0;
};
// Binds each JSON key to the member it fills; every request struct here has such a fields
// function.
template <class V> void fields(V& v, CopyReq& r) {
  v("id", r.ID);
  v("count", r.Count);
}

struct AssignReq {
  int64_t AssetID = 0, Num = 0;
};
template <class V> void fields(V& v, AssignReq& r) {
  v("asset_id", r.AssetID);
  v("num", r.Num);
}

struct UnassignReq {
  int64_t AssetID = 0;
  std::string Reason;
};
template <class V> void fields(V& v, UnassignReq& r) {
  v("asset_id", r.AssetID);
  v("reason", r.Reason);
}

struct StatusReq {
  int64_t ID = 0;
  std::string Status, Date, Note;
};
template <class V> void fields(V& v, StatusReq& r) {
  v("id", r.ID);
  v("status", r.Status);
  v("date", r.Date);
  v("note", r.Note);
}

// The returned reference points into db.Assets and stays good only until an asset is appended.
Asset& mustAsset(DB& db, int64_t id) {
  Asset* a = db.Asset(id);
  if (!a) throw Error("Asset nicht gefunden.");
  return *a;
}

std::string tagText(int64_t num) { return "Marke " + core::FormatTagID(num); }

}  // namespace

// The journal text is built from the old and new status labels before a.Status is overwritten, as
// "old → new" plus ": note" when a note is given. The event is dated with the status date, not
// with the day it is recorded.
void setStatus(DB& db, Asset& a, const std::string& status, const std::string& date, const std::string& note) {
  std::string text = std::string(StatusLabel(a.Status)) + " → " + std::string(StatusLabel(status));
  if (!note.empty()) text += ": " + note;
  a.Status = status;
  a.StatusDate = date;
  int64_t id = a.ID;
  db.event(id, "status", text).Date = date;
  db.touch(id);
}

// Refuses in this order: missing asset, written-off asset, tag not in stock, tag awaiting removal
// or wipe, destroyed tag, tag held by another asset, locked label. Giving an asset the tag it
// already holds returns with no change and no journal entry.
void assign(DB& db, int64_t assetID, int64_t num) {
  const Asset* a = db.Asset(assetID);
  if (!a) throw Error("Asset nicht gefunden.");
  if (WrittenOff(a->Status)) throw Error("Abgeschriebene Assets bekommen keine Marke.");
  Tag* t = db.Tag(num);
  std::string id = core::FormatTagID(num);
  if (!t) throw Error("Die Marke " + id + " ist nicht im Bestand – zuerst im Vorrat erzeugen.");
  if (t->Status == "abnahme")
    throw Error("Die Marke " + id + " ist noch gesperrt (Abnahme oder Datenlöschung nicht bestätigt).");
  if (t->Status == "zerstoert") throw Error("Die Marke " + id + " ist dauerhaft gesperrt (zerstört/verloren).");
  if (t->Status == "zugewiesen") {
    const Assignment* held = db.ActiveAssignmentOfTag(num);
    if (held && held->AssetID == assetID) return;
    // Also when no open assignment names the tag (only an inconsistent database holds that).
    throw Error("Die Marke " + id + " gehört bereits zu „" + assetName(db, held ? held->AssetID : 0) + "“.");
  }
  if (const Label* l = db.Label(t->LabelID); l && l->Locked) throw Error("Das Label " + l->Name + " ist gesperrt.");

  // The asset's current tag, if any, is ended today and set free, so this path never leaves the
  // asset with two open assignments.
  if (Assignment* old = db.ActiveAssignmentOfAsset(assetID)) {
    old->To = base::Today();
    old->EndReason = "durch neue Marke ersetzt";
    if (Tag* ot = db.Tag(old->TagNum)) ot->Status = "frei";
  }
  // Reuse counts only tags that were free before; a tag in any other status that got this far
  // keeps its count.
  if (t->Status == "frei") t->Reuse++;
  t->Status = "zugewiesen";
  Assignment as;
  as.ID = db.next("assignment");
  as.TagNum = num;
  as.AssetID = assetID;
  as.From = base::Today();
  db.Assignments.push_back(std::move(as));
  db.event(assetID, "marke", tagText(num) + " zugewiesen");
  db.touch(assetID);
}

OpResult opAssetSave(DB& db, std::string_view raw) { return saveAsset(db, decodeOrRefuse<Asset>(raw)); }

// A new asset (ID 0) is appended with a fresh ID and an opening journal entry. An existing one is
// replaced whole, except for status, status date, creation time and replacement links, which only
// their own operations change.
int64_t saveAsset(DB& db, Asset a) {
  a.Name = clean(a.Name);
  if (a.Name.empty()) throw Error("Bitte eine Bezeichnung angeben.");
  mustDates({{"Kaufdatum", a.PurchaseDate},
             {"Garantie-Ende", a.WarrantyEnd},
             {"Letzte Löschung", a.LastWipe},
             {"Status seit", a.StatusDate}});
  // The self-parent test needs an ID, so it applies only to stored assets; the descendant test
  // refuses a parent that sits below this asset, such as one of its own parts.
  if (a.ID != 0 && a.ParentID == a.ID) throw Error("Ein Asset kann nicht in sich selbst stecken.");
  if (a.ParentID != 0 && isDescendant(db, a.ParentID, a.ID))
    throw Error("Diese Zuordnung ergäbe einen Kreis (Teil in seinem eigenen Unterteil).");

  if (a.ID == 0) {
    if (a.Status.empty()) a.Status = "aktiv";
    a.Created = base::Now();
    a.Updated = a.Created;
    a.ID = db.next("asset");
    int64_t id = a.ID;
    db.Assets.push_back(std::move(a));
    db.event(id, "status", "Asset angelegt");
    db.touch(id);
    return id;
  }

  const Asset& stored = mustAsset(db, a.ID);
  a.Status = stored.Status;
  a.StatusDate = stored.StatusDate;
  a.Created = stored.Created;
  a.ReplacedBy = stored.ReplacedBy;
  a.Replaces = stored.Replaces;
  // The old location and owner are read here because the stored record is overwritten below; moves
  // and owner changes are journaled with the old and new names.
  int64_t oldLocation = stored.LocationID, oldOwner = stored.OwnerID;
  if (a.LocationID != oldLocation)
    db.event(a.ID, "umzug",
             "Standort: " + locationPath(db, oldLocation) + " → " + locationPath(db, a.LocationID));
  if (a.OwnerID != oldOwner)
    db.event(a.ID, "notiz", "Eigentümer: " + ownerName(db, oldOwner) + " → " + ownerName(db, a.OwnerID));
  int64_t id = a.ID;
  mustAsset(db, id) = std::move(a);
  db.touch(id);
  return id;
}

OpResult opAssetCopy(DB& db, std::string_view raw) {
  CopyReq r = decodeIgnoring<CopyReq>(raw);
  // A copy of the original, not a reference: appending the copies moves the list.
  const Asset orig = mustAsset(db, r.ID);
  // The asset is looked up before the count is checked, so a missing asset is reported even when
  // the count is also bad.
  if (r.Count < 1 || r.Count > 100) throw Error("Bitte 1 bis 100 Kopien angeben.");
  std::vector<int64_t> ids;
  // Each copy keeps the original's data but loses serial numbers, IMEI, license key and MACs,
  // starts as "aktiv" and has no replacement links. The IDs come back in creation order, for
  // example three new IDs for a count of 3.
  for (int64_t i = 0; i < r.Count; i++) {
    Asset c = orig;
    c.ID = db.next("asset");
    c.Serial.clear();
    c.DriveSerial.clear();
    c.IMEI.clear();
    c.LicenseKey.clear();
    c.MACs.clear();
    c.Status = "aktiv";
    c.StatusDate.clear();
    c.Created = base::Now();
    c.Updated = c.Created;
    c.ReplacedBy = 0;
    c.Replaces = 0;
    int64_t id = c.ID;
    db.Assets.push_back(std::move(c));
    db.event(id, "status", "Asset angelegt (Kopie von " + AssetNumber(orig.ID) + ")");
    ids.push_back(id);
  }
  return ids;
}

OpResult opAssetAssign(DB& db, std::string_view raw) {
  AssignReq r = decodeIgnoring<AssignReq>(raw);
  assign(db, r.AssetID, r.Num);
  return {};
}

OpResult opAssetUnassign(DB& db, std::string_view raw) {
  UnassignReq r = decodeIgnoring<UnassignReq>(raw);
  Assignment* a = db.ActiveAssignmentOfAsset(r.AssetID);
  if (!a) throw Error("Dieses Asset hat keine Marke.");
  a->To = base::Today();
  // The reason given, or "Marke abgenommen" when it is empty; the tag is freed only if it still
  // exists.
  a->EndReason = firstNonEmpty({r.Reason, "Marke abgenommen"});
  int64_t num = a->TagNum;
  if (Tag* t = db.Tag(num)) t->Status = "frei";
  db.event(r.AssetID, "marke", tagText(num) + " abgenommen");
  db.touch(r.AssetID);
  return {};
}

OpResult opAssetStatus(DB& db, std::string_view raw) {
  StatusReq r = decodeIgnoring<StatusReq>(raw);
  Asset& a = mustAsset(db, r.ID);
  // Only the switch between "aktiv" and "reparatur" goes through here. Written-off and lent assets
  // are refused next, in that order, and an empty date becomes today's.
  if (r.Status != "aktiv" && r.Status != "reparatur") throw Error("Abschreiben und Verleihen haben eigene Abläufe.");
  if (WrittenOff(a.Status))
    throw Error("Abgeschriebene Assets bleiben abgeschrieben – Korrekturen bitte über ein Korrektur-Ereignis.");
  if (a.Status == "verliehen") throw Error("Das Asset ist verliehen – bitte zuerst die Rückgabe buchen.");
  mustDates({{"Datum", r.Date}});
  setStatus(db, a, r.Status, firstNonEmpty({r.Date, base::Today()}), r.Note);
  return {};
}

OpResult opEventAdd(DB& db, std::string_view raw) {
  Event e = decodeOrRefuse<Event>(raw);
  mustAsset(db, e.AssetID);
  mustDate({"Datum", e.Date});
  e.ID = db.next("event");
  e.Created = base::Now();
  // Both links are reset, so a newly added event can never pose as a correction or as already
  // corrected.
  e.Corrects = 0;
  e.Corrected = 0;
  // A wipe event also records its date and its text as the asset's last wipe date and wipe method.
  if (e.Kind == "loeschung") {
    Asset& a = mustAsset(db, e.AssetID);
    a.LastWipe = e.Date;
    a.WipeMethod = e.Text;
  }
  int64_t id = e.ID, assetID = e.AssetID;
  db.Events.push_back(std::move(e));
  db.touch(assetID);
  return id;
}

// The correction is a new event that keeps the asset and kind of the corrected one and takes date,
// text, cost and document from the request. Only an uncorrected event can be corrected, so
// corrections form a chain.
OpResult opEventCorrect(DB& db, std::string_view raw) {
  Event r = decodeOrRefuse<Event>(raw);
  const Event* old = nullptr;
  for (const Event& e : db.Events)
    if (e.ID == r.Corrects) old = &e;
  if (!old) throw Error("Ereignis nicht gefunden.");
  if (old->Corrected != 0)
    throw Error("Dieses Ereignis wurde bereits korrigiert – bitte die Korrektur korrigieren.");
  mustDate({"Datum", r.Date});
  Event n;
  n.ID = db.next("event");
  n.AssetID = old->AssetID;
  n.Kind = old->Kind;
  n.Date = r.Date;
  n.Text = r.Text;
  n.Cost = r.Cost;
  n.DocID = r.DocID;
  n.Created = base::Now();
  n.Corrects = old->ID;
  // The mark is set in a second loop because old is a const pointer and the push_back below may
  // move the events.
  for (Event& e : db.Events)
    if (e.ID == r.Corrects) e.Corrected = n.ID;
  int64_t id = n.ID, assetID = n.AssetID;
  db.Events.push_back(std::move(n));  // `old` dies here
  db.touch(assetID);
  return id;
}

}  // namespace zarvek::store
