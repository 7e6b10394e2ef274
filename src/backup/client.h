// The client side of the backup protocol: checks a server, lists vaults and versions,
// downloads a version and uploads a new one. Every failure comes back as one German sentence
// that the UI shows unchanged; an upload refused as stale comes back as ErrConflict.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/protocol.h"

namespace zarvek::backup {

// Made by the caller for each use from the backup settings; holds no shared state, so calls
// from several threads run independently. The address gets "https://" in front when it has
// no scheme.
struct Client {
  std::string URL;
  std::string Token;
  bool Insecure = false;  // skip the check of the server's TLS certificate
};

// The text of ErrConflict for the server's newest version head.
std::string ConflictText(const Version& head);

// GET /v1/status (10 s): no error when the server answers {"ok": true}.
Error Check(const Client& c);

// GET /v1/vaults (20 s): every vault with versions on the server.
Error Vaults(const Client& c, std::vector<VaultInfo>& out);

// GET /v1/vault/<vault>/versions (20 s): the vault's versions, ascending by ID.
Error Versions(const Client& c, std::string_view vault, std::vector<Version>& out);

// GET /v1/vault/<vault>/blob/<id> (600 s): the vault file. A success status other than 200
// gives empty bytes without an error (opening them then fails). An answer longer than
// maxSize (the largest vault file a server stores) is refused, and no more of it is read.
Error Get(const Client& c, std::string_view vault, std::string_view id, std::string& out,
          int64_t maxSize = kMaxVaultFile);

// PUT /v1/vault/<vault> (600 s) with the base version ID, revision, host name and force in the
// query and data as the body: the new version's ID in id, or an Error whose conflict holds the
// server's newest version when the server refuses the upload as stale (409).
Error Put(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
          bool force, std::string data, std::string& id);

// Put with a body read piece by piece as it is made (net::ClientRequest::bodyReader), sent
// in chunks: the vault file never stands whole in memory. The time-out counts the exchange
// only, not the time spent waiting for the reader's pieces. A reader that aborts fails the
// upload (the server sees a cut body and stores nothing).
Error PutFrom(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
              bool force, const std::function<int64_t(char*, size_t)>& reader, std::string& id);

}  // namespace zarvek::backup
