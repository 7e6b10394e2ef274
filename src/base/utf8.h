// UTF-8 text with Go's rules: an invalid byte is one U+FFFD rune, and every count of
// characters counts runes, not bytes.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::base {

constexpr char32_t kRuneError = 0xFFFD;

// The rune starting at s[i] and its length in bytes. An invalid or truncated sequence, an
// overlong form, a surrogate or a value above U+10FFFF gives {U+FFFD, 1}. Requires i < s.size().
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune DecodeRune(std::string_view s, size_t i);

// The last rune of s and its length in bytes, with the same rules. Requires a non-empty s.
DecodedRune DecodeLastRune(std::string_view s);

// Appends the UTF-8 form of r; invalid runes (surrogates, above U+10FFFF) append U+FFFD.
void AppendRune(std::string& out, char32_t r);

// Number of runes in s, counting every invalid byte as one.
size_t RuneCount(std::string_view s);

// True when s is entirely valid UTF-8.
bool ValidUTF8(std::string_view s);

// s with every invalid byte replaced by U+FFFD (the form Go's JSON reader gives such text).
std::string ToValidUTF8(std::string_view s);

// Windows-1252 text (the code page of German spreadsheets) as UTF-8. The five bytes that code
// page leaves undefined become the control characters of the same value, as browsers read them.
std::string Windows1252ToUTF8(std::string_view s);

// Go's unicode.IsSpace: ASCII white space, U+0085, U+00A0 and the Unicode White_Space runes.
bool IsSpace(char32_t r);

// s without leading and trailing white space (IsSpace); the result views s.
std::string_view TrimSpace(std::string_view s);

// The parts with sep between them, as Go's strings.Join.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

// Lower and upper case, rune by rune with the simple Unicode mappings; invalid bytes become U+FFFD.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);

// True when a and b are equal under simple Unicode case folding (Go's strings.EqualFold).
bool EqualFold(std::string_view a, std::string_view b);

// True when a and b are equal with ASCII letters compared without regard to case; every other
// byte must be the same (header names, hexadecimal digits, XML's reserved names).
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols and the ASCII blank.
bool IsPrint(char32_t r);

// Go's %q / strconv.Quote: s in double quotes with Go escapes; printable runes stay as they are,
// invalid bytes become \xNN.
std::string Quote(std::string_view s);

}  // namespace zarvek::base
