#include "service/fontformats/postscript/reader.h"

#include "foundation/streams/pointerstream.h"
#include "service/fontformats/sfntfont/types.h"

#include <cfenv>
#include <cmath>
#include <cstdlib>

namespace qv {

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\0'; }

bool IsDelimiter(char c) {
  switch (c) {
  case '\0': case '\t': case '\n': case '\f': case '\r': case ' ':
  case '%': case '(': case ')': case '/': case '<': case '>': case '[': case ']': case '{': case '}': return true;
  default: return false;
  }
}

// May return the text's size, which the callers can still pass to substr: that gives an empty view
// and does not throw.
size_t SkipWhite(std::string_view aText, size_t aPos) {
  while (aPos < aText.size() && IsWhite(aText[aPos]))
    ++aPos;
  return aPos;
}

// Returns aPos itself when a delimiter stands there, so the token is then empty.
size_t TokenEnd(std::string_view aText, size_t aPos) {
  while (aPos < aText.size() && !IsDelimiter(aText[aPos]))
    ++aPos;
  return aPos;
}

// The name after "/FontName" (searched from aFrom, else from the start).
std::string NameValue(std::string_view aText, size_t aFrom) {
  constexpr std::string_view kKey = "/FontName";
  size_t pos = aText.find(kKey, aFrom);
  if (pos == std::string_view::npos)
    pos = aText.find(kKey);
  if (pos == std::string_view::npos)
    return std::string();
  pos = SkipWhite(aText, pos + kKey.size());
  if (pos >= aText.size() || aText[pos] != '/')
    return std::string();
  // The slash is itself a delimiter, so TokenEnd would stop on it at once. "/FontName /Foo def"
  // gives "Foo".
  ++pos;
  return Latin1ToUtf8(aText.substr(pos, TokenEnd(aText, pos) - pos));
}

// The token after the key and white space.
std::string TokenValue(std::string_view aText, std::string_view aKey, size_t aFrom) {
  size_t pos = aText.find(aKey, aFrom);
  if (pos == std::string_view::npos)
    return std::string();
  pos = SkipWhite(aText, pos + aKey.size());
  return std::string(aText.substr(pos, TokenEnd(aText, pos) - pos));
}

bool IsOctal(char c) { return c >= '0' && c <= '7'; }

// The bracketed string after the key, with nesting and escapes resolved.
std::string StringValue(std::string_view aText, std::string_view aKey, size_t aFrom) {
  size_t pos = aText.find(aKey, aFrom);
  if (pos == std::string_view::npos)
    return std::string();
  pos = aText.find('(', pos + aKey.size());
  if (pos == std::string_view::npos)
    return std::string();
  std::string out;
  int depth = 1;
  for (size_t i = pos + 1; i < aText.size();) {
    const char c = aText[i];
    if (c == '\\') {
      size_t digits = 0;
      while (digits < 3 && i + 1 + digits < aText.size() && IsOctal(aText[i + 1 + digits]))
        ++digits;
      if (digits == 3) {
        out += MacRomanChar(static_cast<uint8_t>(std::stoi(std::string(aText.substr(i + 1, 3)), nullptr, 8)));
        i += 4;
      } else if (digits > 0) {
        // The digits are dropped; the character after them is read normally.
        i += 1 + digits;
      } else if (i + 1 < aText.size() && (aText[i + 1] == '(' || aText[i + 1] == ')' || aText[i + 1] == '\\')) {
        out += aText[i + 1];
        i += 2;
      } else {
        // Other escapes vanish with their letter, so \n adds nothing. A backslash at the very end
        // also lands here and the step ends the loop.
        i += 2;
      }
      continue;
    }
    // Inner brackets belong to the text and are kept; only the one that brings depth back to 0
    // ends it. "(a(b)c)" gives "a(b)c".
    if (c == '(')
      ++depth;
    else if (c == ')' && --depth == 0)
      break;
    // Unescaped bytes are taken as Latin-1, unlike the octal escapes above, so a byte over 127
    // grows to two in the UTF-8 result.
    out += Latin1ToUtf8(aText.substr(i, 1));
    ++i;
  }
  return out;
}

// A decimal number with "." as separator; false when the text is none.
bool ReadDecimal(const std::string& aText, double& aValue) {
  const char* begin = aText.c_str();
  while (*begin == ' ')
    ++begin;
  // Turns away words such as "inf" and "nan", and white space other than blanks, which strtod
  // would accept.
  if (!*begin || !(*begin == '-' || *begin == '+' || *begin == '.' || (*begin >= '0' && *begin <= '9')))
    return false;
  char* end = nullptr;
  aValue = std::strtod(begin, &end);
  while (end && *end == ' ')
    ++end;
  // Only blanks may follow the number: "1.5 " passes, "1.5b" does not. A lone "+" or "." fails
  // too, since strtod then converts nothing and end stays on that character.
  return end && *end == '\0' && std::isfinite(aValue);
}

} // namespace

void TPostScriptFontReader::LoadFromStream(TPointerStream& aStream, int aIndex) {
  if (aStream.Size() == 0)
    fFont.Integrity().Error("Filesize (index %d) is 0 bytes", {aIndex}, recZeroByteFile);
  if (aIndex == 0)
    fFont.SectionHeaderExt->LoadFromStream(aStream);
  else if (aIndex == 1)
    ReadPFB(aStream);
  else
    LogError("Postscript fonts cannot contain more than 2 files");
}

// The loop ends at an end marker or by an error. Code after each failed check relies on Error not
// returning, as header and length would otherwise be used unset.
void TPostScriptFontReader::ReadPFB(TPointerStream& aStream) {
  TFontIntegrity& integrity = fFont.Integrity();
  for (;;) {
    uint8_t header[2];
    if (!aStream.TryRead(header, 2))
      integrity.Error("Failed to read PFB segment header: Stream too short");
    if (header[0] != 128)
      integrity.Error("Invalid PFB segment header tag");
    const uint8_t type = header[1];
    // The end marker has no length field, so it must be caught before the length is read.
    if (type == 3)
      break;
    if (type != 1 && type != 2)
      integrity.Error("Invalid PFB segmnent header type");
    uint32_t length;
    if (!aStream.ReadCardinal(length))
      integrity.Error("Failed to read PFB segment size: Stream too short");
    // The segment must be in the file before anything is copied.
    TPointerStream segment(aStream);
    if (!SubStream(aStream, static_cast<uint64_t>(aStream.Position()), length, segment))
      integrity.Error(type == 1 ? "Failed to read PFB segment: Stream too short"
                                : "Failed to read PFB Segment 2: Stream too short");
    // SubStream leaves aStream where it was, just behind the length, so the data is stepped over
    // here to reach the next header.
    aStream.Seek(length, soCurrent);
    const std::string_view bytes(reinterpret_cast<const char*>(segment.Memory()), segment.Size());
    if (type == 1) {
      ReadTextSegment(bytes);
    } else {
      // Decrypt works in place and shortens its text, so it gets a copy and the stream's memory
      // stays unchanged.
      std::string plain(bytes);
      Decrypt(plain);
      ReadGlyphCount(plain);
    }
  }
  // Still 0 when no binary segment held a usable /CharStrings entry, so a font without one is
  // refused.
  if (fFont.ResourcePFBInfo.GlyphCount == 0)
    integrity.Error("Invalid glyph count");
}

// Each byte is XORed with the high byte of the 16-bit key, and the next key is made from the
// cipher byte, not the plain one. With key 55665 (0xD971) the byte 0xD9 decrypts to 0 and the next
// key is 54849. The sum is unsigned and at most 65790 * 52845 + 22719, which fits 32 bits; the
// cast keeps the low 16.
void TPostScriptFontReader::Decrypt(std::string& aBytes) {
  std::string plain;
  plain.reserve(aBytes.size());
  for (char c : aBytes) {
    const uint8_t cipher = static_cast<uint8_t>(c);
    const uint8_t p = static_cast<uint8_t>(cipher ^ (fKey >> 8));
    fKey = static_cast<uint16_t>((cipher + fKey) * 52845u + 22719u);
    // The first four plain bytes of the font's binary data are random.
    if (fTotalDecodedBytes++ >= 4)
      plain += static_cast<char>(p);
  }
  aBytes = std::move(plain);
}

void TPostScriptFontReader::ReadTextSegment(std::string_view aText) {
  if (aText.find("/Blend") != std::string_view::npos)
    fFont.Integrity().Error("PostScript Multiple Master not supported!");
  const size_t f = aText.find("/FontInfo");
  // A segment without /FontInfo, such as the closing text after the binary data, must leave the
  // details found earlier alone.
  if (f == std::string_view::npos)
    return;
  TPostScriptFontPFBInfo& info = fFont.ResourcePFBInfo;
  info.FontName = NameValue(aText, f);
  double version;
  info.FontVersion = 0;
  if (ReadDecimal(StringValue(aText, "/version", f), version)) {
    // Rounded, not cut off: 1.005 * 1000 comes out just below 1005 in a double and would become
    // 1004.
    const double scaled = std::nearbyint(version * 1000);
    // Converting a double outside the target's range is undefined, so such versions stay 0.
    if (scaled >= 0 && scaled <= UINT32_MAX)
      info.FontVersion = static_cast<uint32_t>(scaled);
  }
  info.IsFixedPitch = TokenValue(aText, "/isFixedPitch", f) == "true";
  std::string copyright = StringValue(aText, "/Notice", f);
  if (copyright.empty())
    copyright = StringValue(aText, "/Copyright", f);
  info.Copyright = ResolveCopyrightEscapes(copyright);
}

// Expects key, white space, count, white space and "dict": "/CharStrings 229 dict dup begin" gives
// 229. Where that pattern does not match, the count is left as it was.
void TPostScriptFontReader::ReadGlyphCount(std::string_view aPlain) {
  constexpr std::string_view kKey = "/CharStrings";
  const size_t key = aPlain.find(kKey);
  if (key == std::string_view::npos)
    return;
  size_t pos = key + kKey.size();
  const size_t countStart = SkipWhite(aPlain, pos);
  if (countStart == pos)
    return;
  const size_t countEnd = TokenEnd(aPlain, countStart);
  pos = SkipWhite(aPlain, countEnd);
  if (pos == countEnd || countEnd == countStart || aPlain.substr(pos, TokenEnd(aPlain, pos) - pos) != "dict")
    return;
  const std::string token(aPlain.substr(countStart, countEnd - countStart));
  char* end = nullptr;
  const long value = std::strtol(token.c_str(), &end, 10);
  // A token with anything after its digits, such as "12a", or a count below 1 is stored as 0,
  // which ReadPFB then reports.
  fFont.ResourcePFBInfo.GlyphCount = (end && *end == '\0' && value > 0 && value <= INT32_MAX) ? static_cast<uint32_t>(value) : 0;
}

} // namespace qv
