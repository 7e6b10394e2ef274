#include "brand/feed.h"

#include <algorithm>

#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/utf8.h"
#include "brand/theme.h"
#include "net/client.h"

namespace zarvek::brand {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int64_t kMaxFeedBytes = 4 << 20;

// The feed document, "theme/theme.json" below the portal address.
struct feedDoc {
  int64_t Version = 0;
  std::string Pack;
  std::string SHA256;
  int64_t Size = 0;
};
template <class V> void fields(V& v, feedDoc& r) {
  v("version", r.Version);
  v("pack", r.Pack);
  v("sha256", r.SHA256);
  v("size", r.Size);
}

// An address as it may appear in the log: without credentials, query or fragment, which
// can carry tokens (a signed download address, say).
std::string forLog(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  size_t scheme = url.find("://");
  size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  size_t hostEnd = url.find('/', hostStart);
  size_t at = url.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(url);
  return std::string(url.substr(0, hostStart)) + std::string(url.substr(at + 1));
}

// One GET of the feed's client: at most kFeedRequestLimit and never past the deadline,
// https only (redirects too), the portal's certificates. Returns "" or Go's form of the
// transport error.
std::string get(SteadyClock::time_point deadline, const Edition& ed, const std::string& url, int64_t maxBody,
                net::ClientAnswer& ans) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return "Get \"" + forLog(url) + "\": context deadline exceeded";
  net::ClientRequest req;
  req.url = url;
  req.timeout = std::min<std::chrono::milliseconds>(left, kFeedRequestLimit);
  req.maxBody = maxBody;
  req.caFile = ed.caFile;
  req.httpsOnly = true;
  req.maxRedirects = 10;
  std::string err = net::Fetch(req, ans);
  if (err.empty()) return "";
  if (SteadyClock::now() >= deadline) err = "context deadline exceeded";
  return "Get \"" + forLog(url) + "\": " + err;
}

// GET and decode JSON into target: the transport's error, the address and the status for an
// answer other than 200, else the decoding error of at most kMaxFeedBytes of the body.
template <class T>
std::string getJSON(SteadyClock::time_point deadline, const Edition& ed, const std::string& url, T& target) {
  net::ClientAnswer ans;
  if (std::string err = get(deadline, ed, url, kMaxFeedBytes, ans); !err.empty()) return err;
  if (ans.status != 200) return forLog(url) + ": " + ans.statusText;
  return base::json::Unmarshal(ans.body, target);
}

}  // namespace

FeedResult CheckFeed(SteadyClock::time_point deadline, const std::string& dataDir, int64_t current, const Edition& ed) {
  FeedResult r;
  if (!IsCompany(ed)) return r;
  feedDoc feed;
  if (std::string err = getJSON(deadline, ed, ed.portalURL + "theme/theme.json", feed); !err.empty()) {
    r.err = err;
    return r;
  }
  if (feed.Version <= current || feed.Pack.rfind("https://", 0) != 0 || feed.Size < 1 || feed.Size > kMaxPackBytes)
    return r;

  // One byte more than announced is enough to tell a longer pack.
  net::ClientAnswer ans;
  if (std::string err = get(deadline, ed, feed.Pack, feed.Size + 1, ans); !err.empty()) {
    r.err = err;
    return r;
  }
  if (ans.status != 200) {
    r.err = forLog(feed.Pack) + ": " + ans.statusText;
    return r;
  }
  if (int64_t(ans.body.size()) != feed.Size || !base::EqualFoldASCII(base::sha256Hex(ans.body), feed.SHA256)) {
    r.err = kErrPackDamaged;
    return r;
  }
  Theme t;
  if (!parsePack(ans.body, ed, t).empty() || t.Version != feed.Version) {
    r.err = kErrPackInvalid;
    return r;
  }
  base::AtomicWrite opt;
  opt.mode = 0600;
  opt.durable = false;
  std::string err = base::WriteFileAtomic(dataDir + "/theme.zip", ans.body, opt);
  // As the rename's error comes with the version, a failed write before it comes without.
  if (err.empty() || err.rfind("rename ", 0) == 0) r.version = feed.Version;
  r.err = err;
  return r;
}

}  // namespace zarvek::brand
