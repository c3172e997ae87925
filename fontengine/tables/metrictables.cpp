/*
 * Translates the fixed-layout metric tables of a font between their big-endian bytes and the
 * editable model. A typical table is filled by its load method, hands its values on through the
 * import methods, is refilled by an export method from model and calculated values, and is then
 * written out. Exports narrow 32-bit and real model values to the 16-bit fields through the small
 * helpers at the top. Some tables cannot be read alone: the glyph metrics need the glyph count and
 * the number of long entries, and loca needs the glyph count and offset width, all set before
 * loading.
 */
#include "fontengine/tables/metrictables.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/fontglobalmetrics.h"
#include "fontengine/model/varinstances.h"
#include "fontengine/model/variationmetrics.h"
#include "fontengine/tables/fonttables.h"

#include <algorithm>
#include <chrono>

namespace qv::fontengine {

namespace {

// The stream holds a 16.16 number as one 32-bit pattern; the record splits it into a minor and a
// major half.
TFixedRec ReadFixedRec(TStream& s) { return TFixedRec::FromPattern(ReadFixedBE(s)); }

// Seconds between 1904-01-01 and now, in UTC.
int64_t NowSince1904() {
  // 24107 days of 86400 seconds: 66 years of 365 days plus 17 leap days.
  constexpr int64_t kSeconds1904To1970 = 2082844800;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::seconds>(now).count() + kSeconds1904To1970;
}

// Model values are 32-bit or real; the tables hold 16 bits.
int16_t Int16Of(int64_t aValue) { return static_cast<int16_t>(ClampInt16(aValue)); }
// Rounds before limiting, so 499.6 becomes 500 and 40000.0 becomes 32767.
int16_t RoundInt16(double aValue) { return Int16Of(RoundToInt(aValue)); }
uint16_t UInt16Of(int64_t aValue) { return static_cast<uint16_t>(ClampUInt16(aValue)); }

} // namespace

// --- head ---------------------------------------------------------------------------

TTableHead::TTableHead(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableHead", "head", aTableTag);
  Created = Modified = NowSince1904();
}

void TTableHead::LoadFromStream(TStream& s) {
  fVersion = ReadFixedRec(s);
  fFontRevision = ReadFixedRec(s);
  fCheckSumAdjustment = ReadUInt32BE(s);
  fMagicNumber = ReadUInt32BE(s);
  fFlags = ReadUInt16BE(s);
  fUnitsPerEm = ReadUInt16BE(s);
  Created = ReadInt64BE(s);
  Modified = ReadInt64BE(s);
  xMin = ReadInt16BE(s);
  yMin = ReadInt16BE(s);
  xMax = ReadInt16BE(s);
  yMax = ReadInt16BE(s);
  MacStyle = ReadUInt16BE(s);
  LowestRecPPEM = ReadUInt16BE(s);
  fFontDirectionHint = ReadInt16BE(s);
  IndexToLocFormat = ReadInt16BE(s);
  fGlyphDataFormat = ReadInt16BE(s);
}

void TTableHead::SaveToStream(TStream& s) {
  // Four fields are set to constants whatever was loaded, so a table read with other values is
  // written in the standard form. The record lists the minor half first: {0, 1} is version 1.0.
  fVersion = {0, 1};
  fMagicNumber = 0x5F0F3CF5;
  fFontDirectionHint = 2;
  fGlyphDataFormat = 0;
  WriteFixedBE(s, fVersion.Pattern());
  WriteFixedBE(s, fFontRevision.Pattern());
  WriteUInt32BE(s, fCheckSumAdjustment);
  WriteUInt32BE(s, fMagicNumber);
  WriteUInt16BE(s, fFlags);
  WriteUInt16BE(s, fUnitsPerEm);
  WriteInt64BE(s, Created);
  WriteInt64BE(s, Modified);
  for (int16_t v : {xMin, yMin, xMax, yMax})
    WriteInt16BE(s, v);
  WriteUInt16BE(s, MacStyle);
  WriteUInt16BE(s, LowestRecPPEM);
  WriteInt16BE(s, fFontDirectionHint);
  WriteInt16BE(s, IndexToLocFormat);
  WriteInt16BE(s, fGlyphDataFormat);
}

// The bounding box, MacStyle and IndexToLocFormat are not handed on: MetricsExport derives the
// first two anew from glyph data and the instance's style bits.
void TTableHead::GlobalMetricsImport(TGlobalMetrics& g) const {
  g.FontRevision = fFontRevision;
  g.UnitsPerEm = fUnitsPerEm;
  g.Created = Created;
  g.Modified = Modified;
  g.LowestRecPPEM = LowestRecPPEM;
  g.Flags = fFlags;
}

void TTableHead::MetricsExport(const TGlobalMetrics& g, const TVarInstance& aVarInstance,
                               const TCalculatedProperties& p) {
  fFontRevision = g.FontRevision;
  fUnitsPerEm = UInt16Of(g.UnitsPerEm);
  Created = g.Created;
  Modified = g.Modified;
  // A model value below 7, an unset 0 included, is raised to 7.
  LowestRecPPEM = UInt16Of(std::max(g.LowestRecPPEM, 7));
  fFlags = UInt16Of(g.Flags);
  // fsSelection bit -> MacStyle bit: bold, italic, underline, outline.
  constexpr int kStyleBits[][2] = {{5, 0}, {0, 1}, {1, 2}, {3, 3}};
  // A selection of 0x21, bold and italic, gives 1 + 2 = 3.
  MacStyle = 0;
  for (const auto& [from, to] : kStyleBits)
    if ((aVarInstance.Selection >> from) & 1)
      MacStyle |= uint16_t(1u << to);
  const TDoubleRect& box = p.BoundingBoxInfo.BoundingBox;
  xMin = RoundInt16(box.Left);
  yMin = RoundInt16(box.Top);
  xMax = RoundInt16(box.Right);
  yMax = RoundInt16(box.Bottom);
}

// --- hhea / vhea -----------------------------------------------------------------------

void TTableHheaBase::LoadFromStream(TStream& s) {
  // Both header tables share this 36-byte layout; the two side bearings mean left and right in
  // hhea, top and bottom in vhea.
  fVersion = ReadFixedRec(s);
  Ascender = ReadInt16BE(s);
  Descender = ReadInt16BE(s);
  LineGap = ReadInt16BE(s);
  AdvanceMax = ReadUInt16BE(s);
  MinSideBearing1 = ReadInt16BE(s);
  MinSideBearing2 = ReadInt16BE(s);
  MaxExtent = ReadInt16BE(s);
  CaretSlopeRise = ReadInt16BE(s);
  CaretSlopeRun = ReadInt16BE(s);
  CaretOffset = ReadInt16BE(s);
  for (auto& r : Reserved)
    r = ReadInt16BE(s);
  FMetricDataFormat = ReadInt16BE(s);
  NumberOfMetrics = ReadUInt16BE(s);
}

void TTableHheaBase::SaveToStream(TStream& s) {
  WriteFixedBE(s, fVersion.Pattern());
  for (int16_t v : {Ascender, Descender, LineGap})
    WriteInt16BE(s, v);
  WriteUInt16BE(s, AdvanceMax);
  for (int16_t v : {MinSideBearing1, MinSideBearing2, MaxExtent, CaretSlopeRise, CaretSlopeRun, CaretOffset,
                    Reserved[0], Reserved[1], Reserved[2], Reserved[3], FMetricDataFormat})
    WriteInt16BE(s, v);
  WriteUInt16BE(s, NumberOfMetrics);
}

TTableHhea::TTableHhea(std::string_view aTableTag) : TTableHheaBase(aTableTag) {
  CheckTableTag("TTableHhea", "hhea", aTableTag);
}

// Line metrics go to the extended set, caret values to the variation metrics. The maximum and
// minimum fields are left out because MetricsExport takes them from calculated values.
void TTableHhea::VariationMetricsImport(TVariationMetrics& m, TMetricsExtended& e) const {
  e.SetAscender(Ascender);
  e.SetDescender(Descender);
  e.SetLineGap(LineGap);
  m.SetCaretSlopeRise(CaretSlopeRise);
  m.SetCaretSlopeRun(CaretSlopeRun);
  m.SetCaretOffset(CaretOffset);
}

void TTableHhea::MetricsExport(const TVariationMetrics& m, const TMetricsExtended& e, const TCalculatedProperties& p,
                               int32_t aNumberOfHMetrics) {
  fVersion = {0, 1};
  Ascender = Int16Of(e.Ascender());
  Descender = Int16Of(e.Descender());
  LineGap = Int16Of(e.LineGap());
  AdvanceMax = UInt16Of(p.AdvanceWidthMax);
  MinSideBearing1 = Int16Of(p.MinLeftSideBearing);
  MinSideBearing2 = Int16Of(p.MinRightSideBearing);
  MaxExtent = Int16Of(p.MaxXExtent);
  CaretSlopeRise = Int16Of(m.CaretSlopeRise());
  CaretSlopeRun = Int16Of(m.CaretSlopeRun());
  CaretOffset = Int16Of(m.CaretOffset());
  std::fill(std::begin(Reserved), std::end(Reserved), int16_t{0});
  // Has to be the number of long entries hmtx is written with; otherwise a reader would take side
  // bearings for advances or the reverse.
  NumberOfMetrics = UInt16Of(aNumberOfHMetrics);
}

TTableVhea::TTableVhea(std::string_view aTableTag) : TTableHheaBase(aTableTag) {
  CheckTableTag("TTableVhea", "vhea", aTableTag);
  // Version 1.1, which the format writes as 0x00011000 and not as 0x00010001.
  fVersion = TFixedRec::FromPattern(0x00011000);
}

void TTableVhea::VariationMetricsImport(TVariationMetrics& m) const {
  m.SetVertTypoAscender(Ascender);
  m.SetVertTypoDescender(Descender);
  m.SetVertTypoLineGap(LineGap);
  m.SetVertCaretSlopeRise(CaretSlopeRise);
  m.SetVertCaretSlopeRun(CaretSlopeRun);
  m.SetVertCaretOffset(CaretOffset);
}

// The vertical counterpart of the hhea export, except that line and caret values all come from the
// one variation metrics object.
void TTableVhea::MetricsExport(const TVariationMetrics& m, const TCalculatedProperties& p,
                               int32_t aNumOfLongVerMetrics) {
  fVersion = TFixedRec::FromPattern(0x00011000);
  Ascender = Int16Of(m.VertTypoAscender());
  Descender = Int16Of(m.VertTypoDescender());
  LineGap = Int16Of(m.VertTypoLineGap());
  AdvanceMax = UInt16Of(p.AdvanceHeightMax);
  MinSideBearing1 = Int16Of(p.MinTopSideBearing);
  MinSideBearing2 = Int16Of(p.MinBottomSideBearing);
  MaxExtent = Int16Of(p.MaxYExtent);
  CaretSlopeRise = Int16Of(m.VertCaretSlopeRise());
  CaretSlopeRun = Int16Of(m.VertCaretSlopeRun());
  CaretOffset = Int16Of(m.VertCaretOffset());
  std::fill(std::begin(Reserved), std::end(Reserved), int16_t{0});
  NumberOfMetrics = UInt16Of(aNumOfLongVerMetrics);
}

// --- hmtx / vmtx -----------------------------------------------------------------------

void TTableMtxBase::LoadFromStream(TStream& s) {
  // The old entries go first, so a load that stops at the checks below leaves an empty table.
  fMetrics.clear();
  if (fNumGlyphs <= 0)
    return;
  // With glyphs but no long entry there would be no advance to repeat. The message is set by the
  // derived class's constructor.
  if (fNumberOfLongMetrics <= 0)
    RaiseFontException(fZeroCountText);
  const int32_t longCount = std::min(fNumberOfLongMetrics, fNumGlyphs);
  fMetrics.resize(size_t(fNumGlyphs));
  s.SetPosition(0);
  for (int32_t i = 0; i < longCount; ++i) {
    fMetrics[size_t(i)].Advance = ReadUInt16BE(s);
    fMetrics[size_t(i)].SideBearing = ReadInt16BE(s);
  }
  // The glyphs after the long entries repeat the last advance.
  s.SetPosition(4 * int64_t{fNumberOfLongMetrics});
  // With 5 glyphs and 3 long entries, glyphs 3 and 4 take the advance of glyph 2 and read their
  // bearings from bytes 12 and 14.
  for (int32_t i = longCount; i < fNumGlyphs; ++i) {
    fMetrics[size_t(i)].Advance = fMetrics[size_t(longCount - 1)].Advance;
    fMetrics[size_t(i)].SideBearing = ReadInt16BE(s);
  }
}

void TTableMtxBase::SaveToStream(TStream& s) {
  // The boundary is worked out anew from the current advances, so edits since loading are covered.
  // Glyphs past it write two bytes instead of four.
  UpdateNumberOfMetrics();
  for (int32_t i = 0; i < Count(); ++i) {
    if (i < fNumberOfLongMetrics)
      WriteUInt16BE(s, fMetrics[size_t(i)].Advance);
    WriteInt16BE(s, fMetrics[size_t(i)].SideBearing);
  }
}

// An index outside the list is moved to the nearer end: -1 inserts at the front, a too large one
// appends. The glyph count follows at once; the number of long entries waits until
// UpdateNumberOfMetrics runs.
void TTableMtxBase::Insert(int32_t aGlyphIndex) {
  fMetrics.insert(fMetrics.begin() + std::clamp(aGlyphIndex, 0, Count()), TLongMetric{});
  ++fNumGlyphs;
}

void TTableMtxBase::Delete(int32_t aIndex) {
  (void)fMetrics.at(size_t(aIndex));
  // The checked access above throws for a bad index before anything changes; erase itself would
  // not check.
  fMetrics.erase(fMetrics.begin() + aIndex);
  --fNumGlyphs;
}

void TTableMtxBase::Swap(int32_t aIndex, int32_t aIndex2) {
  std::swap(fMetrics.at(size_t(aIndex)), fMetrics.at(size_t(aIndex2)));
}

// Walks back while neighbouring advances are equal, since the last long entry's advance stands for
// the rest. Advances 500, 600, 600, 600 end with i = 1 and so 2 long entries.
void TTableMtxBase::UpdateNumberOfMetrics() {
  if (Count() < 2) {
    fNumberOfLongMetrics = Count();
    return;
  }
  int32_t i = Count() - 1;
  // Stopping at 1 keeps at least two long entries for two or more glyphs, even if all advances are
  // equal.
  while (i > 1 && fMetrics[size_t(i - 1)].Advance == fMetrics[size_t(i)].Advance)
    --i;
  fNumberOfLongMetrics = i + 1;
}

TTableHmtx::TTableHmtx(std::string_view aTableTag) : TTableMtxBase(aTableTag) {
  CheckTableTag("TTableHmtx", "hmtx", aTableTag);
  fZeroCountText = "hmtx numberOfHMetrics is zero while numGlyphs>0 !!";
}

int32_t TTableHmtx::GetHorizontalMetricsWidth(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("GetHorizontalMetricsWidth");
  return fMetrics[size_t(aIndex)].Advance;
}

int32_t TTableHmtx::GetHorizontalMetricsLeftSide(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("GetHorizontalMetricsLeftSide");
  return fMetrics[size_t(aIndex)].SideBearing;
}

void TTableHmtx::SetHorizontalMetricsWidth(int32_t aIndex, int32_t aValue) {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("SetHorizontalMetricsWidth");
  // A negative width has no place in the unsigned field and becomes 0.
  fMetrics[size_t(aIndex)].Advance = static_cast<uint16_t>(std::max(aValue, 0));
}

void TTableHmtx::SetHorizontalMetricsLeftSide(int32_t aIndex, int32_t aValue) {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("SetHorizontalMetricsLeftSide");
  fMetrics[size_t(aIndex)].SideBearing = static_cast<int16_t>(aValue);
}

// Averages every glyph, zero widths included, and drops the fraction: 500, 0 and 700 give 400. The
// sum has 64 bits because 65535 glyphs of 65535 units exceed the signed 32-bit range.
int32_t TTableHmtx::CalculatedAvgCharWidthVersion012() const {
  if (fMetrics.empty())
    return 0;
  int64_t sum = 0;
  for (const auto& m : fMetrics)
    sum += m.Advance;
  return static_cast<int32_t>(sum / int64_t(fMetrics.size()));
}

// Leaves out glyphs of zero width, so 500, 0 and 700 give 600; with none left the answer is 0.
int32_t TTableHmtx::CalculatedAvgCharWidthVersion3() const {
  int64_t sum = 0, n = 0;
  for (const auto& m : fMetrics)
    if (m.Advance != 0)
      sum += m.Advance, ++n;
  return n == 0 ? 0 : static_cast<int32_t>(sum / n);
}

TTableVmtx::TTableVmtx(std::string_view aTableTag) : TTableMtxBase(aTableTag) {
  CheckTableTag("TTableVmtx", "vmtx", aTableTag);
  fZeroCountText = "vmtx numOfLongVerMetrics is zero while numGlyphs>0 !!";
}

int32_t TTableVmtx::GetVerticalMetricsHeight(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("GetVerticalMetricsHeight");
  return fMetrics[size_t(aIndex)].Advance;
}

int32_t TTableVmtx::GetVerticalMetricsTopSide(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("GetVerticalMetricsTopSide");
  return fMetrics[size_t(aIndex)].SideBearing;
}

void TTableVmtx::SetVerticalMetricsHeight(int32_t aIndex, int32_t aValue) {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("SetVerticalMetricsHeight");
  fMetrics[size_t(aIndex)].Advance = static_cast<uint16_t>(std::max(aValue, 0));
}

void TTableVmtx::SetVerticalMetricsTopSide(int32_t aIndex, int32_t aValue) {
  if (aIndex < 0 || aIndex >= Count())
    RaiseFontException("SetVerticalMetricsTopSide");
  fMetrics[size_t(aIndex)].SideBearing = static_cast<int16_t>(aValue);
}

// --- maxp -------------------------------------------------------------------------------

TTableMaxp::TTableMaxp(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableMaxp", "maxp", aTableTag);
}

void TTableMaxp::LoadFromStream(TStream& s) {
  fVersion = ReadFixedRec(s);
  fNumGlyphs = ReadUInt16BE(s);
  // The pointers stand in file order, so one loop can clear or read all 13 limits.
  uint16_t* limits[] = {&maxPoints, &maxContours, &maxCompositePoints, &maxCompositeContours, &maxZones,
                        &maxTwilightPoints, &maxStorage, &maxFunctionDefs, &maxInstructionDefs,
                        &maxStackElements, &maxSizeOfInstructions, &maxComponentElements, &maxComponentDepth};
  // Major 0 is the short form, 6 bytes with the glyph count only; its limits are cleared so none
  // survive from an earlier load. With a major other than 0 and 1 the limits stay as they were.
  if (fVersion.Major == 0)
    for (auto* v : limits)
      *v = 0;
  else if (fVersion.Major == 1)
    for (auto* v : limits)
      *v = ReadUInt16BE(s);
  // From here on the table counts as version 1.0, so a short table that is loaded and saved is
  // written in the long form, with zero limits, unless ExportData chooses otherwise.
  fVersion = {0, 1};
}

void TTableMaxp::SaveToStream(TStream& s) {
  // The version is checked before the first write, so a refused table leaves no bytes in the
  // stream.
  const bool half = fVersion.Major == 0 && fVersion.Minor == 0x5000;
  if (!half && !(fVersion.Major == 1 && fVersion.Minor == 0))
    RaiseFontExceptionFmt("Unknown maxp table version (%d,%d)", {fVersion.Major, fVersion.Minor});
  WriteFixedBE(s, fVersion.Pattern());
  WriteUInt16BE(s, fNumGlyphs);
  if (half)
    return;
  for (uint16_t v : {maxPoints, maxContours, maxCompositePoints, maxCompositeContours, maxZones, maxTwilightPoints,
                     maxStorage, maxFunctionDefs, maxInstructionDefs, maxStackElements, maxSizeOfInstructions,
                     maxComponentElements, maxComponentDepth})
    WriteUInt16BE(s, v);
}

// Only the values tied to instructions are taken over; the outline and component limits reach
// ExportData as calculated properties.
void TTableMaxp::GlobalMetricsImport(TGlobalMetrics& g) const {
  g.MaxZones = maxZones;
  g.MaxTwilightPoints = maxTwilightPoints;
  g.MaxStorage = maxStorage;
  g.MaxFunctionDefs = maxFunctionDefs;
  g.MaxInstructionDefs = maxInstructionDefs;
  g.MaxStackElements = maxStackElements;
  g.MaxSizeOfInstructions = maxSizeOfInstructions;
}

void TTableMaxp::ExportData(const TGlobalMetrics& g, const TCalculatedProperties& p, bool aHinting, bool aCFF,
                            int32_t aNumGlyphs) {
  // CFF outlines use the short form, version 0.5 (0x00005000). The limits are still filled below,
  // but SaveToStream then leaves them out.
  fVersion = aCFF ? TFixedRec{0x5000, 0} : TFixedRec{0, 1};
  fNumGlyphs = UInt16Of(aNumGlyphs);
  maxPoints = UInt16Of(p.MaxPoints);
  maxContours = UInt16Of(p.MaxContours);
  maxCompositePoints = UInt16Of(p.MaxCompositePoints);
  maxCompositeContours = UInt16Of(p.MaxCompositeContours);
  if (aHinting) {
    maxZones = UInt16Of(g.MaxZones);
    maxTwilightPoints = UInt16Of(g.MaxTwilightPoints);
    maxStorage = UInt16Of(g.MaxStorage);
    maxFunctionDefs = UInt16Of(g.MaxFunctionDefs);
    maxInstructionDefs = UInt16Of(g.MaxInstructionDefs);
    maxStackElements = UInt16Of(g.MaxStackElements);
    // The one instruction limit that comes from the calculated properties and not from the global
    // metrics.
    maxSizeOfInstructions = UInt16Of(p.MaxSizeOfInstructions);
  } else {
    maxZones = 1;
    maxTwilightPoints = maxStorage = maxFunctionDefs = maxInstructionDefs = maxStackElements =
        maxSizeOfInstructions = 0;
  }
  // Only the glyph zone, or it and the twilight zone.
  if (maxZones == 0 || maxZones > 2)
    maxZones = 1;
  maxComponentElements = UInt16Of(p.MaxComponentElements);
  maxComponentDepth = UInt16Of(p.MaxComponentDepth);
}

void TTableMaxp::Assign(const TTableMaxp& a) {
  fVersion = a.fVersion;
  fNumGlyphs = a.fNumGlyphs;
  maxPoints = a.maxPoints;
  maxContours = a.maxContours;
  maxCompositePoints = a.maxCompositePoints;
  maxCompositeContours = a.maxCompositeContours;
  maxZones = a.maxZones;
  maxTwilightPoints = a.maxTwilightPoints;
  maxStorage = a.maxStorage;
  maxFunctionDefs = a.maxFunctionDefs;
  maxInstructionDefs = a.maxInstructionDefs;
  maxStackElements = a.maxStackElements;
  maxSizeOfInstructions = a.maxSizeOfInstructions;
  maxComponentElements = a.maxComponentElements;
  maxComponentDepth = a.maxComponentDepth;
}

// --- OS/2 -------------------------------------------------------------------------------

TTableOS_2::TTableOS_2(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableOS_2", "OS/2", aTableTag);
}

void TTableOS_2::LoadFromStream(TStream& s) {
  Version = ReadUInt16BE(s);
  xAvgCharWidth = ReadInt16BE(s);
  usWeightClass = ReadUInt16BE(s);
  // Weights outside 1 to 1000 are replaced by regular, 400.
  if (usWeightClass == 0 || usWeightClass > 1000)
    usWeightClass = 400;
  usWidthClass = ReadUInt16BE(s);
  fsType = ReadUInt16BE(s);
  for (int16_t* v : {&ySubscriptXSize, &ySubscriptYSize, &ySubscriptXOffset, &ySubscriptYOffset, &ySuperscriptXSize,
                     &ySuperscriptYSize, &ySuperscriptXOffset, &ySuperscriptYOffset, &yStrikeoutSize,
                     &yStrikeoutPosition, &sFamilyClass})
    *v = ReadInt16BE(s);
  Panose = ReadPanose(s);
  ulUnicodeRange1 = ReadUInt32BE(s);
  ulUnicodeRange2 = ReadUInt32BE(s);
  ulUnicodeRange3 = ReadUInt32BE(s);
  ulUnicodeRange4 = ReadUInt32BE(s);
  achVendID = ReadTag(s);
  fsSelection = ReadUInt16BE(s);
  usFirstCharIndex = ReadUInt16BE(s);
  usLastCharIndex = ReadUInt16BE(s);
  sTypoAscender = ReadInt16BE(s);
  sTypoDescender = ReadInt16BE(s);
  sTypoLineGap = ReadInt16BE(s);
  usWinAscent = ReadUInt16BE(s);
  usWinDescent = ReadUInt16BE(s);
  // Fields a version lacks get defaults before its check, so reloading an object does not keep
  // values from a previous font.
  ulCodePageRange1 = ulCodePageRange2 = 0;
  if (Version >= 1) {
    ulCodePageRange1 = ReadUInt32BE(s);
    ulCodePageRange2 = ReadUInt32BE(s);
  }
  sxHeight = sCapHeight = 0;
  usDefaultChar = usBreakChar = usMaxContext = 0;
  if (Version >= 2) {
    sxHeight = ReadInt16BE(s);
    sCapHeight = ReadInt16BE(s);
    usDefaultChar = ReadUInt16BE(s);
    usBreakChar = ReadUInt16BE(s);
    usMaxContext = ReadUInt16BE(s);
  }
  usLowerOpticalPointSize = 0;
  // Without the version 5 fields the range runs from 0 to the largest value, so no size is
  // excluded.
  usUpperOpticalPointSize = 0xFFFF;
  if (Version >= 5) {
    usLowerOpticalPointSize = ReadUInt16BE(s);
    usUpperOpticalPointSize = ReadUInt16BE(s);
  }
  // Raised only after the checks above, which need the version in the file. A version 0 table of
  // 78 bytes is thus saved with 96, the added fields holding their defaults.
  Version = std::max<uint16_t>(Version, 4);
}

void TTableOS_2::SaveToStream(TStream& s) {
  WriteUInt16BE(s, Version);
  WriteInt16BE(s, xAvgCharWidth);
  WriteUInt16BE(s, usWeightClass);
  WriteUInt16BE(s, usWidthClass);
  WriteUInt16BE(s, fsType);
  for (int16_t v : {ySubscriptXSize, ySubscriptYSize, ySubscriptXOffset, ySubscriptYOffset, ySuperscriptXSize,
                    ySuperscriptYSize, ySuperscriptXOffset, ySuperscriptYOffset, yStrikeoutSize, yStrikeoutPosition,
                    sFamilyClass})
    WriteInt16BE(s, v);
  WritePanose(s, Panose);
  for (uint32_t v : {ulUnicodeRange1, ulUnicodeRange2, ulUnicodeRange3, ulUnicodeRange4})
    WriteUInt32BE(s, v);
  WriteTag(s, achVendID);
  for (uint16_t v : {fsSelection, usFirstCharIndex, usLastCharIndex})
    WriteUInt16BE(s, v);
  for (int16_t v : {sTypoAscender, sTypoDescender, sTypoLineGap})
    WriteInt16BE(s, v);
  WriteUInt16BE(s, usWinAscent);
  WriteUInt16BE(s, usWinDescent);
  // These steps must match LoadFromStream: a reader decides from the version alone which fields
  // follow.
  if (Version >= 1) {
    WriteUInt32BE(s, ulCodePageRange1);
    WriteUInt32BE(s, ulCodePageRange2);
  }
  if (Version >= 2) {
    WriteInt16BE(s, sxHeight);
    WriteInt16BE(s, sCapHeight);
    for (uint16_t v : {usDefaultChar, usBreakChar, usMaxContext})
      WriteUInt16BE(s, v);
  }
  if (Version >= 5) {
    WriteUInt16BE(s, usLowerOpticalPointSize);
    WriteUInt16BE(s, usUpperOpticalPointSize);
  }
}

void TTableOS_2::GlobalMetricsImport(TGlobalMetrics& g) const {
  g.FontEmbedding = fsType;
  g.CodePageRange1 = ulCodePageRange1;
  g.CodePageRange2 = ulCodePageRange2;
  g.UnicodeRange1 = ulUnicodeRange1;
  g.UnicodeRange2 = ulUnicodeRange2;
  g.UnicodeRange3 = ulUnicodeRange3;
  g.UnicodeRange4 = ulUnicodeRange4;
  g.VendID = achVendID;
  g.UseTypoMetrics = (fsSelection & 0x80) != 0;
}

void TTableOS_2::VariationMetricsImport(TVariationMetrics& m) const {
  m.SetTypoAscender(sTypoAscender);
  m.SetTypoDescender(sTypoDescender);
  m.SetTypoLineGap(sTypoLineGap);
  m.SetWinAscent(usWinAscent);
  // The table counts the descent downwards as a positive number, the model as a negative y: 200
  // becomes -200, and ExportData turns it back.
  m.SetWinDescent(-int32_t{usWinDescent});
  m.SetxHeight(sxHeight);
  m.SetCapHeight(sCapHeight);
  m.SetSubscriptXSize(ySubscriptXSize);
  m.SetSubscriptYSize(ySubscriptYSize);
  m.SetSubscriptXOffset(ySubscriptXOffset);
  m.SetSubscriptYOffset(ySubscriptYOffset);
  m.SetSuperscriptXSize(ySuperscriptXSize);
  m.SetSuperscriptYSize(ySuperscriptYSize);
  m.SetSuperscriptXOffset(ySuperscriptXOffset);
  m.SetSuperscriptYOffset(ySuperscriptYOffset);
  m.SetStrikeoutSize(yStrikeoutSize);
  m.SetStrikeoutPosition(yStrikeoutPosition);
}

TOS2StyleValues TTableOS_2::VarInstanceValues() const {
  return {usWidthClass, usWeightClass, Panose, sFamilyClass, fsSelection};
}

void TTableOS_2::AddGeneralFontInfo(TGeneralFontInfoItem& aItem) const {
  aItem.Weight = usWeightClass;
  aItem.FontSelection = fsSelection;
  // Bit 6 means regular and bit 0 italic. The symbol mark is bit 31 of the first code page range,
  // a field version 0 does not have.
  aItem.IsRegular = (fsSelection & 0x40) != 0;
  aItem.Italic = (fsSelection & 1) != 0;
  aItem.IsSymbol = Version >= 1 && (ulCodePageRange1 & 0x80000000u) != 0;
}

void TTableOS_2::ExportData(const TGlobalMetrics& g, const TVariationMetrics& m, const TVarInstance& aVarInstance,
                            const TCalculatedProperties& p, bool aVersion1) {
  // Version 1 ends after the code page ranges, so the x-height, cap height and break character set
  // below are then not written.
  Version = aVersion1 ? 1 : 4;
  // Global values.
  fsType = UInt16Of(g.FontEmbedding);
  ulCodePageRange1 = g.CodePageRange1;
  ulCodePageRange2 = g.CodePageRange2;
  ulUnicodeRange1 = g.UnicodeRange1;
  ulUnicodeRange2 = g.UnicodeRange2;
  ulUnicodeRange3 = g.UnicodeRange3;
  ulUnicodeRange4 = g.UnicodeRange4;
  achVendID = g.VendID;
  // The default instance's style.
  usWidthClass = UInt16Of(aVarInstance.WidthClass);
  usWeightClass = UInt16Of(aVarInstance.WeightClass);
  Panose = aVarInstance.Panose;
  sFamilyClass = Int16Of(aVarInstance.FamilyClass);
  // Bit 7 comes from the global flag alone: Selection 0xC0 with the flag off gives 0x40.
  fsSelection = uint16_t((aVarInstance.Selection & ~0x80) | (g.UseTypoMetrics ? 0x80 : 0));
  // Master metrics; the model keeps the win descent below the baseline.
  sTypoAscender = Int16Of(m.TypoAscender());
  sTypoDescender = Int16Of(m.TypoDescender());
  sTypoLineGap = Int16Of(m.TypoLineGap());
  usWinAscent = UInt16Of(m.WinAscent());
  // Widened to 64 bits before negating, since the lowest 32-bit value has no positive counterpart.
  // A descent above the baseline ends as 0.
  usWinDescent = UInt16Of(-int64_t{m.WinDescent()});
  sxHeight = Int16Of(m.xHeight());
  sCapHeight = Int16Of(m.CapHeight());
  ySubscriptXSize = Int16Of(m.SubscriptXSize());
  ySubscriptYSize = Int16Of(m.SubscriptYSize());
  ySubscriptXOffset = Int16Of(m.SubscriptXOffset());
  ySubscriptYOffset = Int16Of(m.SubscriptYOffset());
  ySuperscriptXSize = Int16Of(m.SuperscriptXSize());
  ySuperscriptYSize = Int16Of(m.SuperscriptYSize());
  ySuperscriptXOffset = Int16Of(m.SuperscriptXOffset());
  ySuperscriptYOffset = Int16Of(m.SuperscriptYOffset());
  yStrikeoutSize = Int16Of(m.StrikeoutSize());
  yStrikeoutPosition = Int16Of(m.StrikeoutPosition());
  // Glyph-derived values; code points beyond the 16-bit range read 0xFFFF.
  xAvgCharWidth = Int16Of(p.AvgCharWidth);
  usFirstCharIndex = UInt16Of(p.FirstCharacter);
  usLastCharIndex = UInt16Of(p.LastCharacter);
  usBreakChar = UInt16Of(p.BreakChar);
}

// --- loca -------------------------------------------------------------------------------

TTableLoca::TTableLoca(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableLoca", "loca", aTableTag);
}

// Both NumGlyphs and indexToLocFormat must be set by the caller before loading: the bytes state
// neither.
void TTableLoca::LoadFromStream(TStream& s) {
  fOffsets.clear();
  if (indexToLocFormat != 0 && indexToLocFormat != 1)
    RaiseFontExceptionFmt("Wrong indexToLocFormat value %d", {indexToLocFormat});
  if (NumGlyphs <= 0)
    return;
  fOffsets.reserve(size_t(NumGlyphs) + 1);
  // One offset more than glyphs: the length of glyph i is offset i + 1 minus offset i, and the
  // last entry closes the last glyph. Short entries hold half the offset, so a stored 100 becomes
  // 200.
  for (int32_t i = 0; i <= NumGlyphs; ++i)
    fOffsets.push_back(indexToLocFormat == 0 ? uint32_t{ReadUInt16BE(s)} * 2 : ReadUInt32BE(s));
}

void TTableLoca::SaveToStream(TStream& s) {
  if (NumGlyphs == 0)
    RaiseFontException("Can't save loca table to stream when numglyphs is zero!");
  if (indexToLocFormat != 0 && indexToLocFormat != 1)
    RaiseFontExceptionFmt("Wrong indexToLocFormat value %d", {indexToLocFormat});
  // Halving assumes offsets that fit the short form, so UpdateIndexToLocFormat has to run first
  // after the offsets change.
  for (uint32_t v : fOffsets)
    if (indexToLocFormat == 0)
      WriteUInt16BE(s, v / 2);
    else
      WriteUInt32BE(s, v);
}

// The short form needs even offsets up to 0x1FFFE, which halves to 0xFFFF. One offset outside this
// switches the table to 32 bits. The head table's IndexToLocFormat has to agree, as readers take
// the width from there.
void TTableLoca::UpdateIndexToLocFormat() {
  indexToLocFormat = 0;
  for (uint32_t v : fOffsets)
    if (v >= 0x20000 || (v & 1) != 0)
      indexToLocFormat = 1;
}

// --- gasp -------------------------------------------------------------------------------

TTableGasp::TTableGasp(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableGasp", "gasp", aTableTag);
}

void TTableGasp::LoadFromStream(TStream& s) {
  fList.clear();
  FVersion = ReadUInt16BE(s);
  if (FVersion > 1)
    return;
  // The count is bounded by the four-byte ranges that follow.
  const int64_t stated = ReadUInt16BE(s);
  const int64_t count = std::min<int64_t>(stated, StreamRemaining(s) / 4);
  for (int64_t i = 0; i < count; ++i) {
    // Read into a local so the limit is taken before the behaviour. AddRange also puts ranges into
    // order that the file lists out of order.
    const uint16_t limit = ReadUInt16BE(s);
    AddRange(limit, ReadUInt16BE(s));
  }
}

void TTableGasp::SaveToStream(TStream& s) {
  // Behaviours above 3 use bits that only version 1 defines, so one such range raises the version.
  if (FVersion == 0)
    for (const auto& r : fList)
      if (r.RangeGaspBehavior > 3)
        FVersion = 1;
  WriteUInt16BE(s, FVersion);
  WriteUInt16BE(s, uint32_t(fList.size()));
  for (const auto& r : fList) {
    WriteUInt16BE(s, uint32_t(r.RangeMaxPPEM));
    WriteUInt16BE(s, uint32_t(r.RangeGaspBehavior));
  }
}

void TTableGasp::AddRange(uint16_t aRangeMaxPPEM, uint16_t aRangeGaspBehavior) {
  // A binary search for the first larger limit keeps the list ascending and puts equal limits
  // behind those present: 16 goes between 8 and 50. It relies on the list being sorted already.
  auto at = std::upper_bound(fList.begin(), fList.end(), aRangeMaxPPEM,
                             [](int32_t v, const TGaspRange& r) { return v < r.RangeMaxPPEM; });
  TGaspRange range;
  range.RangeMaxPPEM = aRangeMaxPPEM;
  range.RangeGaspBehavior = aRangeGaspBehavior;
  fList.insert(at, range);
}

void TTableGasp::SetSingleGrayRange() {
  fList.clear();
  FVersion = 0;
  // One range up to the highest size. Behaviour 10 is above 3, so SaveToStream will write it as
  // version 1 despite the 0 set here.
  AddRange(0xFFFF, 10);
}

void TTableGasp::VariationMetricsImport(TVariationMetrics& m) const {
  for (size_t i = 0; i < fList.size() && i < 10; ++i)
    m.SetGasp(static_cast<int32_t>(i), fList[i].RangeMaxPPEM);
}

void TTableGasp::MetricsExport(const TVariationMetrics& m) {
  for (size_t i = 0; i < fList.size() && i < 10; ++i)
    fList[i].RangeMaxPPEM = UInt16Of(m.GetGasp(static_cast<int32_t>(i)));
  // New limits may have crossed each other, and AddRange searches a sorted list.
  std::stable_sort(fList.begin(), fList.end(),
                   [](const TGaspRange& a, const TGaspRange& b) { return a.RangeMaxPPEM < b.RangeMaxPPEM; });
}

// --- meta -------------------------------------------------------------------------------

TTableMeta::TTableMeta(std::string_view aTableTag) : TFontTable(aTableTag) {
  CheckTableTag("TTableMeta", "meta", aTableTag);
}

void TTableMeta::LoadFromStream(TStream& s) {
  fDataDlng.clear();
  fDataSlng.clear();
  fVersion = ReadUInt32BE(s);
  fFlags = ReadUInt32BE(s);
  // The header's third value is read only to step over it; the records are found at the fixed
  // offset 16.
  ReadUInt32BE(s);
  const uint32_t count = ReadUInt32BE(s);
  if (fVersion == 1) {
    const int64_t size = s.Size();
    // The records are bounded by the bytes that hold them.
    const int64_t records = std::min<int64_t>(count, std::max<int64_t>(size - 16, 0) / 12);
    for (int64_t i = 0; i < records; ++i) {
      // Reading a text moves the stream, so each record is sought anew.
      s.SetPosition(16 + 12 * i);
      const TTag tag = ReadTag(s);
      const uint32_t offset = ReadUInt32BE(s);
      const uint32_t length = ReadUInt32BE(s);
      // Texts over 10000 bytes or reaching past the end are skipped. The sum has 64 bits, as a
      // 32-bit one could wrap to a small value and pass.
      if (length > 10000 || int64_t{offset} + length > size)
        continue;
      std::string* target = tag == "dlng" ? &fDataDlng : tag == "slng" ? &fDataSlng : nullptr;
      if (target == nullptr)
        continue;
      target->resize(length);
      s.SetPosition(offset);
      s.ReadBuffer(target->data(), length);
    }
  }
  fVersion = 1;
  fFlags = 0;
}

void TTableMeta::SaveToStream(TStream& s) {
  std::vector<std::pair<const char*, const std::string*>> maps;
  if (!fDataDlng.empty())
    maps.push_back({"dlng", &fDataDlng});
  if (!fDataSlng.empty())
    maps.push_back({"slng", &fDataSlng});
  // Two texts put the data at 16 + 24 = 40; with a first text of 5 bytes the second starts at 45.
  const uint32_t first = 16 + 12 * uint32_t(maps.size());
  WriteUInt32BE(s, fVersion);
  WriteUInt32BE(s, fFlags);
  WriteUInt32BE(s, first);
  WriteUInt32BE(s, uint32_t(maps.size()));
  uint32_t offset = first;
  for (const auto& [tag, text] : maps) {
    WriteTag(s, tag);
    WriteUInt32BE(s, offset);
    WriteUInt32BE(s, uint32_t(text->size()));
    offset += uint32_t(text->size());
  }
  // The same order as the records, on which the offsets above rest. An empty text got no record
  // and so no bytes.
  for (const auto& map : maps)
    s.WriteBuffer(map.second->data(), int64_t(map.second->size()));
}

void TTableMeta::GlobalMetricsImport(TGlobalMetrics& g) const {
  g.DataDlng = fDataDlng;
  g.DataSlng = fDataSlng;
}

void TTableMeta::GlobalMetricsExport(const TGlobalMetrics& g) {
  fDataDlng = g.DataDlng;
  fDataSlng = g.DataSlng;
}

} // namespace qv::fontengine
