#include "backup/server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "backup/client.h"
#include "backup/retain.h"
#include "backup/vault.h"
#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/filesys.h"
#include "base/json.h"
#include "base/log.h"
#include "net/content.h"
#include "net/router.h"
#include "net/server.h"
#include "store/container.h"
#include "store/fileutil.h"

namespace zarvek::backup {

namespace json = base::json;
using net::Answer;
using net::Request;

namespace {

constexpr std::string_view kVaultPrefix = "/v1/vault/";
constexpr size_t kMaxHost = 80;

// The replies the server builds itself, keys in alphabetical order.
struct ErrorReply {
  std::string error;
};
template <class V> void fields(V& v, ErrorReply& x) { v("error", x.error); }

struct StatusReply {
  bool ok = true;
  std::string server = "Zarvek-Backup";
  std::string time;
};
template <class V> void fields(V& v, StatusReply& x) {
  v("ok", x.ok);
  v("server", x.server);
  v("time", x.time);
}

struct ConflictReply {
  std::string error;
  Version head;
};
template <class V> void fields(V& v, ConflictReply& x) {
  v("error", x.error);
  v("head", x.head);
}

struct UploadReply {
  std::string id;
  bool ok = true;
};
template <class V> void fields(V& v, UploadReply& x) {
  v("id", x.id);
  v("ok", x.ok);
}

template <class T> void reply(Answer& a, int status, const T& v) {
  a.header.set("Content-Type", "application/json");
  net::WriteHeader(a, status);
  net::Write(a, json::Marshal(v) + "\n");
}

void fail(Answer& a, int status, std::string text) { reply(a, status, ErrorReply{std::move(text)}); }

std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += digits[c >> 4];
    s += digits[c & 15];
  }
  return s;
}

std::string vaultDir(const Server& s, std::string_view vault) { return s.Dir + "/" + std::string(vault); }

std::string versionPath(const Server& s, std::string_view vault, std::string_view id) {
  return vaultDir(s, vault) + "/" + VersionFile(id);
}

// Go's strconv.ParseInt(q, 10, 64), with 0 for anything that is not a number in range.
int64_t parseRev(std::string_view q) {
  bool neg = false;
  if (!q.empty() && (q[0] == '+' || q[0] == '-')) {
    neg = q[0] == '-';
    q.remove_prefix(1);
  }
  if (q.empty() || q[0] == '-') return 0;
  uint64_t u = 0;
  auto [p, ec] = std::from_chars(q.data(), q.data() + q.size(), u);
  if (ec != std::errc() || p != q.data() + q.size()) return 0;
  if (neg) return u <= uint64_t(1) << 63 ? int64_t(0 - u) : 0;
  return u <= uint64_t(INT64_MAX) ? int64_t(u) : 0;
}

// An upload body on its way to the disk: read through the size limit into a temporary file of
// the storage folder, which is removed unless it was moved into a vault.
struct Incoming {
  std::string tmp;           // the temporary file, "" when none exists
  std::string head;          // the first bytes, up to the magic's length
  int64_t size = 0;
  bool tooLarge = false;     // more than the limit, or the read failed
  std::string writeErr;      // why the temporary file could not be made or written, "" when it was

  Incoming() = default;
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;
  ~Incoming() {
    if (!tmp.empty()) base::RemoveFile(tmp);
  }
};

void receive(const Server& s, Request& r, int64_t max, Incoming& in) {
  if (r.contentLength > max) {  // declared too large: refused without reading
    in.tooLarge = true;
    return;
  }
  base::File file;
  std::string rnd;
  if (!store::RandomBytes(8, rnd)) {
    in.writeErr = "keine Zufallszahlen";
  } else {
    std::string path = s.Dir + "/.upload-" + hex(rnd) + ".tmp";
    if (int e = base::CreateExclusive(path, 0600, file)) in.writeErr = base::PathError("open", path, e);
    else in.tmp = path;
  }
  std::unique_ptr<char[]> buf(new char[1 << 16]);
  while (in.size <= max) {
    size_t want = size_t(std::min<int64_t>(1 << 16, max + 1 - in.size));
    std::string err;
    size_t n = net::ReadBody(r, buf.get(), want, err);
    if (!err.empty()) {
      in.tooLarge = true;
      break;
    }
    if (n == 0) break;
    if (in.head.size() < kVaultMagic.size())
      in.head.append(buf.get(), std::min(n, kVaultMagic.size() - in.head.size()));
    if (file.open() && in.writeErr.empty())
      if (int e = base::WriteAll(file, std::string_view(buf.get(), n))) in.writeErr = base::PathError("write", in.tmp, e);
    in.size += int64_t(n);
  }
  if (in.size > max) in.tooLarge = true;
  // A version is acknowledged only once it is on the disk.
  if (file.open() && !in.tooLarge && in.writeErr.empty())
    if (int e = base::SyncFile(file)) in.writeErr = base::PathError("sync", in.tmp, e);
  if (file.open())
    if (int e = base::CloseFile(file); e && in.writeErr.empty()) in.writeErr = base::PathError("close", in.tmp, e);
}

// The newest of versions (empty fields when there is none), and whether an upload with the
// request's base may be stored on it: forced, or built on that version.
bool buildsOnHead(const Request& r, const std::vector<Version>& versions, Version& head) {
  head = versions.empty() ? Version{} : versions.back();
  return net::QueryValue(r, "force") == "1" || net::QueryValue(r, "base") == head.ID;
}

constexpr auto kIdleLimit = std::chrono::seconds(60);
// The server's share of the files it may open: at most 1000 connections, each with its socket
// and one file (an upload's temporary file, the version file a download sends, or an index or
// folder being read); 30 descriptors stay for the standard streams and what libraries open.
constexpr net::FileShare kFileShare{1000, 2, 30, 16};

const char* const kStale = "Auf dem Server liegt ein neuerer Stand (von einem anderen Rechner).";
const char* const kVaultDamaged =
    "Der Index dieses Tresors auf dem Server fehlt oder ist beschädigt – keine neue Sicherung, bis der "
    "Betreiber des Servers ihn wiederhergestellt hat.";
const char* const kOverloaded = "Backup-Server überlastet – später erneut versuchen";

std::string indexPath(const Server& s, std::string_view vault) { return vaultDir(s, vault) + "/index.json"; }

bool endsWith(std::string_view t, std::string_view tail) {
  return t.size() >= tail.size() && t.substr(t.size() - tail.size()) == tail;
}

// The version files in the vault folder dir (named by a version ID), sorted, into out. Returns
// 0 or the errno of the folder's reading (ENOENT: there is no folder, and no file).
int versionFiles(const std::string& dir, std::vector<std::string>& out) {
  out.clear();
  std::vector<base::DirEntry> entries;
  if (int e = base::ReadDir(dir, entries)) return e;
  for (const base::DirEntry& e : entries)
    if (!e.isDir && endsWith(e.name, ".zvb") && IsVersionID(std::string_view(e.name).substr(0, e.name.size() - 4)))
      out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return 0;
}

// What the reading of a vault's index found.
enum class IndexState {
  ok,          // the versions; none for a new vault (no index and no version files)
  damaged,     // missing while version files exist, or not a list of versions: until an
               // operator mends it, nothing can be built on it
  unreadable,  // the system failed to read it (out of descriptors, an I/O error): it may
               // well be sound, and readable again later
};

// The vault's versions into out, or in why the reason they cannot be had.
IndexState readIndex(const Server& s, std::string_view vault, std::vector<Version>& out, std::string& why) {
  out.clear();
  why.clear();
  int e = 0;
  std::string data = base::ReadFileAll(indexPath(s, vault), why, &e);
  if (e == ENOENT) {
    why.clear();
    std::vector<std::string> files;
    int de = versionFiles(vaultDir(s, vault), files);
    if (de != 0 && de != ENOENT) {
      why = base::PathError("open", vaultDir(s, vault), de);
      return IndexState::unreadable;
    }
    if (files.empty()) return IndexState::ok;
    why = fmt::format("index.json fehlt, der Tresor enthält aber Versionsdateien ({})", files.size());
    return IndexState::damaged;
  }
  if (!why.empty()) return IndexState::unreadable;
  // The index is a list of versions, each with its own ID. Anything else is damaged: null, too,
  // which would otherwise read as a list without versions and hide every version there is, and
  // an ID listed twice, whose file retention would delete for the one entry while the other
  // stays listed.
  std::optional<std::vector<std::optional<Version>>> list;
  std::string bad = json::Unmarshal(data, list);
  if (bad.empty() && !list) bad = "keine Liste von Versionen";
  std::set<std::string_view> seen;
  for (size_t i = 0; bad.empty() && list && i < list->size(); i++) {
    if (!(*list)[i] || !IsVersionID((*list)[i]->ID)) bad = fmt::format("Eintrag {} ist keine Version", i + 1);
    else if (!seen.insert((*list)[i]->ID).second) bad = fmt::format("Version {} steht mehrfach darin", (*list)[i]->ID);
  }
  if (!bad.empty()) {
    why = "index.json nicht lesbar: " + bad;
    return IndexState::damaged;
  }
  for (std::optional<Version>& v : *list) out.push_back(std::move(*v));
  return IndexState::ok;
}

// Answers a request that the system kept the server from serving (out of descriptors, a
// failed read) with 503, which clients take as a reason to try again later, and logs why.
void overloaded(Answer& a, std::string_view what, const std::string& why) {
  base::Log(fmt::format("{}: nicht bedient, {}", what, why));
  fail(a, 503, kOverloaded);
}

std::string vaultLabel(std::string_view vault) { return "Tresor " + std::string(vault.substr(0, 8)); }

// The vault's versions for an upload to build on. False, once the request is answered, when
// there are none to be had: 503 while the index cannot be read, 500 when it is damaged (writing
// a new index would hide every version it should list, so the vault stays as it is until an
// operator mends it).
bool indexForUpload(const Server& s, Answer& a, std::string_view vault, std::vector<Version>& versions) {
  std::string why;
  switch (readIndex(s, vault, versions, why)) {
    case IndexState::ok: return true;
    case IndexState::unreadable: overloaded(a, vaultLabel(vault), why); return false;
    case IndexState::damaged: break;
  }
  base::Log(fmt::format("{}: Sicherung abgelehnt, {}", vaultLabel(vault), why));
  fail(a, 500, kVaultDamaged);
  return false;
}

// The instant of a version ID's time stamp; false when id is no version ID.
bool stampInstant(std::string_view id, base::Instant& out) {
  if (!IsVersionID(id)) return false;
  std::string t = std::string(id.substr(0, 4)) + "-" + std::string(id.substr(4, 2)) + "-" +
                  std::string(id.substr(6, 2)) + "T" + std::string(id.substr(9, 2)) + ":" +
                  std::string(id.substr(11, 2)) + ":" + std::string(id.substr(13, 2)) + "Z";
  return base::ParseRFC3339(t, out);
}

bool exists(const std::string& path) {
  base::PathInfo info;
  return base::StatPath(path, info) == 0;
}

// A version ID for now that no stored version of the vault has.
bool newVersionID(const Server& s, std::string_view vault, const std::vector<Version>& versions,
                  const std::string& at, std::string& id) {
  std::string stamp;  // 2025-03-01T13:05:09Z -> 20250301T130509Z
  for (char c : at)
    if (c != '-' && c != ':') stamp += c;
  for (int attempt = 0; attempt < 8; attempt++) {
    std::string rnd;
    if (!store::RandomBytes(3, rnd)) return false;
    id = stamp + "-" + hex(rnd);
    bool taken = exists(versionPath(s, vault, id)) ||
                 std::any_of(versions.begin(), versions.end(), [&](const Version& v) { return v.ID == id; });
    if (!taken) return true;
  }
  return false;
}

void upload(Server& s, Answer& a, Request& r, const std::string& vault) {
  // A stale base is answered before the body is read: a client in conflict would otherwise
  // send its whole snapshot for nothing (with "Expect: 100-continue" it sends none of it).
  // The check is made again once the body is in, under the upload lock.
  std::string dir = vaultDir(s, vault);
  if (base::MakeDir(dir, 0700) == 0) base::SyncDir(s.Dir);  // a failure shows when the version is moved in
  Version head;
  std::vector<Version> versions;
  if (!indexForUpload(s, a, vault, versions)) return;
  if (!buildsOnHead(r, versions, head)) return reply(a, 409, ConflictReply{kStale, head});
  int64_t max = s.MaxSize > 0 ? s.MaxSize : kDefaultMaxSize;
  Incoming in;
  receive(s, r, max, in);
  if (in.tooLarge) return fail(a, 413, "Sicherung zu groß oder abgebrochen");
  if (in.head != kVaultMagic) return fail(a, 400, "keine verschlüsselte Zarvek-Sicherung");

  std::lock_guard<std::mutex> lock(s.mu);
  if (!indexForUpload(s, a, vault, versions)) return;
  if (!buildsOnHead(r, versions, head)) return reply(a, 409, ConflictReply{kStale, head});
  auto saveFailed = [&](const std::string& why) {
    base::Log(fmt::format("Tresor {}: Speichern fehlgeschlagen ({})", vault.substr(0, 8), why));
    fail(a, 500, "Speichern fehlgeschlagen");
  };
  // A new vault gets its (empty) index before its first version file: a crash after the move
  // then leaves a vault whose index still reads, never version files without an index.
  if (versions.empty() && !exists(indexPath(s, vault)))
    if (std::string err = saveIndex(s, vault, {}); !err.empty()) return saveFailed(err);

  // A vault's versions are ordered by their IDs, which begin with the upload second. An
  // upload within the head's second (or after the clock went back) is stamped one second
  // after the head, so that it sorts last and becomes the head that the next upload names.
  base::Instant now = base::ToInstant(base::Clock()), headAt;
  if (stampInstant(head.ID, headAt) && now.sec <= headAt.sec) now = {headAt.sec + 1, 0};
  std::string at = base::FormatRFC3339(base::TimePoint(std::chrono::seconds(now.sec)), true);
  std::string id;
  // The version is stored whole or not at all: a failed move is a failed save.
  if (!in.writeErr.empty()) return saveFailed(in.writeErr);
  if (!newVersionID(s, vault, versions, at, id)) return saveFailed("keine freie Versionskennung");
  if (int e = base::RenameFile(in.tmp, versionPath(s, vault, id)))
    return saveFailed(base::PathError("rename", in.tmp, e));
  in.tmp.clear();

  std::string host = net::QueryValue(r, "host");
  if (host.size() > kMaxHost) host.resize(kMaxHost);
  versions.push_back(Version{id, at, parseRev(net::QueryValue(r, "rev")), in.size, host, head.ID});
  Retained kept = Retain(std::move(versions), now);
  // The index is written before old versions are deleted, so that it never lists a version
  // whose file is gone; when it cannot be written the upload leaves nothing behind.
  if (std::string err = saveIndex(s, vault, kept.keep); !err.empty()) {
    base::RemoveFile(versionPath(s, vault, id));
    base::Log(fmt::format("Tresor {}: Index nicht speicherbar ({})", vault.substr(0, 8), err));
    return fail(a, 500, "Index nicht speicherbar");
  }
  for (const Version& v : kept.drop)
    if (IsVersionID(v.ID)) base::RemoveFile(versionPath(s, vault, v.ID));
  base::Log(fmt::format("Tresor {}: Version {} ({} Bytes, {})", vault.substr(0, 8), id, in.size, host));
  reply(a, 200, UploadReply{id});
}

// A version's vault file, or the one byte range of it that the request asks for.
void blob(const Server& s, Answer& a, const Request& r, const std::string& vault, const std::string& id) {
  std::string path = versionPath(s, vault, id);
  base::File f;
  int64_t size = -1;
  int e = base::OpenRead(path, f);
  if (e == ENOENT || e == ENOTDIR) return fail(a, 404, "Version nicht gefunden");
  if (e == 0) e = base::FileSize(f, size);
  if (e != 0) return overloaded(a, vaultLabel(vault), base::PathError("open", path, e));
  // Once the answer's head is out, a failure can only cut its body short, which the client
  // waits out as silence: what stands there must be a file whose reading begins.
  if (size < 0) return overloaded(a, vaultLabel(vault), path + ": keine reguläre Datei");
  char first = 0;
  size_t n = 0;
  if (int re = base::ReadSome(f, &first, 1, n)) return overloaded(a, vaultLabel(vault), base::PathError("read", path, re));
  a.header.set("Content-Type", "application/octet-stream");
  net::ServeFileRange(a, r, path, size);
}

// A vault's versions. While its index is damaged the answer says so, as an upload's does: an
// empty list would tell the client that the vault holds no version, although every file is
// there.
void versionsRoute(const Server& s, Answer& a, const std::string& vault) {
  std::vector<Version> versions;
  std::string why;
  switch (readIndex(s, vault, versions, why)) {
    case IndexState::ok: return reply(a, 200, versions);
    case IndexState::unreadable: return overloaded(a, vaultLabel(vault), why);
    case IndexState::damaged: break;
  }
  base::Log(fmt::format("{}: Versionsliste nicht geliefert, {}", vaultLabel(vault), why));
  fail(a, 500, kVaultDamaged);
}

// A vault with a damaged index as far as its version files tell: the newest of them as its
// head (its ID, the instant the ID holds, its size) and their number. False when it holds none.
bool vaultOfFiles(const Server& s, const std::string& vault, VaultInfo& out) {
  std::vector<std::string> files;
  if (versionFiles(vaultDir(s, vault), files) != 0 || files.empty()) return false;
  Version head;
  head.ID = files.back().substr(0, files.back().size() - 4);
  if (base::Instant at; stampInstant(head.ID, at))
    head.At = base::FormatRFC3339(base::TimePoint(std::chrono::seconds(at.sec)), true);
  base::File f;
  int64_t size = 0;
  if (base::OpenRead(versionPath(s, vault, head.ID), f) == 0 && base::FileSize(f, size) == 0 && size > 0)
    head.Size = size;
  out = VaultInfo{vault, std::move(head), int64_t(files.size())};
  return true;
}

void vaultRoute(Server& s, Answer& a, Request& r) {
  std::vector<std::string> seg;
  std::string_view rest = std::string_view(r.path).substr(kVaultPrefix.size());
  while (true) {
    size_t slash = rest.find('/');
    seg.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (!IsVaultName(seg[0])) return fail(a, 400, "ungültiger Tresor");
  if (seg.size() == 1 && r.method == "PUT") return upload(s, a, r, seg[0]);
  if (seg.size() == 2 && seg[1] == "versions" && r.method == "GET") return versionsRoute(s, a, seg[0]);
  if (seg.size() == 3 && seg[1] == "blob" && IsVersionID(seg[2]) && r.method == "GET")
    return blob(s, a, r, seg[0], seg[2]);
  fail(a, 404, "unbekannt");
}

// Every vault with versions, those with a damaged index too. A vault whose index cannot be read
// now makes the whole list wait: left out, it would look gone.
void vaultsRoute(const Server& s, Answer& a) {
  std::vector<std::string> names;
  std::vector<base::DirEntry> entries;
  if (int e = base::ReadDir(s.Dir, entries); e != 0 && e != ENOENT)
    return overloaded(a, "Tresorliste", base::PathError("open", s.Dir, e));
  for (const base::DirEntry& e : entries)
    if (e.isDir && IsVaultName(e.name)) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  std::vector<VaultInfo> out;
  for (const auto& name : names) {
    std::vector<Version> versions;
    std::string why;
    switch (readIndex(s, name, versions, why)) {
      case IndexState::ok:
        if (!versions.empty()) out.push_back(VaultInfo{name, versions.back(), int64_t(versions.size())});
        break;
      case IndexState::unreadable: return overloaded(a, "Tresorliste", why);
      case IndexState::damaged:
        // Still listed, so that its versions can be found and taken over while an operator
        // mends the index: left out, the data set would look gone.
        if (VaultInfo info; vaultOfFiles(s, name, info)) out.push_back(std::move(info));
        break;
    }
  }
  reply(a, 200, out);
}

// Runs h only for requests that carry the token.
net::Handler guarded(Server& s, std::function<void(Answer&, Request&)> h) {
  return [&s, h = std::move(h)](Answer& a, Request& r) {
    if (!auth(s, r)) {
      // Answered and closed: the body of a client without the token is not waited for.
      a.header.set("Connection", "close");
      return fail(a, 401, "Zugangstoken falsch");
    }
    h(a, r);
  };
}

}  // namespace

bool auth(const Server& s, const Request& r) {
  if (s.Token.empty()) return false;
  std::string_view h = r.header.get("Authorization");
  constexpr std::string_view bearer = "Bearer ";
  if (h.substr(0, bearer.size()) != bearer) return false;
  return base::ConstantTimeEqual(h.substr(bearer.size()), s.Token);
}

std::vector<Version> index(const Server& s, std::string_view vault) {
  std::vector<Version> versions;
  std::string why;
  readIndex(s, vault, versions, why);
  return versions;
}

std::string saveIndex(const Server& s, std::string_view vault, const std::vector<Version>& versions) {
  base::AtomicWrite opt;
  opt.mode = 0600;
  opt.durable = true;  // also flushes the vault folder, with the version file moved into it
  return base::WriteFileAtomic(vaultDir(s, vault) + "/index.json", json::MarshalIndent(versions, " "), opt);
}

void CleanUp(const Server& s) {
  std::vector<base::DirEntry> top;
  base::ReadDir(s.Dir, top);
  for (const base::DirEntry& entry : top) {
    const std::string& name = entry.name;
    if (!entry.isDir && name.rfind(".upload-", 0) == 0 && endsWith(name, ".tmp")) {
      if (base::RemoveFile(s.Dir + "/" + name) == 0) base::Log("Aufgeräumt: unvollständiger Upload " + name);
      continue;
    }
    if (!entry.isDir || !IsVaultName(name)) continue;
    std::vector<Version> versions;
    std::string why;
    // Only an index that reads tells which versions exist; without one every file stays (the
    // index's temporary file too: it may be the last copy of it).
    if (IndexState state = readIndex(s, name, versions, why); state != IndexState::ok) {
      base::Log(state == IndexState::unreadable
                    ? fmt::format("{}: {} – nicht aufgeräumt", vaultLabel(name), why)
                    : fmt::format("{}: {} – alle Dateien bleiben, Sicherungen in diesen Tresor werden "
                                  "abgelehnt, bis ein lesbarer index.json da ist",
                                  vaultLabel(name), why));
      continue;
    }
    if (base::RemoveFile(indexPath(s, name) + ".tmp") == 0)
      base::Log("Tresor " + name.substr(0, 8) + ": Aufgeräumt: index.json.tmp");
    // A version file that the index does not list was never acknowledged (or its upload's
    // index could not be written); it stays for an operator, but is no version.
    std::set<std::string> listed;
    for (const Version& v : versions) listed.insert(VersionFile(v.ID));
    size_t unlisted = 0;
    std::vector<std::string> stored;
    versionFiles(vaultDir(s, name), stored);
    for (const std::string& f : stored) unlisted += !listed.count(f);
    if (unlisted > 0)
      base::Log(fmt::format("Tresor {}: Versionsdateien ohne Eintrag im Index bleiben liegen: {}", name.substr(0, 8),
                            unlisted));
  }
}

net::Handler Handler(Server& s) {
  auto router = std::make_shared<net::Router>();
  net::Handle(*router, "/v1/status", guarded(s, [](Answer& a, Request&) {
                reply(a, 200, StatusReply{true, "Zarvek-Backup", base::FormatRFC3339(base::Clock(), true)});
              }));
  net::Handle(*router, "/v1/vaults", guarded(s, [&s](Answer& a, Request&) { vaultsRoute(s, a); }));
  net::Handle(*router, std::string(kVaultPrefix), guarded(s, [&s](Answer& a, Request& r) { vaultRoute(s, a, r); }));
  return [router](Answer& a, Request& r) { net::Dispatch(*router, a, r); };
}

net::ServerLimits ServeLimits() {
  // Connections that wait for their client (for a request, for body bytes, for the client to
  // take an answer) give way to new ones and end after a while, so that clients that merely
  // hold connections open cannot lock everyone else out.
  net::ServerLimits limits;
  limits.readHeader = std::chrono::seconds(20);
  limits.idle = kIdleLimit;
  limits.progress = kTransferStall;  // as long as our client waits for a stalled transfer itself
  net::RaiseFileLimit();
  limits.maxConns = net::ConnectionLimit(kFileShare);
  return limits;
}

bool NewToken(std::string& token) {
  std::string rnd;
  if (!store::RandomBytes(24, rnd)) return false;
  token = hex(rnd);
  return true;
}

std::string Serve(const std::string& listen, const std::string& dir, const std::string& token,
                  const std::string& cert, const std::string& key) {
  if (store::Error e = store::mkdirAll(dir, 0700)) return e.text;
  // The handler owns the server's state: connection threads may outlive this call.
  auto s = std::make_shared<Server>();
  s->Dir = dir;
  s->Token = token;
  net::Listener l;
  if (std::string err = net::Listen(listen, l); !err.empty()) return err;
  // Only once the address is this server's: a second start on a taken address must not touch
  // the uploads of the server that runs there.
  CleanUp(*s);
  net::Handler inner = Handler(*s);
  net::Server srv = net::NewServer([s, inner](Answer& a, Request& r) { inner(a, r); }, ServeLimits());
  std::string line = fmt::format("Zarvek-Backup-Server auf {}, Ablage {}\n", listen, dir);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  if (!cert.empty() && !key.empty()) return net::ServeTLS(srv, l, cert, key);
  return net::Serve(srv, l);
}

}  // namespace zarvek::backup
