/*
 * Reads "#RRGGBB" text into integer channels and writes channels back as upper-case hex, so that
 * checking, mixing and choosing a contrasting text colour all work on the same 0–255 values.
 */
#include "brand/color.h"

#include <cmath>
#include <cstdint>

#include "base/utf8.h"

namespace zarvek::brand {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The three channels of "#RRGGBB" (or "RRGGBB"); zeros for anything else.
struct RGB {
  int r = 0, g = 0, b = 0;
};
// Any flaw, such as "#ABC" or one non-hex digit, gives all three channels as 0, never a partial
// colour.
RGB channels(std::string_view s) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (s.size() != 6) return {};
  int v[6];
  for (size_t i = 0; i < 6; i++)
    if ((v[i] = hexDigit(s[i])) < 0) return {};
  return {v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

void appendHex2(std::string& out, int v) {
  static const char* hex = "0123456789ABCDEF";
  out += hex[(v >> 4) & 15];
  out += hex[v & 15];
}

int mixChannel(int a, int b, double t) {
  // Adding 0.5 before truncation rounds half up: a=0, b=255, t=0.5 gives 127.5+0.5=128.
  double v = double(b) * t + double(a) * (1 - t) + 0.5;
  if (!(v >= 0)) return 0;  // also NaN
  if (v >= 255) return 255;
  return int(v);
}

// The WCAG sRGB-to-linear step for one 0–255 channel.
double linear(int c) {
  double v = double(c) / 255;
  if (v <= 0.03928) return v / 12.92;
  return std::pow((v + 0.055) / 1.055, 2.4);
}

}  // namespace

std::optional<std::string> parseColor(std::string_view s) {
  std::string_view v = base::TrimSpace(s);
  if (!v.empty() && v[0] == '#') v.remove_prefix(1);
  if (v.size() != 6) return std::nullopt;
  std::string out = "#";
  for (char c : v) {
    if (hexDigit(c) < 0) return std::nullopt;
    // "#abcdef" comes out as "#ABCDEF".
    out += (c >= 'a' && c <= 'f') ? char(c - 'a' + 'A') : c;
  }
  return out;
}

std::string Mix(std::string_view a, std::string_view b, double t) {
  RGB x = channels(a), y = channels(b);
  std::string out = "#";
  appendHex2(out, mixChannel(x.r, y.r, t));
  appendHex2(out, mixChannel(x.g, y.g, t));
  appendHex2(out, mixChannel(x.b, y.b, t));
  return out;
}

std::string onAccent(std::string_view accent) {
  RGB c = channels(accent);
  double l = 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
  double d = l + 0.05;
  // Compares white's contrast ratio, (1+0.05)/d, with the accent's ratio over the dark base
  // colour; a tie picks the dark colour.
  return 1.05 / d > d / 0.0629 ? "#FFFFFF" : "#1B1E21";
}

}  // namespace zarvek::brand
