#include "store/snapshot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "store/diff.h"
#include "store/fileutil.h"
#include "store/gzip.h"
#include "store/store.h"
#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::exists;
using testing::mustOpen;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// One ustar entry, written by hand so that tests can make what our writer never makes.
std::string tarEntry(const std::string& name, const std::string& content, char type = '0', int64_t size = -1) {
  std::string h(512, '\0');
  auto put = [&](size_t at, const std::string& s) { h.replace(at, s.size(), s); };
  auto octal = [](int64_t v, int width) {
    std::string s(size_t(width - 1), '0');
    for (int i = width - 2; i >= 0 && v > 0; i--, v >>= 3) s[size_t(i)] = char('0' + (v & 7));
    return s;
  };
  put(0, name.substr(0, 100));
  put(100, octal(0644, 8));
  put(108, octal(0, 8));
  put(116, octal(0, 8));
  put(124, octal(size >= 0 ? size : int64_t(content.size()), 12));
  put(136, octal(0, 12));
  h[156] = type;
  put(257, std::string("ustar\0", 6) + "00");
  put(148, "        ");
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  put(148, octal(sum, 7) + std::string("\0 ", 2));
  std::string body = type == '0' ? content : "";
  body.resize((body.size() + 511) / 512 * 512, '\0');
  return h + body;
}

std::string tarGz(const std::vector<std::string>& entries) {
  std::string t;
  for (const std::string& e : entries) t += e;
  t += std::string(1024, '\0');
  return Gzip(t);
}

std::string newDBJSON(int64_t rev = 0, const std::vector<std::string>& files = {}) {
  DB db = NewDB();
  db.Rev = rev;
  for (const std::string& content : files) db.Files.push_back({sha256Hex(content), "datei", "", int64_t(content.size()), ""});
  return CompactJSON(db);
}

TEST(Snapshot, NewDatabaseHoldsOneEntryAndParsesBack) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::string archive;
  int64_t rev = -1;
  ASSERT_FALSE(s->Snapshot(archive, rev));
  EXPECT_EQ(rev, 0);
  DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(ParseSnapshot(archive, db, files));
  EXPECT_EQ(CompactJSON(db), s->JSON().json);
  EXPECT_TRUE(files.empty());
  writeFile(d / "s.tar.gz", archive);
  EXPECT_EQ(testing::run({"tar", "-tzf", d / "s.tar.gz"}), "zarvek.json\n");
}

TEST(Snapshot, ListsAsPlainUstarWithFixedOwnerModeAndTime) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(s->SetPassword("pw"));
  FileMeta a, b;
  ASSERT_FALSE(s->AddFile("a.txt", "text/plain", "Hello", a));
  ASSERT_FALSE(s->AddFile("b.txt", "text/plain", std::string(3000, 'b'), b));
  ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
  std::string archive;
  int64_t rev = 0;
  ASSERT_FALSE(s->Snapshot(archive, rev));
  EXPECT_EQ(rev, 1);
  writeFile(d / "s.tar.gz", archive);

  std::string json = s->JSON().json;
  int status = -1;
  std::string listing = testing::run({"env", "TZ=UTC", "tar", "-tvzf", d / "s.tar.gz"}, &status);
  EXPECT_EQ(status, 0);
  // Compared word by word: GNU tar pads the columns to its own widths.
  auto line = [](size_t size, const std::string& name) {
    return "-rw-r--r-- 0/0 " + std::to_string(size) + " 1970-01-01 00:00 " + name + "\n";
  };
  std::string squeezed;
  for (char c : listing)
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += c;
  listing = squeezed;
  EXPECT_EQ(listing, line(json.size(), "zarvek.json") + line(5, "dateien/" + a.ID) + line(3000, "dateien/" + b.ID));

  // Python's tarfile sees the same, and the stream is POSIX ustar.
  std::string py = testing::python(R"(
import sys, tarfile
with tarfile.open(sys.argv[1], 'r:gz') as t:
    for m in t.getmembers():
        print(m.name, m.isreg(), oct(m.mode), m.uid, m.gid, m.mtime, m.size, repr(m.uname))
)",
                                   {d / "s.tar.gz"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(py, "zarvek.json True 0o644 0 0 0 " + std::to_string(json.size()) + " ''\n" + "dateien/" + a.ID +
                    " True 0o644 0 0 0 5 ''\n" + "dateien/" + b.ID + " True 0o644 0 0 0 3000 ''\n");
  std::string tar;
  ASSERT_FALSE(Gunzip(archive, tar));
  EXPECT_EQ(tar.substr(257, 8), std::string("ustar\0" "00", 8));
  EXPECT_EQ(tar.size() % 512, 0u);
  EXPECT_EQ(archive[3] & 0x08, 0);  // no file name in the gzip header
  EXPECT_EQ(archive.substr(4, 4), std::string(4, '\0'));  // no time stamp

  // The contents are plain although the folder is encrypted.
  DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(ParseSnapshot(archive, db, files));
  EXPECT_EQ(files[a.ID], "Hello");
  EXPECT_EQ(files[b.ID], std::string(3000, 'b'));
  EXPECT_EQ(CompactJSON(db), json);
}

TEST(Snapshot, UnreadableFilesAreLeftOut) {
  TempDir d;
  auto s = mustOpen(d.path);
  FileMeta a, b;
  ASSERT_FALSE(s->AddFile("a", "", "eins", a));
  ASSERT_FALSE(s->AddFile("b", "", "zwei", b));
  std::filesystem::remove(*s->filePath(a.ID));
  std::string archive;
  int64_t rev;
  ASSERT_FALSE(s->Snapshot(archive, rev));
  DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(ParseSnapshot(archive, db, files));
  EXPECT_EQ(files.size(), 1u);
  EXPECT_EQ(files.count(b.ID), 1u);
  EXPECT_EQ(db.Files.size(), 2u);
}

TEST(Snapshot, RestoreRaisesRevisionAndWritesFilesInTheFoldersForm) {
  TempDir src;
  std::string archive;
  FileMeta f;
  std::string srcJSON;
  {
    auto s = mustOpen(src.path);
    ASSERT_FALSE(s->SetPassword("quelle"));
    ASSERT_FALSE(s->AddFile("foto.jpg", "image/jpeg", "Bilddaten", f));
    for (int i = 0; i < 3; i++) ASSERT_FALSE(s->Update([](DB& db) {
      db.Owners[0].Name = "Neu";
      return Error();
    }));
    int64_t rev;
    ASSERT_FALSE(s->Snapshot(archive, rev));
    ASSERT_EQ(rev, 3);
    srcJSON = s->JSON().json;
  }

  // Into a plain folder at rev 10: plain files, rev 11.
  TempDir plain;
  auto p = mustOpen(plain.path);
  for (int i = 0; i < 10; i++) ASSERT_FALSE(p->Update([](DB&) { return Error(); }));
  std::vector<int64_t> revs;
  p->OnChange([&](int64_t r) { revs.push_back(r); });
  ASSERT_FALSE(p->RestoreSnapshot(archive));
  EXPECT_EQ(p->JSON().rev, 11);
  EXPECT_EQ(revs, std::vector<int64_t>{11});
  EXPECT_EQ(p->Current().Owners[0].Name, "Neu");
  EXPECT_EQ(readFile(*p->filePath(f.ID)), "Bilddaten");
  FileMeta m;
  std::string content;
  ASSERT_FALSE(p->ReadFile(f.ID, m, content));
  EXPECT_EQ(content, "Bilddaten");
  EXPECT_EQ(mustOpen(plain.path)->JSON().rev, 11);

  // Into an encrypted folder: containers with that folder's salt.
  TempDir enc;
  auto e = mustOpen(enc.path);
  ASSERT_FALSE(e->SetPassword("ziel"));
  ASSERT_FALSE(e->RestoreSnapshot(archive));
  std::string stored = readFile(*e->filePath(f.ID));
  EXPECT_EQ(stored.substr(0, 12), "ZARVEK-ENC1\n");
  EXPECT_EQ(stored.substr(12, 16), readFile(enc / "zarvek.json.enc").substr(12, 16));
  ASSERT_FALSE(e->ReadFile(f.ID, m, content));
  EXPECT_EQ(content, "Bilddaten");
  EXPECT_EQ(e->JSON().rev, 3);  // above the store's 0: the snapshot's own
}

TEST(Snapshot, RestoreRefusesFilesThatAreNotWhatTheirNameSays) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::string before = s->JSON().json;
  std::string fake = std::string(64, 'a');
  std::string archive = tarGz({tarEntry("zarvek.json", newDBJSON(5)), tarEntry("dateien/" + fake, "irgendwas")});
  Error e = s->RestoreSnapshot(archive);
  EXPECT_TRUE(e);
  EXPECT_NE(e.text.find("passt nicht"), std::string::npos) << e.text;
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_FALSE(exists(*s->filePath(fake)));
}

// Bytes that do not compress, so that an archive of them is as large as they are.
std::string noiseOf(size_t n, uint32_t seed) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; i++) {
    seed ^= seed << 13, seed ^= seed >> 17, seed ^= seed << 5;
    out[i] = char(seed & 0xff);
  }
  return out;
}

// The names in dir that a restore writes before it puts files in place.
std::vector<std::string> restoreLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().rfind("restore-", 0) == 0) out.push_back(e.path().filename().string());
  return out;
}

// The archive handed on in pieces of n bytes, as a download hands it.
SnapshotSource inPieces(std::string archive, size_t n) {
  return [archive, n](const Sink& feed) {
    for (size_t at = 0; at < archive.size(); at += n)
      if (Error e = feed(std::string_view(archive).substr(at, n))) return e;
    return Error();
  };
}

// Attached files come to the reader in pieces as they are decompressed, never whole; only the
// database is held.
TEST(ReadSnapshot, AttachedFilesComeInPieces) {
  const std::string big = noiseOf(size_t(3) << 20, 7);
  std::string archive = tarGz({tarEntry("zarvek.json", newDBJSON(4)), tarEntry("dateien/" + sha256Hex(big), big),
                               tarEntry("dateien/" + sha256Hex("klein"), "klein")});
  DB db;
  std::vector<std::pair<std::string, int64_t>> begun;
  std::string got;
  size_t largest = 0, ended = 0;
  SnapshotFiles files;
  files.begin = [&](const std::string& id, int64_t size) {
    begun.emplace_back(id, size);
    return Error();
  };
  files.piece = [&](std::string_view piece) {
    got.append(piece);
    largest = std::max(largest, piece.size());
    return Error();
  };
  files.end = [&] {
    ended++;
    return Error();
  };
  ASSERT_FALSE(ReadSnapshot(inPieces(archive, 100000), db, files));
  EXPECT_EQ(db.Rev, 4);
  ASSERT_EQ(begun.size(), 2u);
  EXPECT_EQ(begun[0], std::make_pair(sha256Hex(big), int64_t(big.size())));
  EXPECT_EQ(begun[1].first, sha256Hex("klein"));
  EXPECT_EQ(ended, 2u);
  EXPECT_TRUE(got == big + "klein");
  EXPECT_LE(largest, size_t(65536));

  // Without a place for them, files pass by; the limits still count them.
  ASSERT_FALSE(ReadSnapshot(inPieces(archive, 4096), db, {}));
  EXPECT_EQ(db.Rev, 4);
  EXPECT_EQ(ReadSnapshot(inPieces(archive, 4096), db, {}, {int64_t(1) << 30, int64_t(2) << 20}).text,
            "Sicherung zu groß: mehr als 2097152 Bytes Inhalt");
  // The source's own error is returned as it is; one of the reading stops it.
  EXPECT_EQ(ReadSnapshot([](const Sink&) { return Error("Verbindung verloren"); }, db, {}).text, "Verbindung verloren");
  files.piece = [](std::string_view) { return Error("Platte voll"); };
  int fed = 0;
  Error e = ReadSnapshot(
      [&](const Sink& feed) {
        for (size_t at = 0; at < archive.size(); at += 1000, fed++)
          if (Error err = feed(std::string_view(archive).substr(at, 1000))) return err;
        return Error();
      },
      db, files);
  EXPECT_EQ(e.text, "Platte voll");
  EXPECT_LT(size_t(fed), archive.size() / 1000 / 2);
}

// A restore writes the files as they come but puts them in place only when everything was
// read and matched: a failure at any point, also the source's own at the very end (a
// download that turns out not to be authentic), leaves the folder as it was.
TEST(RestoreSnapshotFrom, PutsFilesInPlaceOnlyWhenAllIsRead) {
  const std::string big = noiseOf(size_t(2) << 20, 11), small = "Rechnung";
  const std::string json = newDBJSON(6, {big, small});
  const std::string good = tarGz({tarEntry("zarvek.json", json), tarEntry("dateien/" + sha256Hex(big), big),
                                  tarEntry("dateien/" + sha256Hex(small), small)});
  const std::string forged = tarGz({tarEntry("zarvek.json", json), tarEntry("dateien/" + sha256Hex(big), big),
                                    tarEntry("dateien/" + sha256Hex(small), "Fälschung")});
  struct Case {
    std::string name;
    SnapshotSource source;
    std::string want;
  };
  std::vector<Case> cases = {
      {"not authentic at the end",
       [&](const Sink& feed) {
         if (Error e = inPieces(good, 5000)(feed)) return e;
         return Error("Das Backup-Passwort passt nicht zu dieser Sicherung");
       },
       "Das Backup-Passwort passt nicht zu dieser Sicherung"},
      {"later file not what its name says", inPieces(forged, 5000),
       "Sicherung beschädigt: Datei " + sha256Hex(small) + " passt nicht zu ihrer Prüfsumme"},
      {"cut off", inPieces(good.substr(0, good.size() / 2), 5000), "Sicherung beschädigt"},
  };
  for (bool sealed : {false, true}) {
    for (const Case& c : cases) {
      TempDir d;
      auto s = mustOpen(d.path);
      if (sealed) {
        ASSERT_FALSE(s->SetPassword("ziel-passwort"));
      }
      const std::string before = s->JSON().json;
      EXPECT_EQ(s->RestoreSnapshotFrom(c.source).text, c.want) << c.name;
      EXPECT_EQ(s->JSON().json, before) << c.name;
      EXPECT_FALSE(exists(*s->filePath(sha256Hex(big)))) << c.name;
      EXPECT_FALSE(exists(*s->filePath(sha256Hex(small)))) << c.name;
      EXPECT_EQ(restoreLeftovers(d.path), std::vector<std::string>{}) << c.name;
    }
    // Whole, in pieces: in place, in the folder's form.
    TempDir d;
    auto s = mustOpen(d.path);
    if (sealed) {
      ASSERT_FALSE(s->SetPassword("ziel-passwort"));
    }
    ASSERT_FALSE(s->RestoreSnapshotFrom(inPieces(good, 777)));
    EXPECT_EQ(s->JSON().rev, 6);
    FileMeta m;
    std::string content;
    ASSERT_FALSE(s->ReadFile(sha256Hex(big), m, content));  // read as a listed file would be
    EXPECT_TRUE(content == big);
    std::string stored = readFile(*s->filePath(sha256Hex(small)));
    EXPECT_EQ(stored.substr(0, 12) == "ZARVEK-ENC1\n", sealed);
    if (!sealed) {
      EXPECT_EQ(stored, small);
    }
    EXPECT_EQ(restoreLeftovers(d.path), std::vector<std::string>{});
  }
}

// The files of a restore are sealed with the key of its start: a password changed meanwhile
// stops it before anything is put in place.
TEST(RestoreSnapshotFrom, PasswordChangedMeanwhileStopsIt) {
  TempDir d;
  auto s = mustOpen(d.path);
  ASSERT_FALSE(s->SetPassword("erstes-passwort"));
  const std::string file = noiseOf(300000, 3);
  const std::string archive =
      tarGz({tarEntry("zarvek.json", newDBJSON(9, {file})), tarEntry("dateien/" + sha256Hex(file), file)});
  const std::string before = s->JSON().json;
  Error e = s->RestoreSnapshotFrom([&](const Sink& feed) {
    if (Error err = feed(std::string_view(archive).substr(0, archive.size() / 2))) return err;
    if (Error err = s->SetPassword("zweites-passwort")) return err;
    return feed(std::string_view(archive).substr(archive.size() / 2));
  });
  EXPECT_EQ(e.text, "Das Passwort wurde während der Wiederherstellung geändert – bitte erneut wiederherstellen");
  EXPECT_EQ(s->JSON().json, before);
  EXPECT_FALSE(exists(*s->filePath(sha256Hex(file))));
  EXPECT_EQ(restoreLeftovers(d.path), std::vector<std::string>{});
  ASSERT_FALSE(s->RestoreSnapshotFrom(inPieces(archive, 4096)));
  FileMeta m;
  std::string content;
  ASSERT_FALSE(s->ReadFile(sha256Hex(file), m, content));
  EXPECT_TRUE(content == file);
}

TEST(RestoreSnapshotFrom, LeftoversOfAnInterruptedRestoreAreRemoved) {
  TempDir d;
  const std::string id = sha256Hex("x");
  writeFile(d / ("restore-" + id + ".tmp"), "halb");
  writeFile(d / "restore-kurz.tmp", "bleibt");
  writeFile(d / ("restore-" + id + ".json"), "bleibt");
  RemoveRestoreLeftovers(d.path);
  EXPECT_FALSE(exists(d / ("restore-" + id + ".tmp")));
  EXPECT_TRUE(exists(d / "restore-kurz.tmp"));
  EXPECT_TRUE(exists(d / ("restore-" + id + ".json")));
}

TEST(ParseSnapshot, Errors) {
  struct Case {
    std::string name, archive, want;
  };
  std::string validTar = tarEntry("zarvek.json", newDBJSON()) + std::string(1024, '\0');
  std::string cut = Gzip(validTar);
  cut.resize(cut.size() / 2);
  // A head whose method is not deflate, or with reserved flag bits, is not gzip as we read it.
  std::string otherMethod = Gzip(validTar), reservedFlags = otherMethod;
  otherMethod[2] = 7;
  reservedFlags[3] = char(0x20);
  Case cases[] = {
      {"method not deflate", otherMethod, "Sicherung nicht lesbar"},
      {"reserved flags", reservedFlags, "Sicherung nicht lesbar"},
      {"no gzip", validTar, "Sicherung nicht lesbar"},
      {"empty", "", "Sicherung nicht lesbar"},
      {"gzip of no tar", Gzip(std::string(700, 'x')), "Sicherung beschädigt"},
      {"cut stream", cut, "Sicherung beschädigt"},
      {"only a file", tarGz({tarEntry("dateien/" + std::string(64, 'a'), "x")}), "Die Sicherung enthält keinen Bestand"},
      {"empty archive", tarGz({}), "Die Sicherung enthält keinen Bestand"},
      {"bad database", tarGz({tarEntry("zarvek.json", "{\"rev\":")}), "Bestand in der Sicherung beschädigt"},
      {"wrong types", tarGz({tarEntry("zarvek.json", "{\"assets\":5}")}), "Bestand in der Sicherung beschädigt"},
      {"huge entry", Gzip(tarEntry("zarvek.json", "", '0', int64_t(2) << 30)),
       "Sicherung zu groß: „zarvek.json“ ist größer als 1 GiB"},
      {"huge skipped entry is fine", tarGz({tarEntry("zarvek.json", newDBJSON()), tarEntry("anderes", "")}), ""},
  };
  for (const Case& c : cases) {
    DB db;
    std::map<std::string, std::string> files;
    Error e = ParseSnapshot(c.archive, db, files);
    EXPECT_EQ(e.text, c.want) << c.name;
  }
}

// The compressed stream is read to its end: damage that leaves the archive readable, found
// only by the checksum or the length in its trailer, is refused too.
TEST(ParseSnapshot, TheWholeCompressedStreamIsChecked) {
  std::string archive = tarGz({tarEntry("zarvek.json", newDBJSON()), tarEntry("dateien/" + sha256Hex("Hello"), "Hello")});
  DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(ParseSnapshot(archive, db, files));
  struct Case {
    const char* what;
    size_t at;  // from the end
  } cases[] = {{"checksum", 8}, {"checksum", 5}, {"length", 4}, {"length", 1}};
  for (const Case& c : cases) {
    std::string bad = archive;
    bad[bad.size() - c.at] ^= 0x01;
    EXPECT_EQ(ParseSnapshot(bad, db, files).text, "Sicherung beschädigt: gzip: Daten beschädigt") << c.what;
  }
  EXPECT_EQ(ParseSnapshot(archive + "Anhang", db, files).text, "Sicherung beschädigt: gzip: ungültiger Kopf");
  EXPECT_EQ(ParseSnapshot(archive.substr(0, archive.size() - 3), db, files).text,
            "Sicherung beschädigt: gzip: unerwartetes Ende");
  // A second gzip member after the first is read as part of the stream, as gzip itself does.
  EXPECT_FALSE(ParseSnapshot(archive + Gzip(std::string(1024, '\0')), db, files));
}

// An altered byte of data that deflate stored as it is leaves the archive whole: only the
// stream's checksum finds it. Such a snapshot (GNU gzip judges it bad too) is neither read nor
// restored, and the store keeps its state.
TEST(ParseSnapshot, AlteredStoredDataIsNeitherReadNorRestored) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::string noise;  // incompressible, so that deflate stores it as it is
  uint32_t x = 2463534242u;
  for (int i = 0; i < 200000; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    noise += char(x & 0xff);
  }
  FileMeta m;
  ASSERT_FALSE(s->AddFile("rauschen.bin", "", noise, m));
  ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
  std::string good;
  int64_t rev = 0;
  ASSERT_FALSE(s->Snapshot(good, rev));
  size_t stored = good.find(noise.substr(100000, 64));
  ASSERT_NE(stored, std::string::npos) << "the noise is stored as it is";

  auto flip = [&](size_t at) {
    std::string a = good;
    a[at] ^= 0x01;
    return a;
  };
  struct Case {
    std::string name, archive;
  };
  Case cases[] = {
      {"stored data", flip(stored + 10)},
      {"checksum", flip(good.size() - 8)},
  };
  TempDir target;
  auto t = mustOpen(target.path);
  for (const Case& c : cases) {
    writeFile(d / "x.gz", c.archive);
    int status = 0;
    testing::run({"gzip", "-tq", d / "x.gz"}, &status);
    EXPECT_NE(status, 0) << c.name << ": gzip finds no fault";
    DB db;
    std::map<std::string, std::string> files;
    Error e = ParseSnapshot(c.archive, db, files);
    EXPECT_EQ(e.text.rfind("Sicherung beschädigt", 0), 0u) << c.name << ": " << e.text;
    EXPECT_TRUE(t->RestoreSnapshot(c.archive)) << c.name;
    EXPECT_EQ(t->JSON().rev, 0) << c.name << ": restored";
  }
  ASSERT_FALSE(t->RestoreSnapshot(good));
  FileMeta got;
  std::string content;
  ASSERT_FALSE(t->ReadFile(m.ID, got, content));
  EXPECT_EQ(content, noise);
}

TEST(ParseSnapshot, SizeLimitsRefuseInsteadOfCutting) {
  std::string archive = tarGz({tarEntry("zarvek.json", newDBJSON()), tarEntry("dateien/" + sha256Hex("Hello"), "Hello")});
  DB db;
  std::map<std::string, std::string> files;
  EXPECT_FALSE(ParseSnapshot(archive, db, files, {100000, 100000}));
  EXPECT_EQ(ParseSnapshot(archive, db, files, {4, 100000}).text, "Sicherung zu groß: „zarvek.json“ ist größer als 4 Bytes");
  size_t dbSize = newDBJSON().size();
  EXPECT_EQ(ParseSnapshot(archive, db, files, {100000, int64_t(dbSize) + 4}).text,
            "Sicherung zu groß: mehr als " + std::to_string(dbSize + 4) + " Bytes Inhalt");
  // Bytes after the archive's end, inside the compressed stream, are bounded too.
  std::string tail = Gzip(tarEntry("zarvek.json", newDBJSON()) + std::string(1024, '\0') + std::string(3 << 20, '\0'));
  EXPECT_FALSE(ParseSnapshot(tail, db, files, {1 << 20, 2 << 20}));
  EXPECT_EQ(ParseSnapshot(tail, db, files, {1 << 20, 1 << 20}).text, "Sicherung zu groß: mehr als 1048576 Bytes Inhalt");
}

TEST(ParseSnapshot, TakesOnlyRegularEntriesWithProperNames) {
  std::string hello = sha256Hex("Hello");
  std::string archive = tarGz({
      tarEntry("zarvek.json", "{\"rev\":1}"),
      tarEntry("dateien/" + hello, "Hello"),
      tarEntry("dateien/../x", "a"),
      tarEntry("dateien/ab", "b"),
      tarEntry("dateien/" + std::string(63, 'a') + ".", "c"),
      tarEntry("dateien/" + std::string(64, 'A'), "d"),
      tarEntry("dateien/" + std::string(64, 'g'), "e"),
      tarEntry("dateien/" + std::string(64, 'b'), "", '5'),  // a folder
      tarEntry("dateien/" + std::string(64, 'c'), "", '2'),  // a symbolic link
      tarEntry("zarvek.json", "", '2'),
      tarEntry("anderes.txt", "f"),
      tarEntry("zarvek.json", "{\"rev\":4}"),  // a later database entry replaces the earlier
  });
  DB db;
  std::map<std::string, std::string> files;
  ASSERT_FALSE(ParseSnapshot(archive, db, files));
  EXPECT_EQ(db.Rev, 4);
  EXPECT_EQ(db.Schema, 1);  // normalised
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[hello], "Hello");
}

// The entries of the archive kept as a fixture: it was written by the writer used before,
// and the same entries must give the same bytes.
std::vector<std::pair<std::string, std::string>> fixtureEntries() {
  std::string big, bin;
  for (int64_t i = 0; i < 300000; i++) big += char('a' + i * 7919 % 26);
  for (int i = 0; i < 70000; i++) bin += char((i * 31 + (i >> 8)) & 0xff);
  return {{"zarvek.json", "{\"schema\":1}"},
          {"dateien/" + std::string(64, 'a'), big},
          {"dateien/" + std::string(64, 'b'), bin},
          {"dateien/" + std::string(64, 'c'), ""},
          {std::string(100, 'n'), std::string(512, 'q')}};
}

// Files stored plain are read into the archive piece by piece; the archive is the same as one
// made from the whole contents.
TEST(Snapshot, LargeFilesGiveTheSameArchiveAsWholeContents) {
  TempDir d;
  auto s = mustOpen(d.path);
  std::string big((size_t(5) << 20) / 2 + 3, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char((i * 2654435761u) >> 13);
  FileMeta a, b, c;
  ASSERT_FALSE(s->AddFile("gross.bin", "", big, a));
  ASSERT_FALSE(s->AddFile("kurz", "", "kurz", b));
  ASSERT_FALSE(s->AddFile("genau", "", std::string(size_t(1) << 20, 'm'), c));
  ASSERT_FALSE(s->Update([](DB&) { return Error(); }));
  std::string archive, want;
  int64_t rev = 0;
  ASSERT_FALSE(s->Snapshot(archive, rev));
  std::string json = s->JSON().json, exact(size_t(1) << 20, 'm');
  ASSERT_FALSE(writeSnapshotArchive({{"zarvek.json", json},
                                     {"dateien/" + a.ID, big},
                                     {"dateien/" + b.ID, "kurz"},
                                     {"dateien/" + c.ID, exact}},
                                    want));
  EXPECT_TRUE(archive == want);
}

TEST(SnapshotWriter, SameBytesAsBeforeWholeOrInPieces) {
  const std::string want = readFile(ZARVEK_TEST_DATA "/store/golden.tar.gz");
  ASSERT_EQ(want.size(), 2651u);
  auto list = fixtureEntries();
  std::vector<SnapshotEntry> entries;
  for (const auto& [name, data] : list) entries.push_back({name, data});
  std::string whole;
  ASSERT_FALSE(writeSnapshotArchive(entries, whole));
  EXPECT_EQ(whole, want);

  // Streamed: entries announced with their size and written in pieces; the sink receives the
  // same bytes in pieces no larger than one output buffer.
  std::string streamed;
  size_t largest = 0;
  SnapshotWriter w([&](std::string_view piece) {
    streamed.append(piece);
    largest = std::max(largest, piece.size());
    return Error();
  });
  for (const auto& [name, data] : list) {
    ASSERT_FALSE(w.begin(name, int64_t(data.size())));
    for (size_t i = 0; i < data.size(); i += 999) ASSERT_FALSE(w.write(std::string_view(data).substr(i, 999)));
  }
  ASSERT_FALSE(w.close());
  EXPECT_EQ(streamed, want);
  EXPECT_LE(largest, 65536u);

  // The sink's error ends the writing and is returned as it is.
  int calls = 0;
  SnapshotWriter broken([&](std::string_view) { return ++calls > 1 ? Error("Verbindung verloren") : Error(); });
  Error e;
  for (const auto& [name, data] : list)
    if (!e) e = broken.add(name, data);
  if (!e) e = broken.close();
  EXPECT_EQ(e.text, "Verbindung verloren");
}

TEST(Compare, StateWithItselfHasNoDifferences) {
  DB db = NewDB();
  db.Rev = 4;
  db.Changed = "2025-03-01T14:05:09+01:00";
  EXPECT_EQ(base::json::Marshal(Compare(db, db)),
            R"({"assets_added":null,"assets_removed":null,"assets_changed":null,"tags_delta":0,"events_delta":0,)"
            R"("other":null,"rev_from":4,"rev_to":4,"changed_from":"2025-03-01T14:05:09+01:00",)"
            R"("changed_to":"2025-03-01T14:05:09+01:00"})");
}

TEST(Compare, AssetsAndAreas) {
  DB from = NewDB(), to;
  auto asset = [](int64_t id, const std::string& name) {
    Asset a;
    a.ID = id;
    a.Name = name;
    return a;
  };
  from.Rev = 3;
  from.Assets = {asset(7, "Alt"), asset(10, "b"), asset(5, "weg"), asset(9, "a"), asset(123456, "gleich")};
  to = from;
  to.Rev = 8;
  to.Assets = {asset(7, "Neu"), asset(10, "b2"), asset(9, "a2"), asset(123456, "gleich"), asset(11, "neu")};
  to.Tags.push_back({});
  to.Tags.push_back({});
  from.Events.push_back({});
  to.Settings.Currency = "CHF";
  to.Fixtures[0].Geo.Gap = 7;
  to.Inventories.push_back({});
  to.Owners[0].Name = "nicht verglichen";
  to.Recent = {1, 2};
  Diff d = Compare(from, to);
  EXPECT_EQ(*d.AssetsAdded, std::vector<std::string>{"A-00011 neu"});
  EXPECT_EQ(*d.AssetsRemoved, std::vector<std::string>{"A-00005 weg"});
  EXPECT_EQ(*d.AssetsChanged, (std::vector<std::string>{"A-00007 Neu", "A-00009 a2", "A-00010 b2"}));
  EXPECT_EQ(d.TagsDelta, 2);
  EXPECT_EQ(d.EventsDelta, -1);
  EXPECT_EQ(*d.OtherChanges, (std::vector<std::string>{"Marken", "Tag-Bibliothek (Formate, Labels, Logos)", "Einstellungen",
                                                        "Inventuren und Packlisten"}));
  EXPECT_EQ(d.RevFrom, 3);
  EXPECT_EQ(d.RevTo, 8);

  DB big = from;
  big.Assets = {asset(123456, "x")};
  EXPECT_EQ(*Compare(from, big).AssetsChanged, std::vector<std::string>{"A-123456 x"});
  // A repeated ID: the later record counts.
  DB twice = from;
  twice.Assets.push_back(asset(7, "Später"));
  EXPECT_EQ(*Compare(from, twice).AssetsChanged, std::vector<std::string>{"A-00007 Später"});
}

TEST(Gzip, RoundTripsAndRefusesDamage) {
  std::string data;
  for (int i = 0; i < 100000; i++) data += char('a' + i % 7);
  std::string z = Gzip(data);
  EXPECT_LT(z.size(), data.size());
  EXPECT_EQ(gz(data), z);
  std::string out;
  ASSERT_FALSE(Gunzip(z, out));
  EXPECT_EQ(out, data);
  ASSERT_FALSE(Gunzip(Gzip("") , out));
  EXPECT_EQ(out, "");
  // Two members read as one stream.
  ASSERT_FALSE(Gunzip(Gzip("eins ") + Gzip("zwei"), out));
  EXPECT_EQ(out, "eins zwei");

  EXPECT_EQ(Gunzip("kein gzip", out).text, "gzip: ungültiger Kopf");
  std::string cut = z.substr(0, z.size() - 9);
  EXPECT_EQ(Gunzip(cut, out).text, "gzip: unerwartetes Ende");
  std::string flipped = z;
  flipped[z.size() - 6] ^= 0x55;  // the checksum
  EXPECT_EQ(Gunzip(flipped, out).text, "gzip: Daten beschädigt");
  EXPECT_EQ(Gunzip(z + "xxxxxxxxxxxx", out).text, "gzip: ungültiger Kopf");

  // gzip itself reads what we write.
  TempDir d;
  writeFile(d / "x.gz", z);
  EXPECT_EQ(testing::run({"gzip", "-dc", d / "x.gz"}), data);
}

}  // namespace
}  // namespace zarvek::store
