/*
 * Formats second counts as two-unit texts, compares dotted version strings and shortens long
 * texts. The public functions keep no state and do not call each other; the version comparison
 * splits its inputs with Parts and converts the pieces with PartValue.
 */
#include "desktop/fontlist/texthelpers.h"

#include "foundation/rtl/unicode.h"

#include <charconv>
#include <vector>

namespace qv::desktop {

namespace {

std::string Unit(std::int64_t aCount, const char* aSingular, const char* aPlural) {
  return aCount == 1 ? std::string("1 ") + aSingular : std::to_string(aCount) + " " + aPlural;
}

std::vector<std::string_view> Parts(std::string_view aText) {
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  // An empty text still yields one empty part, and "1." yields "1" and "".
  for (;;) {
    const std::size_t dot = aText.find('.', from);
    parts.push_back(aText.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from));
    if (dot == std::string_view::npos)
      return parts;
    from = dot + 1;
  }
}

std::int64_t PartValue(std::string_view aPart) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(aPart.data(), aPart.data() + aPart.size(), value);
  // The whole part has to be digits: "12b", an empty part and an overflowing number give -1.
  return error != std::errc() || end != aPart.data() + aPart.size() || aPart.empty() ? -1 : value;
}

} // namespace

std::string SecondsToDurationText(std::int64_t aSeconds) {
  if (aSeconds <= 0)
    return {};
  // 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds; the text drops the last two.
  const std::int64_t seconds = aSeconds % 60, minutes = aSeconds / 60 % 60, hours = aSeconds / 3600 % 24,
                     days = aSeconds / 86400;
  if (days > 0)
    return Unit(days, "day", "days") + " and " + Unit(hours, "hour", "hours");
  if (hours > 0)
    return Unit(hours, "hour", "hours") + " and " + Unit(minutes, "minute", "minutes");
  if (minutes > 0)
    return Unit(minutes, "minute", "minutes") + " and " + Unit(seconds, "second", "seconds");
  return Unit(seconds, "second", "seconds");
}

int CompareVersionStrings(std::string_view aA, std::string_view aB) {
  const std::vector<std::string_view> a = Parts(aA), b = Parts(aB);
  // "1.10" ranks above "1.9", while "1.2" and "1.2.5" count as equal.
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const std::int64_t x = PartValue(a[i]), y = PartValue(b[i]);
    if (x != y)
      return x > y ? 1 : -1;
  }
  return 0;
}

std::string TruncateWithEllipsis(std::string_view aText, int aMaxLength) {
  std::u16string text = Utf8ToUtf16(aText);
  // A negative limit means no limit; it is tested before the cast, which would turn it into a huge
  // size.
  if (aMaxLength < 0 || text.size() <= static_cast<std::size_t>(aMaxLength))
    return std::string(aText);
  text.resize(aMaxLength > 3 ? static_cast<std::size_t>(aMaxLength - 3) : 0);
  while (!text.empty() && text.back() <= u' ')
    text.pop_back();
  return Utf16ToUtf8(text) + "...";
}

} // namespace qv::desktop
