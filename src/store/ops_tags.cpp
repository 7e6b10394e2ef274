// Tag operations: stock batches, engraving, re-queueing, notes, bad scans, destruction and
// the release of tags waiting for removal or a data wipe.
#include <algorithm>
#include <map>

#include "base/clock.h"
#include "core/tagid.h"
#include "store/ops.h"
#include "store/ops_shared.h"
#include "store/request.h"

namespace zarvek::store {

namespace {

// Requests of the tag operations; each is read through its fields() visitor, which names the JSON
// key of every member.
struct CreateReq {
  int64_t Count = 0, LabelID = 0, FormatID = 0, LogoID = 0;
};
template <class V> void fields(V& v, CreateReq& r) {
  v("count", r.Count);
  v("label_id", r.LabelID);
  v("format_id", r.FormatID);
  v("logo_id", r.LogoID);
}

struct EngravedReq {
  std::vector<int64_t> Nums;
  std::string Date;
};
template <class V> void fields(V& v, EngravedReq& r) {
  v("nums", r.Nums);
  v("date", r.Date);
}

struct NumReq {
  int64_t Num = 0;
};
template <class V> void fields(V& v, NumReq& r) { v("num", r.Num); }

struct NoteReq {
  int64_t Num = 0;
  std::string Note;
  int64_t LogoID = 0;
};
template <class V> void fields(V& v, NoteReq& r) {
  v("num", r.Num);
  v("note", r.Note);
  v("logo_id", r.LogoID);
}

struct DestroyReq {
  int64_t Num = 0;
  std::string Reason;
};
template <class V> void fields(V& v, DestroyReq& r) {
  v("num", r.Num);
  v("reason", r.Reason);
}

// Removed and Wiped report what was done to a tag waiting for release; WipeMethod and WipeDate
// count only when the tag still needs a wipe.
struct ReleaseReq {
  int64_t Num = 0;
  bool Removed = false, Wiped = false;
  std::string WipeMethod, WipeDate;
};
template <class V> void fields(V& v, ReleaseReq& r) {
  v("num", r.Num);
  v("removed", r.Removed);
  v("wiped", r.Wiped);
  v("wipe_method", r.WipeMethod);
  v("wipe_date", r.WipeDate);
}

// Looks the tag up by number and turns a miss into the refusal „Marke nicht gefunden.“.
Tag& mustTag(DB& db, int64_t num) {
  Tag* t = db.Tag(num);
  if (!t) throw Error("Marke nicht gefunden.");
  return *t;
}

}  // namespace

OpResult opTagsCreate(DB& db, std::string_view raw) {
  CreateReq r = decodeOrRefuse<CreateReq>(raw);
  // Count, label and format are all checked before any number is taken, so a refusal leaves
  // NextNumber and the tag list unchanged.
  if (r.Count < 1 || r.Count > 500) throw Error("Bitte 1 bis 500 Marken erzeugen.");
  const Label* l = db.Label(r.LabelID);
  if (!l) throw Error("Bitte ein Bereichs-Label wählen.");
  if (l->Locked) throw Error("Dieses Label ist gesperrt.");
  if (!db.Format(r.FormatID)) throw Error("Bitte ein Format wählen.");
  // Written so that a huge stored number cannot overflow the sum.
  if (db.Settings.NextNumber > 99999 - (r.Count - 1))
    throw Error("Der Nummernkreis reicht nicht mehr für so viele Marken.");
  // With NextNumber 99990, the check above lets 10 tags pass, numbered 99990 to 99999, and refuses
  // 11, since 99990 > 99999 - 10.
  std::vector<int64_t> nums;
  for (int64_t i = 0; i < r.Count; i++) {
    Tag t;
    t.Num = db.Settings.NextNumber++;
    t.LabelID = r.LabelID;
    t.FormatID = r.FormatID;
    t.LogoID = r.LogoID;
    t.Status = "vorrat";
    t.Created = base::Now();
    db.Tags.push_back(std::move(t));
    nums.push_back(db.Tags.back().Num);
  }
  return nums;
}

OpResult opTagsEngraved(DB& db, std::string_view raw) {
  EngravedReq r = decodeOrRefuse<EngravedReq>(raw);
  mustDates({{"Graviert am", r.Date}});
  std::string date = r.Date.empty() ? base::Today() : r.Date;
  std::map<int64_t, int64_t> used;  // format ID -> blanks newly engraved
  IndexedLookups fast(db);  // many tags, each looked up by its number
  for (int64_t num : r.Nums) {
    Tag* t = db.Tag(num);
    if (!t) continue;
    // Only a first engraving uses a blank. A tag with EngravedAt already set, or a number listed
    // twice, is counted once, while its date is still overwritten.
    if (t->EngravedAt.empty()) used[t->FormatID]++;
    t->EngravedAt = date;
    // Only a tag with an open assignment leaves a journal entry, written on its asset.
    if (const Assignment* a = db.ActiveAssignmentOfTag(num))
      db.event(a->AssetID, "marke", "Marke " + core::FormatTagID(num) + " graviert");
  }
  for (const auto& [formatID, n] : used) {
    // Unknown formats are skipped and stock never goes below zero; for example, 3 blanks and 5
    // engraved leave 0.
    if (TagFormat* f = db.Format(formatID)) f->Blanks = std::max<int64_t>(0, f->Blanks - n);
  }
  return {};
}

OpResult opTagRequeue(DB& db, std::string_view raw) {
  Tag& t = mustTag(db, decodeIgnoring<NumReq>(raw).Num);
  if (t.Status == "zerstoert") throw Error("Diese Marke ist dauerhaft gesperrt.");
  // With EngravedAt cleared, the next opTagsEngraved counts a blank for this tag again; bad scans
  // restart at zero.
  t.EngravedAt.clear();
  t.BadScans = 0;
  return {};
}

OpResult opTagNote(DB& db, std::string_view raw) {
  NoteReq r = decodeIgnoring<NoteReq>(raw);
  Tag& t = mustTag(db, r.Num);
  // Both values are replaced, not merged with the stored ones.
  t.Note = r.Note;
  t.LogoID = r.LogoID;
  return {};
}

OpResult opTagBadscan(DB& db, std::string_view raw) {
  if (Tag* t = db.Tag(decodeIgnoring<NumReq>(raw).Num)) t->BadScans++;
  return {};
}

OpResult opTagDestroy(DB& db, std::string_view raw) {
  DestroyReq r = decodeIgnoring<DestroyReq>(raw);
  Tag& t = mustTag(db, r.Num);
  // An open assignment is closed today and journalled on its asset, noting that the asset needs a
  // new tag.
  if (Assignment* a = db.ActiveAssignmentOfTag(r.Num)) {
    a->To = base::Today();
    a->EndReason = "Marke zerstört/verloren";
    db.event(a->AssetID, "marke",
             "Marke " + core::FormatTagID(r.Num) + " zerstört/verloren – Asset braucht eine neue Marke");
  }
  t.Status = "zerstoert";
  t.LostReason = r.Reason;
  // The removal and wipe flags are cleared so the destroyed tag no longer waits for release.
  t.NeedRemove = false;
  t.NeedWipe = false;
  return {};
}

OpResult opTagRelease(DB& db, std::string_view raw) {
  ReleaseReq r = decodeIgnoring<ReleaseReq>(raw);
  Tag* t = db.Tag(r.Num);
  if (!t || t->Status != "abnahme") throw Error("Diese Marke wartet nicht auf Freigabe.");
  // A wipe reported for a tag that needs none is ignored, together with its method and date
  // checks.
  bool wipe = r.Wiped && t->NeedWipe;
  // Checked before anything changes, so that a refusal leaves the tag as it was.
  if (wipe && clean(r.WipeMethod).empty()) throw Error("Bitte die Löschmethode angeben.");
  if (wipe) mustDates({{"Datum der Löschung", r.WipeDate}});
  if (r.Removed) t->NeedRemove = false;
  if (wipe) {
    t->NeedWipe = false;
    // The tag's assignment may already be closed, so the asset is found through its latest one;
    // the wipe date defaults to today.
    if (Asset* a = lastAssetOfTag(db, r.Num)) {
      std::string date = r.WipeDate.empty() ? base::Today() : r.WipeDate;
      a->LastWipe = date;
      a->WipeMethod = r.WipeMethod;
      db.event(a->ID, "loeschung", "Daten sicher gelöscht: " + r.WipeMethod).Date = date;
    }
  }
  // Both flags must be clear to free the tag. For example, a tag needing removal and wipe, given a
  // request with only removed, stays in "abnahme".
  if (!t->NeedRemove && !t->NeedWipe) t->Status = "frei";
  return {};
}

}  // namespace zarvek::store
