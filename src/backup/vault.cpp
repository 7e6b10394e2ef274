#include "backup/vault.h"

#include <cerrno>
#include <cstring>

#include "base/crypto.h"
#include "store/container.h"

namespace zarvek::backup {

Error Seal(std::string_view snapshot, std::string_view passphrase, std::string& out) {
  out.clear();
  Error e = SealTo(
      passphrase,
      [snapshot](const std::function<bool(std::string_view)>& put) {
        put(snapshot);
        return std::string();
      },
      [&out](std::string_view piece) {
        out.append(piece);
        return true;
      });
  if (e) out.clear();
  return e;
}

Error SealTo(std::string_view passphrase,
             const std::function<std::string(const std::function<bool(std::string_view)>&)>& produce,
             const std::function<bool(std::string_view)>& emit) {
  if (passphrase.empty()) return Error("Kein Backup-Passwort festgelegt");
  std::string salt, key;
  if (!store::RandomBytes(store::kSaltSize, salt)) return Error("Zufallszahlen nicht verfügbar");
  const Error failed("Verschlüsselung fehlgeschlagen");
  if (!store::DeriveKey(passphrase, salt, key)) return failed;
  store::SealStream seal;
  if (!store::SealBegin(seal, kVaultMagic, key, salt, emit)) return failed;
  bool sealed = true;
  std::string err = produce([&](std::string_view piece) { return sealed = sealed && store::SealAdd(seal, piece); });
  if (!err.empty()) return Error(err);
  if (!sealed || !store::SealFinish(seal)) return failed;
  return {};
}

Error Open(std::string_view vault, std::string_view passphrase, std::string& out) {
  out.clear();
  if (!store::IsSealed(kVaultMagic, vault)) return Error("Keine Zarvek-Sicherung");
  std::string key;
  if (!store::DeriveKey(passphrase, store::SaltOf(vault), key) ||
      !store::OpenContainer(kVaultMagic, vault, key, out))
    return Error("Das Backup-Passwort passt nicht zu dieser Sicherung");
  return {};
}

Error OpenFile(base::File& f, std::string_view passphrase, const std::function<std::string(std::string_view)>& sink) {
  const Error notVault("Keine Zarvek-Sicherung"), wrong("Das Backup-Passwort passt nicht zu dieser Sicherung");
  auto unreadable = [](int err) { return Error("Sicherung nicht lesbar: " + std::string(std::strerror(err))); };
  int64_t size = 0;
  if (int err = base::FileSize(f, size)) return unreadable(err);
  std::string header(store::kHeaderSize, '\0');
  // Reads exactly buf.size() bytes (fewer only at the end of the file).
  auto readFull = [&f](std::string& buf, size_t& got) {
    got = 0;
    while (got < buf.size()) {
      size_t n = 0;
      if (int err = base::ReadSome(f, buf.data() + got, buf.size() - got, n)) return err;
      if (n == 0) break;
      got += n;
    }
    return 0;
  };
  size_t got = 0;
  if (size < int64_t(store::kMinSealedSize)) return notVault;
  int err = base::SeekFile(f, 0);
  if (!err) err = readFull(header, got);
  if (err) return unreadable(err);
  if (got < header.size() || std::string_view(header).substr(0, store::kMagicSize) != kVaultMagic) return notVault;
  std::string key;
  if (!store::DeriveKey(passphrase, std::string_view(header).substr(store::kMagicSize, store::kSaltSize), key))
    return Error("Verschlüsselung fehlgeschlagen");
  struct Wiped {
    std::string& k;
    ~Wiped() { base::Wipe(k); }
  } wiped{key};
  // One pass over the file: to check it only (no sink), or to hand its plain text on.
  std::string buf(size_t(1) << 20, '\0'), plain;
  auto pass = [&](const std::function<std::string(std::string_view)>* to) -> Error {
    store::OpenStream open;
    if (int err = base::SeekFile(f, int64_t(store::kHeaderSize))) return unreadable(err);
    if (!store::OpenBegin(open, header, size, key)) return wrong;
    for (int64_t left = size - int64_t(store::kHeaderSize); left > 0;) {
      buf.resize(size_t(std::min<int64_t>(left, int64_t(size_t(1) << 20))));
      if (int err = readFull(buf, got)) return unreadable(err);
      if (got < buf.size()) return unreadable(EIO);  // the file shrank meanwhile
      left -= int64_t(got);
      if (!store::OpenAdd(open, buf, plain)) return wrong;
      if (to && !plain.empty())
        if (std::string e = (*to)(plain); !e.empty()) return Error(e);
    }
    bool authentic = store::OpenFinish(open, plain);
    std::string e = authentic && to && !plain.empty() ? (*to)(plain) : "";
    // Where the system cannot open in pieces the last piece is all of it: not kept into the
    // next pass.
    std::string().swap(plain);
    if (!authentic) return wrong;
    return e.empty() ? Error() : Error(e);
  };
  if (Error e = pass(nullptr)) return e;
  // Read once more, now authenticated. The file could still be changed in between by someone
  // who may write the data folder: the second pass is checked against the tag just as well,
  // and its failure comes only after the last piece, so callers apply nothing before the end.
  return pass(&sink);
}

}  // namespace zarvek::backup
