// Whether this build is a company edition: the company identifier and the portal address,
// fixed at build time (the CMake cache variables ZARVEK_COMPANY_ID and ZARVEK_PORTAL_URL) and
// empty in the normal build.
#pragma once
#include <string>

namespace zarvek::brand {

struct Edition {
  std::string companyID;  // a theme pack is accepted only when its company id equals this
  std::string portalURL;  // the portal's base address, ending in "/"; the feed is "theme/theme.json" below it
  std::string caFile;     // PEM certificates trusted for the portal instead of the system's ("" = the system's)
};

// The values this program was built with.
const Edition& Built();

// True when ed names a company and a portal reached over https; every theme operation does
// nothing otherwise.
bool IsCompany(const Edition& ed);

}  // namespace zarvek::brand
