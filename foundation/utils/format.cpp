/*
 * Turns byte counts and numbers into display text. The prefixed sizes pick a row of a threshold
 * table and divide by that row's threshold, while the plain size text tests its own limits.
 * Formatting with a format string goes through SafeFormat, which answers with a description of the
 * failure when Format raises.
 */
#include "foundation/utils/format.h"

#include "foundation/rtl/format.h"

#include <cmath>

namespace qv {

namespace {

struct Step {
  const char* prefix;
  double threshold;
};

// The threshold doubles as the divisor. StepFor relies on the values rising within a row.
const Step kSteps[3][7] = {
    {{"", 1}, {"k", 1e3}, {"M", 1e6}, {"G", 1e9}, {"T", 1e12}, {"P", 1e15}, {"E", 1e18}},
    {{"", 1}, {"Ki", 0x1p10}, {"Mi", 0x1p20}, {"Gi", 0x1p30}, {"Ti", 0x1p40}, {"Pi", 0x1p50}, {"Ei", 0x1p60}},
    {{"", 1}, {"K", 0x1p10}, {"M", 0x1p20}, {"G", 0x1p30}, {"T", 0x1p40}, {"P", 0x1p50}, {"E", 0x1p60}},
};

// The last threshold reached wins: 1536 in system 1 passes 1024 but not 2^20, giving step 1. An
// unknown system falls back to row 0.
int StepFor(int system, uint64_t value) {
  const Step* table = kSteps[(system >= 0 && system <= 2) ? system : 0];
  int step = 0;
  for (int i = 1; i < 7; ++i)
    if (static_cast<double>(value) >= table[i].threshold)
      step = i;
  return step;
}

const Step& StepOf(int system, int step) { return kSteps[(system >= 0 && system <= 2) ? system : 0][step]; }

} // namespace

std::string SafeFormat(std::string_view aFormat, TVarArgs aArgs) {
  try {
    return Format(aFormat, aArgs);
  } catch (const EConvertError& e) {
    return "Format raised an EConvertError exception for " + std::string(aFormat) + " Message: " + e.Message();
  } catch (const Exception& e) {
    return "Format raised an Exception for " + std::string(aFormat) + " Message: " + e.Message();
  }
}

// aFormat receives precision, scaled value and prefix, in that order; unscaled counts get
// precision 0.
std::string FormatBytes(std::string_view aFormat, int aDecimals, int aSystem, uint64_t aValue) {
  int step = StepFor(aSystem, aValue);
  const Step& s = StepOf(aSystem, step);
  int precision = step == 0 ? 0 : aDecimals;
  return SafeFormat(aFormat, {precision, static_cast<double>(aValue) / s.threshold, s.prefix});
}

std::string FormatMemorySize(int aSystem, int aDecimals, uint64_t aValue) {
  int step = StepFor(aSystem, aValue);
  const Step& s = StepOf(aSystem, step);
  // The trailing space stays although there is no prefix, so a unit can be appended directly.
  if (step == 0)
    return std::to_string(aValue) + " ";
  int decimals = aDecimals < 0 ? 0 : (aDecimals > 18 ? 18 : aDecimals);
  return FloatToStrF(static_cast<double>(aValue) / s.threshold, decimals) + " " + s.prefix;
}

std::string FormatByteSizeText(uint64_t aValue) {
  auto unit = [&](double size, const char* fmt) {
    // Rounds halves up: 1536 / 1024 = 1.5 becomes 2 KB.
    return SafeFormat(fmt, {0, std::round(static_cast<double>(aValue) / size)});
  };
  if (aValue >= (1ull << 30))
    return unit(0x1p30, "%.*f GB");
  if (aValue >= (1ull << 20))
    return unit(0x1p20, "%.*f MB");
  if (aValue >= 1024)
    return unit(1024.0, "%.*f KB");
  if (aValue == 1)
    return SafeFormat("%d byte", {aValue});
  return SafeFormat("%d bytes", {aValue});
}

std::string FormatNumberOrHex(bool aHex, int64_t aValue) {
  if (!aHex)
    return SafeFormat("%d", {aValue});
  // 255 takes the two-digit form, 256 the four-digit one.
  return SafeFormat(aValue >= 256 ? "0x%.4x" : "0x%.2x", {aValue});
}

void UpperFirstChar(std::string& aText) {
  if (!aText.empty() && aText[0] >= 'a' && aText[0] <= 'z')
    aText[0] = static_cast<char>(aText[0] - 'a' + 'A');
}

} // namespace qv
