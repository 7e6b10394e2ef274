// The record of a running instance in its data folder, through which a second start finds the
// first one and hands over to it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvek::desktop {

inline constexpr std::string_view kInstanceFile = ".instanz.json";

struct Instance {
  std::string URL;  // the start address
  int64_t PID = 0;
  std::string Host;  // host name; empty when it could not be read
};

template <class V> void fields(V& v, Instance& r) {
  v("url", r.URL);
  v("pid", r.PID);
  v("host", r.Host);
}

// True exactly for "http://127.0.0.1:<port>/start?t=<48 lower-case hex digits>" with a port
// from 1 to 65535 written without leading zeros: the only address this program records, so
// that a planted record cannot send the probe or the browser anywhere else.
bool ValidStartURL(std::string_view url);

// The record of dataDir when it exists, decodes and holds a valid start address.
std::optional<Instance> ReadInstance(const std::string& dataDir);

// Writes the record in place, readable by the owner only (also when the file existed).
// Returns "" or the error text.
std::string WriteInstance(const std::string& dataDir, const Instance& rec);

// Removes the record; a failure is ignored.
void RemoveInstance(const std::string& dataDir);

// Whether the instance behind a recorded start address answers its state request with 200
// within 2 s, given the recorded token as its session cookie.
bool Alive(std::string_view url);

}  // namespace zarvek::desktop
