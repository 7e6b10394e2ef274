// Message digests of byte strings.
#pragma once
#include <string>
#include <string_view>

namespace zarvek::base {

// raw bytes as lower-case hexadecimal digits, two for each byte.
std::string hexOf(std::string_view raw);

// Lower-case hexadecimal SHA-256 of data (64 digits).
std::string sha256Hex(std::string_view data);

}  // namespace zarvek::base
