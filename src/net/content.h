// Answers with the bytes of a file, honouring byte ranges as Go's http.ServeContent does.
// Only routes that serve files use it; every other answer ignores Range.
#pragma once
#include <string_view>

#include "net/http.h"

namespace zarvek::net {

// Answers data as the content of a file called name: Content-Type (unless already set) from
// the name's extension or, failing that, from the data; Accept-Ranges; a Range header of a GET
// or HEAD gives 206 with the ranges (several as multipart/byteranges), a range past the end 416.
// A Range together with If-Range is ignored (there are no validators to match).
void ServeContent(Answer& a, const Request& r, std::string_view name, std::string_view data);

}  // namespace zarvek::net
