// The backup server: stores vault files for any number of data sets, one vault (a folder named
// by the data set's ID) each, with one file per version and an index. It knows an access
// token but never the backup passphrase. An upload that does not build on the vault's newest
// version is refused unless forced; after every upload old versions are thinned out.
//
// Wire format (version 1), every request with "Authorization: Bearer <token>":
//   any  /v1/status                       {"ok":true,"server":"Zarvek-Backup","time":...}
//   any  /v1/vaults                       [VaultInfo...]
//   PUT  /v1/vault/<vault>?base&force&host&rev   body = vault file -> {"id":...,"ok":true}
//   GET  /v1/vault/<vault>/versions       [Version...]
//   GET  /v1/vault/<vault>/blob/<id>      the vault file
// JSON replies are one value and a line feed; errors are {"error": text}.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "backup/protocol.h"
#include "base/clock.h"
#include "net/http.h"
#include "net/server.h"

namespace zarvek::backup {

struct Server {
  std::string Dir;      // storage folder
  std::string Token;    // access token; an empty one admits nobody
  int64_t MaxSize = 0;  // largest accepted upload in bytes; 0 or less: kDefaultMaxSize
  std::mutex mu;        // serialises uploads (base check, write and index as one step)
};

// The request handler of the three route families; s must outlive it. Other paths get the
// plain-text 404 page. A request that the system keeps from being served (out of descriptors,
// a failed read of the storage, a version file that is no file or does not read) gets 503
// {"error": "Backup-Server überlastet – später erneut versuchen"}, and the cause is logged. A
// vault whose index is damaged (missing beside version files, not a list of versions, an ID
// listed twice) takes no upload and answers its versions with 500 and the same text as a
// refused upload; the vault list keeps it, with its newest version file as its head.
net::Handler Handler(Server& s);

// Whether r carries "Authorization: Bearer " + the server's token (compared in constant time).
bool auth(const Server& s, const net::Request& r);

// The versions in vault's "index.json"; a missing, damaged or unreadable index counts as empty
// here (the routes tell these apart: a damaged vault refuses uploads and says so for its
// versions, one whose index cannot be read now asks the client to come again later).
std::vector<Version> index(const Server& s, std::string_view vault);

// Writes versions as vault's "index.json" (indented by one space, mode 0600, via ".tmp" and a
// rename). Returns "" or the error text.
std::string saveIndex(const Server& s, std::string_view vault, const std::vector<Version>& versions);

// Removes what a crash left in the storage folder: unfinished uploads and the temporary file
// of a vault's index; each removal is logged. Version files are never removed here; a vault
// whose index is missing or cannot be read is left as it is and logged, and so are version
// files that an index does not list. Serve calls it once it listens, before it serves.
void CleanUp(const Server& s);

// The limits Serve runs its HTTP server with: the read-header time-out, the idle and progress
// limits of connections, and the connection limit (lower where the process may not open a
// socket and a file for each connection).
net::ServerLimits ServeLimits();

// A new access token: 24 random bytes as 48 lower-case hexadecimal digits. False when the
// system's random source fails.
bool NewToken(std::string& token);

// Creates dir (mode 0700, with parents), listens on listen, prints the start line on standard
// output and serves until the server fails: HTTPS when both cert and key (PEM files) are
// given, else plain HTTP. Returns the error text.
std::string Serve(const std::string& listen, const std::string& dir, const std::string& token,
                  const std::string& cert, const std::string& key);

}  // namespace zarvek::backup
