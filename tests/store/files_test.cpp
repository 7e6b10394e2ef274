/*
 * Tests of attached and secret files in the store. Content added whole or piece by piece is stored
 * once under its hash in a subfolder of "dateien", can be read at once, but is listed only once a
 * change is saved. IDs turn into paths only in their one valid form. With a password set, files
 * and secrets are written as containers that open only under that folder's key. The Pieces helper
 * feeds AddFileFrom and can fail at a chosen piece or run a step, such as a password change,
 * before one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "store/crypt.h"

#include "store/fileutil.h"
#include "store/store.h"
#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::exists;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using testing::mustOpen;

const std::string kHelloID = "185f8db32271fe25f561a6fc938b2e264306ec304eda518007d1764826381969";  // "Hello"

TEST(AttachedFiles, StoredOnceUnderTheirHash) {
  TempDir d;
  auto s = mustOpen(d.path);
  FileMeta a, b;
  ASSERT_FALSE(s->AddFile("a.jpg", "image/jpeg", "Hello", a));
  // The same content under another name and type gives back the first record unchanged: b equals a
  // in every field, and the list holds a single entry named "a.jpg".
  ASSERT_FALSE(s->AddFile("b.jpg", "image/png", "Hello", b));
  EXPECT_EQ(a.ID, kHelloID);
  EXPECT_EQ(a.Name, "a.jpg");
  EXPECT_EQ(a.Mime, "image/jpeg");
  EXPECT_EQ(a.Size, 5);
  EXPECT_EQ(base::json::Marshal(b), base::json::Marshal(a));
  DB db = s->Current();
  ASSERT_EQ(db.Files.size(), 1u);
  EXPECT_EQ(db.Files[0].Name, "a.jpg");
  // The path is "dateien", then the ID's first two characters as a subfolder, then the whole ID.
  std::string path = d / "dateien/18/" + kHelloID;
  EXPECT_EQ(*s->filePath(kHelloID), path);
  EXPECT_EQ(readFile(path), "Hello");
  EXPECT_FALSE(exists(path + ".bak"));
  EXPECT_FALSE(exists(path + ".tmp"));

  struct Case {
    const char* given;
    const char* listed;
  };
  // Only the last path component is kept; an empty name lists as ".", a trailing slash is dropped,
  // and "/" and ".." stay. The counter gives each case its own content, so none is folded into an
  // earlier record.
  Case names[] = {{"/tmp/x/foto.png", "foto.png"}, {"", "."}, {"ordner/", "ordner"}, {"/", "/"}, {"..", ".."}};
  int i = 0;
  for (const Case& c : names) {
    FileMeta m;
    ASSERT_FALSE(s->AddFile(c.given, "", "Inhalt " + std::to_string(i++), m));
    EXPECT_EQ(m.Name, c.listed) << c.given;
  }
}

TEST(AttachedFiles, ReadableAtOnceButListedOnlyOnceSaved) {
  TempDir d;
  FileMeta m;
  {
    auto s = mustOpen(d.path);
    ASSERT_FALSE(s->AddFile("x.txt", "text/plain", "Hello", m));
    FileMeta got;
    std::string content;
    ASSERT_FALSE(s->ReadFile(m.ID, got, content));
    EXPECT_EQ(content, "Hello");
    EXPECT_EQ(got.Name, "x.txt");
  }
  // Nothing was saved before the reopen, so the added file is not listed. ReadFile gives
  // ErrNotExist and leaves got empty, while the content file stays on disk.
  auto s = mustOpen(d.path);
  FileMeta got;
  std::string content;
  Error e = s->ReadFile(m.ID, got, content);
  EXPECT_TRUE(e.Is(ErrNotExist));
  EXPECT_EQ(got.ID, "");
  EXPECT_TRUE(exists(*s->filePath(m.ID)));  // the content stays on disk

  // Listed but its copy is gone: the system's not-found error.
  ASSERT_FALSE(s->AddFile("y.txt", "text/plain", "Welt", m));
  // In this store the file is listed in memory, so ReadFile fills in its record even though
  // reading the content fails.
  std::filesystem::remove(*s->filePath(m.ID));
  e = s->ReadFile(m.ID, got, content);
  EXPECT_TRUE(e.Is(ErrNotExist));
  EXPECT_NE(e.text.find("no such file or directory"), std::string::npos) << e.text;
  EXPECT_EQ(got.Name, "y.txt");
}

TEST(AttachedFiles, IDsBecomePathsOnlyInTheirOneForm) {
  TempDir d;
  auto s = mustOpen(d.path);
  // Each case is refused: wrong lengths, uppercase letters, a slash or a traversal. 64 'f'
  // characters pass.
  for (const std::string& bad : {std::string(""), std::string("a"), std::string("../../etc/passwd"),
                                 std::string(64, 'A'), std::string(63, 'a') + "/", std::string(65, 'a'),
                                 "../" + std::string(61, 'a')})
    EXPECT_FALSE(s->filePath(bad)) << bad;
  EXPECT_TRUE(s->filePath(std::string(64, 'f')));
  EXPECT_TRUE(validFileID(kHelloID));

  // A listed ID that is no hash (a crafted database) is never read from a path.
  writeFile(d / "geheim", "nicht für dich");
  DB db = s->Current();
  // Replace saves a database that lists an ID which is a traversal path. ReadFile must fail and
  // leave content empty rather than read "geheim" outside the folder.
  db.Files.push_back({"../../geheim", "x", "", 1, ""});
  ASSERT_FALSE(s->Replace(CompactJSON(db)));
  FileMeta m;
  std::string content;
  Error e = s->ReadFile("../../geheim", m, content);
  EXPECT_TRUE(e);
  EXPECT_EQ(content, "");
}

TEST(AttachedFiles, EncryptedFolderStoresContainers) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(s->SetPassword("pw"));
  FileMeta m;
  ASSERT_FALSE(s->AddFile("x.bin", "", "Hello", m));
  std::string stored = readFile(*s->filePath(m.ID));
  EXPECT_EQ(stored.substr(0, 12), "ZARVEK-ENC1\n");
  // The container here is 56 bytes longer than the 5 bytes of content.
  EXPECT_EQ(stored.size(), 56u + 5);
  std::string content;
  FileMeta got;
  ASSERT_FALSE(s->ReadFile(m.ID, got, content));
  EXPECT_EQ(content, "Hello");

  // A container under another salt (copied from another folder) does not open.
  TempDir other;
  auto o = mustOpen(other.path);
  ASSERT_FALSE(o->SetPassword("pw"));
  FileMeta om;
  ASSERT_FALSE(o->AddFile("y.bin", "", "Welt", om));
  // Adding y.bin to s too lists it there, then its copy is overwritten with o's container. The
  // password is the same but the salt differs, so it is refused as ErrWrongPassword.
  ASSERT_FALSE(s->AddFile("y.bin", "", "Welt", om));
  std::filesystem::copy_file(*o->filePath(om.ID), *s->filePath(om.ID), std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(s->ReadFile(om.ID, got, content).Is(ErrWrongPassword));

  // A container in a plain folder.
  TempDir plain;
  auto p = mustOpen(plain.path);
  ASSERT_FALSE(p->AddFile("y.bin", "", "Welt", om));
  std::filesystem::copy_file(*o->filePath(om.ID), *p->filePath(om.ID), std::filesystem::copy_options::overwrite_existing);
  // A plain folder meets a container and reports ErrEncrypted rather than handing out the sealed
  // bytes.
  EXPECT_TRUE(p->ReadFile(om.ID, got, content).Is(ErrEncrypted));
}

TEST(SecretFiles, OwnerOnlyAndEncryptedWithThePassword) {
  TempDir d;
  auto s = mustOpen(d.path);
  // Stale leftovers with wider permissions do not pass them on.
  writeFile(d / "backup.json.tmp", "alt");
  ::chmod((d / "backup.json.tmp").c_str(), 0644);
  writeFile(d / "backup.json.bak", "alt");
  // The write must not take the 0644 mode of the stale ".tmp". It must also remove both leftovers.
  ASSERT_FALSE(s->WriteSecret("backup.json", "{\"token\":\"geheim\"}"));
  EXPECT_EQ(testing::modeOf(d / "backup.json"), 0600u);
  EXPECT_EQ(readFile(d / "backup.json"), "{\"token\":\"geheim\"}");
  EXPECT_FALSE(exists(d / "backup.json.bak"));
  EXPECT_FALSE(exists(d / "backup.json.tmp"));
  std::string got;
  ASSERT_FALSE(s->ReadSecret("backup.json", got));
  EXPECT_EQ(got, "{\"token\":\"geheim\"}");

  ASSERT_FALSE(s->SetPassword("pw"));
  ::chmod((d / "backup.json").c_str(), 0644);
  // Rewriting sets the mode back to 0600 even after the file was widened, and now writes a
  // container since a password is set.
  ASSERT_FALSE(s->WriteSecret("backup.json", "{\"token\":\"neu\"}"));
  EXPECT_EQ(testing::modeOf(d / "backup.json"), 0600u);
  EXPECT_EQ(readFile(d / "backup.json").substr(0, 12), "ZARVEK-ENC1\n");
  ASSERT_FALSE(s->ReadSecret("backup.json", got));
  EXPECT_EQ(got, "{\"token\":\"neu\"}");

  // Without the key the container is not read.
  TempDir plain;
  auto p = mustOpen(plain.path);
  std::filesystem::copy_file(d / "backup.json", plain / "backup.json");
  EXPECT_TRUE(p->ReadSecret("backup.json", got).Is(ErrEncrypted));
  EXPECT_TRUE(p->ReadSecret("fehlt.json", got).Is(ErrNotExist));
}

// A source handing out pieces of content in turn, with a step run before a given piece.
struct Pieces {
  explicit Pieces(std::vector<std::string> p = {}) : pieces(std::move(p)) {}
  std::vector<std::string> pieces;
  size_t next = 0;
  // Reaching this index returns an error instead of a piece, and AddFileFrom passes that text back
  // unchanged.
  size_t failAt = SIZE_MAX;  // this piece fails to read instead
  std::function<void()> before;
  // Index before which the step runs; the step runs even if that same index fails.
  size_t beforeAt = SIZE_MAX;
  Store::PieceSource source() {
    return [this](std::string_view& piece) -> std::string {
      // The piece is cleared on every call, so once the pieces run out the source hands out an
      // empty piece, which marks the end.
      piece = {};
      if (next == beforeAt && before) before();
      if (next == failAt) return "multipart: unexpected EOF";
      if (next < pieces.size()) piece = pieces[next++];
      return "";
    };
  }
};

// The files of the attached files' folder, below it: only stored files, no leftover.
std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Content that arrives piece by piece is stored as the whole would be: once under its hash,
// the first record kept for known content; a source that fails leaves nothing behind.
TEST(AttachedFiles, StoredAsTheirPiecesArrive) {
  TempDir d;
  auto s = mustOpen(d.path);
  Pieces hello({"Hel", "l", "o"});
  FileMeta m;
  ASSERT_FALSE(s->AddFileFrom("/tmp/x/gruss.txt", "text/plain", hello.source(), m));
  EXPECT_EQ(m.ID, kHelloID);
  EXPECT_EQ(m.Name, "gruss.txt");
  EXPECT_EQ(m.Mime, "text/plain");
  EXPECT_EQ(m.Size, 5);
  EXPECT_EQ(readFile(*s->filePath(kHelloID)), "Hello");
  FileMeta again;
  ASSERT_FALSE(s->AddFile("b.txt", "", "Hello", again));
  EXPECT_EQ(base::json::Marshal(again), base::json::Marshal(m));
  Pieces helloAgain({"He", "llo"});
  // Known content cut at other places still gives the first record, named "gruss.txt".
  ASSERT_FALSE(s->AddFileFrom("c.txt", "", helloAgain.source(), again));
  EXPECT_EQ(base::json::Marshal(again), base::json::Marshal(m));

  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7);
  Pieces large;
  // 300000 bytes in 65536-byte pieces: four full pieces (262144 bytes) and a last one of 37856.
  for (size_t at = 0; at < big.size(); at += 65536) large.pieces.push_back(big.substr(at, 65536));
  ASSERT_FALSE(s->AddFileFrom("gross.bin", "", large.source(), m));
  EXPECT_EQ(m.ID, sha256Hex(big));
  EXPECT_EQ(m.Size, int64_t(big.size()));
  FileMeta got;
  std::string content;
  ASSERT_FALSE(s->ReadFile(m.ID, got, content));
  EXPECT_EQ(content, big);

  Pieces broken({"halb", "gelesen", "nie"});
  // The first two pieces arrive, then the third call fails. Files stays at the two earlier
  // entries, and only their two stored files remain below "dateien".
  broken.failAt = 2;
  Error e = s->AddFileFrom("kaputt.bin", "", broken.source(), m);
  EXPECT_EQ(e.text, "multipart: unexpected EOF");
  EXPECT_EQ(s->Current().Files.size(), 2u);
  std::vector<std::string> stored{"18/" + kHelloID, sha256Hex(big).substr(0, 2) + "/" + sha256Hex(big)};
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(filesBelow(d / "dateien"), stored);
}

// With a password the content is sealed as it arrives; a password set, changed or removed
// while it arrives counts as it stands when the content is put in place.
TEST(AttachedFiles, ArrivingContentTakesTheKeyInForceAtItsEnd) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(s->SetPassword("erstes-pw"));
  struct Case {
    std::string content, changeTo;  // changeTo: the password set midway ("-": none, "": no change)
  };
  for (const Case& c : {Case{"versiegelt", ""}, Case{"umgeschluesselt", "zweites-pw"}, Case{"danach klar", "-"},
                        Case{"wieder versiegelt", "drittes-pw"}}) {
    SCOPED_TRACE(c.content);
    Pieces p({c.content.substr(0, 4), c.content.substr(4)});
    // The change happens before the second piece, after the first four bytes have arrived under
    // the first password.
    if (!c.changeTo.empty()) {
      p.beforeAt = 1;
      p.before = [&] { ASSERT_FALSE(s->SetPassword(c.changeTo == "-" ? "" : c.changeTo)); };
    }
    FileMeta m;
    ASSERT_FALSE(s->AddFileFrom("x.bin", "", p.source(), m));
    EXPECT_EQ(m.ID, sha256Hex(c.content));
    const std::string stored = readFile(*s->filePath(m.ID));
    // "-" removed the password, so the content lies plain. Otherwise it opens with the password in
    // force at the end: the first one, or the one set midway.
    if (c.changeTo == "-") {
      EXPECT_EQ(stored, c.content);
    } else {
      std::string plain, key;
      ASSERT_FALSE(decryptBlob(stored, c.changeTo.empty() ? "erstes-pw" : c.changeTo, plain, key));
      EXPECT_EQ(plain, c.content);
    }
    FileMeta got;
    std::string content;
    ASSERT_FALSE(s->ReadFile(m.ID, got, content));
    EXPECT_EQ(content, c.content);
  }
  // Nothing whose name contains "upload" stays below "dateien" after the four uploads.
  for (const std::string& f : filesBelow(d / "dateien")) EXPECT_EQ(f.find("upload"), std::string::npos) << f;
}

}  // namespace
}  // namespace zarvek::store
