#pragma once
// Characters and texts between Unicode and the system's multi-byte code
// pages (936 simplified Chinese, 950 traditional Chinese, 949 Korean and the
// ANSI code page 1252). A code page the system cannot convert answers -1 or
// the empty text.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fontengine {

// A code of one byte (below 256) or two (high byte first) as the one UTF-16
// unit it stands for; -1 for negative codes, codes above 0xFFFF, invalid
// bytes, or bytes that are not exactly one unit.
int32_t CodePageToUnicode(int64_t aCode, uint32_t aCodePage);
// The same, as the client layer's helper calls it.
inline int32_t CodePageCharToUnicode(int64_t aCode, uint32_t aCodePage) { return CodePageToUnicode(aCode, aCodePage); }

// The character's bytes: one byte as its value, two as first * 256 + second,
// anything else -1. A character the code page lacks gives its default
// character "?".
int64_t UnicodeToCodePage(int64_t aCodePoint, uint32_t aCodePage);

// Text (UTF-8) as the code page's bytes.
std::string UnicodeTextToCodePageText(std::string_view aText, uint32_t aCodePage);
// The characters of the text taken as bytes (a character from 256 up gives
// its high and low byte; when the first character is below 256 every
// character gives only its low byte), converted to text (UTF-8); empty when
// the bytes do not convert.
std::string CodePageTextToUnicodeText(std::u16string_view aText, uint32_t aCodePage);

} // namespace qv::fontengine
