// The desktop error dialog for failures before the program's window exists.
#pragma once
#include <string_view>

namespace zarvek::app {

// Shows a start-up failure in a desktop error dialog and waits until it is closed; does
// nothing when no dialog program is available.
void ErrorDialog(std::string_view message);

}  // namespace zarvek::app
