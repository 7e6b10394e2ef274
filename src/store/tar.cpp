#include "store/tar.h"

#include <algorithm>
#include <cstring>

namespace zarvek::store {

namespace {

const Error errDamaged("Sicherung beschädigt");

// Header fields: offset and width.
constexpr size_t kName = 0, kNameLen = 100, kMode = 100, kUid = 108, kGid = 116, kSize = 124,
                 kMtime = 136, kSum = 148, kType = 156, kMagic = 257, kDevMajor = 329,
                 kDevMinor = 337, kPrefix = 345, kPrefixLen = 155;

// Records that name or size the entry after them may not be larger than this.
constexpr int64_t kMaxRecord = 1 << 20;

// v in octal, zero-padded to width digits.
void putOctal(std::string& h, size_t at, size_t width, uint64_t v) {
  for (size_t i = width; i-- > 0; v >>= 3) h[at + i] = char('0' + (v & 7));
}

// A numeric header field: octal digits (leading blanks allowed, ended by a blank or NUL) or,
// with the high bit of its first byte set, a big-endian base-256 number. -1 when invalid.
int64_t number(std::string_view f) {
  auto b0 = static_cast<unsigned char>(f[0]);
  if (b0 & 0x80) {
    if (b0 == 0xFF) return -1;  // negative
    uint64_t v = b0 & 0x7F;
    for (size_t i = 1; i < f.size(); i++) {
      if (v > (uint64_t(INT64_MAX) >> 8)) return -1;
      v = v << 8 | static_cast<unsigned char>(f[i]);
    }
    return int64_t(v);
  }
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') i++;
  uint64_t v = 0;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; i++) {
    if (v > (uint64_t(INT64_MAX) >> 3)) return -1;
    v = v << 3 | uint64_t(f[i] - '0');
  }
  for (; i < f.size(); i++)
    if (f[i] != ' ' && f[i] != '\0') return -1;
  return int64_t(v);
}

// The header's stored checksum matches its bytes (summed unsigned, or signed as some old
// writers did), the checksum field counting as blanks.
bool checksumOK(std::string_view h) {
  int64_t want = number(h.substr(kSum, 8));
  if (want < 0) return false;
  int64_t u = 0, s = 0;
  for (size_t i = 0; i < kTarBlock; i++) {
    bool field = i >= kSum && i < kSum + 8;
    u += field ? ' ' : static_cast<unsigned char>(h[i]);
    s += field ? ' ' : static_cast<signed char>(h[i]);
  }
  return want == u || want == s;
}

// The text of a NUL-terminated field.
std::string_view cstr(std::string_view f) { return f.substr(0, std::min(f.size(), f.find('\0'))); }

}  // namespace

Error TarWriter::begin(std::string_view name, int64_t size) {
  const Error failed("Sicherung konnte nicht erstellt werden");
  if (left_ != 0 || name.empty() || name.size() > kNameLen || size < 0 || size > (int64_t(1) << 33) - 1)
    return failed;
  std::string h(kTarBlock, '\0');
  h.replace(kName, name.size(), name);
  for (size_t at : {kMode, kUid, kGid, kDevMajor, kDevMinor}) {
    putOctal(h, at, 6, 0);
    h[at + 6] = ' ';
  }
  putOctal(h, kMode, 6, 0644);
  putOctal(h, kSize, 11, uint64_t(size));
  h[kSize + 11] = ' ';
  putOctal(h, kMtime, 11, 0);
  h[kMtime + 11] = ' ';
  h[kType] = '0';
  h.replace(kMagic, 8, std::string_view("ustar\0" "00", 8));
  h.replace(kSum, 8, 8, ' ');
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  putOctal(h, kSum, 6, sum);
  h[kSum + 6] = '\0';
  left_ = size;
  size_ = size;
  return sink_(h);
}

Error TarWriter::write(std::string_view piece) {
  if (int64_t(piece.size()) > left_) return Error("Sicherung konnte nicht erstellt werden");
  left_ -= int64_t(piece.size());
  if (Error e = sink_(piece)) return e;
  // The entry is complete: pad it to whole blocks.
  if (left_ == 0 && size_ % int64_t(kTarBlock) != 0) {
    size_t pad = kTarBlock - size_t(size_ % int64_t(kTarBlock));
    size_ = 0;
    return sink_(std::string(pad, '\0'));
  }
  return {};
}

Error TarWriter::close() {
  if (left_ != 0) return Error("Sicherung konnte nicht erstellt werden");
  return sink_(std::string(2 * kTarBlock, '\0'));
}

Error TarReader::feed(std::string_view piece) {
  while (!piece.empty()) {
    if (state_ == State::End) return {};
    if (state_ == State::Header) {
      size_t n = std::min(kTarBlock - block_.size(), piece.size());
      block_.append(piece.substr(0, n));
      piece.remove_prefix(n);
      if (block_.size() < kTarBlock) continue;
      std::string h = std::move(block_);
      block_.clear();
      if (h.find_first_not_of('\0') == std::string::npos) {
        state_ = State::End;
        continue;
      }
      if (!checksumOK(h)) return errDamaged;
      TarEntry e;
      e.type = h[kType];
      e.size = number(std::string_view(h).substr(kSize, 12));
      if (e.size < 0) return errDamaged;
      e.name = cstr(std::string_view(h).substr(kName, kNameLen));
      std::string_view prefix = cstr(std::string_view(h).substr(kPrefix, kPrefixLen));
      if (std::string_view(h).substr(kMagic, 6) == std::string_view("ustar\0", 6) && !prefix.empty())
        e.name = std::string(prefix) + "/" + e.name;
      meta_ = 0;
      want_ = false;
      if (e.type == 'x' || e.type == 'L') {
        if (e.size > kMaxRecord) return errDamaged;
        meta_ = e.type;
      } else if (e.type != 'g' && e.type != 'K') {
        if (!nextName_.empty()) e.name = std::move(nextName_);
        if (nextSize_ >= 0) e.size = nextSize_;
        nextName_.clear();
        nextSize_ = -1;
        // Links, devices, folders and pipes carry no data, whatever their size says.
        if (e.type >= '1' && e.type <= '6') e.size = 0;
        if (Error err = onHeader(e, want_)) return err;
      }
      entry_ = std::move(e);
      content_.clear();
      // Sized once: a record is small, and the size of a wanted entry is one onHeader accepted.
      if (meta_ || (want_ && !onPiece)) content_.reserve(size_t(entry_.size));
      left_ = entry_.size;
      pad_ = (int64_t(kTarBlock) - entry_.size % int64_t(kTarBlock)) % int64_t(kTarBlock);
      state_ = State::Data;
    } else {
      size_t n = size_t(std::min<int64_t>(left_, int64_t(piece.size())));
      if (want_ && !meta_ && onPiece) {
        if (n > 0)
          if (Error e = onPiece(entry_, piece.substr(0, n), false)) return e;
      } else if (want_ || meta_) {
        content_.append(piece.substr(0, n));
      }
      left_ -= int64_t(n);
      piece.remove_prefix(n);
      if (left_ > 0) continue;
      size_t p = size_t(std::min<int64_t>(pad_, int64_t(piece.size())));
      pad_ -= int64_t(p);
      piece.remove_prefix(p);
      if (pad_ > 0) continue;
      state_ = State::Header;
      if (Error e = entryDone()) return e;
    }
  }
  // An entry without data is complete as soon as its header is.
  if (state_ == State::Data && left_ == 0 && pad_ == 0) {
    state_ = State::Header;
    return entryDone();
  }
  return {};
}

Error TarReader::entryDone() {
  if (meta_ == 'L') {
    nextName_ = std::string(cstr(content_));
  } else if (meta_ == 'x') {
    // Records "length key=value\n", the length counting the whole record.
    std::string_view rest = content_;
    while (!rest.empty()) {
      size_t sp = rest.find(' ');
      if (sp == 0 || sp == std::string_view::npos || sp > 19) return errDamaged;
      int64_t len = 0;
      for (char c : rest.substr(0, sp)) {
        if (c < '0' || c > '9') return errDamaged;
        len = len * 10 + (c - '0');
        // A record never reaches past what is left; stopping here also keeps len in range.
        if (len > int64_t(rest.size())) return errDamaged;
      }
      if (len <= int64_t(sp) + 1 || len > int64_t(rest.size()) || rest[size_t(len) - 1] != '\n') return errDamaged;
      std::string_view rec = rest.substr(sp + 1, size_t(len) - sp - 2);
      rest.remove_prefix(size_t(len));
      size_t eq = rec.find('=');
      if (eq == std::string_view::npos || eq == 0) return errDamaged;
      std::string_view key = rec.substr(0, eq), value = rec.substr(eq + 1);
      if (key == "path") {
        nextName_ = std::string(value);
      } else if (key == "size") {
        if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string_view::npos)
          return errDamaged;
        nextSize_ = std::stoll(std::string(value));
      }
    }
  } else if (want_ && onPiece) {
    return onPiece(entry_, std::string_view(), true);
  } else if (want_) {
    Error e = onEntry(entry_, std::move(content_));
    content_.clear();
    return e;
  }
  content_.clear();
  return {};
}

Error TarReader::finish() {
  if (state_ == State::End) return {};
  if (state_ == State::Header && block_.empty() && nextName_.empty() && nextSize_ < 0) return {};
  return errDamaged;
}

}  // namespace zarvek::store
