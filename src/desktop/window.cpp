#include "desktop/window.h"

#include "base/digest.h"
#include "base/log.h"

namespace zarvek::desktop {

std::string ProfileDir(std::string_view dataDir) { return profileDirIn(tempDir(), dataDir, kPathSep); }

std::string profileDirIn(std::string_view tmp, std::string_view dataDir, char sep) {
  // The first 6 bytes of the digest, as 12 hexadecimal digits.
  std::string name = "Zarvek-Fenster-" + base::sha256Hex(dataDir).substr(0, 12);
  std::string dir(tmp);
  if (!dir.empty() && dir.back() != '/' && dir.back() != sep) dir += sep;
  return dir + name;
}

std::vector<std::string> BrowserArgs(std::string_view url, std::string_view profile, std::string_view size) {
  return {
      "--app=" + std::string(url),
      "--user-data-dir=" + std::string(profile),
      "--no-first-run",
      "--no-default-browser-check",
      "--window-size=" + std::string(size),
      "--disable-features=Translate",
      "--lang=de",
  };
}

std::optional<base::Child> OpenWindow(std::string_view dataDir, std::string_view url) {
  if (auto child = appWindow(dataDir, url, kWindowSize)) return child;
  openDefault(url);
  return std::nullopt;
}

std::optional<base::Child> appWindow(std::string_view dataDir, std::string_view url, std::string_view size) {
  std::string profile = ProfileDir(dataDir);
  std::vector<std::string> args = BrowserArgs(url, profile, size);
  bool profileChecked = false;
  for (const std::string& name : browserCandidates()) {
    auto path = base::LookPath(name);
    if (!path) continue;
    // The profile sits in the shared temporary folder: another user could have put a folder
    // or a link there to read or steer the browser's data. Check it once a browser is found.
    if (!profileChecked) {
      std::string why = prepareProfile(profile);
      if (!why.empty()) {
        base::Log("Fensterprofil nicht nutzbar: " + why);
        return std::nullopt;
      }
      profileChecked = true;
    }
    base::Command cmd = browserCommand(*path, args);
    base::Child child;
    if (base::Start(cmd, child).empty()) return child;
  }
  return std::nullopt;
}

std::string openDefault(std::string_view url) {
  base::Command cmd;
  if (std::string err = openerCommand(url, cmd); !err.empty()) return err;
  hideConsole(cmd);
  base::Child child;
  if (std::string err = base::Start(cmd, child); !err.empty()) return err;
  base::ReapLater(child);
  return "";
}

}  // namespace zarvek::desktop
