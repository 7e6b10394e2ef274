/*
 * Keeps the running instance's record as a JSON file in the data folder. WriteInstance stores it
 * owner-only. ReadInstance reads at most about 64 KiB, decodes the record and accepts it only with
 * a valid loopback start address. Alive probes that address's state API with the recorded token,
 * and RemoveInstance deletes the record without reporting a failure.
 */
#include "desktop/instance.h"

#include <string>

#include "base/atomic_file.h"
#include "base/filesys.h"
#include "base/json.h"
#include "net/client.h"

namespace zarvek::desktop {
namespace {

constexpr std::string_view kStartMark = "/start?t=";

std::string recordPath(const std::string& dataDir) {
  return dataDir + "/" + std::string(kInstanceFile);
}

// An empty string does not count as digits, so an address with no port between the colon and the
// mark is refused.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

bool ValidStartURL(std::string_view url) {
  constexpr std::string_view prefix = "http://127.0.0.1:";
  if (url.substr(0, prefix.size()) != prefix) return false;
  url.remove_prefix(prefix.size());
  size_t mark = url.find(kStartMark);
  if (mark == std::string_view::npos) return false;
  // The port is what lies between the prefix and the first mark, and the token is everything after
  // it, so a second mark or any trailing text fails the length or hex check.
  std::string_view port = url.substr(0, mark), token = url.substr(mark + kStartMark.size());
  // At most five digits keeps std::stoi in range; "08080" fails the leading-zero test, while
  // "99999" passes here and fails the 65535 bound below.
  if (!allDigits(port) || port.size() > 5 || port[0] == '0') return false;
  if (std::stoi(std::string(port)) > 65535) return false;
  if (token.size() != 48) return false;
  for (unsigned char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<Instance> ReadInstance(const std::string& dataDir) {
  base::File f;
  if (base::OpenRead(recordPath(dataDir), f)) return std::nullopt;
  std::string text;
  char buf[4096];
  // The record is a few dozen bytes; anything much larger is not ours.
  while (text.size() < 65536) {
    size_t n = 0;
    if (base::ReadSome(f, buf, sizeof buf, n)) return std::nullopt;
    if (n == 0) break;
    text.append(buf, n);
  }
  Instance rec;
  if (!base::json::Unmarshal(text, rec).empty()) return std::nullopt;
  if (!ValidStartURL(rec.URL)) return std::nullopt;
  return rec;
}

std::string WriteInstance(const std::string& dataDir, const Instance& rec) {
  // The record holds the access token: owner-only, also when an older file had wider rights.
  std::string path = recordPath(dataDir);
  base::File f;
  if (int e = base::CreateOrTruncate(path, 0600, f)) return base::PathError("open", path, e);
  if (int e = base::WriteAll(f, base::json::Marshal(rec))) return base::PathError("write", path, e);
  if (int e = base::CloseFile(f)) return base::PathError("close", path, e);
  return "";
}

void RemoveInstance(const std::string& dataDir) { base::RemoveFile(recordPath(dataDir)); }

bool Alive(std::string_view url) {
  size_t mark = url.find(kStartMark);
  if (mark == std::string_view::npos) return false;
  std::string base(url.substr(0, mark)), token(url.substr(mark + kStartMark.size()));
  std::string host = base;
  if (host.size() >= 7 && host.compare(0, 7, "http://") == 0) host.erase(0, 7);
  net::ClientRequest req;
  req.url = base + "/api/state";
  req.header.set("Cookie", "zarvek=" + token);
  req.header.set("Host", host);
  req.timeout = std::chrono::seconds(2);
  // No body is read; only the status decides.
  req.maxBody = 0;
  net::ClientAnswer ans;
  if (!net::Fetch(req, ans).empty()) return false;
  return ans.status == 200;
}

}  // namespace zarvek::desktop
