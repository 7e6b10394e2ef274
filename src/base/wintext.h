// Text across the Windows API boundary, which speaks UTF-16 while the program keeps UTF-8.
// The conversions are plain text work, built and tested on every platform; the wchar_t
// wrappers exist only in the Windows build.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <cstdlib>
#endif

namespace zarvek::base {

// s as UTF-16. Decoded with Go's rules: every invalid byte becomes one U+FFFD.
std::u16string EncodeUTF16(std::string_view s);

// u as UTF-8. An unpaired surrogate becomes U+FFFD, as Go's utf16.Decode does.
std::string DecodeUTF16(std::u16string_view u);

// Gives the bytes of one UTF-16 unit in the system's ANSI code page, or nullopt when it has
// none there.
using AnsiEncoder = std::function<std::optional<std::string>(char16_t)>;

// The bytes a server sent, from header text that the system decoded byte by byte: in the
// ANSI code page (encoded back with ansi), or as Latin-1 (every byte the unit of the same
// value). A unit up to U+00FF is that byte either way, since the two agree on every byte that
// the code page decodes to such a unit; a unit the code page cannot encode gives its UTF-8.
std::string HeaderBytes(std::u16string_view text, const AnsiEncoder& ansi);

#ifdef _WIN32
// wchar_t is UTF-16 on Windows.
inline std::wstring Wide(std::string_view s) {
  std::u16string u = EncodeUTF16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string Narrow(std::wstring_view w) { return DecodeUTF16(std::u16string(w.begin(), w.end())); }

// The value of an environment variable as UTF-8 ("" when unset). The narrow getenv would give
// it in the ANSI code page, which cannot hold every user or folder name.
inline std::string EnvVar(const wchar_t* name) {
  const wchar_t* v = _wgetenv(name);
  return v ? Narrow(v) : std::string();
}
#endif

}  // namespace zarvek::base
