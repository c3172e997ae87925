#include "foundation/rtl/unicode.h"

#include <cstdint>

namespace qv {

namespace {

// Decodes one scalar value at aPos and advances past it. An ill-formed
// sequence yields U+FFFD and advances past its maximal subpart only, so the
// byte that broke it starts the next sequence.
char32_t DecodeUtf8(std::string_view aText, size_t& aPos) {
  const auto b0 = static_cast<uint8_t>(aText[aPos++]);
  if (b0 < 0x80)
    return b0;
  int trail;
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    trail = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    trail = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0)
      lo = 0xA0;  // overlong
    else if (b0 == 0xED)
      hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    trail = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0)
      lo = 0x90;  // overlong
    else if (b0 == 0xF4)
      hi = 0x8F;  // above U+10FFFF
  } else {
    return kReplacementChar;
  }
  for (int k = 0; k < trail; ++k) {
    if (aPos >= aText.size())
      return kReplacementChar;
    const auto b = static_cast<uint8_t>(aText[aPos]);
    if (b < lo || b > hi)
      return kReplacementChar;
    cp = (cp << 6) | (b & 0x3F);
    ++aPos;
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void AppendUtf16(std::u16string& aOut, char32_t aCp) {
  if (aCp < 0x10000) {
    aOut.push_back(static_cast<char16_t>(aCp));
  } else {
    aCp -= 0x10000;
    aOut.push_back(static_cast<char16_t>(0xD800 + (aCp >> 10)));
    aOut.push_back(static_cast<char16_t>(0xDC00 + (aCp & 0x3FF)));
  }
}

void AppendUtf8(std::string& aOut, char32_t aCp) {
  if (aCp < 0x80) {
    aOut.push_back(static_cast<char>(aCp));
  } else if (aCp < 0x800) {
    aOut.push_back(static_cast<char>(0xC0 | (aCp >> 6)));
    aOut.push_back(static_cast<char>(0x80 | (aCp & 0x3F)));
  } else if (aCp < 0x10000) {
    aOut.push_back(static_cast<char>(0xE0 | (aCp >> 12)));
    aOut.push_back(static_cast<char>(0x80 | ((aCp >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (aCp & 0x3F)));
  } else {
    aOut.push_back(static_cast<char>(0xF0 | (aCp >> 18)));
    aOut.push_back(static_cast<char>(0x80 | ((aCp >> 12) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | ((aCp >> 6) & 0x3F)));
    aOut.push_back(static_cast<char>(0x80 | (aCp & 0x3F)));
  }
}

// Reads code units through aUnit(i); an unpaired surrogate becomes U+FFFD.
template <class UnitAt>
std::string EncodeUtf8(size_t aCount, UnitAt aUnit) {
  std::string out;
  out.reserve(aCount);
  for (size_t i = 0; i < aCount; ++i) {
    char32_t u = aUnit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < aCount) {
      char32_t lo = aUnit(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacementChar : u);
  }
  return out;
}

char16_t LoadLE(const uint8_t* aBytes, size_t aIndex) {
  return static_cast<char16_t>(aBytes[2 * aIndex] | (aBytes[2 * aIndex + 1] << 8));
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (size_t pos = 0; pos < aText.size();)
    AppendUtf16(out, DecodeUtf8(aText, pos));
  return out;
}

std::u32string Utf8ToUtf32(std::string_view aText) {
  std::u32string out;
  out.reserve(aText.size());
  for (size_t pos = 0; pos < aText.size();)
    out.push_back(DecodeUtf8(aText, pos));
  return out;
}

std::string Utf32ToUtf8(std::u32string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (char32_t c : aText)
    AppendUtf8(out, (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) ? kReplacementChar : c);
  return out;
}

size_t Utf16Length(std::string_view aText) {
  size_t n = 0;
  for (size_t pos = 0; pos < aText.size();)
    n += DecodeUtf8(aText, pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  return EncodeUtf8(aText.size(), [&](size_t i) { return static_cast<char32_t>(aText[i]); });
}

std::string Utf16ToUtf16LE(std::u16string_view aText) {
  std::string out(aText.size() * 2, '\0');
  for (size_t i = 0; i < aText.size(); ++i) {
    out[2 * i] = static_cast<char>(aText[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(aText[i] >> 8);
  }
  return out;
}

std::string Utf8ToUtf16LE(std::string_view aText) { return Utf16ToUtf16LE(Utf8ToUtf16(aText)); }

std::string Utf16LEToUtf8(const void* aData, size_t aCodeUnits) {
  const auto* bytes = static_cast<const uint8_t*>(aData);
  return EncodeUtf8(aCodeUnits, [&](size_t i) { return static_cast<char32_t>(LoadLE(bytes, i)); });
}

std::u16string Utf16LEToUtf16(const void* aData, size_t aCodeUnits) {
  const auto* bytes = static_cast<const uint8_t*>(aData);
  std::u16string out(aCodeUnits, u'\0');
  for (size_t i = 0; i < aCodeUnits; ++i)
    out[i] = LoadLE(bytes, i);
  return out;
}

} // namespace qv
