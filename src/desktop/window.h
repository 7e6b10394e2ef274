// The program's own browser window: a Chromium-family browser in app mode on the start address,
// with a browser profile that belongs to the data folder, or else the desktop's default opener.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace zarvek::desktop {

// Width and height of the window, as the browser's window-size switch takes them.
inline constexpr std::string_view kWindowSize = "1440,920";

// The browser profile folder of a data folder: the temporary folder joined with
// "Zarvek-Fenster-" and the first 12 hexadecimal digits of the SHA-256 of the folder's path.
// Depends only on dataDir (and the temporary folder).
std::string ProfileDir(std::string_view dataDir);

// The profile folder of dataDir under the temporary folder tmp, joined with sep (the
// platform's separator) without doubling one that tmp ends with ('/' always counts as one).
std::string profileDirIn(std::string_view tmp, std::string_view dataDir, char sep);

// The seven browser arguments, in order, for an address, a profile folder and a window size.
std::vector<std::string> BrowserArgs(std::string_view url, std::string_view profile, std::string_view size);

// Opens the window on url: the started browser process (which the caller may wait for, and
// must wait for or reap), or nothing when the default opener was used instead.
std::optional<base::Child> OpenWindow(std::string_view dataDir, std::string_view url);

// Starts the first browser candidate that starts, in app mode with the data folder's profile;
// nothing when none starts or the profile folder is not safe to use.
std::optional<base::Child> appWindow(std::string_view dataDir, std::string_view url, std::string_view size);

// Hands url to the desktop's default opener; returns "" or the start error. The opener is
// reaped in the background.
std::string openDefault(std::string_view url);

// Platform parts, one file per platform.

// The browser programs to try, in order.
std::vector<std::string> browserCandidates();
// The system's temporary folder.
std::string tempDir();
// The path separator that joins the temporary folder and the profile folder's name.
extern const char kPathSep;
// Fills cmd with the desktop's default opener for url; "" or the reason url is refused.
std::string openerCommand(std::string_view url, base::Command& cmd);
// Prepares cmd so that the started program does not belong to this program's console: on
// Linux it gets a process group of its own, on Windows its window starts hidden. For helper
// programs (the default opener), never for the browser, whose window is the app window.
void hideConsole(base::Command& cmd);
// The command that starts the browser at path with args: on Linux in a process group of its
// own; on Windows with its window shown.
base::Command browserCommand(const std::string& path, const std::vector<std::string>& args);
// Makes the profile folder usable only by this user: "" when it is a folder of ours that only
// we can enter (created when missing), else the reason it is refused.
std::string prepareProfile(const std::string& dir);

}  // namespace zarvek::desktop
