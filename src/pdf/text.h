// Text for the two standard fonts of the reports: WinAnsi bytes, widths and line wrapping.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zarvek::pdf {

// The WinAnsi bytes of UTF-8 text, escaped for a PDF literal string: "(", ")" and "\" get a
// backslash, characters WinAnsi lacks become "?", invalid UTF-8 bytes count as U+FFFD.
std::string winAnsi(std::string_view text);

// The width of text in points at the font size and weight: the sum of the advance widths of
// the glyphs its WinAnsi bytes select in Helvetica or Helvetica-Bold (the metrics viewers use
// for these fonts), so that text measured here ends where a viewer draws its end.
double Width(std::string_view text, bool bold, double size);

// text broken greedily into lines no wider than maxWidth: split at line feeds, words at runs
// of white space; a word wider than maxWidth is cut by characters (at least one per line).
// Always at least one line; a source line without words gives an empty line.
std::vector<std::string> Wrap(std::string_view text, bool bold, double size, double maxWidth);

// Whether a table cell holds a figure that must stay on one line: a number, a date or time, an
// amount with its currency sign, a tag ID or an asset number. That is one to three words
// (split at white space, the no-break space included) of at most 24 characters in all,
// blanks not counted; at least one of them a figure (digits and the signs . , : / - + % ' –,
// with at most three other characters, such as letters, and fewer of them than digits), the
// others units of at most four characters without digits ("€", "J.", "KB"). Serial numbers
// and other codes with more letters are text.
bool Unbreakable(std::string_view text);

// UTF-8 text as the body of a PDF literal text string: PDFDocEncoding where every character has
// the same code there as in Latin-1 (printable ASCII, U+00A1 to U+00FF except the soft hyphen),
// else UTF-16BE with a byte-order mark; escaped for "(...)".
std::string textString(std::string_view text);

}  // namespace zarvek::pdf
