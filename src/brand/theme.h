// The company theme of a company-edition build: the company's colours, name and program
// icon from a theme pack (a zip with "theme.json" and a PNG), built in or fetched from the
// portal, and the stylesheet that lays the colours over the UI's palette.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/embed.h"
#include "brand/edition.h"

namespace zarvek::brand {

// Bytes taken from one entry of a pack, and the largest pack the feed may announce.
constexpr size_t kMaxEntryBytes = 8 << 20;
constexpr int64_t kMaxPackBytes = 40 << 20;

inline constexpr std::string_view kErrUnknownFormat = "unbekanntes Theme-Format";
inline constexpr std::string_view kErrOtherCompany = "Theme gehört zu einer anderen Firma";

// One per program run; never changed after loading, so request threads read it unlocked.
struct Theme {
  std::map<std::string, std::string> Base;  // colour by key, each "#" and six upper-case digits
  std::string CompanyName;
  int64_t Version = 0;
  std::string Icon;  // PNG bytes, or empty
};

// Reads a theme pack for the company of ed into out. Returns "" or the error: an archive
// error as the zip reader words it, kErrUnknownFormat, kErrOtherCompany. Colours that do not
// parse and an icon that is not a whole PNG are left out without an error.
std::string parsePack(std::string_view zip, const Edition& ed, Theme& out);

// True when data starts as a PNG file does: the signature and the IHDR chunk.
bool isPNG(std::string_view data);

// The theme of a company edition: the built-in "theme.zip" of builtIn, replaced by the data
// folder's "theme.zip" (fetched from the feed) when that parses and has a higher version; the
// built-in "icon.png" when the theme has no icon. Nothing when ed is no company edition or no
// pack parses. The first form uses the build's own values and built-in folder.
std::shared_ptr<const Theme> Load(const std::string& dataDir);
std::shared_ptr<const Theme> Load(const std::string& dataDir, const Edition& ed, const base::EmbedTable& builtIn);

// The stylesheet that overrides the sidebar and accent colours of the UI ("" for no theme);
// missing base colours take the UI's defaults.
std::string CSS(const Theme* t);

}  // namespace zarvek::brand
