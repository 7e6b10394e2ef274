// The drive list on Windows: every Win32_DiskDrive through PowerShell.
#ifdef _WIN32
#include <cstdlib>

#include "drives/drive.h"
#include "drives/powershell.h"

namespace zarvek::drives {

std::string List(std::vector<Drive>& out) {
  out.clear();
  std::string answer;
  if (!ps(kListScript, answer).empty()) return std::string(kListFailed);
  const char* sys = std::getenv("SystemDrive");
  return parseWinDisks(answer, systemDriveRoot(sys ? sys : ""), out);
}

}  // namespace zarvek::drives
#endif
