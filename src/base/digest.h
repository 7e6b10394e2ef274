// Message digests of byte strings.
#pragma once
#include <string>
#include <string_view>

namespace zarvek::base {

// Lower-case hexadecimal SHA-256 of data (64 digits).
std::string sha256Hex(std::string_view data);

// Lower-case hexadecimal digits of raw bytes, two per byte.
std::string hexOf(std::string_view raw);

}  // namespace zarvek::base
