// The records and names of the backup protocol that client and server share: stored versions,
// the vault list, and the exact forms of vault names and version IDs (both become paths on the
// server, so nothing else is ever accepted).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvek::backup {

// Largest upload a server takes when it is given no other limit: 2 GiB.
inline constexpr int64_t kDefaultMaxSize = int64_t(1) << 31;

// Largest vault file a client downloads: what a server takes, with room for the container's
// header and tag.
inline constexpr int64_t kMaxVaultFile = kDefaultMaxSize + 56;

// One stored version of a vault.
struct Version {
  std::string ID;    // upload time in UTC and 6 random hex digits: 20250301T130509Z-4f0a9c
  std::string At;    // the same instant as RFC 3339 in UTC
  int64_t Rev = 0;   // the data set's revision as the client declared it
  int64_t Size = 0;  // bytes of the vault file
  std::string Host;  // the client's host name, at most 80 bytes
  std::string Base;  // the vault's newest version ID at upload time ("" for the first)
};
template <class V> void fields(V& v, Version& x) {
  v("id", x.ID);
  v("at", x.At);
  v("rev", x.Rev);
  v("size", x.Size);
  v("host", x.Host);
  v("base", x.Base);
}

// One vault of the vault list.
struct VaultInfo {
  std::string Vault;  // the vault name
  Version Head;       // its newest version
  int64_t Count = 0;  // number of versions
};
template <class V> void fields(V& v, VaultInfo& x) {
  v("vault", x.Vault);
  v("head", x.Head);
  v("count", x.Count);
}

// A backup failure: a German sentence the UI shows unchanged. An upload refused because the
// server holds a newer version (ErrConflict) carries that version in conflict.
struct Error {
  std::string text;                  // empty: no error
  std::optional<Version> conflict;   // set only for ErrConflict
  bool unanswered = false;           // no answer of the server's own came: it may have done
                                     // the request (a cut connection, a proxy's status page)
  bool lengthRequired = false;       // something between refused a body sent in chunks (411)

  Error() = default;
  explicit Error(std::string t) : text(std::move(t)) {}
  explicit operator bool() const { return !text.empty(); }
};

// Whether s is a vault name: exactly 32 lower-case hexadecimal digits.
bool IsVaultName(std::string_view s);

// Whether s is a version ID: 8 digits, "T", 6 digits, "Z-", 6 lower-case hexadecimal digits.
bool IsVersionID(std::string_view s);

// The file name of a version on the server: ID + ".zvb".
inline std::string VersionFile(std::string_view id) { return std::string(id) + ".zvb"; }

}  // namespace zarvek::backup
