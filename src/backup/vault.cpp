#include "backup/vault.h"

#include "store/container.h"

namespace zarvek::backup {

Error Seal(std::string_view snapshot, std::string_view passphrase, std::string& out) {
  out.clear();
  if (passphrase.empty()) return Error("Kein Backup-Passwort festgelegt");
  std::string salt, key;
  if (!store::RandomBytes(store::kSaltSize, salt)) return Error("Zufallszahlen nicht verfügbar");
  if (!store::DeriveKey(passphrase, salt, key) || !store::SealContainer(kVaultMagic, snapshot, key, salt, out))
    return Error("Verschlüsselung fehlgeschlagen");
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
