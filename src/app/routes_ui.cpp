// The UI routes: the page, its files, the icon and the theme stylesheet.
#include "app/server.h"

namespace zarvek::app {

void uiRoutes(App&, net::Router& m) {
  // Until the built-in UI files exist, every path that no other route takes is not found.
  net::Handle(m, "/", [](net::Answer& w, net::Request&) { net::NotFound(w); });
}

}  // namespace zarvek::app
