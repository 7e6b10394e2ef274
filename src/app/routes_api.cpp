// The table of API routes under "/api/", registered in one fixed order.
#include "app/routes_backup.h"
#include "app/routes_core.h"
#include "app/routes_dms.h"
#include "app/routes_drives.h"
#include "app/routes_export.h"
#include "app/routes_report.h"
#include "app/server.h"

namespace zarvek::app {

void apiRoutes(App& a, net::Router& m) {
  coreRoutes(a, m);
  driveRoutes(a, m);
  backupRoutes(a, m);
  passwordRoutes(a, m);
  // Then the export, report and document-management routes.
  exportRoutes(a, m);
  reportRoutes(a, m);
  dmsRoutes(a, m);
}

}  // namespace zarvek::app
