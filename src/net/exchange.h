// One request of the HTTP client without redirects: what the platform's form sends and
// receives (libcurl on Linux, WinHTTP on Windows). Internal to the net package; the client
// (client.cpp) decides everything around it: addresses, proxies, redirects, the time left.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/client.h"

namespace zarvek::net {

struct Hop {
  std::string method;
  std::string url;     // the whole address, normalised
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case, an IPv6 address without brackets
  std::string port;    // "" for the scheme's own
  std::string target;  // path and query as sent: "/a/b?c=d"
  Headers header;
  std::string body;
  bool sendBody = false;                 // send body (also an empty one) with a length
  // When set, the body is read piece by piece from here instead (see ClientRequest::bodyReader).
  const std::function<int64_t(char* buf, size_t max)>* reader = nullptr;
  int64_t bodySize = -1;                 // bytes the reader gives, -1 = unknown (chunked)
  std::chrono::milliseconds stall{0};    // no byte moved for this long ends it; 0 = never
  // When set, the body of a 200 answer goes here instead of into the answer's body.
  const std::function<bool(std::string_view)>* sink = nullptr;
  std::string proxy;                     // "http://host:port", "" for none
  std::chrono::milliseconds timeout{0};  // what is left of the whole exchange; 0 = no limit
  int64_t maxBody = -1;                  // read at most this many bytes of the answer; -1 = all
  bool insecure = false;                 // skip the check of the server's certificate and name
  std::string caFile;                    // PEM file of the certificates to trust instead of the system's
};

// Sends h and fills status, statusText ("404 Not Found", or only the code when the server gave
// no reason), header, body and truncated of ans. Returns "" when an answer came, else the
// error text Fetch reports.
std::string exchange(const Hop& h, ClientAnswer& ans);

}  // namespace zarvek::net
