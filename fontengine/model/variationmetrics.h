#pragma once
// Font-wide metrics that vary with the location: the 38 MVAR-tagged values
// and the extended metrics (ascender, descender, line gap, italic angle), as
// layers so that the interpolators treat them like any location; the
// classes that tie them to a master or to a tuple of their own; and the
// metrics at a location, borrowed from a primary master or interpolated.
#include "fontengine/model/masters.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv::fontengine {

inline constexpr int32_t kVariationMetricCount = 38;
// The MVAR value tags in field order; gsp0..gsp9 are the gasp range
// boundaries of gasp ranges 0 to 9.
extern const std::array<const char*, kVariationMetricCount> kVariationMetricTags;

#define QV_VARIATION_METRIC(aName, aIndex)                      \
  int32_t aName() const { return fValues[aIndex]; }            \
  void Set##aName(int32_t aValue) { fValues[aIndex] = aValue; }

class TVariationMetrics : public TBaseLayer {
public:
  // Every value 0 but the two caret rises (1: an upright caret).
  TVariationMetrics();

  // All 38 values 0, the caret rises too.
  void Clear() { fValues.fill(0); }
  void Assign(const TVariationMetrics& aFontMetrics) { fValues = aFontMetrics.fValues; }
  // The field of the tag (cut to four characters, exact); 0 for another tag.
  int32_t Value(std::string_view aTag) const;
  // Adds to the field of the tag; another tag changes nothing.
  void ProcessDelta(std::string_view aTag, int32_t aDelta);
  // The field at its position in the tag table.
  int32_t ValueAt(int32_t aIndex) const { return fValues.at(size_t(aIndex)); }
  void SetValueAt(int32_t aIndex, int32_t aValue) { fValues.at(size_t(aIndex)) = aValue; }
  // gsp0..gsp9; other indexes read 0 and are not stored.
  int32_t GetGasp(int32_t aIndex) const;
  void SetGasp(int32_t aIndex, int32_t aValue);

  QV_VARIATION_METRIC(TypoAscender, 0)
  QV_VARIATION_METRIC(TypoDescender, 1)
  QV_VARIATION_METRIC(TypoLineGap, 2)
  QV_VARIATION_METRIC(WinAscent, 3)
  QV_VARIATION_METRIC(WinDescent, 4)
  QV_VARIATION_METRIC(VertTypoAscender, 5)
  QV_VARIATION_METRIC(VertTypoDescender, 6)
  QV_VARIATION_METRIC(VertTypoLineGap, 7)
  QV_VARIATION_METRIC(CaretSlopeRise, 8)
  QV_VARIATION_METRIC(CaretSlopeRun, 9)
  QV_VARIATION_METRIC(CaretOffset, 10)
  QV_VARIATION_METRIC(VertCaretSlopeRise, 11)
  QV_VARIATION_METRIC(VertCaretSlopeRun, 12)
  QV_VARIATION_METRIC(VertCaretOffset, 13)
  QV_VARIATION_METRIC(xHeight, 14)
  QV_VARIATION_METRIC(CapHeight, 15)
  QV_VARIATION_METRIC(SubscriptXSize, 16)
  QV_VARIATION_METRIC(SubscriptYSize, 17)
  QV_VARIATION_METRIC(SubscriptXOffset, 18)
  QV_VARIATION_METRIC(SubscriptYOffset, 19)
  QV_VARIATION_METRIC(SuperscriptXSize, 20)
  QV_VARIATION_METRIC(SuperscriptYSize, 21)
  QV_VARIATION_METRIC(SuperscriptXOffset, 22)
  QV_VARIATION_METRIC(SuperscriptYOffset, 23)
  QV_VARIATION_METRIC(StrikeoutSize, 24)
  QV_VARIATION_METRIC(StrikeoutPosition, 25)
  QV_VARIATION_METRIC(UnderlineThickness, 26)
  QV_VARIATION_METRIC(UnderlinePosition, 27)

  // Int32 count, then per entry tag and Int32 value; reading clears first
  // and adds each entry with ProcessDelta (unknown tags skipped).
  void LoadFromProjectStream(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;

private:
  std::array<int32_t, kVariationMetricCount> fValues{};
};

#undef QV_VARIATION_METRIC

class TMetricsExtended : public TBaseLayer {
public:
  int32_t Ascender() const { return fAscender; }
  void SetAscender(int32_t aValue) { fAscender = aValue; }
  int32_t Descender() const { return fDescender; }
  void SetDescender(int32_t aValue) { fDescender = aValue; }
  int32_t LineGap() const { return fLineGap; }
  void SetLineGap(int32_t aValue) { fLineGap = aValue; }
  double ItalicAngle() const { return fItalicAngle; }
  void SetItalicAngle(double aValue) { fItalicAngle = aValue; }

  void Assign(const TMetricsExtended& aMetricsEx);
  // Ascender, descender, line gap (Int32 each), italic angle (double).
  void LoadFromProjectStream(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;

private:
  int32_t fAscender = 0;
  int32_t fDescender = 0;
  int32_t fLineGap = 0;
  double fItalicAngle = 0;
};

// Metrics located at a master.
template <class TMetricsBase>
class TMasterMetrics : public TMetricsBase {
public:
  explicit TMasterMetrics(TFontMaster& aMaster) : fMaster(aMaster) {}
  const TVarTuple& GetTuple() const override { return fMaster.Tuple(); }
  TLayerType GetLayerType() const override { return ltPrimaryMaster; }
  TFontMaster& Master() const { return fMaster; }

private:
  TFontMaster& fMaster;
};

class TVariationMetricsPrimary : public TMasterMetrics<TVariationMetrics> {
public:
  using TMasterMetrics::TMasterMetrics;
};
class TVariationMetricsExPrimary : public TMasterMetrics<TMetricsExtended> {
public:
  using TMasterMetrics::TMasterMetrics;
};
// Metrics located at a tuple of their own.
class TVariationMetricsInterpolated : public TTupleLayer<TVariationMetrics> {
public:
  using TTupleLayer::TTupleLayer;
};
class TVariationMetricsExInterpolated : public TTupleLayer<TMetricsExtended> {
public:
  using TTupleLayer::TTupleLayer;
};

// The metrics at a location: a primary master's own objects (borrowed), or
// fresh ones interpolated over the enabled primary masters (owned).
class TMetricsInstance : public TObjectEx {
  QV_OBJECT(TMetricsInstance, FontException)

public:
  TMetricsInstance(TFontMasters& aFontMasters, const TBaseLayer& aLayer);
  TMetricsInstance(const TMetricsInstance&) = delete;
  TMetricsInstance& operator=(const TMetricsInstance&) = delete;

  bool OwnsLayer() const { return fOwnsLayer; }
  TVariationMetrics& Metrics() const { return *fMetrics; }
  TMetricsExtended& MetricsEx() const { return *fMetricsEx; }

private:
  bool fOwnsLayer = false;
  TVariationMetrics* fMetrics = nullptr;
  TMetricsExtended* fMetricsEx = nullptr;
  std::unique_ptr<TVariationMetrics> fOwnedMetrics;
  std::unique_ptr<TMetricsExtended> fOwnedMetricsEx;
};

} // namespace qv::fontengine
