// The portal's theme feed: a company-edition build asks it once per start for a newer theme
// pack and stores one in the data folder, where the next start loads it.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "brand/edition.h"

namespace zarvek::brand {

// The whole check at most; each request at most kFeedRequestLimit of it.
constexpr std::chrono::seconds kFeedLimit{120};
constexpr std::chrono::seconds kFeedRequestLimit{30};

inline constexpr std::string_view kErrPackDamaged = "Theme-Paket beschädigt";
inline constexpr std::string_view kErrPackInvalid = "Theme-Paket ungültig";

struct FeedResult {
  int64_t version = 0;  // the version stored as "theme.zip" in the data folder; 0 for none
  std::string err;
};

// Asks the feed of ed (portalURL + "theme/theme.json") for a pack newer than current; a newer
// one that is announced over https with a size of 1 byte to kMaxPackBytes, arrives whole with
// the announced SHA-256 and parses with the announced version is written to the data folder's
// "theme.zip" (".tmp" first, mode 0600). Nothing is asked when ed is no company edition. The
// check ends by deadline. Errors are the transport's, the feed's status, kErrPackDamaged,
// kErrPackInvalid or the file's; the running program's theme never changes.
FeedResult CheckFeed(std::chrono::steady_clock::time_point deadline, const std::string& dataDir, int64_t current,
                     const Edition& ed = Built());

}  // namespace zarvek::brand
