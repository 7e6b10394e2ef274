// Drive health on Windows: the storage reliability counters through PowerShell.
#ifdef _WIN32
#include "drives/health.h"
#include "drives/powershell.h"

namespace zarvek::drives {

Health ReadHealth(const Drive& d) {
  // An empty serial would match the first disk without one, which need not be this one.
  if (d.Serial.empty()) return winHealth(false, "");
  std::string answer;
  bool ran = ps(healthScript(d.Serial), answer).empty();
  return winHealth(ran, answer);
}

}  // namespace zarvek::drives
#endif
