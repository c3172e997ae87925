// The font container's font-wide measurements: maxima and minima for head,
// hhea, maxp and OS/2, the font box, character ranges and the OS/2 range
// words, cap and x height, the vertical, sub- and superscript, strikeout
// and underline metrics of the primary masters, and default gasp values.
#include "fontengine/base/codepageranges.h"
#include "fontengine/model/characterlist.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/glyphnameparsing.h"
#include "fontengine/model/outlinebase.h"
#include "fontengine/model/outlinemetrics.h"
#include "fontengine/model/smalltables.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/model/varinstances.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qv::fontengine {

namespace {

// Font-wide values are worked out by walking all glyphs or mapped characters, asking each glyph
// for its instance at a given layer and folding that instance's outline and metrics into running
// sums, extremes or boxes. Boxes live in glyph space with y pointing up, so Bottom is the upper
// edge and Top the lower one. The range functions all count through GetCharacterRangeEx, and
// AutoCalcCharRanges stores the resulting words in the global metrics. The functions that set
// master metrics write into the font masters and finish by invalidating the masters' instance. Cap
// and x height should be set before the additional metrics, because the default strikeout position
// is taken from the stored x height.
int32_t Round(double aValue) { return int32_t(RoundToInt(aValue)); }

// The ink box union of aRect and aBox; aFirst tells that aRect holds nothing yet.
void Unite(TDoubleRect& aRect, const TDoubleRect& aBox, bool& aFirst) {
  // The first box is copied, not merged: merging with a zeroed rectangle would pull the origin
  // into the result, so a box from 50 to 600 would come out as 0 to 600.
  if (aFirst) {
    aRect = aBox;
    aFirst = false;
    return;
  }
  aRect.Left = std::min(aRect.Left, aBox.Left);
  aRect.Top = std::min(aRect.Top, aBox.Top);
  aRect.Right = std::max(aRect.Right, aBox.Right);
  aRect.Bottom = std::max(aRect.Bottom, aBox.Bottom);
}

// A maximum keeps the first glyph that reached it.
void RaiseMax(int32_t aValue, int32_t aIndex, int32_t& aMax, int32_t& aMaxIndex) {
  if (aValue > aMax) {
    aMax = aValue;
    aMaxIndex = aIndex;
  }
}

// The first glyph sets a minimum; afterwards only a smaller value replaces it.
void LowerMin(int32_t aValue, int32_t aIndex, int32_t& aMin, int32_t& aMinIndex) {
  // A negative index is what marks the minimum as unset, so the caller's index field has to start
  // below 0; with 0 there, the starting value would compete as if it were a measured one.
  if (aMinIndex < 0 || aValue < aMin) {
    aMin = aValue;
    aMinIndex = aIndex;
  }
}

// The code-page computation's view of the container.
class TContainerCodePageFont : public TCodePageFont {
public:
  // The adapter keeps only a reference, so the container must outlive it. Because the member is a
  // reference, the const overrides can still call container functions that are not const.
  explicit TContainerCodePageFont(TFontContainer& aFont) : fFont(aFont) {}
  bool IsSymbol() const override { return fFont.IsSymbol(); }
  int32_t GlyphIndexByCodepoint(int32_t aCodePoint) const override { return fFont.GlyphIndexByCodepoint(aCodePoint); }
  bool SupportsCharacterRange(int32_t aStart, int32_t aEnd) const override {
    return fFont.SupportsCharacterRange(aStart, aEnd);
  }
  // Both words are fetched from the container on every call and not copied at construction, so a
  // word stored between two calculations is visible to the later one.
  uint32_t CodePageRange1() const override { return fFont.GlobalMetrics().CodePageRange1; }
  uint32_t CodePageRange2() const override { return fFont.GlobalMetrics().CodePageRange2; }

private:
  TFontContainer& fFont;
};

// The OS/2 (version 4) Unicode range bits and their blocks.
struct TRangeBit {
  // A bit may occur in several rows when it covers several blocks; one row that passes its test is
  // enough to set it.
  int32_t Bit;
  int32_t First, Last;
};
// Bits 0, 1, 57 and 90 are tested against bounds written out in CalculatedUnicodeRanges, so
// editing their rows here does not change the result. Bit numbers must stay within 0 to 127 to fit
// the four words.
constexpr TRangeBit kUnicodeRangeBits[] = {
    {0, 0x0, 0x7F}, {1, 0x80, 0xFF}, {2, 0x100, 0x17F}, {3, 0x180, 0x24F}, {4, 0x250, 0x2AF},
    {4, 0x1D00, 0x1D7F}, {4, 0x1D80, 0x1DBF}, {5, 0x2B0, 0x2FF}, {5, 0xA700, 0xA71F}, {6, 0x300, 0x36F},
    {6, 0x1DC0, 0x1DFF}, {7, 0x370, 0x3FF}, {8, 0x2C80, 0x2CFF}, {9, 0x400, 0x4FF}, {9, 0x500, 0x52F},
    {9, 0x2DE0, 0x2DFF}, {9, 0xA640, 0xA69F}, {10, 0x530, 0x58F}, {11, 0x590, 0x5FF}, {12, 0xA500, 0xA63F},
    {13, 0x600, 0x6FF}, {13, 0x750, 0x77F}, {14, 0x7C0, 0x7FF}, {15, 0x900, 0x97F}, {16, 0x980, 0x9FF},
    {17, 0xA00, 0xA7F}, {18, 0xA80, 0xAFF}, {19, 0xB00, 0xB7F}, {20, 0xB80, 0xBFF}, {21, 0xC00, 0xC7F},
    {22, 0xC80, 0xCFF}, {23, 0xD00, 0xD7F}, {24, 0xE00, 0xE7F}, {25, 0xE80, 0xEFF}, {26, 0x10A0, 0x10FF},
    {26, 0x2D00, 0x2D2F}, {27, 0x1B00, 0x1B7F}, {28, 0x1100, 0x11FF}, {29, 0x1E00, 0x1EFF},
    {29, 0x2C60, 0x2C7F}, {29, 0xA720, 0xA7FF}, {30, 0x1F00, 0x1FFF}, {31, 0x2000, 0x206F},
    {31, 0x2E00, 0x2E7F}, {32, 0x2070, 0x209F}, {33, 0x20A0, 0x20CF}, {34, 0x20D0, 0x20FF},
    {35, 0x2100, 0x214F}, {36, 0x2150, 0x218F}, {37, 0x2190, 0x21FF}, {37, 0x27F0, 0x27FF},
    {37, 0x2900, 0x297F}, {37, 0x2B00, 0x2BFF}, {38, 0x2200, 0x22FF}, {38, 0x2A00, 0x2AFF},
    {38, 0x27C0, 0x27EF}, {38, 0x2980, 0x29FF}, {39, 0x2300, 0x23FF}, {40, 0x2400, 0x243F},
    {41, 0x2440, 0x245F}, {42, 0x2460, 0x24FF}, {43, 0x2500, 0x257F}, {44, 0x2580, 0x259F},
    {45, 0x25A0, 0x25FF}, {46, 0x2600, 0x26FF}, {47, 0x2700, 0x27BF}, {48, 0x3000, 0x303F},
    {49, 0x3040, 0x309F}, {50, 0x30A0, 0x30FF}, {50, 0x31F0, 0x31FF}, {51, 0x3100, 0x312F},
    {51, 0x31A0, 0x31BF}, {52, 0x3130, 0x318F}, {53, 0xA840, 0xA87F}, {54, 0x3200, 0x32FF},
    {55, 0x3300, 0x33FF}, {56, 0xAC00, 0xD7AF}, {57, 0xD800, 0xDFFF}, {58, 0x10900, 0x1091F},
    {59, 0x4E00, 0x9FFF}, {59, 0x2E80, 0x2EFF}, {59, 0x2F00, 0x2FDF}, {59, 0x2FF0, 0x2FFF},
    {59, 0x3400, 0x4DBF}, {59, 0x20000, 0x2A6DF}, {59, 0x3190, 0x319F}, {60, 0xE000, 0xF8FF},
    {61, 0x31C0, 0x31EF}, {61, 0xF900, 0xFAFF}, {61, 0x2F800, 0x2FA1F}, {62, 0xFB00, 0xFB4F},
    {63, 0xFB50, 0xFDFF}, {64, 0xFE20, 0xFE2F}, {65, 0xFE10, 0xFE1F}, {65, 0xFE30, 0xFE4F},
    {66, 0xFE50, 0xFE6F}, {67, 0xFE70, 0xFEFF}, {68, 0xFF00, 0xFFEF}, {69, 0xFFF0, 0xFFFF}, {70, 0xF00, 0xFFF},
    {71, 0x700, 0x74F}, {72, 0x780, 0x7BF}, {73, 0xD80, 0xDFF}, {74, 0x1000, 0x109F}, {75, 0x1200, 0x137F},
    {75, 0x1380, 0x139F}, {75, 0x2D80, 0x2DDF}, {76, 0x13A0, 0x13FF}, {77, 0x1400, 0x167F},
    {78, 0x1680, 0x169F}, {79, 0x16A0, 0x16FF}, {80, 0x1780, 0x17FF}, {80, 0x19E0, 0x19FF},
    {81, 0x1800, 0x18AF}, {82, 0x2800, 0x28FF}, {83, 0xA000, 0xA48F}, {83, 0xA490, 0xA4CF},
    {84, 0x1700, 0x171F}, {84, 0x1720, 0x173F}, {84, 0x1740, 0x175F}, {84, 0x1760, 0x177F},
    {85, 0x10300, 0x1032F}, {86, 0x10330, 0x1034F}, {87, 0x10400, 0x1044F}, {88, 0x1D000, 0x1D0FF},
    {88, 0x1D100, 0x1D1FF}, {88, 0x1D200, 0x1D24F}, {89, 0x1D400, 0x1D7FF}, {90, 0xF0000, 0xFFFFD},
    {90, 0x100000, 0x10FFFD}, {91, 0xFE00, 0xFE0F}, {91, 0xE0100, 0xE01EF}, {92, 0xE0000, 0xE007F},
    {93, 0x1900, 0x194F}, {94, 0x1950, 0x197F}, {95, 0x1980, 0x19DF}, {96, 0x1A00, 0x1A1F},
    {97, 0x2C00, 0x2C5F}, {98, 0x2D30, 0x2D7F}, {99, 0x4DC0, 0x4DFF}, {100, 0xA800, 0xA82F},
    {101, 0x10000, 0x1007F}, {101, 0x10080, 0x100FF}, {101, 0x10100, 0x1013F}, {102, 0x10140, 0x1018F},
    {103, 0x10380, 0x1039F}, {104, 0x103A0, 0x103DF}, {105, 0x10450, 0x1047F}, {106, 0x10480, 0x104AF},
    {107, 0x10800, 0x1083F}, {108, 0x10A00, 0x10A5F}, {109, 0x1D300, 0x1D35F}, {110, 0x12000, 0x123FF},
    {110, 0x12400, 0x1247F}, {111, 0x1D360, 0x1D37F}, {112, 0x1B80, 0x1BBF}, {113, 0x1C00, 0x1C4F},
    {114, 0x1C50, 0x1C7F}, {115, 0xA880, 0xA8DF}, {116, 0xA900, 0xA92F}, {117, 0xA930, 0xA95F},
    {118, 0xAA00, 0xAA5F}, {119, 0x10190, 0x101CF}, {120, 0x101D0, 0x101FF}, {121, 0x102A0, 0x102DF},
    {121, 0x10280, 0x1029F}, {121, 0x10920, 0x1093F}, {122, 0x1F030, 0x1F09F}, {122, 0x1F000, 0x1F02F},
};

// The bit number splits into a word and a position: 38 gives word 1, which is Range2, and position
// 6, so the mask is 0x40. The shifted 1 is unsigned so that position 31 is well defined.
void SetBit(TUnicodeRanges& aRanges, int32_t aBit) {
  uint32_t* words[] = {&aRanges.Range1, &aRanges.Range2, &aRanges.Range3, &aRanges.Range4};
  *words[aBit / 32] |= uint32_t(1) << (aBit % 32);
}

// Uses the same split as SetBit and has the same limit: a number of 128 or more would index past
// the four words.
bool HasBit(const TUnicodeRanges& aRanges, int32_t aBit) {
  const uint32_t words[] = {aRanges.Range1, aRanges.Range2, aRanges.Range3, aRanges.Range4};
  return (words[aBit / 32] >> (aBit % 32)) & 1;
}

} // namespace

// --- Maxima, minima and boxes ------------------------------------------------------------------

TCalculatedProperties TFontContainer::CalcCalculatedProperties(const TBaseLayer& aLayer) {
  // One pass over the glyphs collects the sums and extremes, each extreme together with the index
  // of the glyph that caused it. The character limits, break character, average width and font box
  // follow after the loop.
  TCalculatedProperties p;
  // The sum is 64 bits wide because a large font can exceed 32 bits: 65535 glyphs of width 65535
  // add up to about 4.29 billion.
  int64_t widthSum = 0, widthCount = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const std::unique_ptr<TLayerInstance> instance = Glyphs(i).Layers().InstanceNeededEx(aLayer);
    TGlyphLayerNew& layer = instance->Layer();
    TOutlineBase& outline = layer.Outline();
    TOutlineMetrics& metrics = layer.Metrics();
    const int32_t points = outline.NumberOfPoints();
    p.TotalPoints += points;
    RaiseMax(points, i, p.MaxPoints, p.MaxPointsIndex);
    RaiseMax(outline.NumberOfContours(), i, p.MaxContours, p.MaxContoursIndex);
    RaiseMax(outline.NumberOfCompositePoints(), i, p.MaxCompositePoints, p.MaxCompositePointsIndex);
    RaiseMax(outline.NumberOfCompositeContours(), i, p.MaxCompositeContours, p.MaxCompositeContoursIndex);
    RaiseMax(outline.NumberOfComponentsElements(), i, p.MaxComponentElements, p.MaxComponentElementsIndex);
    RaiseMax(outline.NumberOfComponentDepth(), i, p.MaxComponentDepth, p.MaxComponentDepthIndex);
    RaiseMax(int32_t(outline.SizeOfInstructions()), i, p.MaxSizeOfInstructions, p.MaxSizeOfInstructionsIndex);

    const int32_t advance = metrics.IntValueAW();
    // Glyphs with zero advance, such as many combining marks, count neither in the sum nor in the
    // divisor, so they do not drag the average down.
    if (advance > 0) {
      widthSum += advance;
      ++widthCount;
    }
    RaiseMax(advance, i, p.AdvanceWidthMax, p.AdvanceWidthMaxIndex);
    const TDoubleRect box = outline.BoundingBox();
    // Side bearings and the horizontal extent are taken only from glyphs with outlines; an empty
    // glyph such as a space has no ink edge to measure from.
    if (outline.HasOutlines()) {
      const int32_t lsb = metrics.IntValueLSB();
      LowerMin(lsb, i, p.MinLeftSideBearing, p.MinLeftSideBearingIndex);
      LowerMin(metrics.IntValueRSB(), i, p.MinRightSideBearing, p.MinRightSideBearingIndex);
      // The extent is the left side bearing plus the box width, the distance from the origin to
      // the right edge: a bearing of 50 and a box from 50 to 650 give 650.
      RaiseMax(lsb + Round(box.Right - box.Left), i, p.MaxXExtent, p.MaxXExtentIndex);
    }
    const int32_t tsb = metrics.IntValueTSB();
    RaiseMax(metrics.IntValueAH(), i, p.AdvanceHeightMax, p.AdvanceHeightMaxIndex);
    LowerMin(tsb, i, p.MinTopSideBearing, p.MinTopSideBearingIndex);
    LowerMin(metrics.IntValueBSB(), i, p.MinBottomSideBearing, p.MinBottomSideBearingIndex);
    RaiseMax(tsb + Round(box.Bottom - box.Top), i, p.MaxYExtent, p.MaxYExtentIndex);
  }
  GetMinMaxIndexValues(p.FirstCharacter, p.LastCharacter, p.FirstCharacterIndex, p.LastCharacterIndex);
  // Symbol fonts look for their space at 0xF020. If the code point is not mapped, the break
  // character is stored as 0.
  const int32_t breakChar = fIsSymbol ? 0xF020 : 0x20;
  p.BreakChar = GlyphIndexByCodepoint(breakChar) >= 0 ? breakChar : 0;
  if (widthCount > 0)
    p.AvgCharWidth = int32_t(widthSum / widthCount);
  // PANOSE proportion 9 means monospaced. A few very wide glyphs can lift the average above the
  // common width, so a clearly narrower 'a' replaces it: with an average of 1000, an 'a' of 600
  // gives 600, while one of 750 leaves 1000. The 'a' is measured in its default master, not at
  // aLayer.
  if (GetDefaultVarInstance().Panose.Proportion == 9) {
    TGlyphContainer* a = nullptr;
    if (GlyphByCodepoint(0x61, a))
      if (TGlyphLayerMaster* layer = a->Layers().DefaultMaster())
        if (layer->Metrics().IntValueAW() < 0.7 * p.AvgCharWidth)
          p.AvgCharWidth = layer->Metrics().IntValueAW();
  }
  p.BoundingBoxInfo = CalculateFontBoundingBox(aLayer);
  return p;
}

// Computes the full property set just to return one number, so it instantiates the glyphs twice,
// once for the maxima and once for the font box. Avoid calling it in a loop.
int32_t TFontContainer::CalculateAvgCharWidth() {
  return CalcCalculatedProperties(*fFontMasters->DefaultMaster()).AvgCharWidth;
}

// The four edges may come from four different glyphs, so each has its own index. The comparisons
// are strict, which keeps the first glyph on a tie. Without any outlined glyph the info comes back
// as constructed.
TBoundingBoxInfo TFontContainer::CalculateFontBoundingBox(const TBaseLayer& aLayer) {
  TBoundingBoxInfo info;
  bool first = true;
  for (int32_t i = 0; i < Count(); ++i) {
    const std::unique_ptr<TLayerInstance> instance = Glyphs(i).Layers().InstanceNeededEx(aLayer);
    TOutlineBase& outline = instance->Layer().Outline();
    if (!outline.HasOutlines())
      continue;
    const TDoubleRect box = outline.BoundingBox();
    TDoubleRect& b = info.BoundingBox;
    // The first outlined glyph seeds all four edges and indexes; comparing it with the initial
    // rectangle could leave an edge that belongs to no glyph.
    if (first) {
      b = box;
      info.xMinIndex = info.xMaxIndex = info.yMinIndex = info.yMaxIndex = i;
      first = false;
      continue;
    }
    // The comma joins both assignments into the one statement governed by the if. Splitting them
    // without adding braces would update the index for every glyph.
    if (box.Left < b.Left)
      b.Left = box.Left, info.xMinIndex = i;
    if (box.Right > b.Right)
      b.Right = box.Right, info.xMaxIndex = i;
    if (box.Top < b.Top)
      b.Top = box.Top, info.yMinIndex = i;
    if (box.Bottom > b.Bottom)
      b.Bottom = box.Bottom, info.yMaxIndex = i;
  }
  return info;
}

TDoubleRect TFontContainer::CalculateMetricsBoundingBox(const TBaseLayer& aLayer) {
  // Symbol fonts have no Latin characters to single out, so the whole glyph set is measured
  // instead.
  if (fIsSymbol)
    return CalculateMetricsBoundingBoxAll(aLayer);
  TDoubleRect result;
  bool first = true;
  // The walk goes by character, so a glyph mapped twice is measured twice; uniting the same box
  // again changes nothing.
  for (int32_t c = 0; c < fCharacters->Count(); ++c) {
    TCharacterContainer& entry = fCharacters->GetItem(c);
    const int64_t cp = entry.Codepoint();
    if (!((cp >= 20 && cp <= 127) || (cp >= 160 && cp <= 255)))
      continue;
    const std::unique_ptr<TLayerInstance> instance = entry.Glyph().Layers().InstanceNeededEx(aLayer);
    TOutlineBase& outline = instance->Layer().Outline();
    if (outline.HasOutlines())
      Unite(result, outline.BoundingBoxInk(), first);
  }
  return result;
}

TDoubleRect TFontContainer::CalculateMetricsBoundingBoxAll(const TBaseLayer& aLayer) {
  TDoubleRect result;
  bool first = true;
  for (int32_t i = 0; i < Count(); ++i) {
    TGlyphContainer& glyph = Glyphs(i);
    // The placeholder glyph is left out because its box is no part of the text and could raise the
    // line metrics that PerformMetricsHorizontal derives from this result.
    if (glyph.Name() == ".notdef")
      continue;
    const std::unique_ptr<TLayerInstance> instance = glyph.Layers().InstanceNeededEx(aLayer);
    TOutlineBase& outline = instance->Layer().Outline();
    if (outline.HasOutlines())
      Unite(result, outline.BoundingBoxInk(), first);
  }
  return result;
}

// Scans from both ends of the character list, which therefore has to be in code point order.
// Without a usable entry the characters stay 0 and the glyph indexes stay -1.
void TFontContainer::GetMinMaxIndexValues(int32_t& aFirstIndex, int32_t& aLastIndex, int32_t& aFirstCharIndexIndex,
                                          int32_t& aLastCharIndexIndex) {
  aFirstIndex = aLastIndex = 0;
  aFirstCharIndexIndex = aLastCharIndexIndex = -1;
  // The index must be above 0, so characters that lead to glyph 0, the missing-glyph slot, do not
  // count as the first or last character.
  auto usable = [](TCharacterContainer& aEntry) { return aEntry.Codepoint() >= 0 && aEntry.Glyph().GlyphIndex() > 0; };
  for (int32_t c = 0; c < fCharacters->Count(); ++c)
    if (TCharacterContainer& entry = fCharacters->GetItem(c); usable(entry)) {
      aFirstIndex = int32_t(entry.Codepoint());
      aFirstCharIndexIndex = entry.Glyph().GlyphIndex();
      break;
    }
  for (int32_t c = fCharacters->Count() - 1; c >= 0; --c)
    if (TCharacterContainer& entry = fCharacters->GetItem(c); usable(entry)) {
      aLastIndex = int32_t(entry.Codepoint());
      aLastCharIndexIndex = entry.Glyph().GlyphIndex();
      break;
    }
}

// --- Character ranges ---------------------------------------------------------------------------

TCharRangeInfo TFontContainer::GetCharacterRangeEx(int64_t aCodepointStart, int64_t aCodepointEnd,
                                                   std::vector<TCharacterContainer*>* aCharacterRange) {
  // A symbol font returns here with nothing counted, which makes every share test built on this
  // function fail for it.
  TCharRangeInfo info;
  if (fIsSymbol)
    return info;
  // Control characters below 32 are never counted, even when the requested range starts lower.
  const int64_t start = std::max<int64_t>(aCodepointStart, 32);
  int32_t index = 0;
  // The walk relies on Find leaving index at the first entry not below start, also when start
  // itself is not mapped, and on the list being sorted, since it stops at the first entry past the
  // end.
  fCharacters->Find(start, index);
  for (; index < fCharacters->Count(); ++index) {
    TCharacterContainer& entry = fCharacters->GetItem(index);
    if (entry.Codepoint() > aCodepointEnd)
      break;
    if (entry.IsUndefined())
      ++info.CountUndefined;
    else
      ++info.CountDefined;
    // Undefined entries are collected too, and the vector is appended to without being cleared
    // first.
    if (aCharacterRange)
      aCharacterRange->push_back(&entry);
  }
  return info;
}

// The return value counts only defined characters, so it can be smaller than the number of entries
// added to aCharacterRange.
int32_t TFontContainer::GetCharacterRange(int64_t aCodepointStart, int64_t aCodepointEnd,
                                          std::vector<TCharacterContainer*>& aCharacterRange) {
  return GetCharacterRangeEx(aCodepointStart, aCodepointEnd, &aCharacterRange).CountDefined;
}

int32_t TFontContainer::CharacterRangeCount(int64_t aCodepointStart, int64_t aCodepointEnd) {
  return GetCharacterRangeEx(aCodepointStart, aCodepointEnd).CountDefined;
}

// A range counts as supported from one percent coverage. Greek, 0x370 to 0x3FF, has 144 positions,
// so the limit is 1.44 and two characters are needed; in a range of up to 100 positions one is
// enough. The end must not lie before the start, or the limit drops to 0 or less and the answer
// can be true for nothing.
bool TFontContainer::SupportsCharacterRange(int64_t aCodepointStart, int64_t aCodepointEnd) {
  return CharacterRangeCount(aCodepointStart, aCodepointEnd) >= 0.01 * double(aCodepointEnd - aCodepointStart + 1);
}

TUnicodeRanges TFontContainer::CalculatedUnicodeRanges() {
  TUnicodeRanges ranges;
  // A symbol font takes the version 1 assignments, where neither test for
  // any mapping at all applies; every share test gives 0 there anyway.
  const int32_t version = fIsSymbol ? 1 : 4;
  // This looks at the character list directly and bypasses the symbol check in
  // GetCharacterRangeEx. That is why bits 57 and 90 need the version test to stay clear in a
  // symbol font.
  auto anyMapping = [this](int64_t aFirst, int64_t aLast) {
    int32_t index = 0;
    fCharacters->Find(aFirst, index);
    return index < fCharacters->Count() && fCharacters->GetItem(index).Codepoint() <= aLast;
  };
  for (const TRangeBit& r : kUnicodeRangeBits) {
    // A bit set by an earlier row needs no further test, which saves walking the remaining blocks
    // of that bit.
    if (HasBit(ranges, r.Bit))
      continue;
    bool set = false;
    // The narrower bounds leave out control positions and so lower the limit: 0x20 to 0x7E has 95
    // positions and needs one character, whereas the table's 128 would need two.
    if (r.Bit == 0)
      set = SupportsCharacterRange(0x20, 0x7E);
    else if (r.Bit == 1)
      set = SupportsCharacterRange(0xA0, 0xFF);
    else if (r.Bit == 57)
      set = version >= 2 && anyMapping(0x10000, 0x10FFFF);
    else if (r.Bit == 90)
      set = version >= 3 && anyMapping(0xF0000, 0x10FFFF);
    else
      set = SupportsCharacterRange(r.First, r.Last);
    if (set)
      SetBit(ranges, r.Bit);
  }
  // Bit 38, mathematical operators, survives only together with bit 7, Greek. Several rows can set
  // bit 38, so it is cleared after the loop, where no later row can bring it back.
  if (!HasBit(ranges, 7))
    ranges.Range2 &= ~(uint32_t(1) << (38 - 32));
  return ranges;
}

void TFontContainer::AutoCalcCharRanges() {
  const TUnicodeRanges ranges = CalculatedUnicodeRanges();
  TGlobalMetrics& m = *fGlobalMetrics;
  m.UnicodeRange1 = ranges.Range1;
  m.UnicodeRange2 = ranges.Range2;
  m.UnicodeRange3 = ranges.Range3;
  m.UnicodeRange4 = ranges.Range4;
  const TContainerCodePageFont font(*this);
  // The stored word is both an input and the target here, so the result can depend on its previous
  // value. It is assigned before the second word is computed, and the adapter reads the container
  // at call time.
  m.CodePageRange1 = TCodePages::CalculatedCodePageRange1(font, m.CodePageRange1);
  m.CodePageRange2 = TCodePages::CalculatedCodePageRange2(font);
}

// --- Cap and x height ----------------------------------------------------------------------------

namespace {

// The rounded ink top of every mapped glyph with outlines in the list,
// averaged; aDefault when none contributes.
template <class F>
int32_t InkTopAverage(TFontContainer& aFont, const TBaseLayer& aLayer, int32_t aFirst, int32_t aLast, F aSkip,
                      int32_t aDefault) {
  // Each top is rounded before it is added, and the mean is rounded again: 700, 712 and 701 add up
  // to 2113 and give 704. Dividing as double is what lets the last step round instead of truncate.
  int64_t sum = 0, count = 0;
  for (int32_t cp = aFirst; cp <= aLast; ++cp) {
    TGlyphContainer* glyph = nullptr;
    // The skip test comes first, so excluded characters are not even looked up; glyph is used only
    // after a successful lookup.
    if (aSkip(cp) || !aFont.GlyphByCodepoint(cp, glyph))
      continue;
    const std::unique_ptr<TLayerInstance> instance = glyph->Layers().InstanceNeededEx(aLayer);
    TOutlineBase& outline = instance->Layer().Outline();
    if (!outline.HasOutlines())
      continue;
    sum += Round(outline.BoundingBoxInk().Bottom);
    ++count;
  }
  return count > 0 ? Round(double(sum) / double(count)) : aDefault;
}

// The rounded ink top of the glyph mapped to aCodePoint; aDefault for none or 0.
int32_t InkTopOf(TFontContainer& aFont, const TBaseLayer& aLayer, int32_t aCodePoint, int32_t aDefault) {
  TGlyphContainer* glyph = nullptr;
  if (!aFont.GlyphByCodepoint(aCodePoint, glyph))
    return aDefault;
  const std::unique_ptr<TLayerInstance> instance = glyph->Layers().InstanceNeededEx(aLayer);
  const int32_t top = Round(instance->Layer().Outline().BoundingBoxInk().Bottom);
  // A top of 0 is treated as no measurement, so an ink box that ends at the baseline yields the
  // default instead of a height of zero.
  return top != 0 ? top : aDefault;
}

} // namespace

// All 26 capitals take part, so round letters with overshoot raise the mean slightly. With 1000
// units per em the fallback is 700.
int32_t TFontContainer::CalcCapHeightAverage(const TBaseLayer& aLayer) {
  return InkTopAverage(*this, aLayer, 0x41, 0x5A, [](int32_t) { return false; }, Round(0.7 * UnitsPerEm()));
}

int32_t TFontContainer::CalcxHeightAverage(const TBaseLayer& aLayer) {
  // The nine letters listed rise above the x height or carry a dot and would lift the mean.
  // Letters with descenders such as g and p stay in, since only their upper edge is measured.
  auto ascender = [](int32_t cp) { return std::string_view("bdfhijklt").find(char(cp)) != std::string_view::npos; };
  return InkTopAverage(*this, aLayer, 0x61, 0x7A, ascender, Round(0.7 * UnitsPerEm()));
}

// Measures H alone, whose flat top usually carries no overshoot, in contrast to the average over
// all capitals.
int32_t TFontContainer::SuggestedAdditionalMetricsCapHeight(const TBaseLayer& aLayer) {
  return InkTopOf(*this, aLayer, 'H', Round(0.7 * UnitsPerEm()));
}

// The single-letter counterpart for x; the fallback is half the em, 500 at 1000 units.
int32_t TFontContainer::SuggestedAdditionalMetricsxHeight(const TBaseLayer& aLayer) {
  return InkTopOf(*this, aLayer, 'x', Round(0.5 * UnitsPerEm()));
}

// Each primary master is measured at its own location, so the heights may differ between masters.
// Run this before AutoCalcAdditionalMetrics, which halves the stored x height for the strikeout
// position.
void TFontContainer::PerformMetricsCapx() {
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    TFontMaster& master = fFontMasters->Items(m);
    if (!master.IsPrimary())
      continue;
    master.Metrics().SetCapHeight(SuggestedAdditionalMetricsCapHeight(master));
    master.Metrics().SetxHeight(SuggestedAdditionalMetricsxHeight(master));
  }
  fFontMasters->InvalidateInstance();
}

// Looks for reference letters that share the glyph's suffix, so that a variant is measured against
// its own H and x. The origin flags tell the caller which fields were really measured; without a
// glyph, a location or a suffix none is set.
TGlyphMetrics TFontContainer::GetMetricsByGlyphName(TBaseGlyphLayer& aLayer) {
  TGlyphMetrics result;
  TGlyphContainer* glyph = aLayer.Glyph();
  TBaseLayer* location = aLayer.BaseLayer();
  if (!glyph || !location)
    return result;
  const TComplexGlyphName name(glyph->Name());
  if (name.SuffixList().empty())
    return result;
  result.Suffix = name.Suffixes();
  const bool smallCaps = name.HasCapSuffix();
  TGlyphContainer* found = nullptr;
  // With a cap suffix the small capital may be named after the lower-case letter, so h with the
  // suffix is tried when H with it is missing.
  if (GlyphByName(TComplexGlyphName::ToGlyphName("H", {}, result.Suffix), found) ||
      (smallCaps && GlyphByName(TComplexGlyphName::ToGlyphName("h", {}, result.Suffix), found))) {
    const TDoubleRect ink = found->BoundingBoxInk(*location);
    result.CapHeightR = Round(ink.Bottom);
    result.BaseR = Round(ink.Top);
    result.fMetricsOrigin.Include(moSuffixCap);
    result.fMetricsOrigin.Include(moSuffixBase);
  }
  // Glyphs with a cap suffix get no x height. When both H and x are found, the base line of x
  // replaces the one taken from H.
  if (!smallCaps && GlyphByName(TComplexGlyphName::ToGlyphName("x", {}, result.Suffix), found)) {
    const TDoubleRect ink = found->BoundingBoxInk(*location);
    result.xHeightR = Round(ink.Bottom);
    result.BaseR = Round(ink.Top);
    result.fMetricsOrigin.Include(moSuffixX);
    result.fMetricsOrigin.Include(moSuffixBase);
  }
  return result;
}

TGlyphMetrics TFontContainer::GetMetricsByGlyphNameEx(TBaseGlyphLayer& aLayer) {
  TGlyphMetrics result = GetMetricsByGlyphName(aLayer);
  TBaseLayer* location = aLayer.BaseLayer();
  // The masters' values step in only when neither letter was found; one hit leaves the other
  // height unfilled. The null test also covers the early return of GetMetricsByGlyphName and
  // protects the dereference below.
  if (!location || result.fMetricsOrigin.Contains(moSuffixCap) || result.fMetricsOrigin.Contains(moSuffixX))
    return result;
  // The pointer owns the metrics instance and has to stay in scope while the two heights are read.
  // The base line is not filled here, and no flag claims that it is.
  const std::unique_ptr<TMetricsInstance> metrics = fFontMasters->MetricsNeeded(*location);
  result.xHeightR = metrics->Metrics().xHeight();
  result.CapHeightR = metrics->Metrics().CapHeight();
  result.fMetricsOrigin.Include(moDefaultX);
  result.fMetricsOrigin.Include(moDefaultCap);
  return result;
}

// --- Vertical and additional metrics ---------------------------------------------------------------

void TFontContainer::PerformMetricsHorizontal() {
  // Boxes are united over all masters, and the same values then go to every primary one, so line
  // spacing stays constant across the design space.
  TDoubleRect all, latin;
  bool firstAll = true, firstLatin = true;
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    TFontMaster& master = fFontMasters->Items(m);
    Unite(all, CalculateMetricsBoundingBoxAll(master), firstAll);
    Unite(latin, CalculateMetricsBoundingBox(master), firstLatin);
  }
  const int32_t upm = UnitsPerEm();
  // In glyph space Bottom is the largest y and Top the smallest.
  const int32_t winAscent = int32_t(std::ceil(all.Bottom));
  // Rounding goes outwards so that no ink is cut off: 712.2 becomes 713 and -203.4 becomes -204.
  const int32_t winDescent = int32_t(std::floor(all.Top));
  int32_t ascender = winAscent, descender = winDescent;
  // A Latin box under a tenth of the em, including an empty one, says too little about line
  // height, so the values of the whole font are kept.
  if (latin.Bottom - latin.Top >= 0.1 * upm) {
    ascender = int32_t(std::ceil(latin.Bottom));
    descender = int32_t(std::floor(latin.Top));
  }
  // Equal values occur when nothing has height, and would divide by zero below.
  if (ascender != descender) {
    const double e = double(upm) / double(ascender - descender);
    // A span smaller than the em is stretched to exactly one em. With 1000 units, 700 and -200
    // span 900, so e is 1.11, the ascender becomes 778 and the descender -222. Subtracting the em,
    // instead of scaling the descender too, keeps rounding from spoiling the sum. A larger span is
    // left alone.
    if (e > 1) {
      ascender = int32_t(std::ceil(e * ascender));
      descender = ascender - upm;
    }
  }
  // The gap makes up what the typographic span lacks against the full ink span, up to a fifth of
  // the em: 1300 against 1000 would give 300 and is cut to 200. The inner max keeps the upper
  // bound from falling below the lower one, which std::clamp requires.
  const int32_t lineGap = std::clamp((winAscent - winDescent) - (ascender - descender), 0, std::max(upm / 5, 0));
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    TFontMaster& master = fFontMasters->Items(m);
    if (!master.IsPrimary())
      continue;
    TVariationMetrics& metrics = master.Metrics();
    metrics.SetTypoAscender(ascender);
    metrics.SetTypoDescender(descender);
    metrics.SetTypoLineGap(lineGap);
    metrics.SetWinAscent(winAscent);
    metrics.SetWinDescent(winDescent);
    // This second set takes the full ink extent, so it needs no additional gap.
    master.MetricsEx().SetAscender(winAscent);
    master.MetricsEx().SetDescender(winDescent);
    master.MetricsEx().SetLineGap(0);
  }
  fFontMasters->InvalidateInstance();
}

void TFontContainer::AutoCalcAdditionalMetrics() {
  const int32_t upm = UnitsPerEm();
  for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
    TFontMaster& master = fFontMasters->Items(m);
    if (!master.IsPrimary())
      break;
    // The angle in radians stands in for its tangent in the offsets below, which is close enough
    // for usual italic slants.
    const double a = master.MetricsEx().ItalicAngle() * std::numbers::pi / 180.0;
    // b and c are the vertical offsets of subscript and superscript, f and g the width and height
    // factors of the small figures. Symbol fonts use fixed shares of the em, the others start from
    // defaults that real figures may replace.
    int32_t b = 0, c = 0;
    double f = 0, g = 0;
    if (fIsSymbol) {
      b = c = Round(0.3857 * upm);
      f = g = 0.6006;
    } else {
      b = Round(0.15 * upm);
      c = Round(0.45 * upm);
      f = 0.7;
      g = 0.65;
      // Each row holds a digit with its superscript and subscript. The first complete row decides
      // and ends the loop, even if its measurements leave some defaults standing.
      static constexpr int32_t kTriples[][3] = {{0x30, 0x2070, 0x2080}, {0x31, 0xB9, 0x2081}, {0x32, 0xB2, 0x2082}};
      for (const auto& triple : kTriples) {
        TGlyphContainer* glyphs[3] = {};
        bool complete = true;
        // Once one lookup fails, the short circuit skips the rest, so no null glyph is
        // dereferenced. Characters mapped to glyph 0 count as missing.
        for (int k = 0; k < 3; ++k)
          complete = complete && GlyphByCodepoint(triple[k], glyphs[k]) && glyphs[k]->GlyphIndex() >= 1;
        if (!complete)
          continue;
        TDoubleRect boxes[3];
        for (int k = 0; k < 3; ++k)
          boxes[k] = glyphs[k]->BoundingBoxInk(master);
        const TDoubleRect &digit = boxes[0], &sup = boxes[1], &sub = boxes[2];
        // The subscript's drop is stored as a positive offset like the
        // default: OS/2 ySubscriptYOffset counts downwards, so a subscript
        // 150 units below the digit gives 150, and sbxo gets the same sign
        // as with the default.
        if (digit.Top - sub.Top > 0.05 * upm)
          b = Round(digit.Top - sub.Top);
        // Top is the lower edge, so this measures how far the superscript's foot stands above the
        // digit's. With 1000 units a rise of 300 is taken over, while 100 is under the limit of
        // 150 and the default 450 stays.
        if (sup.Top - digit.Top > 0.15 * upm)
          c = Round(sup.Top - digit.Top);
        const double digitWidth = digit.Right - digit.Left, supWidth = sup.Right - sup.Left;
        const double digitHeight = digit.Bottom - digit.Top, supHeight = sup.Bottom - sup.Top;
        // The minimum sizes rule out a division by zero and ratios from sliver-like glyphs. A
        // digit 500 wide and a superscript 325 wide give 0.65; the factors apply to subscripts as
        // well, whose own size is not measured.
        if (digitWidth > 0.1 * upm && supWidth > 0.1 * upm)
          f = supWidth / digitWidth;
        if (digitHeight > 0.1 * upm && supHeight > 0.1 * upm)
          g = supHeight / digitHeight;
        break;
      }
    }
    TVariationMetrics& v = master.Metrics();
    v.SetSubscriptXSize(Round(f * upm));
    v.SetSubscriptYSize(Round(g * upm));
    v.SetSubscriptXOffset(-Round(f * b * a));
    v.SetSubscriptYOffset(b);
    v.SetSuperscriptXSize(Round(f * upm));
    v.SetSuperscriptYSize(Round(g * upm));
    // A forward slant has a negative angle, so the leading minus moves the superscript to the
    // right: -12 degrees is about -0.209, and with 0.7 and a height of 450 the offset is 66.
    v.SetSuperscriptXOffset(-Round(f * a * c));
    v.SetSuperscriptYOffset(c);
    v.SetStrikeoutSize(Round(0.05 * upm));
    // Uses the x height already stored in the master: 500 gives 250. Like the other strikeout and
    // underline values set here, it is a default that the measured glyphs below may replace.
    v.SetStrikeoutPosition(Round(v.xHeight() / 2.0));
    v.SetUnderlineThickness(Round(0.025 * upm));
    v.SetUnderlinePosition(-Round(0.05 * upm));
    TGlyphContainer* glyph = nullptr;
    if (GlyphByCodepoint(0x5F, glyph)) {
      const TDoubleRect ink = glyph->BoundingBoxInk(master);
      // An underscore counts only if its upper edge lies below the baseline. Ink from -125 to -75
      // gives a thickness of 50 and a position of -75, the upper edge of the stroke.
      if (ink.Bottom < 0) {
        v.SetUnderlineThickness(Round(ink.Bottom - ink.Top));
        v.SetUnderlinePosition(Round(ink.Bottom));
      }
    }
    if (GlyphByCodepoint(0x2014, glyph)) {
      // The em dash serves as the model for the strikeout: ink from 230 to 280 gives a size of 50
      // and a position of 280, again the upper edge.
      const TDoubleRect ink = glyph->BoundingBoxInk(master);
      v.SetStrikeoutSize(Round(ink.Bottom - ink.Top));
      v.SetStrikeoutPosition(Round(ink.Bottom));
    }
  }
  fFontMasters->InvalidateInstance();
}

void TFontContainer::UpdateGasp() {
  // Existing ranges are kept as they are, and in that case the masters are not touched either.
  if (fGaspRanges->Count() > 0)
    return;
  fGaspRanges->Generate(400);
  // The position in the range list is also the slot number in the master's metrics. Only the first
  // ten ranges are passed on, so further ones exist in the list alone.
  for (int32_t i = 0; i < std::min(fGaspRanges->Count(), 10); ++i)
    for (int32_t m = 0; m < fFontMasters->Count(); ++m) {
      TFontMaster& master = fFontMasters->Items(m);
      if (master.LayerType() == ltPrimaryMaster)
        master.Metrics().SetGasp(i, fGaspRanges->Items(i).RangeMaxPPEM);
    }
  fFontMasters->InvalidateInstance();
}

} // namespace qv::fontengine
