// Tar streams: what the writer refuses, and the reader on the archives of other writers (GNU
// tar in each of its formats, Python's tarfile), on hand-made headers, and piece by piece.
#include "store/tar.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testutil.h"

namespace zarvek::store {
namespace {

using testing::TempDir;

// The regular entries of a tar stream fed in pieces of the given size, as "name=content;".
std::string entries(std::string_view tar, size_t piece, Error* err = nullptr) {
  std::string out;
  TarReader r;
  r.onHeader = [](const TarEntry& e, bool& want) {
    want = e.regular();
    return Error();
  };
  r.onEntry = [&](const TarEntry& e, std::string content) {
    out += e.name + "=" + content + ";";
    return Error();
  };
  Error e;
  for (size_t i = 0; i < tar.size() && !e; i += piece) e = r.feed(tar.substr(i, piece));
  if (!e) e = r.finish();
  if (err) *err = e;
  else EXPECT_FALSE(e) << e.text;
  return out;
}

// A tar stream of entries written by TarWriter.
std::string written(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string out;
  TarWriter w([&](std::string_view p) {
    out.append(p);
    return Error();
  });
  for (const auto& [name, data] : list) {
    EXPECT_FALSE(w.begin(name, int64_t(data.size())));
    EXPECT_FALSE(w.write(data));
  }
  EXPECT_FALSE(w.close());
  return out;
}

TEST(TarWriter, RefusesWhatUstarCannotHoldAndEntriesOfAnotherSize) {
  std::string out;
  TarWriter w([&](std::string_view p) {
    out.append(p);
    return Error();
  });
  EXPECT_TRUE(w.begin(std::string(101, 'n'), 1));
  EXPECT_TRUE(w.begin("", 1));
  EXPECT_TRUE(w.begin("a", int64_t(1) << 33));
  EXPECT_TRUE(out.empty());
  ASSERT_FALSE(w.begin(std::string(100, 'n'), 3));
  EXPECT_TRUE(w.write("abcd"));   // more than announced
  EXPECT_FALSE(w.write("ab"));
  EXPECT_TRUE(w.begin("b", 0));   // the entry is not complete
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.write("c"));
  EXPECT_FALSE(w.close());
  EXPECT_EQ(out.size(), 4 * kTarBlock);

  // The sink's error stops the writer and is returned as it is.
  TarWriter broken([](std::string_view) { return Error("Platte voll"); });
  EXPECT_EQ(broken.begin("a", 1).text, "Platte voll");
}

TEST(TarReader, PiecesOfAnySizeGiveTheSameEntries) {
  std::string tar = written({{"a", "eins"}, {"b", std::string(1500, 'x')}, {"leer", ""}, {"c", std::string(512, 'c')}});
  std::string want = "a=eins;b=" + std::string(1500, 'x') + ";leer=;c=" + std::string(512, 'c') + ";";
  for (size_t piece : {size_t(1), size_t(7), size_t(511), size_t(512), size_t(513), tar.size()})
    EXPECT_EQ(entries(tar, piece), want) << piece;
  // Without the end marker the archive still ends at an entry's end; inside one it is damaged.
  EXPECT_EQ(entries(tar.substr(0, tar.size() - 2 * kTarBlock), 100), want);
  for (size_t cut : {size_t(100), kTarBlock + 2, 2 * kTarBlock - 1}) {
    Error e;
    entries(tar.substr(0, cut), 64, &e);
    EXPECT_EQ(e.text, "Sicherung beschädigt") << cut;
  }
  // After the end marker nothing more is read.
  EXPECT_EQ(entries(tar + "kein tar", 64), want);
}

// A wanted entry's content is held in one string sized from its header, not grown piece by
// piece (each growth copies all of it and holds it twice for a moment).
TEST(TarReader, WantedContentIsSizedOnce) {
  const std::string big(size_t(3) << 20 | 1, 'g');
  std::string tar = written({{"a", big}, {"b", "klein"}});
  TarReader r;
  r.onHeader = [](const TarEntry&, bool& want) {
    want = true;
    return Error();
  };
  std::vector<std::pair<size_t, size_t>> seen;  // size and capacity of each content
  r.onEntry = [&](const TarEntry&, std::string content) {
    seen.emplace_back(content.size(), content.capacity());
    return Error();
  };
  for (size_t i = 0; i < tar.size(); i += 4096) ASSERT_FALSE(r.feed(std::string_view(tar).substr(i, 4096)));
  ASSERT_FALSE(r.finish());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, big.size());
  EXPECT_EQ(seen[0].second, big.size());
  EXPECT_EQ(seen[1].first, 5u);
}

// Archives of GNU tar in every format it writes and of Python's tarfile: long names come as
// GNU records, pax records or the ustar prefix; folders are entries without content.
TEST(TarReader, ReadsTheArchivesOfOtherWriters) {
  TempDir d;
  std::string longDir = std::string(90, 'v') + "/" + std::string(30, 'w');
  std::filesystem::create_directories(d / "src/dateien");
  std::filesystem::create_directories(d / ("src/" + longDir));
  testing::writeFile(d / "src/zarvek.json", "{\"rev\":7}");
  testing::writeFile(d / "src/dateien/f", std::string(3000, 'f'));
  testing::writeFile(d / ("src/" + longDir + "/lang"), "lang");
  std::string want = "zarvek.json={\"rev\":7};dateien/f=" + std::string(3000, 'f') + ";" + longDir + "/lang=lang;";
  for (std::string format : {"gnu", "pax", "ustar", "oldgnu", "posix"}) {
    int status = -1;
    testing::run({"tar", "-C", d / "src", "--format=" + format, "--sort=name", "-cf", d / "a.tar", "zarvek.json",
                  "dateien", longDir.substr(0, 90)},
                 &status);
    ASSERT_EQ(status, 0) << format;
    EXPECT_EQ(entries(testing::readFile(d / "a.tar"), 1000), want) << format;
  }
  for (std::string format : {"USTAR_FORMAT", "GNU_FORMAT", "PAX_FORMAT"}) {
    int status = -1;
    testing::python(
        "import sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w', format=getattr(tarfile, sys.argv[2])) as t:\n"
        "    for n in ['zarvek.json', 'dateien', 'dateien/f', sys.argv[4] + '/lang']:\n"
        "        i = t.gettarinfo(sys.argv[3] + '/' + n, n)\n"
        "        if sys.argv[2] == 'PAX_FORMAT': i.pax_headers = {'comment': 'x' * 300}\n"
        "        t.addfile(i, open(sys.argv[3] + '/' + n, 'rb') if i.isreg() else None)\n",
        {d / "p.tar", format, d / "src", longDir}, &status);
    ASSERT_EQ(status, 0) << format;
    EXPECT_EQ(entries(testing::readFile(d / "p.tar"), 777), want) << format;
  }
}

// v as width octal digits.
std::string octal(uint64_t v, size_t width) {
  std::string s(width, '0');
  for (size_t i = width; i-- > 0; v >>= 3) s[i] = char('0' + (v & 7));
  return s;
}

// A header by hand: name, the ustar prefix, type and size field as given.
std::string header(const std::string& name, const std::string& prefix, char type, const std::string& size) {
  std::string h(kTarBlock, '\0');
  h.replace(0, name.size(), name);
  h.replace(124, size.size(), size);
  h[156] = type;
  h.replace(257, 8, std::string("ustar\0" "00", 8));
  h.replace(345, prefix.size(), prefix);
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  h.replace(148, 7, octal(sum, 6) + '\0');
  return h;
}

// n as a size field: eleven octal digits and a blank.
std::string sz(int64_t n) { return octal(uint64_t(n), 11) + ' '; }

TEST(TarReader, HeaderFields) {
  std::string block(kTarBlock, '\0');
  std::string data = "hallo" + std::string(kTarBlock - 5, '\0');
  // The ustar prefix; a size in base-256; a pax record naming and sizing the next entry.
  EXPECT_EQ(entries(header("name", "pre/fix", '0', sz(5)) + data, 100), "pre/fix/name=hallo;");
  EXPECT_EQ(entries(header("b", "", '0', std::string("\x80\0\0\0\0\0\0\0\0\0\0\x05", 12)) + data, 100), "b=hallo;");
  std::string pax = "18 path=lang/name\n10 size=5\n";
  std::string paxBlock = pax + std::string(kTarBlock - pax.size(), '\0');
  EXPECT_EQ(entries(header("x", "", 'x', sz(int64_t(pax.size()))) + paxBlock + header("kurz", "", '0', sz(63)) + data,
                    100),
            "lang/name=hallo;");
  // Folders and links carry no data, whatever their size field says.
  EXPECT_EQ(entries(header("d", "", '5', sz(5)) + header("a", "", '0', sz(5)) + data, 100), "a=hallo;");

  auto paxEntry = [&](const std::string& records) {
    return header("x", "", 'x', sz(int64_t(records.size()))) + records + block.substr(records.size()) +
           header("a", "", '0', sz(5)) + data;
  };
  struct Case {
    const char* what;
    std::string tar;
  } bad[] = {
      {"checksum", [&] {
         std::string h = header("a", "", '0', sz(5)) + data;
         h[0] = 'b';
         return h;
       }()},
      {"size not octal", header("a", "", '0', "0000000009  ") + data},
      {"negative base-256 size", header("a", "", '0', std::string(12, '\xff')) + data},
      {"pax record without its length", header("x", "", 'x', sz(5)) + "path\n" + block.substr(5)},
      {"pax record longer than given", header("x", "", 'x', sz(10)) + "99 path=a\n" + block.substr(10)},
      // Lengths of 19 and 20 digits pass int64's range while they are read.
      {"pax length of 19 digits", paxEntry("9999999999999999999 path=a\n")},
      {"pax length of 20 digits", paxEntry("18446744073709551626 path=a\n")},
      {"pax size not a number", header("x", "", 'x', sz(10)) + "10 size=x\n" + block.substr(10) +
                                    header("a", "", '0', sz(5)) + data},
      {"record without an entry after it", header("x", "", 'x', sz(12)) + "12 path=abc\n" + block.substr(12)},
      {"record too large", header("x", "", 'L', sz((int64_t(1) << 33) - 1))},
  };
  for (const auto& c : bad) {
    Error e;
    entries(c.tar, 100, &e);
    EXPECT_EQ(e.text, "Sicherung beschädigt") << c.what;
  }
}

}  // namespace
}  // namespace zarvek::store
