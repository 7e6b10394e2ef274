/*
 * Turns doubles and integers into text and reads integers and typed amounts back. Both float
 * writers share one path: shortest takes the shortest round-trip digits and the decimal point
 * position, and expForm or fixedForm lays them out, the caller choosing by magnitude. queryInt and
 * parseNums read integers as strict digit strings. ReadTypedNumber removes white space, a sign and
 * a currency mark, then judges from the count and order of dots and commas which one is the
 * decimal point, setting doubtful or unusual on the result.
 */
#include "base/numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace zarvek::base {

static std::string nonFinite(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

std::string FormatFixed(double v, int prec) {
  if (!std::isfinite(v)) return nonFinite(v);
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, prec);
  return std::string(buf, r.ptr);
}

// Shortest digits of v and its decimal exponent: v = 0.d1d2d3... * 10^(dp) as Go's decimal
// point position, i.e. the value is digits * 10^(dp - len(digits)).
struct Shortest {
  bool neg;
  std::string digits;
  int dp;
};

static Shortest shortest(double v) {
  char buf[64];
  // Scientific format without a precision yields the shortest digits that read back to v. For
  // 1234.5 this gives "1.2345e+03", so digits becomes "12345" and dp becomes 4.
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, r.ptr);
  Shortest out{false, "", 0};
  size_t i = 0;
  if (s[i] == '-') {
    out.neg = true;
    i++;
  }
  size_t e = s.find('e');
  for (; i < e; i++)
    if (s[i] != '.') out.digits += s[i];
  int exp = std::stoi(s.substr(e + 1));
  out.dp = exp + 1;
  if (out.digits == "0") out.dp = 1;
  return out;
}

static std::string expForm(const Shortest& d, bool trimZeroInExp) {
  std::string out = d.neg ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  int exp = d.digits == "0" ? 0 : d.dp - 1;
  out += 'e';
  out += exp < 0 ? '-' : '+';
  int a = exp < 0 ? -exp : exp;
  std::string es = std::to_string(a);
  // With trimZeroInExp, only a positive exponent is padded to two digits: 1e-7 becomes "1e-7" but
  // 1e+21 stays "1e+21". Without it, 1e-5 becomes "1e-05".
  if (es.size() < 2 && !trimZeroInExp) es = "0" + es;
  if (es.size() < 2 && trimZeroInExp && exp > 0) es = "0" + es;
  out += es;
  return out;
}

static std::string fixedForm(const Shortest& d) {
  std::string out = d.neg ? "-" : "";
  int n = int(d.digits.size());
  // Three layouts: digits "123" with dp -2 give "0.00123"; digits "12" with dp 4 give "1200";
  // digits "125" with dp 2 give "12.5".
  if (d.dp <= 0) {
    out += "0.";
    out.append(size_t(-d.dp), '0');
    out += d.digits;
  } else if (d.dp >= n) {
    out += d.digits;
    out.append(size_t(d.dp - n), '0');
  } else {
    out.append(d.digits, 0, size_t(d.dp));
    out += '.';
    out.append(d.digits, size_t(d.dp));
  }
  return out;
}

std::string FormatJSONFloat(double v) {
  double a = std::fabs(v);
  Shortest d = shortest(v);
  // Exponent form applies only below 1e-6 or from 1e21 up, and zero always takes the fixed form.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return expForm(d, true);
  return fixedForm(d);
}

std::string FormatGoFloat(double v) {
  if (!std::isfinite(v)) return nonFinite(v);
  Shortest d = shortest(v);
  int exp = d.dp - 1;
  if (d.digits == "0") exp = 0;
  // Exponent form applies when the decimal exponent is below -4 or at least 6. So 123456 stays
  // "123456", while 1234567 becomes "1.234567e+06".
  if (exp < -4 || exp >= 6) return expForm(d, false);
  return fixedForm(d);
}

std::string FormatInt(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

int64_t queryInt(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A lone sign or an empty string reads as 0, the same result as any invalid input.
  if (s.empty()) return 0;
  uint64_t v = 0;
  // A negative number may reach one past INT64_MAX, so that "-9223372036854775808" gives
  // INT64_MIN. The same digits without a minus sign return 0.
  const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    unsigned d = unsigned(c - '0');
    // The check keeps v * 10 + d within limit before the multiplication is done, so v never
    // overflows.
    if (v > (limit - d) / 10) return 0;  // out of range reads as an error, as Atoi does
    v = v * 10 + d;
  }
  if (neg) return v == uint64_t(INT64_MAX) + 1 ? INT64_MIN : -int64_t(v);
  return int64_t(v);
}

std::vector<int64_t> parseNums(std::string_view text) {
  std::vector<int64_t> out;
  if (text.empty()) return out;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Only positive values are kept; zero, negative and unreadable pieces are dropped. For
    // example, "1, x,-2,3" gives {1, 3}.
    if (int64_t n = queryInt(TrimSpace(piece)); n > 0) out.push_back(n);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

namespace {

// Whether s is digits parted into groups of three by sep after a leading group of one to three
// digits that does not start with 0 ("1.299", "12.345.678").
bool thousands(std::string_view s, char sep) {
  size_t first = s.find(sep);
  if (first == std::string_view::npos || first == 0 || first > 3 || s[0] == '0') return false;
  for (size_t i = 0; i < first; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  // Starting at the first separator, each step must find the separator followed by exactly three
  // digits. "1.2345" fails at its fifth byte, where the next separator should be.
  for (size_t i = first; i < s.size(); i += 4) {
    if (s[i] != sep || i + 4 > s.size()) return false;
    for (size_t k = i + 1; k < i + 4; k++)
      if (s[k] < '0' || s[k] > '9') return false;
  }
  return true;
}

std::string without(std::string_view s, char c) {
  std::string out;
  for (char x : s)
    if (x != c) out += x;
  return out;
}

// The currency sign that s starts (or ends, when atEnd) with, ASCII letters in any case; "".
std::string_view currencyMark(std::string_view s, bool atEnd) {
  // The euro and pound signs are multi-byte and are matched byte by byte; the upper-casing above
  // touches only ASCII letters.
  static constexpr std::string_view marks[] = {"€", "$", "£", "EUR", "CHF", "USD", "GBP"};
  for (std::string_view m : marks) {
    if (s.size() < m.size()) continue;
    std::string_view part = atEnd ? s.substr(s.size() - m.size()) : s.substr(0, m.size());
    bool same = true;
    for (size_t i = 0; i < m.size() && same; i++) {
      char a = part[i];
      if (a >= 'a' && a <= 'z') a = char(a - 'a' + 'A');
      same = a == m[i];
    }
    if (same) return m;
  }
  return {};
}

}  // namespace

TypedNumber ReadTypedNumber(std::string_view text, LonePoint lone, LoneComma comma) {
  TypedNumber r;
  std::string packed;
  // Every white-space rune is dropped, including non-ASCII spaces, so "1 299,50" is read as
  // "1299,50".
  for (size_t i = 0; i < text.size();) {
    DecodedRune d = DecodeRune(text, i);
    if (!IsSpace(d.rune)) packed.append(text.substr(i, d.size));
    i += d.size;
  }
  // Blank input counts as ok and leaves the value as the result starts out.
  if (packed.empty()) {
    r.ok = true;
    return r;
  }
  std::string_view t = packed;
  bool neg = false, sign = false;
  // The sign is taken at most once, either before or after a leading currency mark, so both "-€5"
  // and "€-5" read as negative.
  auto takeSign = [&] {
    if (sign || t.empty() || (t[0] != '-' && t[0] != '+')) return;
    neg = t[0] == '-';
    sign = true;
    t.remove_prefix(1);
  };
  takeSign();
  if (std::string_view m = currencyMark(t, false); !m.empty()) {
    t.remove_prefix(m.size());
    r.unusual = true;
    takeSign();
  } else if (std::string_view e = currencyMark(t, true); !e.empty()) {
    t.remove_suffix(e.size());
    // A trailing euro sign is the expected writing; any other mark is flagged as unusual.
    r.unusual = e != "€";
  }
  // If anything other than digits, dots and commas remains, or no digit is left at all, the result
  // is not ok.
  if (t.find_first_not_of("0123456789.,") != std::string_view::npos ||
      t.find_first_of("0123456789") == std::string_view::npos) {
    r.unusual = false;
    return r;
  }
  const size_t dots = size_t(std::count(t.begin(), t.end(), '.'));
  const size_t commas = size_t(std::count(t.begin(), t.end(), ','));
  std::string plain;  // digits with at most one "." as the decimal point
  auto doubt = [&] {
    r.unusual = false;
    r.doubtful = true;
    return r;
  };
  if (dots && commas) {
    size_t lastDot = t.rfind('.'), lastComma = t.rfind(',');
    // "1.299,50" reads as 1299.50, using the comma as the decimal point. "1,299.50" reads as
    // 1299.50 but is marked unusual. A mix such as "1,2.3" is doubtful.
    if (lastComma > lastDot && commas == 1 && thousands(t.substr(0, lastComma), '.'))
      plain = without(t.substr(0, lastComma), '.') + "." + std::string(t.substr(lastComma + 1));
    else if (lastDot > lastComma && dots == 1 && thousands(t.substr(0, lastDot), ',')) {
      plain = without(t.substr(0, lastDot), ',') + std::string(t.substr(lastDot));
      r.unusual = true;
    } else
      return doubt();
  } else if (commas) {
    // A single comma is a decimal comma, so "12,5" becomes 12.5. "1,299" is doubtful only under
    // LoneComma::doubtful.
    if (commas > 1 || (comma == LoneComma::doubtful && thousands(t, ','))) return doubt();
    plain = std::string(t);
    plain[plain.find(',')] = '.';
  } else if (dots) {
    // "12.345.678" reads as 12345678. A lone "1.299" is 1299, or doubtful under
    // LonePoint::doubtful. "12.5" is 12.5 marked unusual, and "1.2.3" is doubtful.
    if (thousands(t, '.')) {
      if (dots == 1 && lone == LonePoint::doubtful) return doubt();
      plain = without(t, '.');
    } else {
      if (dots > 1) return doubt();
      plain = std::string(t);
      r.unusual = true;
    }
  } else
    plain = std::string(t);
  if (plain.front() == '.') plain.insert(plain.begin(), '0');  // ",5"
  if (plain.back() == '.') plain += '0';                       // "5,"
  double v = 0;
  auto [end, ec] = std::from_chars(plain.data(), plain.data() + plain.size(), v, std::chars_format::fixed);
  // A number too large for a double fails here and gives a result that is not ok.
  if (ec != std::errc() || end != plain.data() + plain.size() || !std::isfinite(v)) {
    r.unusual = false;
    return r;
  }
  r.ok = true;
  r.value = neg ? -v : v;
  return r;
}

}  // namespace zarvek::base
