// Message digests of byte strings.
#pragma once
#include <string>
#include <string_view>

namespace zarvek::base {

// Lower-case hexadecimal SHA-256 of data (64 digits).
std::string sha256Hex(std::string_view data);

}  // namespace zarvek::base
