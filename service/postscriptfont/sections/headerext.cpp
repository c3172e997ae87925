#include "service/postscriptfont/sections/headerext.h"

#include "foundation/rtl/unicode.h"
#include "foundation/streams/pointerstream.h"
#include "platform/codepage.h"
#include "service/fontformats/integrity.h"
#include "service/fontformats/sfntfont/types.h"

namespace qv {

std::string MacRomanChar(uint8_t aCode) {
  std::string text;
  platform::CodePageToUtf8(10000, std::string_view(reinterpret_cast<const char*>(&aCode), 1), text);
  return text;
}

std::string Latin1ToUtf8(std::string_view aBytes) {
  std::u16string units(aBytes.size(), u'\0');
  // The cast to unsigned matters where char is signed: byte 0xE9 must become U+00E9, not U+FFE9.
  // ISO-8859-1 codes equal the first 256 Unicode code points, so no table is needed.
  for (size_t i = 0; i < aBytes.size(); ++i)
    units[i] = static_cast<uint8_t>(aBytes[i]);
  return Utf16ToUtf8(units);
}

std::string ResolveCopyrightEscapes(std::string_view aText) {
  std::string out;
  bool inEscape = false;
  std::string digits;
  for (char c : aText) {
    if (!inEscape) {
      if (c == '\\') {
        inEscape = true;
        digits.clear();
      } else {
        out += c;
      }
      continue;
    }
    if (c >= '0' && c <= '9') {
      digits += c;
      if (digits.size() == 3) {
        if (digits.find_first_of("89") == std::string::npos)
          out += MacRomanChar(static_cast<uint8_t>(std::stoi(digits, nullptr, 8)));
        inEscape = false;
      }
    } else if ((c == '(' || c == ')') && digits.empty()) {
      out += c;
      inEscape = false;
    } else if (c == '\\') {
      if (digits.empty()) {
        out += '\\';
        inEscape = false;
      } else {
        // "\1\" keeps the backslash and the digit and opens a new escape.
        out += '\\' + digits;
        digits.clear();
      }
    } else {
      // Here the escape is broken off by another character, so the backslash, the digits so far
      // and that character are all put back: "\12x" stays "\12x".
      out += '\\' + digits + c;
      inEscape = false;
    }
  }
  return out;
}

std::string TPostScriptFontSectionHeaderExt::SubFamily() const {
  if (Weight() <= 500)
    return IsItalic() ? "Italic" : "Regular";
  return IsItalic() ? "Bold Italic" : "Bold";
}

namespace {

} // namespace

std::string TPostScriptFontSectionHeaderExt::ReadName(TPointerStream& aStream, uint32_t aOffset,
                                                      const NameFindings& aFindings) {
  // A name cannot start inside the 147 bytes of the fixed header.
  if (aOffset < 147)
    fIntegrity.Error(aFindings.notValid);
  if (!MoveTo(aStream, aOffset))
    fIntegrity.Error(aFindings.cannotJump);
  if (!aStream.TestSize(1))
    fIntegrity.Error(aFindings.tooShort);
  // The bytes up to a zero byte or the end of the file.
  std::string bytes;
  uint8_t b;
  while (aStream.ReadByte(b) && b != 0)
    bytes += static_cast<char>(b);
  // A long name only earns a warning and is still returned whole.
  if (bytes.size() > 255)
    fIntegrity.Warning(aFindings.tooLong);
  return Latin1ToUtf8(bytes);
}

void TPostScriptFontSectionHeaderExt::LoadFromStream(TPointerStream& aStream) {
  if (!aStream.TestSize(147))
    fIntegrity.Error("Failed to read PFM Section HeaderExt: Stream too short");
  TPFMSectionHeaderExt& h = fPFMSectionHeaderExt;
  // The fields are read one at a time because the file has no padding, while the struct in memory
  // may have some, for example before dfSize. The order of these reads is the file layout and must
  // not change.
  aStream.ReadWord(h.dfVersion);
  aStream.ReadCardinal(h.dfSize);
  aStream.TryRead(h.dfCopyright, sizeof h.dfCopyright);
  for (uint16_t* v : {&h.dfType, &h.dfPoints, &h.dfVertRes, &h.dfHorizRes, &h.dfAscent, &h.dfInternalLeading,
                      &h.dfExternalLeading})
    aStream.ReadWord(*v);
  aStream.ReadByte(h.dfItalic);
  aStream.ReadByte(h.dfUnderline);
  aStream.ReadByte(h.dfStrikeOut);
  aStream.ReadWord(h.dfWeight);
  aStream.ReadByte(h.dfCharSet);
  aStream.ReadWord(h.dfPixWidth);
  aStream.ReadWord(h.dfPixHeight);
  aStream.ReadByte(h.dfPitchAndFamily);
  aStream.ReadWord(h.dfAvgWidth);
  aStream.ReadWord(h.dfMaxWidth);
  for (uint8_t* v : {&h.dfFirstChar, &h.dfLastChar, &h.dfDefaultChar, &h.dfBreakChar})
    aStream.ReadByte(*v);
  aStream.ReadWord(h.dfWidthBytes);
  for (uint32_t* v : {&h.dfDevice, &h.dfFace, &h.dfBitsPointer, &h.dfBitsOffset})
    aStream.ReadCardinal(*v);
  aStream.ReadWord(h.dfSizeFields);
  for (uint32_t* v : {&h.dfExtMetricsOffset, &h.dfExtentTable, &h.dfOriginTable, &h.dfPairKernTable,
                      &h.dfTrackKernTable, &h.dfDriverInfo, &h.dfReserved})
    aStream.ReadCardinal(*v);

  const std::string_view copyright(h.dfCopyright, sizeof h.dfCopyright);
  std::string text;
  platform::CodePageToUtf8(platform::CP_ACP, copyright.substr(0, copyright.find('\0')), text);
  fCopyright = ResolveCopyrightEscapes(text);

  fWindowsName = ReadName(aStream, h.dfFace, {"dfFace not valid", "Failed to jump to vPFMHeader.dfFace",
                                              "Failed to read Windows Name: Stream too short", "TheFaceName too long"});
  fPostScriptName = ReadName(aStream, h.dfDriverInfo,
                             {"dfDriverInfo not valid", "Failed to jump to vPFMHeader.dfDriverInfo",
                              "Failed to read PostScript font name: Stream too short", "PostScript font name too long"});

  // Out-of-range weights are replaced in the stored header, so Weight() later gives 700 for 1200
  // and 400 for 0.
  if (h.dfWeight > 999)
    h.dfWeight = 700;
  else if (h.dfWeight == 0)
    h.dfWeight = 400;
  if (h.dfSizeFields != 30)
    fIntegrity.Error("dfSizeFields not valid");
  if (h.dfOriginTable != 0)
    fIntegrity.Error("dfOriginTable not valid");
  if (h.dfReserved != 0)
    fIntegrity.Error("dfReserved not valid");
}

} // namespace qv
