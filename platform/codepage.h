#pragma once
// The system's code-page conversions (MultiByteToWideChar and
// WideCharToMultiByte). The ANSI code page is fixed to Windows-1252 (a table
// of our own, so results never depend on the machine's locale); the
// multi-byte code pages 936 (simplified Chinese, GBK), 950 (traditional
// Chinese, Big5) and 949 (Korean, Unified Hangul Code) go through iconv.
#include <string>
#include <string_view>

namespace qv::platform {

// The system ANSI code page (CP_ACP) and the code page that stands for it.
inline constexpr unsigned CP_ACP = 0;
inline constexpr unsigned kAnsiCodePage = 1252;

// True for CP_ACP, 1252, 936, 950 and 949.
bool IsSupportedCodePage(unsigned aCodePage);

// Bytes of a code page to UTF-16. With aRejectInvalid a byte or sequence the
// code page does not define (in 1252 the five bytes 0x81, 0x8D, 0x8F, 0x90
// and 0x9D) fails the whole conversion; without it each becomes U+FFFD.
// False also for an unsupported code page.
bool MultiByteToUtf16(unsigned aCodePage, std::string_view aBytes, std::u16string& aText, bool aRejectInvalid);

// UTF-16 to bytes of a code page; a character the code page lacks (or a lone
// surrogate) becomes the default character "?", and aUsedDefault tells
// whether that happened. False only for an unsupported code page.
bool Utf16ToMultiByte(unsigned aCodePage, std::u16string_view aText, std::string& aBytes,
                      bool* aUsedDefault = nullptr);

} // namespace qv::platform
