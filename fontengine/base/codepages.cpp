/*
 * Converts single characters and whole texts between Unicode and a code page, leaving the
 * conversion itself to the platform calls. The code here packs a number into one or two bytes,
 * high byte first, builds the UTF-16 input and checks the size of what comes back. A failed
 * conversion ends as -1 or as an empty string.
 */
#include "fontengine/base/codepages.h"

#include "foundation/rtl/unicode.h"
#include "platform/codepage.h"

namespace qv::fontengine {

int32_t CodePageToUnicode(int64_t aCode, uint32_t aCodePage) {
  if (aCode < 0 || aCode > 0xFFFF)
    return -1;
  std::string bytes;
  if (aCode >= 256)
    bytes += static_cast<char>(aCode >> 8);
  bytes += static_cast<char>(aCode & 0xFF);
  std::u16string text;
  if (!platform::MultiByteToUtf16(aCodePage, bytes, text, true) || text.size() != 1)
    return -1;
  return text[0];
}

int64_t UnicodeToCodePage(int64_t aCodePoint, uint32_t aCodePage) {
  if (aCodePoint < 0 || aCodePoint > 0x10FFFF)
    return -1;
  std::u16string text;
  // Characters beyond the BMP need a surrogate pair: U+1F600 leaves v = 0xF600, which gives 0xD83D
  // and 0xDE00.
  if (aCodePoint >= 0x10000) {
    const int64_t v = aCodePoint - 0x10000;
    text += static_cast<char16_t>(0xD800 + (v >> 10));
    text += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  } else {
    text += static_cast<char16_t>(aCodePoint);
  }
  std::string bytes;
  if (!platform::Utf16ToMultiByte(aCodePage, text, bytes))
    return -1;
  if (bytes.size() == 1)
    return static_cast<uint8_t>(bytes[0]);
  // The casts keep bytes from 0x80 up from counting as negative where char is signed: B0 A1 gives
  // 176 * 256 + 161 = 45217.
  if (bytes.size() == 2)
    return static_cast<uint8_t>(bytes[0]) * 256 + static_cast<uint8_t>(bytes[1]);
  return -1;
}

std::string UnicodeTextToCodePageText(std::string_view aText, uint32_t aCodePage) {
  std::string bytes;
  if (!platform::Utf16ToMultiByte(aCodePage, Utf8ToUtf16(aText), bytes))
    return {};
  return bytes;
}

std::string CodePageTextToUnicodeText(std::u16string_view aText, uint32_t aCodePage) {
  if (aText.empty())
    return {};
  const bool singleBytes = aText[0] < 256;
  std::string bytes;
  bytes.reserve(aText.size() * 2);
  for (char16_t c : aText) {
    if (!singleBytes && c >= 256)
      bytes += static_cast<char>(c >> 8);
    bytes += static_cast<char>(c & 0xFF);
  }
  std::u16string text;
  if (!platform::MultiByteToUtf16(aCodePage, bytes, text, true))
    return {};
  return Utf16ToUtf8(text);
}

} // namespace qv::fontengine
