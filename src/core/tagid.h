// Tag IDs: the tag number as five digits, a hyphen and a Luhn check digit ("00042-2"),
// and the text that a tag's DataMatrix code carries.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvek::core {

// The check digit of a string of ASCII digits: from the right, every second digit starting
// with the rightmost is doubled (minus 9 above 9); the digit is (10 - sum mod 10) mod 10.
int Luhn(std::string_view digits);

// The tag ID text of a tag number (1 to 99999 give seven characters; 42 -> "00042-2").
std::string FormatTagID(int64_t num);

// Result of ParseTagID: num > 0 and an empty message, or num 0 and a German message.
struct ParsedTagID {
  int64_t num;
  std::string message;
};

// Reads a typed or scanned text: the tag ID at the end of the text (after a prefix or an
// address; blanks, "-", "/" or "ß" between number and check digit), or the short form "42-2".
ParsedTagID ParseTagID(std::string_view text);

// The text of the tag's code: in mode "url" the base URL without trailing slashes (a fixed
// placeholder when nothing is left) + "/T/" + tag ID, in every other mode prefix + tag ID.
std::string CodeContent(std::string_view mode, std::string_view prefix, std::string_view baseURL,
                        std::string_view tagID);

// The base used in mode "url" when no base URL is set.
inline constexpr std::string_view kPlaceholderBase = "HTTPS://Z.INVALID";

}  // namespace zarvek::core
