/*
 * Splits text into lines and fields without copying: ReadStreamText loads the bytes, ForEachLine
 * hands out views of them, and NextField cuts a view piece by piece. The views stay valid only as
 * long as the loaded text does.
 */
#include "fontengine/base/textlines.h"

namespace qv::fontengine {

std::string ReadStreamText(TStream& aStream) {
  const int64_t remaining = aStream.Size() - aStream.Position();
  std::string text;
  if (remaining <= 0)
    return text;
  text.resize(static_cast<size_t>(remaining));
  // Trims the text to the bytes actually delivered if the read comes up short.
  text.resize(static_cast<size_t>(aStream.Read(text.data(), remaining)));
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  return text;
}

void ForEachLine(std::string_view aText, const std::function<void(std::string_view)>& aLine) {
  size_t start = 0;
  while (start < aText.size()) {
    size_t end = aText.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      aLine(aText.substr(start));
      return;
    }
    aLine(aText.substr(start, end - start));
    // CR LF is skipped as one line end; otherwise "a\r\nb" would yield an empty line between a and
    // b.
    start = end + (aText[end] == '\r' && end + 1 < aText.size() && aText[end + 1] == '\n' ? 2 : 1);
  }
}

std::string_view NextField(std::string_view& aRest, char aDelimiter) {
  const size_t at = aRest.find(aDelimiter);
  std::string_view field = aRest.substr(0, at);
  aRest = at == std::string_view::npos ? std::string_view() : aRest.substr(at + 1);
  return field;
}

bool TryParseHex(std::string_view aText, int32_t& aValue) {
  // Eight digits just fill the 32-bit accumulator, so it cannot overflow. aValue is written only
  // on success.
  if (aText.empty() || aText.size() > 8)
    return false;
  uint32_t v = 0;
  for (char c : aText) {
    // Setting bit 0x20 folds upper-case letters onto lower case.
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
      digit = (c | 0x20) - 'a' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  if (v > 0x7FFFFFFF)
    return false;
  aValue = static_cast<int32_t>(v);
  return true;
}

namespace {

std::string ShiftAscii(std::string_view aText, char aFirst, char aLast, int aShift) {
  std::string s(aText);
  for (char& c : s)
    if (c >= aFirst && c <= aLast)
      c = static_cast<char>(c + aShift);
  return s;
}

} // namespace

std::string AsciiUpper(std::string_view aText) { return ShiftAscii(aText, 'a', 'z', 'A' - 'a'); }
std::string AsciiLower(std::string_view aText) { return ShiftAscii(aText, 'A', 'Z', 'a' - 'A'); }

} // namespace qv::fontengine
