// The one HTTP client for every outgoing request. Each call is one exchange with its own
// time-out covering connection, headers and body; proxy variables are honoured as Go's
// client honours them (never for loopback addresses); redirects are followed only when asked.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "net/http.h"

namespace zarvek::net {

struct ClientRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  Headers header;
  std::string body;  // sent when not empty, or always for POST, PUT and PATCH
  std::chrono::milliseconds timeout{0};  // whole exchange, redirects included; 0 = none (time
                                         // spent waiting on bodyReader does not count)
  int64_t maxBody = -1;                  // read at most this many bytes of the answer; -1 = all
  bool insecure = false;                 // skip the check of the server's certificate and name
  std::string caFile;                    // PEM file of the certificates to trust instead of the system's
  bool httpsOnly = false;                // refuse every address but https, redirect targets included
  int maxRedirects = 0;                  // redirects to follow (http and https only); 0 = none;
                                         // Authorization and cookies only to the same scheme, host and port
  // A body of unknown length read piece by piece instead of body, sent with chunked transfer
  // encoding: gives the bytes put into buf (at most max), 0 at its end, or -1 to abort the
  // request. Read once: no redirect is followed with it. The time-out measures the exchange
  // only: while the request waits for the reader to make its next piece, its clock stands.
  // (The Windows build reads the whole body first and then sends it with its length.)
  std::function<int64_t(char* buf, size_t max)> bodyReader;
};

struct ClientAnswer {
  int status = 0;
  std::string statusText;  // code and reason phrase, "404 Not Found"
  Headers header;
  std::string body;
  bool truncated = false;  // the body was cut at maxBody
  std::string url;         // the address that gave this answer (after redirects)
};

// Sends req and fills ans. Returns "" when an answer came (whatever its status), else a short
// error text without the address, whose part after the last ": " names the cause
// ("dial tcp: connect: connection refused", "i/o timeout", "tls: ...").
std::string Fetch(const ClientRequest& req, ClientAnswer& ans);

// The proxy Go's client would use for url given the environment (HTTPS_PROXY/https_proxy,
// HTTP_PROXY/http_proxy, NO_PROXY/no_proxy), "" for none; never one for loopback hosts.
std::string ProxyFor(std::string_view url);

}  // namespace zarvek::net
