#include "brand/zip.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace zarvek::brand {
namespace {

// Record signatures and sizes.
constexpr std::string_view kEndSig("PK\x05\x06", 4), kEnd64Sig("PK\x06\x06", 4), kLocatorSig("PK\x06\x07", 4),
    kCentralSig("PK\x01\x02", 4), kLocalSig("PK\x03\x04", 4);
constexpr size_t kEndLen = 22, kLocatorLen = 20, kEnd64Len = 56, kCentralLen = 46, kLocalLen = 30;
constexpr size_t kMaxComment = 65535;

uint64_t le(std::string_view s, size_t off, size_t n) {
  uint64_t v = 0;
  for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<unsigned char>(s[off + i]);
  return v;
}

// The end record: where the central directory lies and how many entries it declares.
struct Directory {
  uint64_t entries = 0, size = 0, offset = 0;
};

// The position of the end record: the last signature from which the record and its comment
// fit into the archive.
std::optional<size_t> findEnd(std::string_view zip) {
  if (zip.size() < kEndLen) return std::nullopt;
  size_t lowest = zip.size() > kEndLen + kMaxComment ? zip.size() - kEndLen - kMaxComment : 0;
  for (size_t i = zip.size() - kEndLen + 1; i-- > lowest;) {
    if (zip.substr(i, 4) != kEndSig) continue;
    if (i + kEndLen + le(zip, i + 20, 2) <= zip.size()) return i;
  }
  return std::nullopt;
}

// The central directory as the end record declares it, with its zip64 form where a classic
// field overflows; nothing when there is no readable end record.
std::optional<Directory> directory(std::string_view zip) {
  std::optional<size_t> end = findEnd(zip);
  if (!end) return std::nullopt;
  size_t i = *end;
  Directory d{le(zip, i + 10, 2), le(zip, i + 12, 4), le(zip, i + 16, 4)};
  if (d.entries != 0xFFFF && d.size != 0xFFFFFFFF && d.offset != 0xFFFFFFFF) return d;
  // Zip64: the locator just before the end record points to the zip64 end record; without one
  // the classic fields stand.
  if (i < kLocatorLen || zip.substr(i - kLocatorLen, 4) != kLocatorSig) return d;
  uint64_t at = le(zip, i - kLocatorLen + 8, 8);
  if (at > zip.size() || zip.size() - at < kEnd64Len || zip.substr(size_t(at), 4) != kEnd64Sig) return std::nullopt;
  return Directory{le(zip, size_t(at) + 32, 8), le(zip, size_t(at) + 40, 8), le(zip, size_t(at) + 48, 8)};
}

// One entry of the central directory.
struct Central {
  std::string_view name;
  uint16_t flags = 0, method = 0;
  uint32_t crc = 0;
  uint64_t csize = 0, usize = 0, offset = 0;
};

// Reads the central directory entry at pos; false when it is not one. Sizes and offset
// saturated in the classic fields are taken from the zip64 extra field.
bool readCentral(std::string_view zip, size_t& pos, Central& c) {
  if (zip.size() - pos < kCentralLen || zip.substr(pos, 4) != kCentralSig) return false;
  c.flags = uint16_t(le(zip, pos + 8, 2));
  c.method = uint16_t(le(zip, pos + 10, 2));
  c.crc = uint32_t(le(zip, pos + 16, 4));
  c.csize = le(zip, pos + 20, 4);
  c.usize = le(zip, pos + 24, 4);
  size_t nameLen = le(zip, pos + 28, 2), extraLen = le(zip, pos + 30, 2), commentLen = le(zip, pos + 32, 2);
  c.offset = le(zip, pos + 42, 4);
  size_t vars = nameLen + extraLen + commentLen;
  if (zip.size() - pos - kCentralLen < vars) return false;
  c.name = zip.substr(pos + kCentralLen, nameLen);
  std::string_view extra = zip.substr(pos + kCentralLen + nameLen, extraLen);
  pos += kCentralLen + vars;
  while (extra.size() >= 4) {
    uint64_t id = le(extra, 0, 2), len = le(extra, 2, 2);
    if (len > extra.size() - 4) break;
    if (id == 0x0001) {
      std::string_view f = extra.substr(4, size_t(len));
      for (uint64_t* v : {&c.usize, &c.csize, &c.offset}) {
        if (*v != 0xFFFFFFFF) continue;
        if (f.size() < 8) return false;
        *v = le(f, 0, 8);
        f.remove_prefix(8);
      }
    }
    extra.remove_prefix(size_t(4 + len));
  }
  return true;
}

// The content of a deflated entry, at most limit bytes (cut set when there is more). False
// when the data is damaged or does not end where it should.
bool inflateEntry(std::string_view data, size_t limit, std::string& out, bool& cut) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return false;
  char buf[65536];
  int rc = Z_OK;
  bool ok = true;
  while (rc != Z_STREAM_END) {
    size_t in = std::min(data.size(), size_t(1) << 30);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(in);
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    data.remove_prefix(in - z.avail_in);
    size_t n = sizeof buf - z.avail_out;
    if (rc != Z_OK && rc != Z_STREAM_END && !(rc == Z_BUF_ERROR && n > 0)) {
      ok = false;
      break;
    }
    if (n > limit - out.size()) {
      out.append(buf, limit - out.size());
      cut = true;
      break;
    }
    out.append(buf, n);
  }
  inflateEnd(&z);
  return ok;
}

}  // namespace

ZipEntry readZipEntry(std::string_view zip, std::string_view name, size_t limit) {
  ZipEntry out;
  std::optional<Directory> dir = directory(zip);
  if (dir && dir->entries > uint64_t(kMaxZipEntries)) {
    out.err = kErrZipTooMany;
    return out;
  }
  if (!dir || dir->offset > zip.size() || dir->size > zip.size() - dir->offset) {
    out.err = kErrZipFormat;
    return out;
  }
  // The central directory decides which entries there are, as for Go's reader; it is read
  // whole, and the first entry of the name counts.
  size_t pos = size_t(dir->offset);
  Central c, e;
  bool found = false;
  for (uint64_t n = 0; n < dir->entries; n++) {
    if (!readCentral(zip, pos, e)) {
      out.err = kErrZipFormat;
      return out;
    }
    if (!found && e.name == name) {
      c = e;
      found = true;
    }
  }
  if (!found) {
    out.err = "open " + std::string(name) + ": file does not exist";
    return out;
  }
  if ((c.flags & 1) != 0 || (c.method != 0 && c.method != 8)) {  // encrypted, or another method
    out.err = "zip: unsupported compression algorithm";
    return out;
  }
  // The local header only tells where the data begins.
  if (c.offset > zip.size() || zip.size() - c.offset < kLocalLen || zip.substr(size_t(c.offset), 4) != kLocalSig) {
    out.err = kErrZipFormat;
    return out;
  }
  uint64_t start = c.offset + kLocalLen + le(zip, size_t(c.offset) + 26, 2) + le(zip, size_t(c.offset) + 28, 2);
  if (start > zip.size() || c.csize > zip.size() - start) {
    out.err = kErrZipFormat;
    return out;
  }
  std::string_view data = zip.substr(size_t(start), size_t(c.csize));
  bool ok = true;
  if (c.method == 0) {
    out.cut = data.size() > limit;
    out.data = data.substr(0, limit);
    ok = out.cut || c.usize == c.csize;
  } else {
    ok = inflateEntry(data, limit, out.data, out.cut);
  }
  // Only an entry read to its end can be checked; one cut at the limit is not.
  if (!ok || (!out.cut && (out.data.size() != c.usize ||
                           crc32(0, reinterpret_cast<const Bytef*>(out.data.data()), uInt(out.data.size())) != c.crc))) {
    out.data.clear();
    out.cut = false;
    out.err = kErrZipChecksum;
  }
  return out;
}

}  // namespace zarvek::brand
