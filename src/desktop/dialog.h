// The start-up failure report, for failures before the program's window exists. One Linux file
// and one Windows file implement it.
#pragma once
#include <string_view>

namespace zarvek::desktop {

// Shows a start-up failure in a desktop error dialog and waits until it is closed; does
// nothing when no dialog can be shown.
void ErrorDialog(std::string_view message);

// Reports a start-up failure and ends the process with code 1 at once (nothing registered for
// the normal end runs). Linux: "Zarvek: " and the message on standard error, then the dialog;
// Windows, where the program has no console: only the dialog.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace zarvek::desktop
