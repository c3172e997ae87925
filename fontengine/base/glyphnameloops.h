#pragma once
// Glyph-name sequences: names separated by spaces or commas, and ranges
// written first-last (a-z, zero.sc-nine.sc, uni0041-uni005A, u1F600-u1F64F,
// 01-12), expanded into names and compacted back into the shortest text.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

enum TLoopType : uint8_t { ltNone, ltChar, ltDigit, ltNumber, ltHex };

struct TLoopInfo {
  TLoopType vLoopType = ltNone;
  int32_t vLength = 0;
  int32_t vFirst = -1;
  int32_t vLast = -1;
  std::string vBefore;
  std::string vAfter;
};

// The most names one expansion gives.
inline constexpr size_t kMaxExpandedGlyphNames = 10000;

// True when the whole text was used; false when the name limit stopped it.
bool ExpandGlyphNameLoops(const std::vector<std::string>& aLines, std::vector<std::string>& aNames);
bool ExpandGlyphNameLoops(std::string_view aText, std::vector<std::string>& aNames);
std::string CompactGlyphNameLoops(const std::vector<std::string>& aNames);
bool DetectLoop(std::string_view aFirst, std::string_view aLast, TLoopInfo& aInfo);
// The name at position aIndex (0 = vFirst) of a detected range.
std::string LoopName(const TLoopInfo& aInfo, int32_t aIndex);
bool IsValidCodePointRange(int64_t a, int64_t b, bool aAllowSupplementary);
std::string DigitName(char aCharacter);
int32_t DigitFromName(std::string_view aName);

} // namespace qv::fontengine
