// The Linux form of the start-up error dialog: zenity, else kdialog, else none.
#if !defined(_WIN32)
#include "desktop/dialog.h"

#include <unistd.h>

#include <cstdio>

#include "base/process.h"

namespace zarvek::desktop {

void ErrorDialog(std::string_view message) {
  base::Command cmd;
  std::string msg(message);
  if (base::LookPath("zenity"))
    cmd.argv = {"zenity", "--error", "--title=Zarvek", "--text=" + msg};
  else if (base::LookPath("kdialog"))
    cmd.argv = {"kdialog", "--error", msg, "--title", "Zarvek"};
  else
    return;
  base::Exit ex;
  base::Run(cmd, ex);
}

void Fatal(std::string_view message) {
  std::string line = "Zarvek: " + std::string(message) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
  ErrorDialog(message);
  std::fflush(stdout);
  _exit(1);
}

}  // namespace zarvek::desktop
#endif
