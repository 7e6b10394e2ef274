#include "backup/vault.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/crypt.h"
#include "testutil.h"

namespace zarvek::backup {
namespace {

using testing::RunProgram;
using testing::TempDir;

const std::string kSnapshot = std::string("\x1f\x8b\x08\0snapshot bytes \0\xff with zeros", 30);
const char* kPass = "korrekt pferd batterie";

TEST(Vault, SealThenOpenAndItsErrors) {
  std::string vault, again, plain;
  ASSERT_FALSE(Seal(kSnapshot, kPass, vault));
  ASSERT_EQ(vault.size(), 40 + kSnapshot.size() + 16);
  EXPECT_EQ(vault.substr(0, 12), "ZARVEK-BAK1\n");
  ASSERT_FALSE(Open(vault, kPass, plain));
  EXPECT_EQ(plain, kSnapshot);

  // A fresh salt and nonce for every file.
  ASSERT_FALSE(Seal(kSnapshot, kPass, again));
  EXPECT_NE(vault.substr(12, 16), again.substr(12, 16));
  EXPECT_NE(vault.substr(28, 12), again.substr(28, 12));
  EXPECT_NE(vault.substr(40), again.substr(40));

  const std::string wrong = "Das Backup-Passwort passt nicht zu dieser Sicherung";
  EXPECT_EQ(Open(vault, "anderes passwort", plain).text, wrong);
  EXPECT_EQ(plain, "");
  EXPECT_EQ(Open(vault, "", plain).text, wrong);  // an empty passphrase just fails to open
  std::string flipped = vault;
  flipped[5] ^= 1;  // the magic is authenticated too, but a changed one is no vault at all
  EXPECT_EQ(Open(flipped, kPass, plain).text, "Keine Zarvek-Sicherung");
  flipped = vault;
  flipped[45] ^= 1;
  EXPECT_EQ(Open(flipped, kPass, plain).text, wrong);

  EXPECT_EQ(Seal(kSnapshot, "", vault).text, "Kein Backup-Passwort festgelegt");
  EXPECT_EQ(vault, "");
}

TEST(Vault, ShortDataAndForeignContainers) {
  std::string vault, plain;
  ASSERT_FALSE(Seal(kSnapshot, kPass, vault));
  EXPECT_EQ(Open(vault.substr(0, 55), kPass, plain).text, "Keine Zarvek-Sicherung");
  EXPECT_EQ(Open("", kPass, plain).text, "Keine Zarvek-Sicherung");
  for (size_t n : {size_t(56), size_t(57), vault.size() - 1})
    EXPECT_EQ(Open(vault.substr(0, n), kPass, plain).text, "Das Backup-Passwort passt nicht zu dieser Sicherung") << n;

  // A store container sealed with the same password is not a vault file.
  std::string storeKey, container;
  ASSERT_FALSE(store::newStoreKey(kPass, storeKey));
  ASSERT_FALSE(store::encryptWithKey(kSnapshot, storeKey, container));
  EXPECT_EQ(Open(container, kPass, plain).text, "Keine Zarvek-Sicherung");

  // An empty snapshot seals to the smallest vault file.
  ASSERT_FALSE(Seal("", kPass, vault));
  EXPECT_EQ(vault.size(), 56u);
  ASSERT_FALSE(Open(vault, kPass, plain));
  EXPECT_EQ(plain, "");
}

// The vault file as OpenFile reads it from a file: the snapshot in pieces and how many
// pieces came, or the error.
struct Opened {
  std::string plain, err;
  size_t pieces = 0, largest = 0;
};
Opened openFile(const TempDir& dir, const std::string& vault, std::string_view pass,
                std::string sinkErr = "") {
  Opened o;
  base::File f;
  EXPECT_EQ(base::OpenRead(dir.write("datei.zvb", vault), f), 0);
  o.err = OpenFile(f, pass, [&](std::string_view piece) {
            o.plain.append(piece);
            o.pieces++;
            o.largest = std::max(o.largest, piece.size());
            return sinkErr;
          }).text;
  return o;
}

// A vault file too large to hold is read from its file: nothing of it is handed on before the
// whole file has been found authentic, and then it comes in pieces.
TEST(Vault, OpenFileAuthenticatesBeforeHandingOn) {
  TempDir dir("vault-file");
  std::string snapshot(size_t(3) << 20, '\0');
  for (size_t i = 0; i < snapshot.size(); i++) snapshot[i] = char((i * 2654435761u) >> 11);
  std::string vault;
  ASSERT_FALSE(Seal(snapshot, kPass, vault));
  Opened o = openFile(dir, vault, kPass);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(o.plain == snapshot);
  EXPECT_GT(o.pieces, 2u);
  EXPECT_LE(o.largest, size_t(1) << 20);

  const std::string wrong = "Das Backup-Passwort passt nicht zu dieser Sicherung";
  std::string smallVault;
  ASSERT_FALSE(Seal(kSnapshot, kPass, smallVault));
  struct Case {
    std::string name, vault, pass, want;
  };
  auto flip = [&](size_t at) {
    std::string v = vault;
    v[at] ^= 0x04;
    return v;
  };
  Case cases[] = {
      {"wrong passphrase", vault, "anderes passwort", wrong},
      {"first ciphertext byte", flip(40), kPass, wrong},
      {"last ciphertext byte", flip(vault.size() - 17), kPass, wrong},
      {"tag", flip(vault.size() - 1), kPass, wrong},
      {"salt", flip(20), kPass, wrong},
      {"cut", vault.substr(0, vault.size() - 1000), kPass, wrong},
      {"55 bytes", smallVault.substr(0, 55), kPass, "Keine Zarvek-Sicherung"},
      {"empty", "", kPass, "Keine Zarvek-Sicherung"},
      {"other magic", "ZARVEK-ENC1\n" + smallVault.substr(12), kPass, "Keine Zarvek-Sicherung"},
  };
  for (const Case& c : cases) {
    Opened bad = openFile(dir, c.vault, c.pass);
    EXPECT_EQ(bad.err, c.want) << c.name;
    EXPECT_EQ(bad.pieces, 0u) << c.name << ": handed on before it was found authentic";
  }
  // The sink's error stops the reading and is returned.
  Opened stopped = openFile(dir, vault, kPass, "Platte voll");
  EXPECT_EQ(stopped.err, "Platte voll");
  EXPECT_EQ(stopped.pieces, 1u);
  // The smallest vault file opens to nothing.
  ASSERT_FALSE(Seal("", kPass, smallVault));
  Opened none = openFile(dir, smallVault, kPass);
  EXPECT_EQ(none.err, "");
  EXPECT_EQ(none.plain, "");
}

// Debian's python3-cryptography opens what we seal and seals what we open.
TEST(Vault, PythonCryptographyAgrees) {
  TempDir dir("vault-py");
  std::string script = dir.write("vault.py", R"(import os, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives import hashes
MAGIC = b"ZARVEK-BAK1\n"
def key(pw, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=210000).derive(pw)
mode, pw, src, dst = sys.argv[1], sys.argv[2].encode(), sys.argv[3], sys.argv[4]
data = open(src, "rb").read()
if mode == "open":
    assert data[:12] == MAGIC
    out = AESGCM(key(pw, data[12:28])).decrypt(data[28:40], data[40:], MAGIC)
else:
    salt, nonce = os.urandom(16), os.urandom(12)
    out = MAGIC + salt + nonce + AESGCM(key(pw, salt)).encrypt(nonce, data, MAGIC)
open(dst, "wb").write(out)
)");
  std::string pass = "Grüße, 10 Zeichen";
  std::string ours;
  ASSERT_FALSE(Seal(kSnapshot, pass, ours));
  auto opened = RunProgram({"/usr/bin/python3", script, "open", pass, dir.write("ours.zvb", ours), dir / "plain"});
  ASSERT_EQ(opened.code, 0) << opened.out;
  EXPECT_EQ(testing::ReadFile(dir / "plain"), kSnapshot);

  auto sealed = RunProgram({"/usr/bin/python3", script, "seal", pass, dir.write("snap", kSnapshot), dir / "theirs.zvb"});
  ASSERT_EQ(sealed.code, 0) << sealed.out;
  std::string plain;
  ASSERT_FALSE(Open(testing::ReadFile(dir / "theirs.zvb"), pass, plain));
  EXPECT_EQ(plain, kSnapshot);

  // A larger one, read from its file in pieces.
  std::string large(size_t(2) << 20 | 5, '\0');
  for (size_t i = 0; i < large.size(); i++) large[i] = char(i * 31 + (i >> 9));
  sealed = RunProgram({"/usr/bin/python3", script, "seal", pass, dir.write("large", large), dir / "large.zvb"});
  ASSERT_EQ(sealed.code, 0) << sealed.out;
  Opened o = openFile(dir, testing::ReadFile(dir / "large.zvb"), pass);
  EXPECT_EQ(o.err, "");
  EXPECT_TRUE(o.plain == large);
}

}  // namespace
}  // namespace zarvek::backup
