// The table of API routes under "/api/", registered in a fixed order.
#include "app/server.h"

namespace zarvek::app {

void apiRoutes(App&, net::Router&) {}

}  // namespace zarvek::app
