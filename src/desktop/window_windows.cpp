// The Windows form of the window's platform parts: the browsers at their usual installation
// folders, the user's temporary folder, hidden start and the Windows URL handler.
#ifdef _WIN32
#include "desktop/window.h"
#include "base/wintext.h"
#include "desktop/windesktop.h"

#include <windows.h>

namespace zarvek::desktop {

std::vector<std::string> browserCandidates() {
  return windowsBrowserCandidates(base::EnvVar(L"ProgramFiles(x86)"), base::EnvVar(L"ProgramFiles"),
                                  base::EnvVar(L"LOCALAPPDATA"));
}

const char kPathSep = '\\';

std::string tempDir() {
  std::wstring buf(MAX_PATH + 1, L'\0');
  DWORD n = GetTempPathW(DWORD(buf.size()), buf.data());
  if (n > buf.size()) {  // too small: n is the size needed
    buf.resize(n);
    n = GetTempPathW(DWORD(buf.size()), buf.data());
  }
  if (n == 0 || n > buf.size()) return "";
  return base::Narrow(std::wstring_view(buf.data(), n));
}

void hideConsole(base::Command& cmd) { cmd.hideWindow = true; }

base::Command browserCommand(const std::string& path, const std::vector<std::string>& args) {
  return windowsBrowserCommand(path, args);
}

// The temporary folder here is the user's own (under the profile, closed to other users), so
// nobody else can have put a folder or a link in the profile's place; the browser creates it.
std::string prepareProfile(const std::string&) { return ""; }

std::string openerCommand(std::string_view url, base::Command& cmd) { return windowsOpener(url, cmd.argv); }

}  // namespace zarvek::desktop
#endif
