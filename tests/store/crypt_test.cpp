#include "store/crypt.h"

#include <gtest/gtest.h>

#include "store/container.h"
#include "store/store.h"
#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::exists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

const char* kPyOpen = R"(
import sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
data = open(sys.argv[1], 'rb').read()
magic, salt, nonce = data[:12], data[12:28], data[28:40]
assert magic == b'ZARVEK-ENC1\n', magic
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=210000).derive(sys.argv[2].encode())
sys.stdout.buffer.write(AESGCM(key).decrypt(nonce, data[40:], magic))
)";

const char* kPySeal = R"(
import os, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
plain = open(sys.argv[1], 'rb').read()
magic, salt, nonce = b'ZARVEK-ENC1\n', os.urandom(16), os.urandom(12)
key = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=210000).derive(sys.argv[2].encode())
open(sys.argv[3], 'wb').write(magic + salt + nonce + AESGCM(key).encrypt(nonce, plain, magic))
)";

// A store key for tests without the cost of a derivation.
std::string fixedKey(char salt = 's', char key = 'k') { return std::string(16, salt) + std::string(32, key); }

TEST(Container, SealAndOpen) {
  std::string key = fixedKey();
  std::string sealed;
  ASSERT_FALSE(encryptWithKey("", key, sealed));
  EXPECT_EQ(sealed.size(), 56u);
  EXPECT_EQ(sealed.substr(0, 12), "ZARVEK-ENC1\n");
  EXPECT_EQ(sealed.substr(12, 16), std::string(16, 's'));
  std::string plain = "x";
  ASSERT_FALSE(decryptWithKey(sealed, key, plain));
  EXPECT_EQ(plain, "");

  std::string a, b;
  ASSERT_FALSE(encryptWithKey("Hallo Welt", key, a));
  ASSERT_FALSE(encryptWithKey("Hallo Welt", key, b));
  EXPECT_NE(a, b);  // fresh nonce
  EXPECT_EQ(a.size(), 56u + 10);
  for (const std::string& s : {a, b}) {
    ASSERT_FALSE(decryptWithKey(s, key, plain));
    EXPECT_EQ(plain, "Hallo Welt");
  }
}

TEST(Container, DamageAndWrongKeysGiveTheirTexts) {
  std::string key = fixedKey();
  std::string sealed;
  ASSERT_FALSE(encryptWithKey("Inhalt", key, sealed));
  std::string plain;
  for (size_t at : {size_t(12), size_t(27), size_t(30), size_t(40), sealed.size() - 1}) {
    std::string bad = sealed;
    bad[at] ^= 1;
    Error e = decryptWithKey(bad, key, plain);
    EXPECT_TRUE(e.Is(ErrWrongPassword)) << "byte " << at;
    EXPECT_EQ(e.text, "Das Passwort stimmt nicht.");
    EXPECT_EQ(plain, "");
  }
  EXPECT_TRUE(decryptWithKey(sealed, fixedKey('s', 'x'), plain).Is(ErrWrongPassword));
  EXPECT_TRUE(decryptWithKey(sealed, fixedKey('t', 'k'), plain).Is(ErrWrongPassword));
  EXPECT_EQ(decryptWithKey(sealed.substr(0, 55), key, plain).text, "verschlüsselte Datei zu kurz");
  EXPECT_TRUE(decryptWithKey(sealed.substr(0, 56), key, plain).Is(ErrWrongPassword));

  std::string storeKey;
  EXPECT_EQ(decryptBlob(sealed.substr(0, 55), "pw", plain, storeKey).text, "Datei ist nicht verschlüsselt oder beschädigt");
  EXPECT_EQ(decryptBlob("{\"schema\":1}" + std::string(60, ' '), "pw", plain, storeKey).text,
            "Datei ist nicht verschlüsselt oder beschädigt");
  EXPECT_FALSE(isContainer("ZARVEK-ENC1"));
  EXPECT_TRUE(isContainer("ZARVEK-ENC1\n"));
  EXPECT_FALSE(isContainer("ZARVEK-BAK1\n......"));
}

TEST(Container, PasswordFormOpensWithPythonCryptographyAndBack) {
  TempDir d;
  std::string key;
  ASSERT_FALSE(newStoreKey("Geheimnis ü", key));
  ASSERT_EQ(key.size(), 48u);
  std::string plain = "{\"schema\":1,\"text\":\"Grüße\"}";
  std::string sealed;
  ASSERT_FALSE(encryptWithKey(plain, key, sealed));
  writeFile(d / "ours.enc", sealed);
  int status = -1;
  EXPECT_EQ(testing::python(kPyOpen, {d / "ours.enc", "Geheimnis ü"}, &status), plain);
  EXPECT_EQ(status, 0);

  writeFile(d / "plain", plain);
  testing::python(kPySeal, {d / "plain", "Geheimnis ü", d / "theirs.enc"}, &status);
  ASSERT_EQ(status, 0);
  std::string theirs = readFile(d / "theirs.enc"), out, theirKey;
  ASSERT_FALSE(decryptBlob(theirs, "Geheimnis ü", out, theirKey));
  EXPECT_EQ(out, plain);
  EXPECT_EQ(theirKey.substr(0, 16), theirs.substr(12, 16));
  EXPECT_TRUE(decryptBlob(theirs, "Geheimnis u", out, theirKey).Is(ErrWrongPassword));
  EXPECT_EQ(theirKey.size(), 48u);  // given also when the opening fails
}

TEST(Container, SharedConstructionTakesItsMagic) {
  const std::string magic = "ZARVEK-BAK1\n";
  std::string salt(16, 'a'), key(32, 'b'), sealed, plain;
  ASSERT_TRUE(SealContainer(magic, "Sicherung", key, salt, sealed));
  EXPECT_TRUE(IsSealed(magic, sealed));
  EXPECT_FALSE(IsSealed(kStoreMagic, sealed));
  ASSERT_TRUE(OpenContainer(magic, sealed, key, plain));
  EXPECT_EQ(plain, "Sicherung");
  // The magic is the associated data: the other magic does not open it.
  EXPECT_FALSE(OpenContainer(kStoreMagic, sealed, key, plain));
  EXPECT_FALSE(SealContainer("kurz", "x", key, salt, sealed));
}

// ---------------------------------------------------------------------------------------
// The database password.

using testing::mustOpen;

std::vector<FileMeta> addFiles(Store& s, int n) {
  std::vector<FileMeta> out;
  for (int i = 0; i < n; i++) {
    FileMeta m;
    EXPECT_FALSE(s.AddFile("f" + std::to_string(i) + ".txt", "text/plain", "Inhalt " + std::to_string(i), m));
    out.push_back(m);
  }
  EXPECT_FALSE(s.Update([](DB&) { return Error(); }));
  return out;
}

TEST(Password, SetChangeAndRemove) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::vector<FileMeta> files = addFiles(*s, 3);
  std::vector<std::string> plainCopies;
  for (const FileMeta& f : files) plainCopies.push_back(readFile(*s->filePath(f.ID)));

  ASSERT_FALSE(s->SetPassword("erstes"));
  EXPECT_TRUE(s->Encrypted());
  EXPECT_TRUE(exists(d / "zarvek.json.enc"));
  EXPECT_FALSE(exists(d / "zarvek.json"));
  EXPECT_FALSE(exists(d / "zarvek.json.bak"));
  std::string salt = readFile(d / "zarvek.json.enc").substr(12, 16);
  for (const FileMeta& f : files) {
    std::string stored = readFile(*s->filePath(f.ID));
    EXPECT_EQ(stored.substr(0, 12), "ZARVEK-ENC1\n");
    EXPECT_EQ(stored.substr(12, 16), salt);
    EXPECT_FALSE(exists(*s->filePath(f.ID) + ".new"));
  }
  // The database opens with Python too.
  int status = -1;
  std::string json = testing::python(kPyOpen, {d / "zarvek.json.enc", "erstes"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(json.substr(0, 14), "{\n \"schema\": 1");

  // Locked without a password, refused with a wrong one, open with the right one.
  {
    Opened o = Open(d.path, "");
    EXPECT_TRUE(o.err.Is(ErrEncrypted));
    EXPECT_EQ(o.err.text, "Der Bestand ist verschlüsselt – bitte Passwort eingeben.");
    ASSERT_TRUE(o.store);
    EXPECT_FALSE(o.store->Unlocked());
    EXPECT_TRUE(o.store->Update([](DB&) { return Error(); }).Is(ErrEncrypted));
    EXPECT_TRUE(Open(d.path, "falsch").err.Is(ErrWrongPassword));
    auto again = mustOpen(d.path, "erstes");
    EXPECT_EQ(again->JSON().json, s->JSON().json);
  }

  // A damaged database file: a flipped byte gives the password text, a cut one its own.
  {
    std::string good = readFile(d / "zarvek.json.enc");
    std::string flipped = good;
    flipped[good.size() / 2] ^= 0x20;
    writeFile(d / "zarvek.json.enc", flipped);
    EXPECT_EQ(Open(d.path, "erstes").err.text, "Das Passwort stimmt nicht.");
    writeFile(d / "zarvek.json.enc", good.substr(0, 55));
    EXPECT_EQ(Open(d.path, "erstes").err.text, "Datei ist nicht verschlüsselt oder beschädigt");
    writeFile(d / "zarvek.json.enc", good);
  }

  ASSERT_FALSE(s->SetPassword("zweites"));
  std::string salt2 = readFile(d / "zarvek.json.enc").substr(12, 16);
  EXPECT_NE(salt2, salt);
  for (const FileMeta& f : files) EXPECT_EQ(readFile(*s->filePath(f.ID)).substr(12, 16), salt2);
  EXPECT_TRUE(Open(d.path, "erstes").err.Is(ErrWrongPassword));
  mustOpen(d.path, "zweites");

  ASSERT_FALSE(s->SetPassword(""));
  EXPECT_FALSE(s->Encrypted());
  EXPECT_TRUE(exists(d / "zarvek.json"));
  EXPECT_FALSE(exists(d / "zarvek.json.enc"));
  EXPECT_FALSE(exists(d / "zarvek.json.enc.bak"));
  for (size_t i = 0; i < files.size(); i++) EXPECT_EQ(readFile(*s->filePath(files[i].ID)), plainCopies[i]);
  auto plainAgain = mustOpen(d.path);
  EXPECT_EQ(plainAgain->JSON().json, s->JSON().json);
}

TEST(Password, MissingOrForeignFilesDoNotStopItAndStalePlainCopiesGo) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::vector<FileMeta> files = addFiles(*s, 2);
  std::filesystem::remove(*s->filePath(files[0].ID));
  // A stale plain ".tmp" of the database holds the data in clear.
  writeFile(d / "zarvek.json.tmp", "{\"klartext\":1}");
  // So does the second name of a previous generation, left by a save cut short.
  writeFile(d / "zarvek.json.bak.tmp", "{\"klartext\":2}");
  ASSERT_FALSE(s->SetPassword("pw"));
  EXPECT_FALSE(exists(d / "zarvek.json.tmp"));
  EXPECT_FALSE(exists(d / "zarvek.json.bak.tmp"));
  EXPECT_FALSE(exists(*s->filePath(files[0].ID)));
  FileMeta m;
  std::string content;
  ASSERT_FALSE(s->ReadFile(files[1].ID, m, content));
  EXPECT_EQ(content, "Inhalt 1");
}

TEST(Password, FailedSwitchKeepsTheOldKeyInForce) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::vector<FileMeta> files = addFiles(*s, 2);
  ASSERT_FALSE(s->SetPassword("alt"));
  std::string before = readFile(d / "zarvek.json.enc");
  std::filesystem::create_directories(d / "zarvek.json.enc.tmp/x");  // the database cannot be written
  Error e = s->SetPassword("neu");
  EXPECT_TRUE(e);
  std::filesystem::remove_all(d / "zarvek.json.enc.tmp");
  EXPECT_EQ(readFile(d / "zarvek.json.enc"), before);
  for (const FileMeta& f : files) {
    FileMeta m;
    std::string content;
    EXPECT_FALSE(s->ReadFile(f.ID, m, content));
    EXPECT_FALSE(exists(*s->filePath(f.ID) + ".new"));
  }
  // The store still writes with the old key.
  ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
  mustOpen(d.path, "alt");

  // Removing the password with an unwritable plain file: the encrypted form stays.
  std::filesystem::create_directories(d / "zarvek.json.tmp/x");
  EXPECT_TRUE(s->SetPassword(""));
  std::filesystem::remove_all(d / "zarvek.json.tmp");
  EXPECT_TRUE(s->Encrypted());
  EXPECT_FALSE(exists(d / "zarvek.json"));
  mustOpen(d.path, "alt");
}

TEST(Password, OpenFinishesOrUndoesAnInterruptedChange) {
  TempDir d;
  std::string id;
  std::vector<FileMeta> files;
  {
    auto s = mustOpen(d.path);
    files = addFiles(*s, 2);
    ASSERT_FALSE(s->SetPassword("alt"));
  }
  auto s = mustOpen(d.path, "alt");
  std::string fileA = *s->filePath(files[0].ID), fileB = *s->filePath(files[1].ID);
  std::string key;
  ASSERT_FALSE(newStoreKey("neu", key));

  // Interrupted before the switch: the new forms wait beside the old ones, and a plain copy
  // of the database was half written. Open with the old password drops all of it.
  std::string sealedNew;
  ASSERT_FALSE(encryptWithKey("Inhalt 0", key, sealedNew));
  writeFile(fileA + ".new", sealedNew);
  writeFile(fileB + ".new.tmp", "halb");
  writeFile(d / "zarvek.json", "{\"halb");
  {
    auto t = mustOpen(d.path, "alt");
    EXPECT_FALSE(exists(fileA + ".new"));
    EXPECT_FALSE(exists(fileB + ".new.tmp"));
    EXPECT_FALSE(exists(d / "zarvek.json"));
    FileMeta m;
    std::string content;
    ASSERT_FALSE(t->ReadFile(files[0].ID, m, content));
    EXPECT_EQ(content, "Inhalt 0");
  }

  // Interrupted after the switch to no password: the plain database is in place, the
  // encrypted one gone, one file still waits in its new (plain) form.
  {
    std::string plainA = "Inhalt 0";
    DB db = s->Current();
    std::filesystem::remove(d / "zarvek.json.enc");
    writeFile(d / "zarvek.json", FileJSON(db));
    writeFile(fileA + ".new", plainA);
    auto t = mustOpen(d.path);
    EXPECT_FALSE(exists(fileA + ".new"));
    EXPECT_EQ(readFile(fileA), plainA);
    FileMeta m;
    std::string content;
    EXPECT_FALSE(t->ReadFile(files[0].ID, m, content));
    EXPECT_EQ(content, plainA);
  }
}

}  // namespace
}  // namespace zarvek::store

namespace zarvek::store {
namespace {

TEST(Password, EncryptedDatabaseRecoversItsEarlierGeneration) {
  TempDir d;
  {
    auto s = mustOpen(d.path);
    ASSERT_FALSE(s->SetPassword("pw"));
    ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
    ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
  }
  std::filesystem::remove(d / "zarvek.json.enc");
  Opened locked = Open(d.path, "");
  EXPECT_TRUE(locked.err.Is(ErrEncrypted));
  EXPECT_TRUE(locked.store->Encrypted());
  EXPECT_TRUE(Open(d.path, "falsch").err.Is(ErrWrongPassword));
  EXPECT_FALSE(exists(d / "zarvek.json"));  // never a new data set beside the old one
  auto s = mustOpen(d.path, "pw");
  EXPECT_EQ(s->JSON().rev, 1);
  EXPECT_TRUE(exists(d / "zarvek.json.enc"));
}

// After a password is set or changed every file of the folder is a container under the key in
// force: attached files that no saved change lists, leftovers of interrupted uploads and the
// previous generation of the database included; nothing opens with an earlier password.
TEST(Password, NothingStaysPlainOrOpensWithTheOldPassword) {
  TempDir d;
  const std::string settings = "{\"token\":\"geheim\"}";
  std::string unlistedID, unlistedFile;
  std::vector<std::string> ids;
  {
    auto s = mustOpen(d.path);
    for (const FileMeta& f : addFiles(*s, 2)) ids.push_back(f.ID);
    ASSERT_FALSE(s->WriteSecret("backup.json", settings));
    FileMeta m;
    ASSERT_FALSE(s->AddFile("abgebrochen.jpg", "image/jpeg", "Foto eines abgebrochenen Dialogs", m));
    unlistedID = m.ID;
    unlistedFile = *s->filePath(m.ID);
    ids.push_back(m.ID);
  }
  // Leftovers of interrupted writes, in clear.
  writeFile(unlistedFile + ".tmp", "halb hochgeladen");
  writeFile(d / "dateien/upload-0123456789abcdef.tmp", "abgebrochen hochgeladen");
  writeFile(d / "backup.json.tmp", settings);

  auto s = mustOpen(d.path);  // reads the folder afresh: the upload is not listed
  FileMeta m;
  std::string content;
  ASSERT_TRUE(s->ReadFile(unlistedID, m, content).Is(ErrNotExist));
  ASSERT_FALSE(s->SetPassword("altes-passwort"));
  EXPECT_EQ(testing::plainFilesUnder(d / "dateien"), "");
  EXPECT_FALSE(exists(unlistedFile + ".tmp"));
  EXPECT_FALSE(exists(d / "dateien/upload-0123456789abcdef.tmp"));
  EXPECT_FALSE(exists(d / "backup.json.tmp"));
  std::string plain, key;
  ASSERT_FALSE(decryptBlob(readFile(unlistedFile), "altes-passwort", plain, key));
  EXPECT_EQ(plain, "Foto eines abgebrochenen Dialogs");

  // A few saves under the old password leave a previous generation sealed with it.
  for (int i = 0; i < 2; i++) ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
  ASSERT_TRUE(exists(d / "zarvek.json.enc.bak"));
  // A save cut short left a second name of the previous generation.
  writeFile(d / "zarvek.json.enc.bak.tmp", readFile(d / "zarvek.json.enc.bak"));
  ASSERT_FALSE(s->SetPassword("neues-passwort"));
  EXPECT_EQ(testing::filesOpeningWith(d.path, "altes-passwort"), "");
  std::vector<std::string> sealed{"backup.json", "zarvek.json.enc", "zarvek.json.enc.bak"};
  for (const std::string& id : ids) sealed.push_back("dateien/" + id.substr(0, 2) + "/" + id);
  std::sort(sealed.begin(), sealed.end());
  std::string expected;
  for (const std::string& f : sealed) expected += (expected.empty() ? "" : "\n") + f;
  EXPECT_EQ(testing::filesOpeningWith(d.path, "neues-passwort"), expected);
  std::string got;
  ASSERT_FALSE(s->ReadSecret("backup.json", got));
  EXPECT_EQ(got, settings);
  // The previous generation is still there for a crash, under the new key.
  ASSERT_FALSE(decryptBlob(readFile(d / "zarvek.json.enc.bak"), "neues-passwort", plain, key));
  EXPECT_EQ(testing::plainFilesUnder(d / "dateien"), "");
}

}  // namespace
}  // namespace zarvek::store
