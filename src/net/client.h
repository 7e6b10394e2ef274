// The one HTTP client for every outgoing request. Each call is one exchange with its own
// time-out covering connection, headers and body; proxy variables are honoured as Go's
// client honours them (never for loopback addresses); redirects are followed only when asked.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/http.h"

namespace zarvek::net {

struct ClientRequest {
  std::string method = "GET";
  std::string url;  // http:// or https://
  Headers header;
  std::string body;  // sent when not empty, or always for POST, PUT and PATCH
  std::chrono::milliseconds timeout{0};  // whole exchange, redirects included; 0 = none (time
                                         // spent waiting on bodyReader does not count)
  int64_t maxBody = -1;                  // read at most this many bytes of the answer; -1 = all;
                                         // 0 = none: the exchange ends with the answer's header
  bool insecure = false;                 // skip the check of the server's certificate and name
  std::string caFile;                    // PEM file of the certificates to trust instead of the system's
  bool httpsOnly = false;                // refuse every address but https, redirect targets included
  int maxRedirects = 0;                  // redirects to follow (http and https only); 0 = none;
                                         // Authorization and cookies only to the same scheme, host and port
  // A body of unknown length read piece by piece instead of body, sent with chunked transfer
  // encoding: gives the bytes put into buf (at most max), 0 at its end, or -1 to abort the
  // request. Read once: no redirect is followed with it. The time-out measures the exchange
  // only: while the request waits for the reader to make its next piece, its clock stands.
  // (The Windows build reads a body of unknown length whole first and then sends it with its
  // length; see ChunkedBodies.)
  std::function<int64_t(char* buf, size_t max)> bodyReader;
  // The number of bytes bodyReader gives, when it is known: the body then goes out with a
  // Content-Length in pieces as it is read, not in chunks. -1 = unknown.
  int64_t bodySize = -1;
  // Ends the exchange once no byte of the request or of the answer has moved for this long
  // (the time spent waiting for bodyReader does not count); 0 = never. For transfers whose
  // length bounds no sensible whole time-out: a slow link that keeps moving is not cut.
  std::chrono::milliseconds stall{0};
  // Where the body of a 200 answer goes piece by piece instead of into ClientAnswer::body
  // (returning false stops the transfer, which then fails); maxBody still caps it. Answers
  // of any other status are collected into body as usual.
  std::function<bool(std::string_view piece)> bodySink;
};

struct ClientAnswer {
  int status = 0;
  std::string statusText;  // code and reason phrase, "404 Not Found"
  Headers header;
  std::string body;
  bool truncated = false;  // the body was cut at maxBody
  std::string url;         // the address that gave this answer (after redirects)
};

// Sends req and fills ans. Returns "" when an answer came whole (whatever its status), else a
// short error text without the address, whose part after the last ": " names the cause
// ("dial tcp: connect: connection refused", "i/o timeout", "tls: ..."); an answer that the
// connection's end cut short (its header, its announced length, its last chunk) is
// "unexpected EOF" or "read: connection reset by peer", and no answer at all "EOF".
std::string Fetch(const ClientRequest& req, ClientAnswer& ans);

// Whether a body of unknown length (bodyReader with bodySize -1) is sent as it is read, in
// chunks. False in the Windows build, which gathers such a body first: callers that must
// bound their memory give the length there.
bool ChunkedBodies();

// The proxy Go's client would use for url given the environment (HTTPS_PROXY/https_proxy,
// HTTP_PROXY/http_proxy, NO_PROXY/no_proxy), "" for none; never one for loopback hosts.
std::string ProxyFor(std::string_view url);

}  // namespace zarvek::net
