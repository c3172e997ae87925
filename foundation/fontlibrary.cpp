/*
 * Turns a usage state into its panel text by table lookup and cuts the registry's type suffix from
 * font names.
 */
#include "foundation/fontlibrary.h"

namespace qv {

namespace {
constexpr std::string_view kTrueTypeSuffix = " (TrueType)";
}

std::string_view FontUsageText(TFontUsageStatus aStatus) {
  // A negative number becomes a huge index, so one comparison covers both ends.
  const auto index = static_cast<size_t>(aStatus);
  return index < kFontUsageTexts.size() ? kFontUsageTexts[index] : std::string_view{};
}

std::string StripTrueTypeSuffix(std::string_view aName) {
  if (aName.ends_with(kTrueTypeSuffix))
    aName.remove_suffix(kTrueTypeSuffix.size());
  return std::string(aName);
}

} // namespace qv
