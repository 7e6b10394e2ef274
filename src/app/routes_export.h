// The export route group: previews and laser, test-pattern, frame and fixture downloads, the
// data export, the CSV import and the settings library.
#pragma once
#include <string>
#include <string_view>

#include "app/app.h"
#include "net/router.h"

namespace zarvek::app {

// Registers, in this order: POST "/api/preview", "/api/preview/sheet", GET "/api/export/sheet",
// "/api/export/tag", "/api/export/test", "/api/export/frame", "/api/export/fixture", POST
// "/api/preview/fixture", GET "/api/export/data.json", "/api/export/csv", POST
// "/api/import/csv", GET "/api/export/library.json", POST "/api/import/library".
void exportRoutes(App& a, net::Router& m);

// The standard Base64 text of data (RFC 4648 alphabet, with padding).
std::string base64(std::string_view data);

}  // namespace zarvek::app
