// The data folder's encrypted files: containers with the magic "ZARVEK-ENC1\n", all sealed
// with the store key (the folder's 16-byte salt followed by the 32-byte derived key).
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "base/atomic_file.h"
#include "store/error.h"

namespace zarvek::store {

inline constexpr std::string_view kStoreMagic{"ZARVEK-ENC1\n", 12};
inline constexpr size_t kStoreKeySize = 48;

// Whether data is a container of the data folder (at least 12 bytes, beginning with the magic).
bool isContainer(std::string_view data);

// Seals plain with a 32-byte key under a 16-byte salt into out.
Error encryptWithKeySalt(std::string_view plain, std::string_view key, std::string_view salt, std::string& out);

// Seals plain with the 48-byte store key.
Error encryptWithKey(std::string_view plain, std::string_view storeKey, std::string& out);

// Opens a container with the 48-byte store key: "verschlüsselte Datei zu kurz" below 56 bytes,
// ErrWrongPassword when the salt differs or the authentication fails. The magic is not
// compared; callers test it first.
Error decryptWithKey(std::string_view data, std::string_view storeKey, std::string& plain);

// Opens a container with a password: "Datei ist nicht verschlüsselt oder beschädigt" without
// the magic or below 56 bytes; else the store key derived from the container's salt is set
// (also when the opening then fails) and the result of decryptWithKey returned.
Error decryptBlob(std::string_view data, std::string_view password, std::string& plain, std::string& storeKey);

// Hands to put the bytes of a stored file whose plain text fill makes piece by piece (through
// the writer it is given; false when that refused a piece): the text as it is without a store
// key, else its container sealed with the 48-byte store key as the pieces come. Returns no
// error, or "Verschlüsselung fehlgeschlagen" when the sealing failed; a refusal of put (a
// failed write) is put's owner's to report, and so is a stop of fill for a reason of its own.
Error writeStored(std::string_view storeKey, const base::PieceWriter& put,
                  const std::function<bool(const base::PieceWriter& add)>& fill);

// The store key for password under a fresh random salt.
Error newStoreKey(std::string_view password, std::string& storeKey);

}  // namespace zarvek::store
