// Plain gzip streams.
#pragma once
#include <string>
#include <string_view>

#include "store/error.h"

namespace zarvek::store {

// data compressed as one gzip member at the default level.
std::string Gzip(std::string_view data);
inline std::string gz(std::string_view data) { return Gzip(data); }

// The content of one or more concatenated gzip members. Errors: "gzip: ungültiger Kopf",
// "gzip: Daten beschädigt", "gzip: unerwartetes Ende".
Error Gunzip(std::string_view data, std::string& out);

}  // namespace zarvek::store
