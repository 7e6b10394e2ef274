#include "backup/client.h"

#include <chrono>

#include "base/json.h"
#include "base/utf8.h"
#include "net/client.h"

namespace zarvek::backup {

namespace json = base::json;
using namespace std::chrono_literals;

namespace {

constexpr size_t kMaxReply = 8 << 20;  // bytes of a JSON reply that are read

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

// One exchange with the server. Gives no error when an answer other than 401 came.
Error exchange(const Client& c, const char* method, const std::string& path, std::string body,
               std::chrono::milliseconds timeout, int64_t maxBody, net::ClientAnswer& ans,
               const std::function<int64_t(char*, size_t)>& reader = nullptr) {
  std::string addr(base::TrimSpace(c.URL));
  while (!addr.empty() && addr.back() == '/') addr.pop_back();
  if (addr.empty()) return Error("Kein Backup-Server eingetragen");
  if (addr.rfind("http://", 0) != 0 && addr.rfind("https://", 0) != 0) addr = "https://" + addr;
  net::ClientRequest req;
  req.method = method;
  req.url = addr + path;
  req.header.set("Authorization", "Bearer " + c.Token);
  req.header.set("User-Agent", "Zarvek");
  req.body = std::move(body);
  req.bodyReader = reader;
  req.timeout = timeout;
  req.maxBody = maxBody;
  req.insecure = c.Insecure;
  std::string err = net::Fetch(req, ans);
  if (!err.empty()) {
    size_t cut = err.rfind(": ");
    Error e("Backup-Server nicht erreichbar: " + (cut == std::string::npos ? err : err.substr(cut + 2)));
    e.unanswered = true;
    return e;
  }
  if (ans.status == 401) return Error("Der Backup-Server lehnt das Zugangstoken ab");
  return {};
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

std::string ConflictText(const Version& head) {
  return "Auf dem Server liegt ein neuerer Stand von " + (head.Host.empty() ? std::string("einem anderen Rechner") : head.Host);
}

Error Check(const Client& c) {
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", "/v1/status", "", 10s, kMaxReply, ans)) return e;
  OkReply r;
  if (Error e = decode(ans, &r)) return e;
  if (!r.ok) return Error("Unerwartete Antwort vom Backup-Server");
  return {};
}

Error Vaults(const Client& c, std::vector<VaultInfo>& out) {
  out.clear();
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", "/v1/vaults", "", 20s, kMaxReply, ans)) return e;
  return decode(ans, &out);
}

Error Versions(const Client& c, std::string_view vault, std::vector<Version>& out) {
  out.clear();
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", vaultPath(vault) + "/versions", "", 20s, kMaxReply, ans)) return e;
  return decode(ans, &out);
}

Error Get(const Client& c, std::string_view vault, std::string_view id, std::string& out, int64_t maxSize) {
  out.clear();
  net::ClientAnswer ans;
  if (Error e = exchange(c, "GET", vaultPath(vault) + "/blob/" + net::PathEscape(id), "", 600s, maxSize, ans))
    return e;
  if (ans.status == 200) {
    if (ans.truncated) return Error("Keine Zarvek-Sicherung: die Antwort des Backup-Servers ist zu groß");
    out = std::move(ans.body);
    return {};
  }
  return decode(ans);
}

namespace {

Error put(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
          bool force, std::string data, const std::function<int64_t(char*, size_t)>& reader, std::string& id) {
  id.clear();
  // Form encoding with the keys in alphabetical order.
  std::string query = "base=" + net::QueryEscape(base);
  if (force) query += "&force=1";
  query += "&host=" + net::QueryEscape(host) + "&rev=" + std::to_string(rev);
  net::ClientAnswer ans;
  if (Error e = exchange(c, "PUT", vaultPath(vault) + "?" + query, std::move(data), 600s, kMaxReply, ans, reader))
    return e;
  if (ans.status == 409) {
    HeadReply r;
    if (!json::Unmarshal(std::string_view(ans.body).substr(0, kMaxReply), r).empty())
      r.head = Version{};  // an unreadable reply leaves the head empty
    Error e(ConflictText(r.head));
    e.conflict = r.head;
    return e;
  }
  IDReply r;
  if (Error e = decode(ans, &r)) return e;
  id = r.id;
  return {};
}

}  // namespace

Error Put(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
          bool force, std::string data, std::string& id) {
  return put(c, vault, base, rev, host, force, std::move(data), nullptr, id);
}

Error PutFrom(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
              bool force, const std::function<int64_t(char*, size_t)>& reader, std::string& id) {
  return put(c, vault, base, rev, host, force, "", reader, id);
}

}  // namespace zarvek::backup
