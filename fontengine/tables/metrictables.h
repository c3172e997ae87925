#pragma once
// The sfnt header and metric tables: 'head', 'hhea', 'vhea', 'hmtx',
// 'vmtx', 'maxp', 'OS/2', 'loca', 'gasp' and 'meta', read and written in
// their published layouts, with the defaults of a new table and the values
// each hands to the font-wide metrics. Fields that a short table lacks read
// as 0.
#include "fontengine/base/fonttable.h"
#include "fontengine/base/lists.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qv::fontengine {

class TGlobalMetrics;
class TVariationMetrics;
class TMetricsExtended;
class TVarInstance;
struct TCalculatedProperties;

class TTableHead : public TFontTable {
public:
  explicit TTableHead(std::string_view aTableTag = "head");

  // Every field as stored (the magic number is not checked).
  void LoadFromStream(TStream& aStream) override;
  // Forces version 1.0, the magic number, direction hint 2 and glyph data
  // format 0 first.
  void SaveToStream(TStream& aStream) override;
  // Revision, units per em, dates, lowest readable size and flags.
  void GlobalMetricsImport(TGlobalMetrics& aGlobalMetrics) const;
  // The same values back (lowest readable size at least 7), the style bits
  // of the instance's fsSelection as MacStyle bits, and the font's box
  // rounded into the 16-bit range.
  void MetricsExport(const TGlobalMetrics& aGlobalMetrics, const TVarInstance& aVarInstance,
                     const TCalculatedProperties& aCalculatedProperties);

  TFixedRec fVersion{0, 1};
  TFixedRec fFontRevision{0, 1};
  uint32_t fCheckSumAdjustment = 0;
  uint32_t fMagicNumber = 0x5F0F3CF5;
  uint16_t fFlags = 3;
  uint16_t fUnitsPerEm = 2048;
  int64_t Created = 0;   // seconds since 1904-01-01
  int64_t Modified = 0;
  int16_t xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint16_t MacStyle = 0;
  uint16_t LowestRecPPEM = 7;
  int16_t fFontDirectionHint = 2;
  int16_t IndexToLocFormat = 0;
  int16_t fGlyphDataFormat = 0;
};

// 'hhea' and 'vhea' share their layout.
class TTableHheaBase : public TFontTable {
public:
  using TFontTable::TFontTable;

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;

  TFixedRec fVersion{0, 1};
  int16_t Ascender = 1854;  // vertical: VertTypoAscender
  int16_t Descender = -434;
  int16_t LineGap = 67;
  uint16_t AdvanceMax = 0;
  int16_t MinSideBearing1 = 0;  // left / top
  int16_t MinSideBearing2 = 0;  // right / bottom
  int16_t MaxExtent = 0;
  int16_t CaretSlopeRise = 1;
  int16_t CaretSlopeRun = 0;
  int16_t CaretOffset = 0;
  int16_t Reserved[4] = {0, 0, 0, 0};
  int16_t FMetricDataFormat = 0;
  uint16_t NumberOfMetrics = 0;  // numberOfHMetrics / numOfLongVerMetrics
};

class TTableHhea : public TTableHheaBase {
public:
  explicit TTableHhea(std::string_view aTableTag = "hhea");
  // Ascender, descender and line gap into the extended metrics; the caret
  // values into 'hcrs', 'hcrn', 'hcof'.
  void VariationMetricsImport(TVariationMetrics& aMetrics, TMetricsExtended& aMetricsExtended) const;
  // Version 1.0; line metrics and carets from the model, the extremes from
  // the glyphs.
  void MetricsExport(const TVariationMetrics& aMetrics, const TMetricsExtended& aMetricsExtended,
                     const TCalculatedProperties& aCalculatedProperties, int32_t aNumberOfHMetrics);
};

class TTableVhea : public TTableHheaBase {
public:
  explicit TTableVhea(std::string_view aTableTag = "vhea");
  // 'vasc', 'vdsc', 'vlgp', 'vcrs', 'vcrn', 'vcof'.
  void VariationMetricsImport(TVariationMetrics& aMetrics) const;
  // Version 1.1; the reverse of the import, the extremes from the glyphs.
  void MetricsExport(const TVariationMetrics& aMetrics, const TCalculatedProperties& aCalculatedProperties,
                     int32_t aNumOfLongVerMetrics);
};

struct TLongMetric {
  uint16_t Advance = 0;
  int16_t SideBearing = 0;
};

// 'hmtx' and 'vmtx': one advance and side bearing per glyph; a trailing run
// of equal advances is stored once.
class TTableMtxBase : public TFontTable {
public:
  using TFontTable::TFontTable;

  // Needs the long-metrics count and the glyph count first.
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;

  void InitializeNumGlyphs(int32_t aNumGlyphs) { fNumGlyphs = aNumGlyphs; }
  void SetNumberOfLongMetrics(int32_t aValue) { fNumberOfLongMetrics = aValue; }
  int32_t NumberOfLongMetrics() const { return fNumberOfLongMetrics; }
  int32_t Count() const { return static_cast<int32_t>(fMetrics.size()); }
  const TLongMetric& Get(int32_t aIndex) const { return fMetrics.at(size_t(aIndex)); }
  void Add(uint16_t aAdvance, int16_t aSideBearing) { fMetrics.push_back({aAdvance, aSideBearing}); }
  // An empty entry at the index (the glyph count grows by one).
  void Insert(int32_t aGlyphIndex);
  void Delete(int32_t aIndex);
  void Swap(int32_t aIndex, int32_t aIndex2);
  // Fewer than two entries: their count; otherwise the trailing run of
  // equal advances is counted once, never below 2.
  void UpdateNumberOfMetrics();
  bool AllowRepeatLastWidth = true;

protected:
  const char* fZeroCountText = "";
  std::vector<TLongMetric> fMetrics;
  int32_t fNumberOfLongMetrics = 0;
  int32_t fNumGlyphs = 0;
};

class TTableHmtx : public TTableMtxBase {
public:
  explicit TTableHmtx(std::string_view aTableTag = "hmtx");

  // "GetHorizontalMetricsWidth" / "GetHorizontalMetricsLeftSide" outside
  // the list.
  int32_t GetHorizontalMetricsWidth(int32_t aIndex) const;
  int32_t GetHorizontalMetricsLeftSide(int32_t aIndex) const;
  // Negative widths become 0.
  void SetHorizontalMetricsWidth(int32_t aIndex, int32_t aValue);
  void SetHorizontalMetricsLeftSide(int32_t aIndex, int32_t aValue);
  void AddHorizontalMetrics(int16_t aLeftSideBearing, uint16_t aAdvanceWidth) { Add(aAdvanceWidth, aLeftSideBearing); }
  void UpdateNumberOfHMetrics() { UpdateNumberOfMetrics(); }
  // Integer mean of all advances / of the non-zero ones (0 for none).
  int32_t CalculatedAvgCharWidthVersion012() const;
  int32_t CalculatedAvgCharWidthVersion3() const;
};

class TTableVmtx : public TTableMtxBase {
public:
  explicit TTableVmtx(std::string_view aTableTag = "vmtx");

  int32_t GetVerticalMetricsHeight(int32_t aIndex) const;
  int32_t GetVerticalMetricsTopSide(int32_t aIndex) const;
  void SetVerticalMetricsHeight(int32_t aIndex, int32_t aValue);
  void SetVerticalMetricsTopSide(int32_t aIndex, int32_t aValue);
  void AddVerticalMetrics(int16_t aTopSideBearing, uint16_t aAdvanceHeight) { Add(aAdvanceHeight, aTopSideBearing); }
  void UpdateNumberOfVMetrics() { UpdateNumberOfMetrics(); }
};

class TTableMaxp : public TFontTable {
public:
  explicit TTableMaxp(std::string_view aTableTag = "maxp");

  // Version 0.5 gives zero limits; the version reads as 1.0 afterwards.
  void LoadFromStream(TStream& aStream) override;
  // "Unknown maxp table version (%d,%d)" for versions other than 0.5, 1.0.
  void SaveToStream(TStream& aStream) override;
  // maxZones up to maxSizeOfInstructions.
  void GlobalMetricsImport(TGlobalMetrics& aGlobalMetrics) const;
  // Version 0.5 for CFF outlines, else 1.0. Without hinting the
  // instruction limits are 0 and maxZones 1; maxZones is always 1 or 2.
  void ExportData(const TGlobalMetrics& aGlobalMetrics, const TCalculatedProperties& aCalculatedProperties,
                  bool aHinting, bool aCFF, int32_t aNumGlyphs);
  void Assign(const TTableMaxp& aSource);

  TFixedRec fVersion{0, 1};
  uint16_t fNumGlyphs = 0;
  uint16_t maxPoints = 0, maxContours = 0, maxCompositePoints = 0, maxCompositeContours = 0, maxZones = 0,
           maxTwilightPoints = 0, maxStorage = 0, maxFunctionDefs = 0, maxInstructionDefs = 0,
           maxStackElements = 0, maxSizeOfInstructions = 0, maxComponentElements = 0, maxComponentDepth = 0;
};

// The style values of 'OS/2' that a named instance takes over.
struct TOS2StyleValues {
  uint16_t usWidthClass = 5;
  uint16_t usWeightClass = 400;
  TPanose Panose;
  int16_t sFamilyClass = 0;
  uint16_t fsSelection = 64;
};

class TTableOS_2 : public TFontTable {
public:
  explicit TTableOS_2(std::string_view aTableTag = "OS/2");

  // A weight class of 0 or above 1000 reads as 400; versions below 4 are
  // raised to 4 after reading.
  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  // fsType, the range bits, the vendor and USE_TYPO_METRICS (bit 7).
  void GlobalMetricsImport(TGlobalMetrics& aGlobalMetrics) const;
  void VariationMetricsImport(TVariationMetrics& aMetrics) const;
  TOS2StyleValues VarInstanceValues() const;
  void AddGeneralFontInfo(TGeneralFontInfoItem& aItem) const;
  // Version 1 when asked for, else 4; the reverse of the imports, and the
  // average width, character span and break character of the glyphs.
  void ExportData(const TGlobalMetrics& aGlobalMetrics, const TVariationMetrics& aMetrics,
                  const TVarInstance& aVarInstance, const TCalculatedProperties& aCalculatedProperties,
                  bool aVersion1);

  uint16_t Version = 4;
  int16_t xAvgCharWidth = 0;
  uint16_t usWeightClass = 400, usWidthClass = 5, fsType = 8;
  int16_t ySubscriptXSize = 1434, ySubscriptYSize = 1331, ySubscriptXOffset = 0, ySubscriptYOffset = 283;
  int16_t ySuperscriptXSize = 1434, ySuperscriptYSize = 1331, ySuperscriptXOffset = 0, ySuperscriptYOffset = 977;
  int16_t yStrikeoutSize = 102, yStrikeoutPosition = 530, sFamilyClass = 0;
  TPanose Panose;
  uint32_t ulUnicodeRange1 = 3, ulUnicodeRange2 = 0, ulUnicodeRange3 = 0, ulUnicodeRange4 = 0;
  TTag achVendID = "    ";
  uint16_t fsSelection = 64, usFirstCharIndex = 0, usLastCharIndex = 0;
  int16_t sTypoAscender = 1491, sTypoDescender = -431, sTypoLineGap = 307;
  uint16_t usWinAscent = 1854, usWinDescent = 434;
  uint32_t ulCodePageRange1 = 1, ulCodePageRange2 = 0;
  int16_t sxHeight = 0, sCapHeight = 0;
  uint16_t usDefaultChar = 0, usBreakChar = 0, usMaxContext = 0;
  uint16_t usLowerOpticalPointSize = 0, usUpperOpticalPointSize = 0xFFFF;
};

class TTableLoca : public TFontTable {
public:
  explicit TTableLoca(std::string_view aTableTag = "loca");

  // NumGlyphs + 1 offsets; "Wrong indexToLocFormat value %d" for a format
  // other than 0 (16-bit halves) and 1.
  void LoadFromStream(TStream& aStream) override;
  // "Can't save loca table to stream when numglyphs is zero!" first.
  void SaveToStream(TStream& aStream) override;
  uint32_t Get(int32_t aIndex) const { return fOffsets.at(size_t(aIndex)); }
  int32_t Count() const { return static_cast<int32_t>(fOffsets.size()); }
  void AddOffset(uint32_t aOffset) { fOffsets.push_back(aOffset); }
  // Long offsets once the largest reaches 0x20000 or any is odd.
  void UpdateIndexToLocFormat();
  void Clear() { fOffsets.clear(); }

  int16_t indexToLocFormat = 0;
  int32_t NumGlyphs = 0;

private:
  std::vector<uint32_t> fOffsets;
};

class TTableGasp : public TFontTable {
public:
  explicit TTableGasp(std::string_view aTableTag = "gasp");

  // Versions 0 and 1; any other leaves no ranges.
  void LoadFromStream(TStream& aStream) override;
  // Version 0 with a behaviour above 3 is written as version 1.
  void SaveToStream(TStream& aStream) override;
  // Sorted insert; an equal limit goes after the existing one.
  void AddRange(uint16_t aRangeMaxPPEM, uint16_t aRangeGaspBehavior);
  const TGaspRange& Get(int32_t aIndex) const { return fList.at(size_t(aIndex)); }
  int32_t Count() const { return static_cast<int32_t>(fList.size()); }
  void Delete(int32_t aIndex) { fList.erase(fList.begin() + aIndex); }
  void SetSingleGrayRange();
  // The limits of the first ten ranges into 'gsp0' .. 'gsp9'.
  void VariationMetricsImport(TVariationMetrics& aMetrics) const;
  // 'gsp0' .. 'gsp9' back into the limits of the first ten ranges; the
  // ranges stay in ascending order.
  void MetricsExport(const TVariationMetrics& aMetrics);

  uint16_t FVersion = 0;

private:
  std::vector<TGaspRange> fList;
};

class TTableMeta : public TFontTable {
public:
  explicit TTableMeta(std::string_view aTableTag = "meta");

  void LoadFromStream(TStream& aStream) override;
  void SaveToStream(TStream& aStream) override;
  bool IsEmpty() override { return fDataDlng.empty() && fDataSlng.empty(); }
  void GlobalMetricsImport(TGlobalMetrics& aGlobalMetrics) const;
  void GlobalMetricsExport(const TGlobalMetrics& aGlobalMetrics);

  uint32_t fVersion = 1;
  uint32_t fFlags = 0;
  std::string fDataDlng;  // UTF-8
  std::string fDataSlng;
};

} // namespace qv::fontengine
