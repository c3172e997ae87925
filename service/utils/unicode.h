#pragma once
// Conversions between the programs' UTF-8 text and the UTF-16LE that the
// databases and the wire carry. Malformed input never raises: each bad
// byte or lone surrogate becomes U+FFFD, so a damaged name still shows.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

std::u16string Utf8ToUtf16(std::string_view aText);
std::string Utf16ToUtf8(std::u16string_view aText);

// UTF-16LE bytes (no terminator) to and from UTF-8. An odd trailing byte is dropped.
std::string Utf16LEBytesToUtf8(const void* aData, size_t aSize);
std::string Utf8ToUtf16LEBytes(std::string_view aText);

} // namespace qv
