/*
 * Drive routes built on the app's watcher and the store. a.Watcher may be null; then the list is
 * empty and every lookup by key fails as a drive that is gone (404). Health readings and content
 * listings become records through named store operations (apply), and a listing is first
 * gzip-compressed and stored as an attached file. The index search reads that file back and
 * decompresses it piece by piece into a drives::IndexSearch, stopping when the text grows past
 * kMaxIndexText.
 */
#include "app/routes_drives.h"

#include <algorithm>
#include <filesystem>

#include "app/reply.h"
#include "base/utf8.h"
#include "drives/health.h"
#include "drives/index.h"
#include "drives/lsblk.h"
#include "drives/search.h"
#include "drives/watcher.h"
#include "store/gzip.h"
#include "store/store.h"

namespace zarvek::app {

namespace {

// German texts for the refusals: drive gone (404), not mounted or system drive (400), and index
// missing (404) or damaged (500).
constexpr std::string_view kGone = "Der Datenträger ist nicht mehr angeschlossen.";
constexpr std::string_view kNotMounted = "Der Datenträger ist nicht eingebunden (kein Laufwerksbuchstabe bzw. Einhängepunkt).";
constexpr std::string_view kSystemDrive = "Für das Systemlaufwerk wird kein Inhaltsverzeichnis erstellt.";
constexpr std::string_view kIndexMissing = "Inhaltsverzeichnis nicht gefunden.";
constexpr std::string_view kIndexDamaged = "Inhaltsverzeichnis beschädigt.";

// No listing this program writes comes near this size once decompressed; a stored file that
// grows beyond it is not a listing of ours.
constexpr int64_t kMaxIndexText = int64_t(2) << 30;

// The body {key, asset_id}: key names a drive in the watcher's list; AssetID 0 means no asset, so
// nothing is recorded against one.
struct DriveReq {
  std::string Key;
  int64_t AssetID = 0;
};
template <class V> void fields(V& v, DriveReq& r) {
  v("key", r.Key);
  v("asset_id", r.AssetID);
}

// The drive that the request names in the watcher's current list.
bool findDrive(App& a, net::Request& r, DriveReq& req, drives::Drive& d) {
  // The result of readJSON is ignored, so a bad body simply fails the lookup below.
  readJSON(r, req);  // an unreadable body leaves the key empty
  // False without a watcher or when the key is not in the current list; both callers then answer
  // 404 with kGone.
  return a.Watcher && drives::Find(*a.Watcher, req.Key, d);
}

// The data folder as an absolute path without symbolic links, in the form of mount points.
std::string dataDirPath(const App& a) {
  // Any filesystem error gives "", and MountOf then gets an empty path.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(a.DataDir, ec);
  if (ec) return "";
  // weakly_canonical resolves symbolic links in the part of the path that exists and keeps the
  // rest, so the result can be compared with real mount points.
  p = std::filesystem::weakly_canonical(p, ec);
  if (ec) return "";
#ifdef _WIN32
  // On Windows, path::string would convert to the narrow native code page; the u8string bytes keep
  // non-ASCII folder names as UTF-8.
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
#else
  return p.string();
#endif
}

// Runs a named operation with a record as its request.
template <class T>
store::Error apply(store::Store& s, std::string_view op, const T& rec) {
  // The record is marshalled once, outside the store's lock. The OpResult of Apply is dropped;
  // only the error of Update is returned.
  const std::string raw = base::json::Marshal(rec);
  return s.Update([&](store::DB& db) {
    db.Apply(op, raw);
    return store::Error{};
  });
}

}  // namespace

void drivesRoute(App& a, net::Answer& w, net::Request&) {
  if (!need(a, w)) return;
  drives::WatcherSnapshot snap;
  if (a.Watcher) {
    // Start is called with the poll period on each request; the snapshot is a copy of the list,
    // the last error and the first-seen times, taken together.
    drives::Start(a.Watcher, drives::kPollPeriod);
    snap = drives::Snapshot(*a.Watcher);
  }
  // own is the mount, among the listed drives, that holds the data folder.
  std::string own = drives::MountOf(snap.list, dataDirPath(a));
  writeJSON(w, 200,
            Reply{{"drives", J(snap.list)}, {"error", J(snap.err)}, {"own", J(own)}, {"seen", J(snap.seen)}});
}

void drivesRefreshRoute(App& a, net::Answer& w, net::Request&) {
  if (!need(a, w)) return;
  // Without a watcher there is nothing to refresh, and the answer is still ok.
  if (a.Watcher) drives::Refresh(*a.Watcher);
  writeJSON(w, 200, Reply{{"ok", J(true)}});
}

void handleHealth(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  DriveReq req;
  drives::Drive d;
  if (!findDrive(a, r, req, d)) return fail(w, 404, kGone);
  drives::Health h = drives::ReadHealth(d);
  // With AssetID 0 the reading is only answered. Otherwise it is also stored as a store::Health
  // with an empty second field, and a failed "health.add" answers 400 before the reading is sent.
  if (req.AssetID != 0) {
    store::Health rec{req.AssetID, "", h.Status, h.Values, h.Note};
    if (store::Error e = apply(*s, "health.add", rec)) return fail(w, 400, e.text);
  }
  writeJSON(w, 200, Reply{{"health", J(h)}, {"ok", J(true)}});
}

void handleIndex(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  DriveReq req;
  drives::Drive d;
  if (!findDrive(a, r, req, d)) return fail(w, 404, kGone);
  // An unmounted drive is refused before the system-drive check, so a system drive without mounts
  // gets kNotMounted.
  const std::vector<std::string>& mounts = drives::mountsOf(d);
  if (mounts.empty()) return fail(w, 400, kNotMounted);
  if (d.System) return fail(w, 400, kSystemDrive);
  // The listing is bounded by an entry count and a time limit and covers every mount of the drive.
  drives::IndexResult idx = drives::Index(mounts, drives::kIndexMaxEntries, drives::kIndexTimeLimit);
  // Slashes in the key become underscores, so the key "a/b" gives the name "inhalt-a_b.txt.gz".
  std::string name = "inhalt-" + d.Key + ".txt.gz";
  std::replace(name.begin(), name.end(), '/', '_');
  store::FileMeta meta;
  // The compressed file is stored first, because the record needs its ID.
  if (store::Error e = s->AddFile(name, "application/gzip", store::Gzip(idx.text), meta)) return fail(w, 500, e.text);
  store::DriveIndex rec;
  rec.AssetID = req.AssetID;
  rec.FileID = meta.ID;
  rec.Count = idx.count;
  rec.Bytes = idx.bytes;
  // Several mounts are recorded as one text, e.g. "C:\\, D:\\" for two.
  rec.Mount = base::Join(mounts, ", ");
  if (store::Error e = apply(*s, "index.add", rec)) return fail(w, 400, e.text);
  writeJSON(w, 200, Reply{{"bytes", J(idx.bytes)}, {"count", J(idx.count)}, {"ok", J(true)}});
}

void handleIndexSearch(App& a, net::Answer& w, net::Request& r) {
  auto s = need(a, w);
  if (!s) return;
  auto it = r.pathValues.find("id");
  // A missing or non-decimal {id} gives 0, and the scan of the records then looks for ID 0.
  const int64_t id = drives::parseDecimal(it == r.pathValues.end() ? "" : it->second).value_or(0);
  std::string fileID;
  // Only the file ID is taken under the read lock; the file itself is read after it.
  s->Read([&](const store::DB& db) {
    for (const store::DriveIndex& x : db.Indexes) {
      if (x.ID == id) {
        fileID = x.FileID;
        break;
      }
    }
  });
  store::FileMeta meta;
  std::string content;
  // If no record matched, fileID is still empty when it reaches ReadFile; a read error answers
  // 404.
  if (s->ReadFile(fileID, meta, content)) return fail(w, 404, kIndexMissing);
  drives::IndexSearch search = drives::NewIndexSearch(net::QueryValue(r, "q"));
  int64_t size = 0;
  bool tooBig = false;
  // The callback sums the decompressed bytes; returning false stops the decompression once the sum
  // passes 2 << 30 = 2147483648 bytes.
  store::Error e = store::GunzipTo(content, [&](std::string_view piece) {
    size += int64_t(piece.size());
    if (size > kMaxIndexText) {
      tooBig = true;
      return false;
    }
    drives::Feed(search, piece);
    return true;
  });
  // A gzip error and an oversized text get the same 500 answer.
  if (e || tooBig) return fail(w, 500, kIndexDamaged);
  // Finish runs only after every piece has been fed, and before entries and total are read.
  drives::Finish(search);
  writeJSON(w, 200, Reply{{"entries", J(search.entries)}, {"ok", J(true)}, {"total", J(search.total)}});
}

// Registers the five routes in the order of the header.
void driveRoutes(App& a, net::Router& m) {
  handle(a, m, "GET /api/drives", drivesRoute);
  handle(a, m, "POST /api/drives/refresh", drivesRefreshRoute);
  handle(a, m, "POST /api/drives/health", handleHealth);
  handle(a, m, "POST /api/drives/index", handleIndex);
  handle(a, m, "GET /api/index/{id}", handleIndexSearch);
}

}  // namespace zarvek::app
