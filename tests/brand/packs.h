// Theme packs for the tests: zips written with libarchive (or Python's zipfile), a small real
// PNG, and the "theme.json" of a pack.
#pragma once
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../net/testutil.h"

namespace zarvek::brand::testing {

// A 2 × 2 RGB picture.
inline const std::string kPNG(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02\x00"
    "\x00\x00\xfd\xd4\x9a\x73\x00\x00\x00\x10\x49\x44\x41\x54\x78\x9c\x63\xe0\x8a\xf9\x0f\x44\x0c\x10\x0a\x00\x23"
    "\x46\x05\x95\x17\x12\x8a\xba\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    73);

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip of the entries in the given order, deflated or stored.
inline std::string makeZip(const Entries& entries, bool deflate = true) {
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(), archive_write_free);
  archive_write_set_format_zip(a.get());
  if (deflate) archive_write_zip_set_compression_deflate(a.get());
  else archive_write_zip_set_compression_store(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  auto write = [](archive*, void* ud, const void* buf, size_t n) -> la_ssize_t {
    static_cast<std::string*>(ud)->append(static_cast<const char*>(buf), n);
    return la_ssize_t(n);
  };
  EXPECT_EQ(archive_write_open(a.get(), &out, nullptr, write, nullptr), ARCHIVE_OK);
  for (const auto& [name, data] : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname_utf8(e.get(), name.c_str());
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_size(e.get(), la_int64_t(data.size()));
    EXPECT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a.get(), data.data(), data.size()), la_ssize_t(data.size()));
  }
  EXPECT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
  return out;
}

// A zip written by Python's zipfile to a pipe, as a streaming writer does: every entry with a
// data descriptor after its data, names flagged as UTF-8.
inline std::string pythonZip(const Entries& entries) {
  std::string script =
      "import sys, zipfile, json\n"
      "entries = json.load(sys.stdin)\n"
      "class Pipe:\n"
      "    def __init__(self): self.n = 0\n"
      "    def write(self, b): sys.stdout.buffer.write(b); self.n += len(b); return len(b)\n"
      "    def tell(self): return self.n\n"
      "    def flush(self): sys.stdout.buffer.flush()\n"
      "with zipfile.ZipFile(Pipe(), 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for name, data in entries:\n"
      "        z.writestr(name, bytes.fromhex(data))\n";
  std::string input = "[";
  for (size_t i = 0; i < entries.size(); i++) {
    static const char* hex = "0123456789abcdef";
    std::string h;
    for (unsigned char c : entries[i].second) {
      h += hex[c >> 4];
      h += hex[c & 15];
    }
    input += (i ? ",[\"" : "[\"") + entries[i].first + "\",\"" + h + "\"]";
  }
  input += "]";
  auto r = net::testing::RunProgram({"/usr/bin/python3", "-c", script}, input);
  EXPECT_EQ(r.code, 0) << r.out;
  return r.out;
}

// "theme.json" of a pack for company id with version and base colours (JSON object text),
// naming icon as this program's icon when it is not empty.
inline std::string themeJSON(const std::string& id, int version, const std::string& base = "{}",
                             const std::string& icon = "", int schema = 1) {
  std::string programs = icon.empty() ? "{}" : "{\"Andere\":{\"png\":\"x.png\"},\"Zarvek\":{\"png\":\"" + icon + "\"}}";
  return "{\"schema\":" + std::to_string(schema) + ",\"version\":" + std::to_string(version) +
         ",\"company\":{\"id\":\"" + id + "\",\"name\":\"Firma " + id + "\"},\"base\":" + base +
         ",\"programs\":" + programs + "}";
}

}  // namespace zarvek::brand::testing
