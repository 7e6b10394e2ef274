// Writing an asset off: its final status, its loans, its parts, its data wipe and its tag.
#pragma once
#include <cstdint>
#include <map>
#include <string>

#include "base/json.h"
#include "store/db.h"

namespace zarvek::store {

// The request of "asset.writeoff". Children maps a part's asset ID (decimal text) to what
// happens to it: the text "mit" (written off too), an object {"move": n} (hung into asset n);
// anything else or no entry takes the part out.
struct WriteOff {
  int64_t ID = 0;
  std::string Status, Date, Reason, Note;
  int64_t DocID = 0;
  bool Wiped = false;
  std::string WipeMethod, WipeDate;
  bool Removed = false;
  std::map<std::string, base::json::Raw> Children;
  int64_t ReassignTo = 0;
};
template <class V> void fields(V& v, WriteOff& r) {
  v("id", r.ID);
  v("status", r.Status);
  v("date", r.Date);
  v("reason", r.Reason);
  v("note", r.Note);
  v("doc_id", r.DocID);
  v("wiped", r.Wiped);
  v("wipe_method", r.WipeMethod);
  v("wipe_date", r.WipeDate);
  v("removed", r.Removed);
  v("children", r.Children);
  v("reassign_to", r.ReassignTo);
}

// Writes the asset off as w says, parts first-level included. Throws the German refusal; it
// may have changed db by then (a refused part move or tag re-assignment comes late), so the
// caller restores the database on a refusal, as every operation's caller does.
void writeOff(DB& db, const WriteOff& w);

}  // namespace zarvek::store
