// Media types: parsing of Content-Type and Content-Disposition values and the table of types
// by file extension.
#pragma once
#include <map>
#include <string>
#include <string_view>

namespace zarvek::net {

// Go's mime.ParseMediaType: type is the lower-cased media type ("form-data", "text/plain"),
// params its parameters with lower-cased names and unquoted values; RFC 2231 forms
// ("filename*=UTF-8''a%20b", continuations "name*0") are decoded. Returns "" or the error.
std::string ParseMediaType(std::string_view v, std::string& type, std::map<std::string, std::string>& params);

// The media type for a file extension such as ".png" (compared exactly first, then in lower
// case), "" when unknown. Text types carry "; charset=utf-8".
std::string TypeByExtension(std::string_view ext);

// Go's http.DetectContentType for the first bytes of a body: a type from well-known
// signatures, "text/plain; charset=utf-8" for text, else "application/octet-stream".
std::string DetectContentType(std::string_view data);

}  // namespace zarvek::net
