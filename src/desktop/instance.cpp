#include "desktop/instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "net/client.h"

namespace zarvek::desktop {
namespace {

constexpr std::string_view kStartMark = "/start?t=";

std::string recordPath(const std::string& dataDir) {
  return dataDir + "/" + std::string(kInstanceFile);
}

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
  std::string_view port = url.substr(0, mark), token = url.substr(mark + kStartMark.size());
  if (!allDigits(port) || port.size() > 5 || port[0] == '0') return false;
  if (std::stoi(std::string(port)) > 65535) return false;
  if (token.size() != 48) return false;
  for (unsigned char c : token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::optional<Instance> ReadInstance(const std::string& dataDir) {
  int fd = ::open(recordPath(dataDir).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  ssize_t n;
  // The record is a few dozen bytes; anything much larger is not ours.
  while ((n = ::read(fd, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, size_t(n));
  ::close(fd);
  if (n < 0) return std::nullopt;
  Instance rec;
  if (!base::json::Unmarshal(text, rec).empty()) return std::nullopt;
  if (!ValidStartURL(rec.URL)) return std::nullopt;
  return rec;
}

std::string WriteInstance(const std::string& dataDir, const Instance& rec) {
  std::string path = recordPath(dataDir);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return "open " + path + ": " + std::strerror(errno);
  // The record holds the access token: an older file with wider rights keeps them through
  // open(), so they are narrowed explicitly.
  std::string err;
  if (::fchmod(fd, 0600) != 0) err = "chmod " + path + ": " + std::strerror(errno);
  std::string text = base::json::Marshal(rec);
  std::string_view rest = text;
  while (err.empty() && !rest.empty()) {
    ssize_t w = ::write(fd, rest.data(), rest.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      err = "write " + path + ": " + std::strerror(errno);
      break;
    }
    rest.remove_prefix(size_t(w));
  }
  if (::close(fd) != 0 && err.empty()) err = "close " + path + ": " + std::strerror(errno);
  return err;
}

void RemoveInstance(const std::string& dataDir) { ::unlink(recordPath(dataDir).c_str()); }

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
  req.maxBody = 0;
  net::ClientAnswer ans;
  if (!net::Fetch(req, ans).empty()) return false;
  return ans.status == 200;
}

}  // namespace zarvek::desktop
