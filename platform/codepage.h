#pragma once
// Windows code pages to text, through iconv. The system's ANSI code page
// (CP_ACP) is Windows-1252; the Macintosh code pages 10001 to 10003, which
// glibc does not know, are read as the encodings they stand for.
#include <cstdint>
#include <string>
#include <string_view>

namespace qv::platform {

inline constexpr uint32_t CP_ACP = 0;

// UTF-8 text of aBytes in aCodePage; false (and empty text) for an unknown
// code page or a byte sequence that is not valid in it.
bool CodePageToUtf8(uint32_t aCodePage, std::string_view aBytes, std::string& aText);

} // namespace qv::platform
