// Feeds raw bytes to the server's request path: request line, header fields, body framing,
// query, cookies, routing and multipart forms.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/multipart.h"
#include "net/router.h"
#include "net/server.h"

namespace {

using namespace zarvek::net;

const Router& router() {
  static Router* m = [] {
    auto* r = new Router;
    Handle(*r, "/start", [](Answer& a, Request& req) {
      (void)QueryValue(req, "t");
      Redirect(a, req, "/", 302);
    });
    Handle(*r, "GET /api/file/{id}", [](Answer& a, Request& req) { Write(a, req.pathValues["id"]); });
    Handle(*r, "POST /api/upload", [](Answer& a, Request& req) {
      LimitBody(req, 1 << 16);
      MultipartReader mr;
      if (!NewMultipartReader(req, mr).empty()) return Error(a, "no form", 400);
      Part p;
      std::string err;
      int parts = 0;
      while (NextPart(mr, p, err) && parts++ < 64) {
        std::string data;
        if (!ReadPartAll(mr, data, 4096).empty()) break;
      }
      Write(a, "ok");
    });
    Handle(*r, "/", [](Answer& a, Request& req) {
      (void)CookieValue(req, "zarvek");
      std::string body;
      ReadAll(req, body, 1 << 16);
      Write(a, body);
    });
    return r;
  }();
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Handler h = RouterHandler(router());
  ServeBytes(h, std::string_view(reinterpret_cast<const char*>(data), size));
  // The same bytes as a multipart body behind a fixed header, to reach deep into the form reader.
  std::string form = "POST /api/upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                     "Content-Length: " + std::to_string(size) + "\r\n\r\n";
  form.append(reinterpret_cast<const char*>(data), size);
  ServeBytes(h, form);
  return 0;
}
