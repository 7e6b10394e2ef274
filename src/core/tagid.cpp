#include "core/tagid.h"

#include <fmt/format.h>

#include "base/utf8.h"

namespace zarvek::core {

int Luhn(std::string_view digits) {
  int sum = 0;
  bool dbl = true;
  for (size_t i = digits.size(); i-- > 0;) {
    int d = digits[i] - '0';
    if (dbl) {
      d *= 2;
      if (d > 9) d -= 9;
    }
    sum += d;
    dbl = !dbl;
  }
  return (10 - sum % 10) % 10;
}

std::string FormatTagID(int64_t num) {
  std::string digits = fmt::format("{:05d}", num);
  return digits + "-" + char('0' + Luhn(digits));
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
// The blanks of the pattern: blank, tab, line feed, form feed, carriage return.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Finds five digits, optional blanks, at most one of "-", "ß", "/", optional blanks, one
// digit and optional blanks at the very end of s. Reading from the right gives the one
// possible match: the check digit is the last non-blank, the five digits end where the
// separator gap begins.
bool matchTail(std::string_view s, std::string_view& number, char& check) {
  size_t i = s.size();
  while (i > 0 && isBlank(s[i - 1])) i--;
  if (i == 0 || !isDigit(s[i - 1])) return false;
  check = s[--i];
  while (i > 0 && isBlank(s[i - 1])) i--;
  if (i > 0 && (s[i - 1] == '-' || s[i - 1] == '/')) {
    i--;
  } else if (i > 1 && s[i - 2] == '\xC3' && s[i - 1] == '\x9F') {  // "ß"
    i -= 2;
  }
  while (i > 0 && isBlank(s[i - 1])) i--;
  if (i < 5) return false;
  for (size_t k = i - 5; k < i; k++)
    if (!isDigit(s[k])) return false;
  number = s.substr(i - 5, 5);
  return true;
}

// One to five digits, a hyphen and one digit, making up the whole of s.
bool matchShort(std::string_view s, std::string_view& number, char& check) {
  size_t dash = s.find('-');
  if (dash == std::string_view::npos || dash < 1 || dash > 5 || s.size() != dash + 2) return false;
  for (size_t k = 0; k < dash; k++)
    if (!isDigit(s[k])) return false;
  if (!isDigit(s[dash + 1])) return false;
  number = s.substr(0, dash);
  check = s[dash + 1];
  return true;
}

}  // namespace

ParsedTagID ParseTagID(std::string_view text) {
  std::string_view s = base::TrimSpace(text);
  if (s.empty()) return {0, "Leere Eingabe"};
  std::string_view number;
  char check = 0;
  std::string digits;
  if (matchTail(s, number, check)) {
    digits = std::string(number);
  } else if (matchShort(s, number, check)) {
    digits = std::string(5 - number.size(), '0') + std::string(number);
  } else {
    return {0, "Keine Tag-ID erkannt (Form 00042-2)"};
  }
  if (Luhn(digits) != check - '0')
    return {0, "Prüfziffer passt nicht: " + digits + "-" + check + " – Zahlendreher oder Tippfehler?"};
  int64_t num = std::stoll(digits);
  if (num <= 0) return {0, "Nummer 00000 ist nicht vergeben"};
  return {num, ""};
}

std::string CodeContent(std::string_view mode, std::string_view prefix, std::string_view baseURL,
                        std::string_view tagID) {
  if (mode == "url") {
    while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
    std::string base(baseURL.empty() ? kPlaceholderBase : baseURL);
    return base + "/T/" + std::string(tagID);
  }
  return std::string(prefix) + std::string(tagID);
}

}  // namespace zarvek::core
