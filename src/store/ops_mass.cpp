// One change applied to many assets at once, and the drive records that the drive routes
// store: health readings and content index records.
#include "base/clock.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"

namespace zarvek::store {

namespace {

struct MassReq {
  std::string Action;
  std::vector<int64_t> AssetIDs;
  int64_t LocationID = 0, OwnerID = 0;
  std::string Status, Kind, Text;
};
template <class V> void fields(V& v, MassReq& r) {
  v("action", r.Action);
  v("asset_ids", r.AssetIDs);
  v("location_id", r.LocationID);
  v("owner_id", r.OwnerID);
  v("status", r.Status);
  v("kind", r.Kind);
  v("text", r.Text);
}

// Applies the action to one existing asset; throws when the action or its values are not
// acceptable (the same answer for every asset, so the first one decides).
void applyOne(DB& db, const MassReq& r, int64_t id) {
  if (r.Action == "event") {
    if (clean(r.Text).empty()) throw Error("Bitte einen Text für das Ereignis angeben.");
    db.event(id, firstNonEmpty({r.Kind, "notiz"}), r.Text);
  } else if (r.Action == "owner") {
    if (!db.Owner(r.OwnerID)) throw Error("Bitte einen Eigentümer wählen.");
    Asset& a = *db.Asset(id);
    if (a.OwnerID != r.OwnerID) {
      int64_t old = a.OwnerID;
      a.OwnerID = r.OwnerID;
      db.event(id, "notiz", "Eigentümer: " + ownerName(db, old) + " → " + ownerName(db, r.OwnerID));
    }
  } else if (r.Action == "status") {
    if (r.Status != "aktiv" && r.Status != "reparatur")
      throw Error("Per Massenaktion nur Aktiv oder In Reparatur – Abschreiben geht einzeln.");
    Asset& a = *db.Asset(id);
    if (!WrittenOff(a.Status) && a.Status != "verliehen" && a.Status != r.Status)
      setStatus(db, a, r.Status, base::Today(), "Massenaktion");
  } else if (r.Action == "location") {
    Asset& a = *db.Asset(id);
    if (a.LocationID != r.LocationID) {
      int64_t old = a.LocationID;
      a.LocationID = r.LocationID;
      db.event(id, "umzug", "Standort: " + locationPath(db, old) + " → " + locationPath(db, r.LocationID));
    }
  } else {
    throw Error("Unbekannte Massenaktion.");
  }
}

}  // namespace

OpResult opMassApply(DB& db, std::string_view raw) {
  MassReq r = decodeOrRefuse<MassReq>(raw);
  IndexedLookups fast(db);  // many assets, each looked up by its ID
  int64_t count = 0;
  for (int64_t id : r.AssetIDs) {
    if (!db.Asset(id)) continue;
    applyOne(db, r, id);
    db.touch(id);
    count++;
  }
  return count;
}

OpResult opHealthAdd(DB& db, std::string_view raw) {
  Health h = decodeOrRefuse<Health>(raw);
  if (!db.Asset(h.AssetID)) throw Error("Asset nicht gefunden.");
  if (h.At.empty()) h.At = base::Now();
  const int64_t assetID = h.AssetID;
  const bool critical = h.Status == "kritisch";
  const std::string note = h.Note;
  db.Health.push_back(std::move(h));
  if (critical) db.event(assetID, "gesundheit", "Gesundheitswerte kritisch: " + note);
  return {};
}

OpResult opIndexAdd(DB& db, std::string_view raw) {
  DriveIndex x = decodeOrRefuse<DriveIndex>(raw);
  if (!db.Asset(x.AssetID)) throw Error("Asset nicht gefunden.");
  x.ID = 0;  // always a new record
  if (x.At.empty()) x.At = base::Now();
  return upsert(db, db.Indexes, "index", std::move(x));
}

OpResult opIndexDelete(DB& db, std::string_view raw) {
  remove(db.Indexes, decodeIgnoring<idReq>(raw).ID);
  return {};
}

}  // namespace zarvek::store
