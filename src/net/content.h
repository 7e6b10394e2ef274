// Answers with the bytes of a file, honouring byte ranges as Go's http.ServeContent does.
// Only routes that serve files use it; every other answer ignores Range.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http.h"

namespace zarvek::net {

// Answers data as the content of a file called name: Content-Type (unless already set) from
// the name's extension or, failing that, from the data; Accept-Ranges; a Range header of a GET
// or HEAD gives 206 with the ranges (several as multipart/byteranges), a range past the end (or
// the last 0 bytes, "bytes=-0") 416.
// A Range together with If-Range is ignored (there are no validators to match).
void ServeContent(Answer& a, const Request& r, std::string_view name, std::string_view data);

// Answers the file at path, length bytes long, as the body (sent from the file), with
// "Accept-Ranges: bytes": a GET or HEAD whose Range header asks for one byte range that
// overlaps the file gets 206 with Content-Range and those bytes alone; one whose ranges all lie
// past the end (or ask for the last 0 bytes) gets 416 with "Content-Range: bytes */length". Any
// other Range (several ranges, a malformed one, another unit, one with If-Range) is ignored:
// 200 and the whole file. The caller sets Content-Type.
void ServeFileRange(Answer& a, const Request& r, const std::string& path, int64_t length);

}  // namespace zarvek::net
