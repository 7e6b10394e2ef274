// Single entries of a zip archive held in memory, read with the limits that archives from
// outside need: the number of entries and the bytes taken from one entry are capped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::brand {

// Archives with more entries are refused before their directory is read.
constexpr int64_t kMaxZipEntries = 1000;

// Go's texts for a broken archive and a damaged entry.
inline constexpr std::string_view kErrZipFormat = "zip: not a valid zip file";
inline constexpr std::string_view kErrZipChecksum = "zip: checksum error";
inline constexpr std::string_view kErrZipTooMany = "zip: too many entries";

struct ZipEntry {
  std::string data;  // the entry's bytes, at most the limit
  bool cut = false;  // the entry goes on past the limit; data holds its first limit bytes
  std::string err;   // "" when the entry was read
};

// Reads the first entry in the central directory of zip whose name equals name byte for byte,
// at most limit bytes (an entry cut at the limit is not checked against its checksum).
// Errors: kErrZipFormat, kErrZipTooMany, "open " + name + ": file does not exist",
// kErrZipChecksum (an entry whose data or checksum is damaged), "zip: unsupported
// compression algorithm".
ZipEntry readZipEntry(std::string_view zip, std::string_view name, size_t limit);

}  // namespace zarvek::brand
