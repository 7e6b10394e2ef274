// Downloads one address with the program's HTTP client into a sink that only counts the bytes,
// and prints the byte count and the seconds the exchange took: the transfer half of a restore
// without its decryption. Built for both platforms; bench/client_download.sh runs the two
// side by side against one server.
//
//   fetch_body URL
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "net/client.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fetch_body URL\n");
    return 2;
  }
  zarvek::net::ClientRequest req;
  req.url = argv[1];
  req.stall = std::chrono::seconds(30);  // as a restore reads: no whole time-out
  int64_t bytes = 0;
  req.bodySink = [&bytes](std::string_view piece) {
    bytes += int64_t(piece.size());
    return true;
  };
  zarvek::net::ClientAnswer ans;
  auto t0 = std::chrono::steady_clock::now();
  std::string err = zarvek::net::Fetch(req, ans);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!err.empty()) {
    std::fprintf(stderr, "fetch_body: %s\n", err.c_str());
    return 1;
  }
  if (ans.status != 200) {
    std::fprintf(stderr, "fetch_body: status %d\n", ans.status);
    return 1;
  }
  std::printf("%lld %.3f\n", static_cast<long long>(bytes), secs);
  std::fflush(stdout);
  return 0;
}
