#include "brand/theme.h"

#include <cerrno>
#include <optional>
#include <utility>

#include "base/filesys.h"
#include "base/json.h"
#include "brand/color.h"
#include "brand/zip.h"

namespace zarvek::embedded {
extern const base::EmbedTable company;
}

namespace zarvek::brand {
namespace {

struct packCompany {
  std::string ID, Name;
};
template <class V> void fields(V& v, packCompany& r) {
  v("id", r.ID);
  v("name", r.Name);
}

struct packProgram {
  std::string PNG;
};
template <class V> void fields(V& v, packProgram& r) { v("png", r.PNG); }

// "theme.json" of a pack.
struct packJSON {
  int64_t Schema = 0;
  int64_t Version = 0;
  packCompany Company;
  std::map<std::string, std::string> Base;
  std::map<std::string, packProgram> Programs;
};
template <class V> void fields(V& v, packJSON& r) {
  v("schema", r.Schema);
  v("version", r.Version);
  v("company", r.Company);
  v("base", r.Base);
  v("programs", r.Programs);
}

// The icon entry of this program in a pack.
constexpr std::string_view kProgram = "Zarvek";

// A file of the data folder, when it exists as a regular file and holds at most limit bytes.
// Anything else standing there is passed over unopened: opening a named pipe waits for a
// writer that never comes, and the start would wait with it.
bool readSmallFile(const std::string& path, int64_t limit, std::string& out) {
  base::PathInfo info;
  if (base::StatPath(path, info) != 0 || !info.isRegular) return false;
  base::File f;
  int64_t size = -1;
  if (base::OpenRead(path, f) || base::FileSize(f, size) || size < 0) return false;
  out.clear();
  char buf[64 * 1024];
  for (;;) {
    size_t n = 0;
    if (base::ReadSome(f, buf, sizeof buf, n)) return false;
    if (n == 0) return true;
    if (int64_t(out.size() + n) > limit) return false;
    out.append(buf, n);
  }
}

}  // namespace

bool isPNG(std::string_view data) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  static constexpr std::string_view kIHDR("\0\0\0\x0dIHDR", 8);
  return data.size() >= 8 + 8 + 13 + 4 && data.substr(0, 8) == kSignature && data.substr(8, 8) == kIHDR;
}

std::string parsePack(std::string_view zip, const Edition& ed, Theme& out) {
  ZipEntry meta = readZipEntry(zip, "theme.json", kMaxEntryBytes);
  if (!meta.err.empty()) return meta.err;
  packJSON p;
  if (!base::json::Unmarshal(meta.data, p).empty() || p.Schema != 1) return std::string(kErrUnknownFormat);
  if (p.Company.ID != ed.companyID) return std::string(kErrOtherCompany);
  Theme t;
  for (const auto& [key, value] : p.Base)
    if (auto c = parseColor(value)) t.Base[key] = *c;
  if (auto it = p.Programs.find(std::string(kProgram)); it != p.Programs.end() && !it->second.PNG.empty()) {
    // A cut icon would be a broken picture: an entry past the limit gives no icon.
    ZipEntry icon = readZipEntry(zip, it->second.PNG, kMaxEntryBytes);
    if (icon.err.empty() && !icon.cut && isPNG(icon.data)) t.Icon = std::move(icon.data);
  }
  t.CompanyName = std::move(p.Company.Name);
  t.Version = p.Version;
  out = std::move(t);
  return "";
}

std::shared_ptr<const Theme> Load(const std::string& dataDir) { return Load(dataDir, Built(), embedded::company); }

std::shared_ptr<const Theme> Load(const std::string& dataDir, const Edition& ed, const base::EmbedTable& builtIn) {
  if (!IsCompany(ed)) return nullptr;
  std::shared_ptr<Theme> theme;
  if (auto pack = base::FindEmbedded(builtIn, "theme.zip")) {
    Theme t;
    if (parsePack(*pack, ed, t).empty()) theme = std::make_shared<Theme>(std::move(t));
  }
  // The feed never stores a pack larger than it may announce; a larger file is not one of its.
  std::string fetched;
  if (readSmallFile(dataDir + "/theme.zip", kMaxPackBytes, fetched)) {
    Theme t;
    if (parsePack(fetched, ed, t).empty() && (!theme || t.Version > theme->Version))
      theme = std::make_shared<Theme>(std::move(t));
  }
  if (theme && theme->Icon.empty()) {
    if (auto icon = base::FindEmbedded(builtIn, "icon.png"); icon && isPNG(*icon)) theme->Icon = std::string(*icon);
  }
  return theme;
}

std::string CSS(const Theme* t) {
  if (!t) return "";
  // Every value is checked again here, so that nothing but a colour ever stands in the sheet.
  auto base = [t](const char* key, const char* fallback) {
    auto it = t->Base.find(key);
    std::optional<std::string> c = it != t->Base.end() ? parseColor(it->second) : std::nullopt;
    return c ? *c : std::string(fallback);
  };
  std::string bg = base("bg", "#1B1E21"), surface = base("surface", "#25292D"), line = base("line", "#3A3F45"),
              text = base("text", "#E9E7E2"), textDim = base("text_dim", "#A4AAB0"),
              accent = base("accent", "#E8952A"), accent3 = base("accent3", "#F0A845");
  const std::pair<const char*, std::string> props[] = {
      {"--sb", Mix(bg, surface, 0.5)},
      {"--sb-field", surface},
      {"--sb-field-line", Mix(line, text, 0.12)},
      {"--sb-hover", Mix(surface, line, 0.5)},
      {"--sb-line", line},
      {"--sb-text", text},
      {"--sb-muted", textDim},
      {"--accent", accent},
      {"--accent-text", accent3},
      {"--on-accent", onAccent(accent)},
      {"--link", Mix(accent, "#000000", 0.45)},
  };
  std::string css = "/* Firmen-Design aus dem Orvallo-Designer */\n:root {";
  for (const auto& [name, value] : props) css += std::string(" ") + name + ": " + value + ";";
  css += " }\n";
  return css;
}

}  // namespace zarvek::brand
