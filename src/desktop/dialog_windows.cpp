// The Windows form of the start-up error dialog: a message box. The program has no console, so
// nothing goes to standard error.
#ifdef _WIN32
#include <cstdio>

#include "desktop/dialog.h"
#include "base/wintext.h"
#include "desktop/windesktop.h"

#include <windows.h>

namespace zarvek::desktop {

void ErrorDialog(std::string_view message) {
  ErrorBox box = windowsErrorBox(message);
  // A box that cannot be shown changes nothing for the caller.
  MessageBoxW(nullptr, base::Wide(box.text).c_str(), base::Wide(box.caption).c_str(), box.type);
}

void Fatal(std::string_view message) {
  ErrorDialog(message);
  std::fflush(stdout);
  std::fflush(stderr);
  ExitProcess(1);
}

}  // namespace zarvek::desktop
#endif
