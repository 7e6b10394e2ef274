// How an operation reads its request, and the record insert/replace and removal that the
// save and delete operations share.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "store/db.h"
#include "store/error.h"

namespace zarvek::store {

// The request of the delete operations.
struct idReq {
  int64_t ID = 0;
};
template <class V> void fields(V& v, idReq& r) { v("id", r.ID); }

// A request record as read, and the reading fault ("" when it read cleanly).
template <class T> struct Decoded {
  T req{};
  std::string err;
};

// Reads raw into a zero T. No data gives the zero record without a fault; invalid JSON leaves
// the record zero; a value of the wrong type leaves its field zero while the others are still
// read. The fault text is "Ungültige Eingabe: " and the reader's description.
template <class T> Decoded<T> decode(std::string_view raw) {
  Decoded<T> d;
  if (raw.empty()) return d;
  std::string e = base::json::Unmarshal(raw, d.req);
  if (!e.empty()) d.err = "Ungültige Eingabe: " + e;
  return d;
}

// The request of an operation that refuses unreadable data: throws the reading fault.
template <class T> T decodeOrRefuse(std::string_view raw) {
  Decoded<T> d = decode<T>(raw);
  if (!d.err.empty()) throw Error(std::move(d.err));
  return std::move(d.req);
}

// The request of an operation that goes on with whatever could be read.
template <class T> T decodeIgnoring(std::string_view raw) { return std::move(decode<T>(raw).req); }

// Inserts rec with a new ID from counter key when its ID is 0, else replaces the first record
// of list with the same ID as a whole. Returns the ID; throws "Eintrag nicht gefunden" when
// no record has that ID. list must be one of db's lists.
template <class T> int64_t upsert(DB& db, std::vector<T>& list, const std::string& key, T rec) {
  if (rec.ID == 0) {
    rec.ID = db.next(key);
    list.push_back(std::move(rec));
    return list.back().ID;
  }
  for (T& r : list) {
    if (r.ID == rec.ID) {
      r = std::move(rec);
      return r.ID;
    }
  }
  throw Error("Eintrag nicht gefunden");
}

// Drops every record with this ID, keeping the order of the others; an absent ID is no error.
template <class T> void remove(std::vector<T>& list, int64_t id) {
  std::erase_if(list, [id](const T& r) { return r.ID == id; });
}

}  // namespace zarvek::store
