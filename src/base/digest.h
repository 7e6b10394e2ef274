// Message digests of byte strings.
#pragma once
#include <string>
#include <string_view>

namespace zarvek::base {

// Lower-case hexadecimal SHA-256 of data (64 digits).
std::string sha256Hex(std::string_view data);

// Lower-case hexadecimal digits of raw bytes, two per byte.
std::string hexOf(std::string_view raw);

// Constant-time equality: false for different lengths, else every byte is compared. Two empty
// texts are equal; callers that compare secrets must refuse an empty expected value first.
bool ConstantTimeEqual(std::string_view a, std::string_view b);

}  // namespace zarvek::base
