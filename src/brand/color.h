// Colours of the company theme as "#RRGGBB" text: checking, mixing, and the text colour that
// reads best on the accent.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zarvek::brand {

// The colour in s (white space around it and one leading "#" allowed, then exactly six
// hexadecimal digits) as "#" and six upper-case digits; nothing for anything else. Only such
// text ever reaches the theme's stylesheet.
std::optional<std::string> parseColor(std::string_view s);

// b·t + a·(1 − t) per channel, rounded half up: t = 0 gives a, t = 1 gives b. a and b are
// colours as parseColor returns them (a channel of anything else reads as 0).
std::string Mix(std::string_view a, std::string_view b, double t);

// "#FFFFFF" when white text contrasts more with the accent than the dark base colour
// #1B1E21 does (WCAG relative luminance), else "#1B1E21".
std::string onAccent(std::string_view accent);

}  // namespace zarvek::brand
