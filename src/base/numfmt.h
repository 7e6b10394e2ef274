// Numbers as text and back, independent of the process locale.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::base {

// printf's "%.<prec>f" with correct decimal rounding of the binary value (0.125 -> "0.12");
// NaN gives "NaN", infinities "+Inf" / "-Inf" as Go prints them.
std::string FormatFixed(double v, int prec);

// The shortest text that reads back to v, in Go's JSON form: fixed notation for
// 1e-6 <= |v| < 1e21 (and 0), else an exponent without leading zeros ("1e-7", "1e+21").
// Requires a finite v.
std::string FormatJSONFloat(double v);

// Go's %v of a float64: shortest digits, exponent form when the exponent is below -4 or
// at least 6 ("1e+06", "1e-05", "35", "0.5").
std::string FormatGoFloat(double v);

// Decimal text of an integer.
std::string FormatInt(int64_t v);

// A number as Go's strconv.Atoi reads it (optional sign, decimal digits, within int64), 0 for
// anything else: the numbers of a request's query.
int64_t queryInt(std::string_view text);

// The positive decimal integers of a comma-separated list, in order and with repetitions;
// pieces are trimmed, everything else is dropped.
std::vector<int64_t> parseNums(std::string_view text);

// How a single "." that parts the digits like a thousands point reads ("1.299", "-12.345 €"):
// in doubt where the text may follow English or German habits (the UI's entry, a
// comma-separated file); a thousands point where it follows German ones (a semicolon-separated
// spreadsheet file, whose whole euro amounts are written "#.##0 €").
enum class LonePoint { doubtful, thousands };

// How a single "," that parts the digits like a thousands separator reads ("1,299", "1,000 €"):
// the decimal comma where the text follows German habits (the UI's entry, a semicolon-separated
// file); in doubt in a comma-separated file, which English settings write, thousands and all.
enum class LoneComma { decimal, doubtful };

// A number as a person types it into a German form or spreadsheet; the browser UI's number
// entry reads by the same rule. White space anywhere and one currency sign before or after
// ("€", "$", "£", "EUR", "CHF", "USD", "GBP") are allowed; "," is the decimal mark and "." parts
// thousands ("1.299,00"); a lone "." with other than three digits after it is a decimal point
// ("12.50"), and so is "." after English thousands ("1,299.00"); a single "." before three
// digits ("1.299") reads as lone says, and a single "," before three digits ("1,299") as comma
// says.
struct TypedNumber {
  bool ok = false;        // a number was read (empty text reads as 0)
  double value = 0;
  bool doubtful = false;  // not ok: the text could be either of two numbers ("1.299", "2,5,7")
  bool unusual = false;   // ok, but from a form a German user may not mean: a decimal point,
                          // English thousands or a currency sign other than a trailing "€"
};
TypedNumber ReadTypedNumber(std::string_view text, LonePoint lone = LonePoint::doubtful,
                            LoneComma comma = LoneComma::decimal);

}  // namespace zarvek::base
