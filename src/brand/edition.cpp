#include "brand/edition.h"

// Set by the build for a company edition (see CMakeLists.txt); empty otherwise.
#ifndef ZARVEK_COMPANY_ID
#define ZARVEK_COMPANY_ID ""
#endif
#ifndef ZARVEK_PORTAL_URL
#define ZARVEK_PORTAL_URL ""
#endif

namespace zarvek::brand {

const Edition& Built() {
  static const Edition ed{ZARVEK_COMPANY_ID, ZARVEK_PORTAL_URL, ""};
  return ed;
}

bool IsCompany(const Edition& ed) { return !ed.companyID.empty() && ed.portalURL.rfind("https://", 0) == 0; }

}  // namespace zarvek::brand
