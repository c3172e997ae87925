#include "foundation/rtl/unicode.h"

#include <bit>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <cstdint>
#include <cstring>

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

bool IsHighSurrogate(char32_t aUnit) { return aUnit >= 0xD800 && aUnit <= 0xDBFF; }
bool IsLowSurrogate(char32_t aUnit) { return aUnit >= 0xDC00 && aUnit <= 0xDFFF; }

// Code units of native-order text, and of a little-endian byte image.
struct TNativeUnits {
  const char16_t* units;
  char32_t operator()(size_t aIndex) const { return units[aIndex]; }
};
struct TLittleEndianUnits {
  const uint8_t* bytes;
  char32_t operator()(size_t aIndex) const {
    if constexpr (std::endian::native == std::endian::little) {
      uint16_t unit;
      std::memcpy(&unit, bytes + 2 * aIndex, 2);
      return unit;
    } else {
      return static_cast<char16_t>(bytes[2 * aIndex] | (bytes[2 * aIndex + 1] << 8));
    }
  }
};

// Bytes of one scalar value in UTF-8, and the bytes written at aOut.
size_t Utf8Size(char32_t aCp) { return aCp < 0x80 ? 1 : aCp < 0x800 ? 2 : aCp < 0x10000 ? 3 : 4; }

char* WriteUtf8(char* aOut, char32_t aCp) {
  if (aCp < 0x80) {
    *aOut++ = static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    *aOut++ = static_cast<char>(0xC0 | (aCp >> 6));
    *aOut++ = static_cast<char>(0x80 | (aCp & 0x3F));
  } else if (aCp < 0x10000) {
    *aOut++ = static_cast<char>(0xE0 | (aCp >> 12));
    *aOut++ = static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    *aOut++ = static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    *aOut++ = static_cast<char>(0xF0 | (aCp >> 18));
    *aOut++ = static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
    *aOut++ = static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    *aOut++ = static_cast<char>(0x80 | (aCp & 0x3F));
  }
  return aOut;
}

// UTF-8 from aCount scalar values, each read by aScalar(i, next) (which
// sets next to the index after it), in two passes over the whole text:
// the exact size first, then the bytes written into a string of that size.
template <class ScalarAt>
std::string EncodeUtf8(size_t aCount, ScalarAt aScalar) {
  size_t size = 0;
  for (size_t i = 0; i < aCount;)
    size += Utf8Size(aScalar(i, i));
  std::string out(size, '\0');
  char* p = out.data();
  for (size_t i = 0; i < aCount;)
    p = WriteUtf8(p, aScalar(i, i));
  return out;
}

// The scalar value at aIndex of UTF-16 code units read by aUnit(i); a pair
// of surrogates is one value, an unpaired surrogate becomes U+FFFD.
template <class UnitAt>
char32_t Utf16Scalar(size_t aCount, const UnitAt& aUnit, size_t aIndex, size_t& aNext) {
  const char32_t u = aUnit(aIndex);
  aNext = aIndex + 1;
  if (u < 0xD800 || u > 0xDFFF)
    return u;
  if (IsHighSurrogate(u) && aNext < aCount && IsLowSurrogate(aUnit(aNext)))
    return 0x10000 + ((u - 0xD800) << 10) + (aUnit(aNext++) - 0xDC00);
  return kReplacementChar;
}

template <class UnitAt>
std::string Utf16UnitsToUtf8(size_t aCount, UnitAt aUnit) {
  return EncodeUtf8(aCount, [&](size_t aIndex, size_t& aNext) { return Utf16Scalar(aCount, aUnit, aIndex, aNext); });
}

// UTF-8 to UTF-16 code units written from aOut on; returns the end. The
// output never holds more units than the input has bytes.
char16_t* DecodeInto(std::string_view aText, char16_t* aOut) {
  const size_t n = aText.size();
  for (size_t pos = 0; pos < n;) {
    const auto b = static_cast<uint8_t>(aText[pos]);
    if (b < 0x80) {
      *aOut++ = b;
      ++pos;
      continue;
    }
    const char32_t cp = DecodeUtf8(aText, pos);
    if (cp < 0x10000) {
      *aOut++ = static_cast<char16_t>(cp);
    } else {
      *aOut++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *aOut++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return aOut;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view aText) {
  std::u16string out(aText.size(), u'\0');
  out.resize(static_cast<size_t>(DecodeInto(aText, out.data()) - out.data()));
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
  return EncodeUtf8(aText.size(), [&](size_t aIndex, size_t& aNext) {
    const char32_t c = aText[aIndex];
    aNext = aIndex + 1;
    return c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) ? kReplacementChar : c;
  });
}

size_t InvalidUtf8At(std::string_view aText) {
  static constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";
  size_t pos = 0;
  while (pos < aText.size()) {
    const size_t start = pos;
    if (DecodeUtf8(aText, pos) == kReplacementChar && aText.substr(start, pos - start) != kEncodedReplacement)
      return start;
  }
  return std::string_view::npos;
}

size_t Utf16Length(std::string_view aText) {
  size_t n = 0;
  for (size_t pos = 0; pos < aText.size();) {
    if (static_cast<uint8_t>(aText[pos]) < 0x80) {
      ++pos, ++n;
      continue;
    }
    n += DecodeUtf8(aText, pos) >= 0x10000 ? 2 : 1;
  }
  return n;
}

std::string Utf16ToUtf8(std::u16string_view aText) {
  return Utf16UnitsToUtf8(aText.size(), TNativeUnits{aText.data()});
}

std::string Utf16ToUtf16LE(std::u16string_view aText) {
  std::string out(aText.size() * 2, '\0');
  if constexpr (std::endian::native == std::endian::little) {
    if (!aText.empty())
      std::memcpy(out.data(), aText.data(), out.size());
  } else {
    for (size_t i = 0; i < aText.size(); ++i) {
      out[2 * i] = static_cast<char>(aText[i] & 0xFF);
      out[2 * i + 1] = static_cast<char>(aText[i] >> 8);
    }
  }
  return out;
}

std::string Utf8ToUtf16LE(std::string_view aText) { return Utf16ToUtf16LE(Utf8ToUtf16(aText)); }

std::string Utf16LEToUtf8(const void* aData, size_t aCodeUnits) {
  return Utf16UnitsToUtf8(aCodeUnits, TLittleEndianUnits{static_cast<const uint8_t*>(aData)});
}

std::u16string Utf16LEToUtf16(const void* aData, size_t aCodeUnits) {
  std::u16string out(aCodeUnits, u'\0');
  const TLittleEndianUnits units{static_cast<const uint8_t*>(aData)};
  for (size_t i = 0; i < aCodeUnits; ++i)
    out[i] = static_cast<char16_t>(units(i));
  return out;
}

namespace {

// Unicode case mapping comes with the C.UTF-8 locale; without it only
// ASCII letters fold.
char32_t FoldCase(char32_t aChar) {
  static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (utf8 != static_cast<locale_t>(nullptr))
    return static_cast<char32_t>(::towlower_l(static_cast<wint_t>(aChar), utf8));
  return aChar >= U'A' && aChar <= U'Z' ? aChar + 32 : aChar;
}

bool IsDigit(char32_t aChar) { return aChar >= U'0' && aChar <= U'9'; }

int Sign(long long aValue) { return aValue < 0 ? -1 : aValue > 0 ? 1 : 0; }

int CompareLogical(const std::u32string& aLeft, const std::u32string& aRight) {
  std::size_t i = 0, j = 0;
  while (i < aLeft.size() && j < aRight.size()) {
    if (IsDigit(aLeft[i]) && IsDigit(aRight[j])) {
      // By value: skip leading zeros, then the longer run is larger, then
      // the first differing digit decides.
      while (i < aLeft.size() && aLeft[i] == U'0')
        ++i;
      while (j < aRight.size() && aRight[j] == U'0')
        ++j;
      std::size_t ei = i, ej = j;
      while (ei < aLeft.size() && IsDigit(aLeft[ei]))
        ++ei;
      while (ej < aRight.size() && IsDigit(aRight[ej]))
        ++ej;
      if (ei - i != ej - j)
        return ei - i < ej - j ? -1 : 1;
      for (; i < ei; ++i, ++j)
        if (aLeft[i] != aRight[j])
          return aLeft[i] < aRight[j] ? -1 : 1;
      continue;
    }
    const char32_t a = FoldCase(aLeft[i]), b = FoldCase(aRight[j]);
    if (a != b)
      return a < b ? -1 : 1;
    ++i, ++j;
  }
  return Sign(static_cast<long long>(aLeft.size() - i) - static_cast<long long>(aRight.size() - j));
}

} // namespace

int CompareGroupNames(std::string_view aLeft, std::string_view aRight) {
  const std::u32string left = Utf8ToUtf32(aLeft), right = Utf8ToUtf32(aRight);
  if (const int logical = CompareLogical(left, right))
    return logical;
  return left < right ? -1 : left > right ? 1 : 0;
}

} // namespace qv
