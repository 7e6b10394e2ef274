#include "backup/client.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/json.h"
#include "base/utf8.h"
#include "net/client.h"

namespace zarvek::backup {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxReply = 8 << 20;  // bytes of a JSON reply that are read
constexpr size_t kMaxErrorText = 4096;  // bytes of an error answer read where no more is wanted

struct OkReply {
  bool ok = false;
};
template <class V> void fields(V& v, OkReply& x) { v("ok", x.ok); }

struct IDReply {
  std::string id;
};
template <class V> void fields(V& v, IDReply& x) { v("id", x.id); }

struct HeadReply {
  Version head;
};
template <class V> void fields(V& v, HeadReply& x) { v("head", x.head); }

struct ErrorReply {
  std::string error;
};
template <class V> void fields(V& v, ErrorReply& x) { v("error", x.error); }

// A request to the server: method, path, and how it is sent and read.
struct Call {
  const char* method = "GET";
  std::string path;
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0 = none (then stall counts)
  std::chrono::milliseconds stall{0};    // no byte moved for this long ends it; 0 = never
  int64_t maxBody = int64_t(kMaxReply);
  std::function<int64_t(char*, size_t)> reader;  // the body, piece by piece
  int64_t size = -1;                             // the reader's length, -1 = unknown
  std::function<bool(std::string_view)> sink;    // where a 200 answer's body goes
  std::string range;                             // a Range header's value, "" for none
};

// One exchange with the server. Gives no error when an answer other than 401 came.
Error exchange(const Client& c, const Call& call, net::ClientAnswer& ans) {
  std::string addr(base::TrimSpace(c.URL));
  while (!addr.empty() && addr.back() == '/') addr.pop_back();
  if (addr.empty()) return Error("Kein Backup-Server eingetragen");
  if (addr.rfind("http://", 0) != 0 && addr.rfind("https://", 0) != 0) addr = "https://" + addr;
  net::ClientRequest req;
  req.method = call.method;
  req.url = addr + call.path;
  req.header.set("Authorization", "Bearer " + c.Token);
  req.header.set("User-Agent", "Zarvek");
  if (!call.range.empty()) req.header.set("Range", call.range);
  req.bodyReader = call.reader;
  req.bodySize = call.size;
  req.bodySink = call.sink;
  req.timeout = call.timeout;
  req.stall = call.stall;
  req.maxBody = call.maxBody;
  req.insecure = c.Insecure;
  std::string err = net::Fetch(req, ans);
  if (!err.empty()) {
    Error e(UnreachableText(err));
    e.unanswered = true;
    return e;
  }
  if (ans.status == 401) return Error("Der Backup-Server lehnt das Zugangstoken ab");
  return {};
}

Error exchange(const Client& c, const char* method, const std::string& path, std::chrono::milliseconds timeout,
               net::ClientAnswer& ans) {
  Call call;
  call.method = method;
  call.path = path;
  call.timeout = timeout;
  return exchange(c, call, ans);
}

// Reads an answer: below 400 its JSON into target (when given), else the server's error text.
template <class T> Error decode(const net::ClientAnswer& ans, T* target) {
  std::string_view body = std::string_view(ans.body).substr(0, kMaxReply);
  if (ans.status < 400) {
    if (target && !json::Unmarshal(body, *target).empty())
      return Error("Unerwartete Antwort – ist das ein Zarvek-Backup-Server?");
    return {};
  }
  ErrorReply e;
  json::Unmarshal(body, e);
  return Error("Backup-Server: " + (e.error.empty() ? ans.statusText : e.error));
}

Error decode(const net::ClientAnswer& ans) { return decode<OkReply>(ans, nullptr); }

std::string vaultPath(std::string_view vault) { return "/v1/vault/" + net::PathEscape(vault); }

}  // namespace

std::string UnreachableText(std::string_view err) {
  size_t cut = err.rfind(": ");
  std::string detail(cut == std::string_view::npos ? err : err.substr(cut + 2));
  auto has = [&](std::string_view part) { return err.find(part) != std::string_view::npos; };
  if (has("failed to verify certificate") || has("x509: "))
    return "Zertifikat des Backup-Servers nicht vertrauenswürdig – Zertifikat installieren oder "
           "„Selbst signiertes Zertifikat erlauben“ (" + detail + ")";
  if (detail == "i/o timeout" || has("timed out")) return "Zeitüberschreitung beim Backup-Server (" + detail + ")";
  for (std::string_view cutOff : {"EOF", "unexpected EOF", "broken pipe", "connection reset by peer"})
    if (detail == cutOff) return "Verbindung zum Backup-Server abgebrochen (" + detail + ")";
  return "Backup-Server nicht erreichbar: " + detail;
}

std::string ConflictText(const Version& head) {
  return "Auf dem Server liegt ein neuerer Stand von " + (head.Host.empty() ? std::string("einem anderen Rechner") : head.Host);
}

Error Check(const Client& c) {
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", "/v1/status", 10s, ans)) return e;
  OkReply r;
  if (Error e = decode(ans, &r)) return e;
  if (!r.ok) return Error("Unerwartete Antwort vom Backup-Server");
  return {};
}

Error Vaults(const Client& c, std::vector<VaultInfo>& out) {
  out.clear();
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", "/v1/vaults", 20s, ans)) return e;
  return decode(ans, &out);
}

Error Versions(const Client& c, std::string_view vault, std::vector<Version>& out) {
  out.clear();
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", vaultPath(vault) + "/versions", 20s, ans)) return e;
  return decode(ans, &out);
}

Error Get(const Client& c, std::string_view vault, std::string_view id, std::string& out, int64_t maxSize) {
  out.clear();
  Error e = GetTo(
      c, vault, id,
      [&out](std::string_view piece) {
        out.append(piece);
        return true;
      },
      maxSize);
  if (e) out.clear();
  return e;
}

Error GetTo(const Client& c, std::string_view vault, std::string_view id,
            const std::function<bool(std::string_view)>& sink, int64_t maxSize) {
  net::ClientAnswer ans;
  Call call;
  call.path = vaultPath(vault) + "/blob/" + net::PathEscape(id);
  call.stall = c.Stall;
  call.maxBody = maxSize;
  call.sink = sink;
  if (Error e = exchange(c, call, ans)) return e;
  if (ans.status == 200) {
    if (ans.truncated) return Error("Keine Zarvek-Sicherung: die Antwort des Backup-Servers ist zu groß");
    return {};
  }
  return decode(ans);
}

Error GetHead(const Client& c, std::string_view vault, std::string_view id, size_t n, std::string& out) {
  out.clear();
  net::ClientAnswer ans;
  Call call;
  call.path = vaultPath(vault) + "/blob/" + net::PathEscape(id);
  call.stall = c.Stall;
  // An error answer is read far enough for its text; of the file no more than n bytes.
  call.maxBody = int64_t(std::max(n, kMaxErrorText));
  call.range = "bytes=0-" + std::to_string(n == 0 ? 0 : n - 1);
  // A server that ignores the range sends the whole file with 200: the download is cut off
  // once n bytes are in.
  bool enough = false;
  call.sink = [&](std::string_view piece) {
    out.append(piece.substr(0, n - out.size()));
    enough = out.size() >= n;
    return !enough;
  };
  Error e = exchange(c, call, ans);
  if (enough) return {};  // the cut, not a failure
  if (!e && ans.status == 206) out = ans.body.substr(0, n);
  if (e || ans.status >= 300) out.clear();
  if (e) return e;
  if (ans.status == 200 || ans.status == 206) return {};
  return decode(ans);
}

namespace {

// Whether body is a JSON object with the key key: the server's own replies are, a proxy's
// status pages and anything else in between are not.
bool objectWith(std::string_view body, std::string_view key) {
  nlohmann::json j = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
  return j.is_object() && j.contains(key);
}

}  // namespace

Error Put(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
          bool force, std::string data, std::string& id) {
  size_t at = 0;
  const int64_t size = int64_t(data.size());
  return PutFrom(
      c, vault, base, rev, host, force,
      [&](char* buf, size_t max) {
        size_t n = std::min(max, data.size() - at);
        std::memcpy(buf, data.data() + at, n);
        at += n;
        return int64_t(n);
      },
      id, size);
}

Error PutFrom(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
              bool force, const std::function<int64_t(char*, size_t)>& reader, std::string& id, int64_t size) {
  id.clear();
  // Form encoding with the keys in alphabetical order.
  std::string query = "base=" + net::QueryEscape(base);
  if (force) query += "&force=1";
  query += "&host=" + net::QueryEscape(host) + "&rev=" + std::to_string(rev);
  net::ClientAnswer ans;
  Call call;
  call.method = "PUT";
  call.path = vaultPath(vault) + "?" + query;
  call.stall = c.Stall;
  call.reader = reader;
  call.size = size;
  if (Error e = exchange(c, call, ans)) return e;
  std::string_view body = std::string_view(ans.body).substr(0, kMaxReply);
  if (ans.status == 411 && size < 0) {
    // Something between (a proxy) takes no body in chunks; the server never saw this one.
    Error e = decode(ans);
    e.lengthRequired = true;
    return e;
  }
  if (ans.status == 409 && objectWith(body, "head")) {
    HeadReply r;
    if (!json::Unmarshal(body, r).empty()) r.head = Version{};  // an unreadable head stays empty
    Error e(ConflictText(r.head));
    e.conflict = r.head;
    return e;
  }
  IDReply r;
  bool own = ans.status < 300 ? json::Unmarshal(body, r).empty() && !r.id.empty() : objectWith(body, "error");
  Error e = ans.status < 300 ? Error() : decode(ans);
  if (!own) {
    // Not the server's own answer: a proxy's time-out page, say, which may come after the
    // server stored the version. It counts as no answer.
    if (!e) e = Error("Unerwartete Antwort – ist das ein Zarvek-Backup-Server?");
    e.unanswered = true;
    return e;
  }
  if (e) return e;
  id = r.id;
  return {};
}

}  // namespace zarvek::backup
