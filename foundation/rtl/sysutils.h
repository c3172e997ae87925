#pragma once
// The runtime library's number and text conventions: format settings with a
// settable decimal separator ("." in the invariant settings), pattern-based
// float formatting ("0.##"), the integer parse that accepts "$", "0x" and "x"
// hexadecimal prefixes, float parsing, and the delimited-text split and join
// of string lists (quotes group, empty parts between delimiters count).
#include "foundation/rtl/format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

struct TFormatSettings {
  char DecimalSeparator = '.';
};

// The user's settings, process-wide; the decimal separator may be changed.
TFormatSettings& FormatSettings();
// "." as the decimal separator, whatever the user's settings say.
const TFormatSettings& InvariantFormatSettings();

// Formats with a pattern of "#" and "0" digit places and an optional "."
// ("0.##": at least one integer digit, at most two decimals, trailing zeros
// dropped). Rounds halves away from zero on the shortest decimal form of the
// value; a result that rounds to zero has no minus sign.
std::string FormatFloat(std::string_view aFormat, double aValue,
                        const TFormatSettings& aSettings = FormatSettings());

// Optional blanks, sign, digits, the settings' decimal separator, digits,
// optional exponent, optional blanks; nothing else.
bool TryStrToFloat(std::string_view aText, double& aValue, const TFormatSettings& aSettings = FormatSettings());
// Raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view aText, const TFormatSettings& aSettings = FormatSettings());

// Optional leading blanks, sign, then decimal digits or hexadecimal digits
// after "$", "0x", "0X", "x" or "X". Decimal values must fit the type;
// hexadecimal values may use the full unsigned width (and wrap).
bool TryStrToInt(std::string_view aText, int32_t& aValue);
bool TryStrToInt64(std::string_view aText, int64_t& aValue);
// Raises EConvertError "'%s' is not a valid integer value".
int32_t StrToInt(std::string_view aText);

// Splits like a string list's delimited text. Not strict: blanks (characters
// 1..32) also end a part and are skipped around parts. A part starting with
// the quote runs to the closing quote (a doubled quote stands for one). The
// empty part between two delimiters counts, and a trailing delimiter adds an
// empty part.
std::vector<std::string> SplitDelimitedText(std::string_view aText, char aDelimiter = ',', char aQuote = '"',
                                            bool aStrictDelimiter = false);
// The inverse: parts joined by the delimiter, a part holding a blank, the
// delimiter or the quote written in quotes with inner quotes doubled.
std::string JoinDelimitedText(const std::vector<std::string>& aParts, char aDelimiter = ',', char aQuote = '"');

// Blanks (characters 0..32) removed at both ends.
std::string_view Trim(std::string_view aText);

} // namespace qv
