// Documents of assets, the tree of locations, sets and pack lists with their checks, and
// stock-takings, which can also move the assets found to the counted location.
#include "base/clock.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"

namespace zarvek::store {

namespace {

// The request of "inventory.save": the stock-taking and the assets to move to its location.
struct InventoryReq {
  Inventory Inv;
  std::vector<int64_t> FixLocations;
};
template <class V> void fields(V& v, InventoryReq& r) {
  fields(v, r.Inv);
  v("fix_locations", r.FixLocations);
}

void needName(const std::string& name) {
  if (clean(name).empty()) throw Error("Bitte einen Namen angeben.");
}

}  // namespace

OpResult opDocSave(DB& db, std::string_view raw) {
  DocRef d = decodeOrRefuse<DocRef>(raw);
  if (!db.Asset(d.AssetID)) throw Error("Asset nicht gefunden.");
  if (clean(d.DMSID).empty() && d.FileID.empty() && clean(d.Link).empty())
    throw Error("Bitte DMS-Dokument-ID, Link oder eine Datei angeben.");
  // The document dialog shows the date in a date field, which cannot show an impossible one.
  mustDates({{"Datum", d.Date}});
  int64_t assetID = d.AssetID;
  int64_t id = upsert(db, db.Docs, "doc", std::move(d));
  db.touch(assetID);
  return id;
}

OpResult opDocDelete(DB& db, std::string_view raw) {
  remove(db.Docs, decodeIgnoring<idReq>(raw).ID);
  return {};
}

OpResult opLocationSave(DB& db, std::string_view raw) {
  Location l = decodeOrRefuse<Location>(raw);
  needName(l.Name);
  if (l.ID != 0 && l.ParentID != 0) {
    int64_t cur = l.ParentID;
    for (int level = 0; level < 100 && cur != 0; level++) {
      if (cur == l.ID) throw Error("Ein Standort kann nicht in sich selbst liegen.");
      const Location* p = db.Location(cur);
      if (!p) break;
      cur = p->ParentID;
    }
  }
  return upsert(db, db.Locations, "location", std::move(l));
}

OpResult opLocationDelete(DB& db, std::string_view raw) {
  int64_t id = decodeIgnoring<idReq>(raw).ID;
  for (const Asset& a : db.Assets)
    if (a.LocationID == id) throw Error("An diesem Standort liegen noch Assets.");
  for (const Location& l : db.Locations)
    if (l.ParentID == id) throw Error("Dieser Standort hat noch Unterorte.");
  remove(db.Locations, id);
  return {};
}

OpResult opSetSave(DB& db, std::string_view raw) {
  Set s = decodeOrRefuse<Set>(raw);
  needName(s.Name);
  return upsert(db, db.Sets, "set", std::move(s));
}

OpResult opSetDelete(DB& db, std::string_view raw) {
  remove(db.Sets, decodeIgnoring<idReq>(raw).ID);
  return {};
}

OpResult opPacklistSave(DB& db, std::string_view raw) {
  Packlist p = decodeOrRefuse<Packlist>(raw);
  needName(p.Name);
  return upsert(db, db.Packlists, "packlist", std::move(p));
}

OpResult opPacklistDelete(DB& db, std::string_view raw) {
  remove(db.Packlists, decodeIgnoring<idReq>(raw).ID);
  return {};
}

OpResult opPackcheckSave(DB& db, std::string_view raw) {
  PackCheck c = decodeOrRefuse<PackCheck>(raw);
  c.ID = 0;  // every check is a new record
  c.At = base::Now();
  return upsert(db, db.PackChecks, "packcheck", std::move(c));
}

OpResult opInventorySave(DB& db, std::string_view raw) {
  InventoryReq r = decodeOrRefuse<InventoryReq>(raw);
  Inventory& inv = r.Inv;
  inv.ID = 0;  // every stock-taking is a new record
  if (inv.Finished.empty()) inv.Finished = base::Now();
  const std::string here = locationPath(db, inv.LocationID);
  // The places as they are now, before the moves below: the record keeps where each asset
  // was expected, whatever the request says.
  inv.Places.clear();
  for (const std::vector<int64_t>* ids : {&inv.Found, &inv.Missing, &inv.Unexpected, &inv.Wrong})
    for (int64_t id : *ids)
      if (const Asset* a = db.Asset(id)) inv.Places[std::to_string(id)] = a->LocationID;
  for (int64_t id : r.FixLocations) {
    Asset* a = db.Asset(id);
    if (!a || a->LocationID == inv.LocationID) continue;
    int64_t from = a->LocationID;
    a->LocationID = inv.LocationID;
    db.event(id, "umzug", "Inventur: Standort " + locationPath(db, from) + " → " + here);
  }
  for (int64_t id : inv.Found) db.event(id, "inventur", "Bei Inventur gefunden: " + here);
  return upsert(db, db.Inventories, "inventory", std::move(inv));
}

}  // namespace zarvek::store
