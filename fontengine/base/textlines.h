#pragma once
// Reading the line-based character data files (the Unicode Character
// Database files and the code-page tables): a stream's text, its lines, the
// fields of a line and hexadecimal numbers.
#include "foundation/rtl/stream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qv::fontengine {

// The stream's bytes from its position to the end, a UTF-8 byte-order mark
// dropped.
std::string ReadStreamText(TStream& aStream);

// Calls aLine for each line of the text; LF, CR LF and CR end a line, and the
// last line needs no end.
void ForEachLine(std::string_view aText, const std::function<void(std::string_view)>& aLine);

// The text before the next aDelimiter (all of aRest when there is none);
// aRest continues after the delimiter, or is empty.
std::string_view NextField(std::string_view& aRest, char aDelimiter);

// One to eight hexadecimal digits and nothing else, at most 0x7FFFFFFF.
bool TryParseHex(std::string_view aText, int32_t& aValue);

// ASCII letters only; other bytes stay.
std::string AsciiUpper(std::string_view aText);
std::string AsciiLower(std::string_view aText);

} // namespace qv::fontengine
