// What the Windows build hands to the desktop: the browser candidates, the profile folder's
// path, the command for the URL handler and the error message box. Plain text work, built and
// tested on every platform; window_windows.cpp and dialog_windows.cpp pass it to the system.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "base/process.h"

namespace zarvek::desktop {

// The browser programs to try on Windows, given the values of ProgramFiles(x86), ProgramFiles
// and LOCALAPPDATA: for each that is not empty, in that order, Edge, Chrome, Brave and
// Chromium at their usual places under its folder.
std::vector<std::string> windowsBrowserCandidates(std::string_view programFilesX86, std::string_view programFiles,
                                                  std::string_view localAppData);

// The command that starts the browser at path with args on Windows. Its window is shown: the
// hide-window start flag would apply to the browser's first window, the app window itself.
base::Command windowsBrowserCommand(const std::string& path, const std::vector<std::string>& args);

// The command that hands url to the Windows URL handler: "rundll32" with
// "url.dll,FileProtocolHandler" and the address. Returns "" and fills argv, or the reason the
// address is refused: only an http or https address made of URL characters is passed on,
// since rundll32 hands the rest of its command line over as raw text and the handler opens
// whatever it names, a program as well as a web page.
std::string windowsOpener(std::string_view url, std::vector<std::string>& argv);

// A start-up failure's message box: MessageBoxW without owner window, with this text, caption
// and type.
struct ErrorBox {
  std::string text;
  std::string caption;
  unsigned type = 0;
};

// MB_OK | MB_ICONERROR: the error icon and one OK button.
inline constexpr unsigned kErrorBoxType = 16;

// The message box that shows message.
ErrorBox windowsErrorBox(std::string_view message);

}  // namespace zarvek::desktop
