#include "base/winsecurity.h"

namespace zarvek::base {

namespace {

// "S-1-" followed by blocks of digits separated by single hyphens, such as S-1-5-21-1-2-3-1001.
bool sidText(std::string_view s) {
  if (s.substr(0, 4) != "S-1-" || s.size() == 4) return false;
  bool digitBefore = false;
  for (char c : s.substr(4)) {
    if (c >= '0' && c <= '9') {
      digitBefore = true;
    } else if (c == '-' && digitBefore) {
      digitBefore = false;
    } else {
      return false;
    }
  }
  return digitBefore;
}

}  // namespace

bool OwnerOnlyMode(unsigned mode) { return (mode & 077) == 0; }

std::string OwnerOnlySDDL(std::string_view userSid, bool folder) {
  if (!sidText(userSid)) return "";
  // P: protected, nothing inherited. A: allow; OICI: passed on to files and sub-folders;
  // FA: all file rights; SY: the local system account (backup and indexing services run as it).
  const std::string inherit = folder ? "OICI" : "";
  return "D:P(A;" + inherit + ";FA;;;" + std::string(userSid) + ")(A;" + inherit + ";FA;;;SY)";
}

}  // namespace zarvek::base
