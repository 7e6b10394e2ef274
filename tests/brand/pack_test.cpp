// Reading theme packs: the zip reader's limits, the pack's checks, and which pack Load takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

#include "base/embed.h"
#include "brand/theme.h"
#include "brand/zip.h"
#include "packs.h"

namespace zarvek::brand {
namespace {

using testing::Entries;
using testing::kPNG;
using testing::makeZip;
using testing::themeJSON;

// A company edition used by most tests. Load ignores an edition whose company id is empty or whose
// portal address is plain http, as NormalBuildLoadsNothing checks, so this one gives both a
// company id and an https address.
const Edition kAcme{"acme", "https://portal.example/", ""};

TEST(Zip, ReadsOneEntryByItsExactName) {
  for (bool deflate : {true, false}) {
    // Each pass runs once for deflated and once for stored entries. The names differ only by case
    // or by a path prefix, so the lookups below show that a name must match byte for byte: no case
    // folding, no match on the last path part alone, and no dropping of a leading "./".
    std::string zip = makeZip({{"a.txt", "erstes"}, {"dir/b.txt", std::string(100000, 'b')}, {"A.TXT", "groß"}}, deflate);
    ZipEntry e = readZipEntry(zip, "dir/b.txt", 1 << 20);
    EXPECT_EQ(e.err, "");
    EXPECT_EQ(e.data, std::string(100000, 'b'));
    EXPECT_FALSE(e.cut);
    EXPECT_EQ(readZipEntry(zip, "A.TXT", 100).data, "groß");
    EXPECT_EQ(readZipEntry(zip, "b.txt", 100).err, "open b.txt: file does not exist");
    EXPECT_EQ(readZipEntry(zip, "./a.txt", 100).err, "open ./a.txt: file does not exist");
    // At most the limit is taken, however large the entry unpacks.
    ZipEntry cut = readZipEntry(zip, "dir/b.txt", 1000);
    EXPECT_EQ(cut.err, "");
    // The 100000-byte entry is cut to exactly the 1000 bytes of the limit without an error, and
    // cut reports that more was left.
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.data, std::string(1000, 'b'));
  }
}

TEST(Zip, NamesBeyondASCIIAndStreamedEntriesFromAnotherWriter) {
  std::string zip = testing::pythonZip({{"theme.json", "{}"}, {"Symbol-größer.png", kPNG}});
  // Without data descriptors in the archive the streamed-entry case would not be exercised, so
  // their signature must be present.
  ASSERT_NE(zip.find("PK\x07\x08"), std::string::npos) << "expected data descriptors";
  EXPECT_EQ(readZipEntry(zip, "Symbol-größer.png", 1 << 20).data, kPNG);
  EXPECT_EQ(readZipEntry(zip, "theme.json", 100).data, "{}");
}

// A zip of one stored entry with every size and offset in zip64 records, and a comment.
std::string zip64(const std::string& name, const std::string& data) {
  // Appends v as n bytes, least significant first, the byte order that zip records use.
  auto put = [](std::string& s, uint64_t v, int n) {
    for (int i = 0; i < n; i++, v >>= 8) s += char(v & 0xFF);
  };
  // Standard CRC-32 as zip stores it, computed bit by bit with the reflected polynomial; it starts
  // as all ones and is inverted again after the loop.
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : data) {
    crc ^= c;
    for (int k = 0; k < 8; k++) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
  }
  crc ^= 0xFFFFFFFF;
  std::string z = "PK\x03\x04";
  // Local header: both 32-bit sizes are all ones, which tells a reader to take them from the zip64
  // extra field; 20 is that field's length, 4 bytes of id and size plus two 8-byte sizes.
  put(z, 45, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, crc, 4), put(z, 0xFFFFFFFF, 4),
      put(z, 0xFFFFFFFF, 4), put(z, name.size(), 2), put(z, 20, 2);
  z += name;
  // Extra field id 1 is the zip64 field; its 16 bytes hold the uncompressed and the compressed
  // size, which are equal because the entry is stored.
  put(z, 1, 2), put(z, 16, 2), put(z, data.size(), 8), put(z, data.size(), 8);
  z += data;
  size_t central = z.size();
  z += "PK\x01\x02";
  // Central directory header, again with the sizes and the local header offset set to all ones;
  // its 28-byte extra field carries both sizes and the offset, which is 0 because the local header
  // starts the archive.
  put(z, 45, 2), put(z, 45, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 4), put(z, crc, 4), put(z, 0xFFFFFFFF, 4),
      put(z, 0xFFFFFFFF, 4), put(z, name.size(), 2), put(z, 28, 2), put(z, 0, 2), put(z, 0, 2), put(z, 0, 2),
      put(z, 0, 4), put(z, 0xFFFFFFFF, 4);
  z += name;
  put(z, 1, 2), put(z, 24, 2), put(z, data.size(), 8), put(z, data.size(), 8), put(z, 0, 8);
  size_t end64 = z.size();
  z += "PK\x06\x06";
  // Zip64 end record: 44 counts the bytes after its own size field, the entry counts are 1 and 1,
  // and the directory's size and start come from the offsets noted above.
  put(z, 44, 8), put(z, 45, 2), put(z, 45, 2), put(z, 0, 4), put(z, 0, 4), put(z, 1, 8), put(z, 1, 8),
      put(z, end64 - central, 8), put(z, central, 8);
  z += "PK\x06\x07";
  // Locator: leads a reader from the end of the archive back to the zip64 end record at end64.
  put(z, 0, 4), put(z, end64, 8), put(z, 1, 4);
  z += "PK\x05\x06";
  // Classic end record with its counts, directory size and directory offset all at their maximum,
  // so a reader must follow the locator; 9 is the length of "Kommentar", appended below.
  put(z, 0, 2), put(z, 0, 2), put(z, 0xFFFF, 2), put(z, 0xFFFF, 2), put(z, 0xFFFFFFFF, 4), put(z, 0xFFFFFFFF, 4),
      put(z, 9, 2);
  return z + "Kommentar";
}

// Zip64 records, as a writer uses them for large archives; methods other than stored and
// deflated, and encrypted entries, are refused.
TEST(Zip, Zip64RecordsAndUnsupportedEntries) {
  // Runs a Python snippet with the input bytes in b and prints b's contents afterwards, so a
  // snippet that writes an archive into b returns it. A snippet that prints a value itself ends by
  // replacing b with an empty buffer, so nothing is appended.
  auto python = [](const std::string& script, const std::string& input = "") {
    auto r = net::testing::RunProgram(
        {"/usr/bin/python3", "-c",
         "import sys, io, zipfile\nb = io.BytesIO(sys.stdin.buffer.read())\n" + script +
             "\nsys.stdout.buffer.write(b.getvalue())\n"},
        input);
    EXPECT_EQ(r.code, 0) << r.out;
    return r.out;
  };
  std::string z64 = zip64("theme.json", "{\"schema\":1}");
  // Python's zipfile reads the hand-made archive as we do.
  EXPECT_EQ(python("sys.stdout.write(zipfile.ZipFile(b).read('theme.json').decode()); b = io.BytesIO()", z64),
            "{\"schema\":1}");
  EXPECT_EQ(readZipEntry(z64, "theme.json", 100).data, "{\"schema\":1}");
  // A limit of 3 still returns the first 3 bytes of the 12-byte JSON.
  EXPECT_EQ(readZipEntry(z64, "theme.json", 3).data, "{\"s");

  // With empty input, b starts empty and comes back holding an archive compressed with bzip2.
  std::string bz = python("with zipfile.ZipFile(b, 'w', zipfile.ZIP_BZIP2) as z: z.writestr('theme.json', '{}')");
  EXPECT_EQ(readZipEntry(bz, "theme.json", 100).err, "zip: unsupported compression algorithm");
  std::string enc = makeZip({{"theme.json", "{}"}}, false);
  // Offset 8 of a central directory header is the general-purpose flag field. Setting bit 0 marks
  // the entry as encrypted, which the reader refuses with the same error it gives for an unknown
  // method.
  enc[enc.find("PK\x01\x02") + 8] |= 1;
  EXPECT_EQ(readZipEntry(enc, "theme.json", 100).err, "zip: unsupported compression algorithm");

  // Of two entries with the same name, the first in the directory counts.
  EXPECT_EQ(readZipEntry(makeZip({{"theme.json", "erstes"}, {"theme.json", "zweites"}}), "theme.json", 100).data,
            "erstes");
  // A damaged directory entry after the one asked for still spoils the archive.
  std::string two = makeZip({{"theme.json", "{}"}, {"b", "b"}});
  // rfind finds the header of "b", the last one; overwriting its first signature byte breaks the
  // directory after the wanted entry.
  two[two.rfind("PK\x01\x02")] = 'X';
  EXPECT_EQ(readZipEntry(two, "theme.json", 100).err, kErrZipFormat);
}

TEST(Zip, BrokenArchivesAndDamagedEntriesAreErrors) {
  // Empty input, a bare local header signature followed by text, and 5000 bytes of filler all lack
  // an end record.
  EXPECT_EQ(readZipEntry("", "theme.json", 100).err, kErrZipFormat);
  EXPECT_EQ(readZipEntry("PK\x03\x04 kein zip", "theme.json", 100).err, kErrZipFormat);
  EXPECT_EQ(readZipEntry(std::string(5000, 'x'), "theme.json", 100).err, kErrZipFormat);

  std::string text(5000, 'y');
  std::string zip = makeZip({{"theme.json", text}});
  // A flipped byte in the compressed data or in both stored checksums.
  std::string data = zip;
  // 30 is the fixed size of a local header and 10 the length of "theme.json", so byte 60 lies 20
  // bytes into the deflated data.
  data[30 + 10 + 20] ^= 0x55;
  EXPECT_EQ(readZipEntry(data, "theme.json", 1 << 20).err, kErrZipChecksum);
  std::string stored = makeZip({{"theme.json", text}}, false);
  size_t central = stored.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  // Offset 14 of the local header and offset 16 of the central header hold the stored CRC-32.
  // Flipping the same bit in both keeps them equal to each other but wrong for the data.
  stored[14] ^= 1;
  stored[central + 16] ^= 1;
  EXPECT_EQ(readZipEntry(stored, "theme.json", 1 << 20).err, kErrZipChecksum);
  // Cut in the middle: no end record to find the entries by.
  EXPECT_NE(readZipEntry(zip.substr(0, zip.size() / 2), "theme.json", 1 << 20).err, "");
}

TEST(Zip, ArchivesWithTooManyEntriesAreRefused) {
  Entries many;
  // kMaxZipEntries empty fillers plus theme.json make one entry more than the limit, so the whole
  // archive is refused even though the wanted entry exists.
  for (int i = 0; i < kMaxZipEntries; i++) many.push_back({"f" + std::to_string(i), ""});
  many.push_back({"theme.json", "{}"});
  EXPECT_EQ(readZipEntry(makeZip(many), "theme.json", 100).err, kErrZipTooMany);
  // With the first filler gone the count equals the limit, which is still accepted.
  many.erase(many.begin());
  EXPECT_EQ(readZipEntry(makeZip(many), "theme.json", 100).data, "{}");
}

TEST(Pack, ReadsColoursNameVersionAndIcon) {
  // Colours are trimmed and upper-cased (" #0a5cff " becomes "#0A5CFF") and get a missing hash
  // added ("101820"). Any key name is kept, "extra" included, and values that are not six hex
  // digits are dropped ("#12345", "#000;}"). The icon path names the entry for the Zarvek
  // program's png.
  std::string zip = makeZip({{"theme.json", themeJSON("acme", 7,
                                                      R"({"accent":" #0a5cff ","bg":"101820","bad":"#12345",)"
                                                      R"("line":"#000;}","extra":"#abcdef","text_dim":"#a4aab0"})",
                                                      "icons/zarvek.png")},
                             {"icons/zarvek.png", kPNG}});
  Theme t;
  ASSERT_EQ(parsePack(zip, kAcme, t), "");
  // The company name comes from theme.json, where themeJSON writes "Firma " before the id.
  EXPECT_EQ(t.CompanyName, "Firma acme");
  EXPECT_EQ(t.Version, 7);
  std::map<std::string, std::string> want{
      {"accent", "#0A5CFF"}, {"bg", "#101820"}, {"extra", "#ABCDEF"}, {"text_dim", "#A4AAB0"}};
  EXPECT_EQ(t.Base, want);
  EXPECT_EQ(t.Icon, kPNG);
}

TEST(Pack, RefusedPacks) {
  struct {
    const char* what;
    std::string zip;
    std::string want;
  } cases[] = {
      {"schema 2", makeZip({{"theme.json", themeJSON("acme", 1, "{}", "", 2)}}), std::string(kErrUnknownFormat)},
      {"no schema", makeZip({{"theme.json", R"({"version":1,"company":{"id":"acme"}})"}}),
       std::string(kErrUnknownFormat)},
      {"not JSON", makeZip({{"theme.json", "<theme/>"}}), std::string(kErrUnknownFormat)},
      {"version as text", makeZip({{"theme.json", R"({"schema":1,"version":"2","company":{"id":"acme"}})"}}),
       std::string(kErrUnknownFormat)},
      {"colour as number", makeZip({{"theme.json", themeJSON("acme", 1, R"({"bg":101820})")}}),
       std::string(kErrUnknownFormat)},
      {"another company", makeZip({{"theme.json", themeJSON("acme-2", 1)}}), std::string(kErrOtherCompany)},
      {"company in other case", makeZip({{"theme.json", themeJSON("ACME", 1)}}), std::string(kErrOtherCompany)},
      {"no company", makeZip({{"theme.json", R"({"schema":1,"version":1})"}}), std::string(kErrOtherCompany)},
      {"theme.json in a folder", makeZip({{"pack/theme.json", themeJSON("acme", 1)}}),
       "open theme.json: file does not exist"},
      {"not a zip", themeJSON("acme", 1), std::string(kErrZipFormat)},
  };
  // Company ids must match the edition's exactly, so "ACME" is refused. theme.json is looked up
  // only at the archive's root, and a zip reader error is passed through as the pack's error.
  for (const auto& c : cases) {
    Theme t;
    // Version 99 is a marker: a refused pack must leave the theme as it was, not partly filled.
    t.Version = 99;
    EXPECT_EQ(parsePack(c.zip, kAcme, t), c.want) << c.what;
    EXPECT_EQ(t.Version, 99) << c.what;
  }
}

TEST(Pack, AnIconThatIsNoWholePNGIsLeftOut) {
  // kPNG followed by kMaxEntryBytes zero bytes is longer than the entry limit, so the icon is left
  // out rather than taken cut short.
  std::string bigPNG = kPNG + std::string(kMaxEntryBytes, '\0');
  struct {
    const char* what;
    Entries extra;
    std::string name;
  } cases[] = {
      {"no entry", {}, "zarvek.png"},
      {"not a PNG", {{"zarvek.png", "GIF89a........................................"}}, "zarvek.png"},
      {"only the signature's start", {{"zarvek.png", "\x89PNG"}}, "zarvek.png"},
      {"SVG", {{"zarvek.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"}}, "zarvek.svg"},
      {"past the entry limit", {{"zarvek.png", bigPNG}}, "zarvek.png"},
      {"a path out of the pack", {{"zarvek.png", kPNG}}, "../zarvek.png"},
  };
  for (const auto& c : cases) {
    // Each pack names c.name as the icon. The pack itself must still be accepted, only without an
    // icon; that holds for a path leading out of the pack too, even though an entry named
    // zarvek.png is present.
    Entries e{{"theme.json", themeJSON("acme", 1, "{}", c.name)}};
    e.insert(e.end(), c.extra.begin(), c.extra.end());
    Theme t;
    ASSERT_EQ(parsePack(makeZip(e), kAcme, t), "") << c.what;
    EXPECT_EQ(t.Icon, "") << c.what;
  }
  EXPECT_TRUE(isPNG(kPNG));
  // Neither the PNG signature alone nor a 20-byte prefix of a real picture is enough for isPNG.
  EXPECT_FALSE(isPNG(kPNG.substr(0, 20)));
}

// Load with a built-in folder made in the test.
struct LoadFixture : ::testing::Test {
  std::filesystem::path dir;
  // Backing store for the table that builtIn returns. builtIn clears and refills it, so a table
  // from an earlier call must not be used after the next call.
  std::vector<base::EmbeddedFile> files;
  std::string builtInPack, builtInIcon;

  void SetUp() override {
    char tmpl[] = "/tmp/zarvek-brand-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  base::EmbedTable builtIn() {
    files.clear();
    // An empty builtInIcon or builtInPack leaves that file out; the extra text file is always
    // there, and Load must ignore it.
    if (!builtInIcon.empty()) files.push_back({"icon.png", builtInIcon});
    if (!builtInPack.empty()) files.push_back({"theme.zip", builtInPack});
    files.push_back({"zz-LIESMICH.txt", "read me"});
    return base::EmbedTable{files.data(), files.size()};
  }
  // Writes the fetched pack as theme.zip in dir, replacing what is there; an empty string gives an
  // empty file.
  void fetched(const std::string& zip) { std::ofstream(dir / "theme.zip", std::ios::binary) << zip; }
};

TEST_F(LoadFixture, NormalBuildLoadsNothing) {
  builtInPack = makeZip({{"theme.json", themeJSON("", 1)}});
  fetched(makeZip({{"theme.json", themeJSON("", 2)}}));
  // An empty edition, an empty company id, or a portal address without https each keep Load from
  // returning a theme, even with both a built-in and a fetched pack present.
  EXPECT_FALSE(Load(dir.string(), Edition{}, builtIn()));
  EXPECT_FALSE(Load(dir.string(), Edition{"", "https://portal.example/", ""}, builtIn()));
  EXPECT_FALSE(Load(dir.string(), Edition{"acme", "http://portal.example/", ""}, builtIn()));
}

TEST_F(LoadFixture, TheBuildsOwnValuesAreThoseOfTheNormalBuild) {
  // Built() is this build's own edition; the checks below hold only when it has no company id.
  if (!Built().companyID.empty()) GTEST_SKIP() << "configured as a company edition";
  EXPECT_EQ(Built().portalURL, "");
  EXPECT_FALSE(IsCompany(Built()));
  fetched(makeZip({{"theme.json", themeJSON("", 2)}}));
  // The one-argument Load uses Built(), so a normal build also ignores the fetched pack.
  EXPECT_FALSE(Load(dir.string()));
}

TEST_F(LoadFixture, FetchedPackReplacesTheBuiltInOneOnlyWithAHigherVersion) {
  builtInPack = makeZip({{"theme.json", themeJSON("acme", 3, R"({"accent":"#111111"})")}});
  auto t = Load(dir.string(), kAcme, builtIn());
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Version, 3);

  // An equal version does not replace the built-in pack, so the accent stays #111111.
  fetched(makeZip({{"theme.json", themeJSON("acme", 3, R"({"accent":"#222222"})")}}));
  t = Load(dir.string(), kAcme, builtIn());
  EXPECT_EQ(t->Base.at("accent"), "#111111");

  fetched(makeZip({{"theme.json", themeJSON("acme", 4, R"({"accent":"#333333"})")}}));
  t = Load(dir.string(), kAcme, builtIn());
  EXPECT_EQ(t->Version, 4);
  EXPECT_EQ(t->Base.at("accent"), "#333333");

  // A broken or foreign fetched pack is passed over in favour of the built-in one.
  fetched("kaputt");
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Version, 3);
  fetched(makeZip({{"theme.json", themeJSON("other", 9)}}));
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Version, 3);

  // Without a built-in pack a fetched one stands alone; with neither there is no theme.
  builtInPack.clear();
  // At this point the fetched pack is still the foreign version 9, so with no built-in pack
  // nothing is left.
  EXPECT_FALSE(Load(dir.string(), kAcme, builtIn()));
  fetched(makeZip({{"theme.json", themeJSON("acme", 1)}}));
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Version, 1);
}

TEST_F(LoadFixture, AFetchedFileLargerThanAnyPackIsNotRead) {
  builtInPack = makeZip({{"theme.json", themeJSON("acme", 1)}});
  std::string json = themeJSON("acme", 2);
  // The entries are stored, so the file is a little over kMaxPackBytes minus 1000 bytes, within
  // the limit; the fetched version 2 wins.
  fetched(makeZip({{"filler", std::string(kMaxPackBytes - 1000, 'x')}, {"theme.json", json}}, false));
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Version, 2);
  // A filler of kMaxPackBytes alone pushes the file over the limit, so Load skips it and falls
  // back to the built-in version 1.
  fetched(makeZip({{"filler", std::string(kMaxPackBytes, 'x')}, {"theme.json", json}}, false));
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Version, 1);
}

// Only a regular file counts as a fetched pack: anything else at its name is passed over as a
// broken pack is, and without opening it (a named pipe would hold the start until someone
// writes into it).
TEST_F(LoadFixture, AFetchedPackThatIsNoRegularFileIsPassedOver) {
  builtInPack = makeZip({{"theme.json", themeJSON("acme", 3)}});
  const std::string fetchedPath = (dir / "theme.zip").string(), pipe = (dir / "pipe").string();
  // The pipe that the symlink case points at, made once for all cases.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<const char*, std::function<void()>> others[] = {
      {"named pipe", [&] { ASSERT_EQ(::mkfifo(fetchedPath.c_str(), 0600), 0); }},
      {"link to a named pipe", [&] { std::filesystem::create_symlink(pipe, fetchedPath); }},
      {"folder", [&] { std::filesystem::create_directory(fetchedPath); }},
  };
  for (const auto& [what, make] : others) {
    SCOPED_TRACE(what);
    // Clears whatever the previous case left at the fetched path before making the next kind of
    // file.
    std::filesystem::remove(fetchedPath);
    make();
    // Load runs on its own thread, so a blocking open on a pipe shows up as a timeout instead of
    // hanging the test.
    auto loaded = std::async(std::launch::async, [&] { return Load(dir.string(), kAcme, builtIn()); });
    if (loaded.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "Load waits on the fetched pack";
      // A writer lets the waiting open go on.
      int fd = ::open(fetchedPath.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    // get waits for Load to finish, which the writer above allows even in the failing case.
    std::shared_ptr<const Theme> t = loaded.get();
    ASSERT_TRUE(t);
    EXPECT_EQ(t->Version, 3);
  }
}

TEST_F(LoadFixture, BuiltInIconWhenThePackHasNone) {
  builtInPack = makeZip({{"theme.json", themeJSON("acme", 1)}});
  builtInIcon = kPNG;
  // The built-in pack names no icon, so the built-in icon.png is used.
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Icon, kPNG);
  std::string other = kPNG;
  other[20] = '\x07';  // another size: another picture
  fetched(makeZip({{"theme.json", themeJSON("acme", 2, "{}", "p.png")}, {"p.png", other}}));
  // A fetched pack with its own icon wins over the built-in icon.
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Icon, other);
  builtInIcon = "\x89PNG but not one";
  fetched("");
  // The empty fetched file is a broken pack, so the built-in version 1, which names no icon,
  // applies; a built-in icon that is not a PNG is not used either.
  EXPECT_EQ(Load(dir.string(), kAcme, builtIn())->Icon, "");
}

}  // namespace
}  // namespace zarvek::brand
