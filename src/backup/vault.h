// The vault file: one backup version as it leaves the computer, a snapshot sealed with the
// backup passphrase in the store's container construction under its own magic, with a key
// derived afresh (new salt) for every file. The server stores these without being able to
// read them.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "backup/protocol.h"
#include "base/filesys.h"

namespace zarvek::backup {

// The 12 bytes every vault file begins with; also the associated data of its seal.
inline constexpr std::string_view kVaultMagic{"ZARVEK-BAK1\n", 12};

// Seals snapshot with passphrase into out (magic, salt, nonce, ciphertext and tag). Refuses
// an empty passphrase with "Kein Backup-Passwort festgelegt". Runs 210000 key-derivation
// rounds: never call it under the store's lock.
Error Seal(std::string_view snapshot, std::string_view passphrase, std::string& out);

// Seal for a snapshot that is made while it is sealed: produce hands the snapshot's pieces to
// the writer it gets and returns "" or its error text (returned as the error); the vault's
// bytes go to emit piece by piece (emit returns false to stop). The key is derived before
// produce runs.
Error SealTo(std::string_view passphrase,
             const std::function<std::string(const std::function<bool(std::string_view)>&)>& produce,
             const std::function<bool(std::string_view)>& emit);

// The snapshot inside vault. "Keine Zarvek-Sicherung" for data shorter than 56 bytes or
// without the magic; "Das Backup-Passwort passt nicht zu dieser Sicherung" when the seal does
// not authenticate (wrong passphrase or damaged file).
Error Open(std::string_view vault, std::string_view passphrase, std::string& out);

// Open for a vault file too large to hold, read from f (from its start): the whole file is
// authenticated first, then read again and its snapshot handed to sink piece by piece, so
// that sink gets nothing of a file that does not authenticate. sink returns "" or the text
// of its error (returned as the error). Errors as Open's; a file that cannot be read gives
// "Sicherung nicht lesbar: " and the cause. Neither the file nor the snapshot is ever held
// whole.
Error OpenFile(base::File& f, std::string_view passphrase, const std::function<std::string(std::string_view)>& sink);

}  // namespace zarvek::backup
