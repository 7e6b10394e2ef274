// The client side of the backup protocol: checks a server, lists vaults and versions,
// downloads a version and uploads a new one. Every failure comes back as one German sentence
// that the UI shows unchanged; an upload refused as stale comes back as ErrConflict.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/protocol.h"

namespace zarvek::backup {

// How long a vault file's download or upload may go without a byte moving.
inline constexpr std::chrono::milliseconds kTransferStall{120000};

// Made by the caller for each use from the backup settings; holds no shared state, so calls
// from several threads run independently. The address gets "https://" in front when it has
// no scheme.
struct Client {
  std::string URL;
  std::string Token;
  bool Insecure = false;  // skip the check of the server's TLS certificate
  // Downloads and uploads of vault files end only when no byte has moved for this long (a
  // slow link that keeps moving is never cut, whatever the size).
  std::chrono::milliseconds Stall = kTransferStall;
};

// The text of a request that got no answer, from the HTTP client's error text: the German
// cause first (an untrusted certificate, a time-out, a cut connection, else "nicht
// erreichbar"), the technical detail (the text from its last ": " on) after it.
std::string UnreachableText(std::string_view err);

// The text of ErrConflict for the server's newest version head.
std::string ConflictText(const Version& head);

// GET /v1/status (10 s): no error when the server answers {"ok": true}.
Error Check(const Client& c);

// GET /v1/vaults (20 s): every vault with versions on the server.
Error Vaults(const Client& c, std::vector<VaultInfo>& out);

// GET /v1/vault/<vault>/versions (20 s): the vault's versions, ascending by ID.
Error Versions(const Client& c, std::string_view vault, std::vector<Version>& out);

// GET /v1/vault/<vault>/blob/<id> (ended by c.Stall without progress): the vault file. A
// success status other than 200 gives empty bytes without an error (opening them then
// fails). An answer longer than maxSize (the largest vault file a server stores) is refused,
// and no more of it is read.
Error Get(const Client& c, std::string_view vault, std::string_view id, std::string& out,
          int64_t maxSize = kMaxVaultFile);

// Get with the vault file handed to sink piece by piece as it arrives (false from sink stops
// the download, which then fails): the file never stands whole in memory. A success status
// other than 200 hands nothing to sink and gives no error.
Error GetTo(const Client& c, std::string_view vault, std::string_view id,
            const std::function<bool(std::string_view)>& sink, int64_t maxSize = kMaxVaultFile);

// The first n bytes of a version's vault file (fewer when it is shorter): asked for as a
// range, and the download stops after them whether the server honours the range or not. An
// error answer is read up to a few KiB, enough for the server's own text.
Error GetHead(const Client& c, std::string_view vault, std::string_view id, size_t n, std::string& out);

// PUT /v1/vault/<vault> (ended by c.Stall without progress) with the base version ID, revision, host name and force in the
// query and data as the body: the new version's ID in id, or an Error whose conflict holds the
// server's newest version when the server refuses the upload as stale (409). An answer that
// is not the server's own (a proxy's status page, a body that is not its JSON) counts as no
// answer (Error::unanswered): the server may have stored the version.
Error Put(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
          bool force, std::string data, std::string& id);

// Put with a body read piece by piece as it is made (net::ClientRequest::bodyReader): the
// vault file never stands whole in memory. size is its length when known (sent with
// Content-Length), else -1 (sent in chunks; a refusal of that by something between gives
// Error::lengthRequired). The time spent waiting for the reader's pieces is no stall. A
// reader that aborts fails the upload (the server sees a cut body and stores nothing).
Error PutFrom(const Client& c, std::string_view vault, std::string_view base, int64_t rev, std::string_view host,
              bool force, const std::function<int64_t(char*, size_t)>& reader, std::string& id, int64_t size = -1);

}  // namespace zarvek::backup
