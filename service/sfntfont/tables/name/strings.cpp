/*
 * Turns the raw bytes of name records into UTF-8, choosing the decoder by platform and encoding.
 * GetValue does this on its first call, keeps the result and drops the bytes, so later calls only
 * return the stored text. The Add methods build the tree nodes that own these strings.
 */
#include "service/sfntfont/tables/name/strings.h"

#include "foundation/rtl/unicode.h"
#include "platform/codepage.h"

namespace qv {

namespace {

// An odd last byte is dropped: 00 41 00 gives the single unit 0x0041. The casts to uint8_t keep
// bytes of 0x80 and above from being sign-extended.
std::u16string BigEndianUnits(std::string_view aBytes) {
  std::u16string units(aBytes.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<uint8_t>(aBytes[2 * i]) << 8 | static_cast<uint8_t>(aBytes[2 * i + 1]));
  return units;
}

std::string CutAtZero(std::string aText) {
  const size_t zero = aText.find('\0');
  if (zero != std::string::npos)
    aText.resize(zero);
  return aText;
}

std::string FromCodePage(uint32_t aCodePage, std::string_view aBytes) {
  std::string text;
  platform::CodePageToUtf8(aCodePage, aBytes, text);
  return text;
}

} // namespace

std::string DecodeNameString(uint16_t aPlatformId, uint16_t aEncodingId, std::string_view aBytes) {
  switch (aPlatformId) {
  case piUnicode:
  case piWindows: {
    std::u16string units = BigEndianUnits(aBytes);
    if (aPlatformId == piWindows && aEncodingId >= 3 && aEncodingId <= 5) {
      // Double-byte code pages stored one character per 16-bit unit.
      std::string bytes;
      for (char16_t u : units) {
        // Unit 0xB0A1 becomes the bytes B0 A1, while 0x0041 becomes the single byte 41; a zero
        // high byte would otherwise end the text early.
        if (u >= 256)
          bytes += static_cast<char>(u >> 8);
        bytes += static_cast<char>(u & 0xFF);
      }
      static constexpr uint32_t kPages[] = {936, 950, 949};
      return CutAtZero(FromCodePage(kPages[aEncodingId - 3], bytes));
    }
    const size_t zero = units.find(u'\0');
    if (zero != std::u16string::npos)
      units.resize(zero);
    return Utf16ToUtf8(units);
  }
  case piMacintosh: {
    const std::string_view bytes = aBytes.substr(0, aBytes.find('\0'));
    // Encodings 0 to 3 map to the Macintosh code pages 10000 to 10003, so encoding 1 uses 10001;
    // others fall back to the system's ANSI page.
    const uint32_t page = aEncodingId <= 3 ? 10000 + aEncodingId : platform::CP_ACP;
    return CutAtZero(FromCodePage(page, bytes));
  }
  default: return std::string();
  }
}

void TNameIdString::SetRawString(const uint8_t* aBuffer, uint32_t aSize) {
  fRawValue.assign(reinterpret_cast<const char*>(aBuffer), aSize);
  fHasRawValue = true;
}

void TNameIdString::Clear() {
  fRawValue.clear();
  fRawValue.shrink_to_fit();
  fHasRawValue = false;
}

const std::string& TNameIdString::GetValue() {
  if (fDecoded)
    return fValue;
  // Set even when there are no bytes, so an empty result is kept too. Raw bytes set after this
  // point no longer change the value.
  fDecoded = true;
  if (fPlatformId == piUnicode || fPlatformId == piWindows)
    fRawSize &= ~1u;
  if (fHasRawValue)
    fValue = DecodeNameString(fPlatformId, fEncoding, fRawValue);
  Clear();
  return fValue;
}

// Returns the string itself, while the other Add methods return an index. The pointer survives
// later additions because the list holds unique_ptrs.
TNameIdString* TLanguage::Add(std::unique_ptr<TNameIdString> aString) { return Items(Append(std::move(aString))); }

int TEncoding::Add(uint16_t aLanguageId) { return Append(std::make_unique<TLanguage>(aLanguageId)); }

int TPlatform::Add(uint16_t aEncodingId) { return Append(std::make_unique<TEncoding>(aEncodingId)); }

int TPlatforms::Add(uint16_t aPlatformId) { return Append(std::make_unique<TPlatform>(aPlatformId)); }

} // namespace qv
