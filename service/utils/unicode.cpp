/*
 * Converts text between UTF-8 and UTF-16 by way of single code points. NextUtf8 decodes and
 * AppendUtf16 encodes in one direction; Utf16ToUtf8Impl pairs surrogates and calls AppendUtf8 in
 * the other. The byte-oriented functions reuse the same two paths, so bad input is replaced in the
 * same way whichever form the caller holds.
 */
#include "service/utils/unicode.h"

#include <cstdint>

namespace qv {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& aOut, char32_t aCp) {
  if (aCp < 0x80) {
    aOut += static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    // The lead byte carries the top bits and each following byte six more: U+00E9 becomes C3 A9.
    aOut += static_cast<char>(0xC0 | (aCp >> 6));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else if (aCp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCp >> 12));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCp >> 18));
    aOut += static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  }
}

void AppendUtf16(std::u16string& aOut, char32_t aCp) {
  if (aCp < 0x10000) {
    aOut += static_cast<char16_t>(aCp);
  } else {
    // The 20 bits left after the subtraction are split in two tens: U+1F600 leaves 0xF600, which
    // gives D83D DE00.
    aCp -= 0x10000;
    aOut += static_cast<char16_t>(0xD800 + (aCp >> 10));
    aOut += static_cast<char16_t>(0xDC00 + (aCp & 0x3FF));
  }
}

// Decodes one code point at aPos, moving aPos past it; malformed -> U+FFFD, one byte.
char32_t NextUtf8(std::string_view aText, size_t& aPos) {
  const auto b0 = static_cast<uint8_t>(aText[aPos]);
  if (b0 < 0x80) {
    ++aPos;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this many bytes; anything lower is an overlong form and is
  // refused below.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++aPos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text costs one byte only, so the bytes after it are still
  // looked at in their own right.
  if (aPos + len > aText.size()) {
    ++aPos;
    return kReplacement;
  }
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<uint8_t>(aText[aPos + i]);
    if ((b & 0xC0) != 0x80) {
      ++aPos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and encoded surrogates are malformed. C0 80 decodes to 0,
  // below the minimum 0x80, so it yields two replacements, one for each byte.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++aPos;
    return kReplacement;
  }
  aPos += len;
  return cp;
}

// The unit source is a callable, so the same pairing rules serve both a string view and raw bytes.
template <class GetUnit>
std::string Utf16ToUtf8Impl(size_t aCount, GetUnit aUnit) {
  std::string out;
  out.reserve(aCount);
  for (size_t i = 0; i < aCount; ++i) {
    const char16_t u = aUnit(i);
    // A high surrogate counts only with a low one right after it. Otherwise it alone is replaced,
    // and the next unit is read afresh.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < aCount) {
      const char16_t l = aUnit(i + 1);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(l) - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  return out;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out;
  // Enough for any input, since no sequence gives more units than it has bytes.
  out.reserve(aText.size());
  size_t pos = 0;
  while (pos < aText.size())
    AppendUtf16(out, NextUtf8(aText, pos));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  return Utf16ToUtf8Impl(aText.size(), [&](size_t i) { return aText[i]; });
}

std::string Utf16LEBytesToUtf8(const void* aData, size_t aSize) {
  const auto* p = static_cast<const uint8_t*>(aData);
  return Utf16ToUtf8Impl(aSize / 2, [&](size_t i) {
    // Built from single bytes, so aData needs no alignment and the host's byte order does not
    // matter.
    return static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
  });
}

std::string Utf8ToUtf16LEBytes(std::string_view aText) {
  const std::u16string units = Utf8ToUtf16(aText);
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

} // namespace qv
