#pragma once
// Text is UTF-8 inside the programs; blobs, hashes and fixed fields carry
// UTF-16LE. These convert at exactly that boundary. Invalid input never
// fails: every ill-formed sequence becomes U+FFFD, one per maximal ill-formed
// subpart (the Unicode recommended practice), so results are deterministic.
#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

constexpr char32_t kReplacementChar = 0xFFFD;

std::u16string Utf8ToUtf16(std::string_view aText);
std::string Utf16ToUtf8(std::u16string_view aText);

// UTF-16LE byte images (two bytes a code unit, no terminator), independent of
// the host's byte order.
std::string Utf8ToUtf16LE(std::string_view aText);
std::string Utf16LEToUtf8(const void* aData, size_t aCodeUnits);
std::u16string Utf16LEToUtf16(const void* aData, size_t aCodeUnits);
std::string Utf16ToUtf16LE(std::u16string_view aText);

// Code points of a text and back (one char32_t per scalar value; values
// outside the scalar range become U+FFFD).
std::u32string Utf8ToUtf32(std::string_view aText);
std::string Utf32ToUtf8(std::u32string_view aText);

// Number of UTF-16 code units Utf8ToUtf16 would produce.
size_t Utf16Length(std::string_view aText);

// The offset of the first byte of the first ill-formed sequence (overlong
// forms, surrogates and values above U+10FFFF included), or npos when the
// whole text is well-formed UTF-8.
size_t InvalidUtf8At(std::string_view aText);

// Natural order of names as a file manager sorts file names: without regard
// to case, runs of digits by their value ("Group 2" before "Group 10");
// names equal that way are ordered by their code points (upper case first).
// Below, equal or above zero.
int CompareGroupNames(std::string_view aLeft, std::string_view aRight);

} // namespace qv
