#include "backup/vault.h"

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

}  // namespace zarvek::backup
