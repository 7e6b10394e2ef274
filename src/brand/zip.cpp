#include "brand/zip.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>

#include <cstring>
#include <memory>
#include <vector>

namespace zarvek::brand {
namespace {

uint64_t le(std::string_view s, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[off + i]);
  return v;
}

// The number of entries that the archive's end record declares (its zip64 form when the
// classic field overflows); -1 when there is no end record to read, which leaves the verdict
// to the archive reader.
int64_t declaredEntries(std::string_view zip) {
  constexpr size_t kEnd = 22, kMaxComment = 65535;
  if (zip.size() < kEnd) return -1;
  size_t lowest = zip.size() > kEnd + kMaxComment ? zip.size() - kEnd - kMaxComment : 0;
  for (size_t i = zip.size() - kEnd + 1; i-- > lowest;) {
    if (zip.compare(i, 4, "PK\x05\x06") != 0) continue;
    uint64_t n = le(zip, i + 10, 2);
    if (n != 0xFFFF) return int64_t(n);
    // Zip64: the locator just before the end record points to the zip64 end record.
    if (i < 20 || zip.compare(i - 20, 4, "PK\x06\x07") != 0) return INT64_MAX;
    uint64_t at = le(zip, i - 20 + 8, 8);
    if (at > zip.size() || zip.size() - at < 56 || zip.compare(size_t(at), 4, "PK\x06\x06") != 0) return INT64_MAX;
    uint64_t total = le(zip, size_t(at) + 32, 8);
    return total > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(total);
  }
  return -1;
}

// libarchive turns entry names into the thread's character set and drops those it cannot
// convert; under the C locale that is every name beyond ASCII. While reading, this thread's
// character set is UTF-8 (nothing else of the locale changes, and other threads keep theirs).
struct Utf8Names {
  locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  locale_t old = loc ? uselocale(loc) : locale_t(0);
  Utf8Names() = default;
  Utf8Names(const Utf8Names&) = delete;
  Utf8Names& operator=(const Utf8Names&) = delete;
  ~Utf8Names() {
    if (loc) {
      uselocale(old);
      freelocale(loc);
    }
  }
};

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

ZipEntry readZipEntry(std::string_view zip, std::string_view name, size_t limit) {
  ZipEntry out;
  if (declaredEntries(zip) > kMaxZipEntries) {
    out.err = kErrZipTooMany;
    return out;
  }
  Utf8Names utf8;
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) {
    out.err = kErrZipFormat;
    return out;
  }
  // The central directory decides, as for Go's reader.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_memory(a.get(), zip.data(), zip.size()) != ARCHIVE_OK) {
    out.err = kErrZipFormat;
    return out;
  }
  archive_entry* e = nullptr;
  for (int64_t n = 0;; n++) {
    int rc = archive_read_next_header(a.get(), &e);
    if (rc == ARCHIVE_EOF) {
      out.err = "open " + std::string(name) + ": file does not exist";
      return out;
    }
    if (rc < ARCHIVE_WARN) {
      out.err = kErrZipFormat;
      return out;
    }
    if (n >= kMaxZipEntries) {
      out.err = kErrZipTooMany;
      return out;
    }
    const char* p = archive_entry_pathname_utf8(e);
    if (!p) p = archive_entry_pathname(e);
    if (p && name == p) break;
  }
  if (archive_entry_is_encrypted(e)) {
    out.err = "zip: unsupported compression algorithm";
    return out;
  }
  std::vector<char> buf(64 * 1024);
  for (;;) {
    la_ssize_t k = archive_read_data(a.get(), buf.data(), buf.size());
    if (k == 0) break;
    if (k < 0) {
      const char* why = archive_error_string(a.get());
      out.data.clear();
      out.err = why && std::strstr(why, "Unsupported") ? "zip: unsupported compression algorithm"
                                                        : std::string(kErrZipChecksum);
      return out;
    }
    size_t room = limit - out.data.size();
    if (size_t(k) > room) {
      out.data.append(buf.data(), room);
      out.cut = true;
      return out;
    }
    out.data.append(buf.data(), size_t(k));
  }
  return out;
}

}  // namespace zarvek::brand
