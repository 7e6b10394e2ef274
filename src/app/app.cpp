#include "app/app.h"

#include <openssl/rand.h>

namespace zarvek::app {

void Quit(App& a) { a.quit.request_stop(); }

std::stop_token Done(const App& a) { return a.quit.get_token(); }

void WaitDone(App& a) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lk(m);
  cv.wait(lk, a.quit.get_token(), [] { return false; });
}

std::chrono::steady_clock::duration IdleSince(App& a) {
  std::lock_guard lk(a.mu);
  return std::chrono::steady_clock::now() - a.lastPing;
}

void Stamp(App& a) {
  std::lock_guard lk(a.mu);
  a.lastPing = std::chrono::steady_clock::now();
}

std::string NewToken() {
  unsigned char b[24];
  if (RAND_bytes(b, sizeof b) != 1) return "";
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned char c : b) {
    s += hex[c >> 4];
    s += hex[c & 15];
  }
  return s;
}

}  // namespace zarvek::app
