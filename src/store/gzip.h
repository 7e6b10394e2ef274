// Plain gzip streams.
#pragma once
#include <functional>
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

// The same content handed to sink piece by piece, so that no more than one piece is held at a
// time. sink returns false to stop early; the result is then no error.
Error GunzipTo(std::string_view data, const std::function<bool(std::string_view piece)>& sink);

}  // namespace zarvek::store
