/*
 * Keeps the font-wide variation values in one array whose order is that of the tag table, and
 * picks the metrics that apply at a layer. Access by tag goes through a linear search of the
 * table, so Value, ProcessDelta and the project stream agree on which slot a tag means. The stream
 * reader clears the array and then adds entries as deltas. TMetricsInstance either points at a
 * primary master's own metrics or creates a pair and has the font masters interpolate into it.
 */
#include "fontengine/model/variationmetrics.h"

#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"

#include <string>

namespace qv::fontengine {

const std::array<const char*, kVariationMetricCount> kVariationMetricTags = {
    "hasc", "hdsc", "hlgp", "hcla", "hcld", "vasc", "vdsc", "vlgp", "hcrs", "hcrn", "hcof", "vcrs", "vcrn",
    "vcof", "xhgt", "cpht", "sbxs", "sbys", "sbxo", "sbyo", "spxs", "spys", "spxo", "spyo", "strs", "stro",
    "unds", "undo", "gsp0", "gsp1", "gsp2", "gsp3", "gsp4", "gsp5", "gsp6", "gsp7", "gsp8", "gsp9"};

namespace {

// Gives the slot of a tag in kVariationMetricTags, or -1. Longer text is cut, so "hascX" finds
// slot 0, while a shorter one such as "has" matches nothing.
int32_t MetricIndex(std::string_view aTag) {
  const std::string_view tag = aTag.substr(0, 4);
  for (int32_t i = 0; i < kVariationMetricCount; ++i)
    if (tag == kVariationMetricTags[size_t(i)])
      return i;
  return -1;
}

// Slot of gsp0 in the tag table: 28 tags stand before it, so gsp9 lands in slot 37, the last one.
// It has to move with the table if tags are inserted earlier.
constexpr int32_t kFirstGasp = 28;

} // namespace

// --- TVariationMetrics ----------------------------------------------------------------

TVariationMetrics::TVariationMetrics() {
  SetCaretSlopeRise(1);
  SetVertCaretSlopeRise(1);
}

int32_t TVariationMetrics::Value(std::string_view aTag) const {
  const int32_t i = MetricIndex(aTag);
  return i < 0 ? 0 : fValues[size_t(i)];
}

void TVariationMetrics::ProcessDelta(std::string_view aTag, int32_t aDelta) {
  const int32_t i = MetricIndex(aTag);
  if (i >= 0)
    fValues[size_t(i)] += aDelta;
}

int32_t TVariationMetrics::GetGasp(int32_t aIndex) const {
  return aIndex >= 0 && aIndex <= 9 ? fValues[size_t(kFirstGasp + aIndex)] : 0;
}

void TVariationMetrics::SetGasp(int32_t aIndex, int32_t aValue) {
  if (aIndex >= 0 && aIndex <= 9)
    fValues[size_t(kFirstGasp + aIndex)] = aValue;
}

void TVariationMetrics::LoadFromProjectStream(TStream& aStream) {
  // The constructor leaves both caret rises at 1. Without clearing, a stored rise of 1 would be
  // added to that and come out as 2.
  Clear();
  // One entry takes 8 bytes, a four-byte tag and an Int32.
  const int32_t count = ReadCountChecked(aStream, 8);
  for (int32_t i = 0; i < count; ++i) {
    // The tag is read in a statement of its own because C++ does not fix the order in which call
    // arguments are evaluated.
    const TTag tag = ReadTag(aStream);
    // An entry whose tag occurs twice in the stream contributes the sum of both values.
    ProcessDelta(tag, ReadInt32(aStream));
  }
}

void TVariationMetrics::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, kVariationMetricCount);
  for (int32_t i = 0; i < kVariationMetricCount; ++i) {
    WriteTag(aStream, kVariationMetricTags[size_t(i)]);
    WriteInt32(aStream, fValues[size_t(i)]);
  }
}

// --- TMetricsExtended -------------------------------------------------------------------

void TMetricsExtended::Assign(const TMetricsExtended& aMetricsEx) {
  fAscender = aMetricsEx.fAscender;
  fDescender = aMetricsEx.fDescender;
  fLineGap = aMetricsEx.fLineGap;
  fItalicAngle = aMetricsEx.fItalicAngle;
}

void TMetricsExtended::LoadFromProjectStream(TStream& aStream) {
  fAscender = ReadInt32Checked(aStream);
  fDescender = ReadInt32Checked(aStream);
  fLineGap = ReadInt32Checked(aStream);
  fItalicAngle = ReadDoubleChecked(aStream);
}

void TMetricsExtended::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, fAscender);
  WriteInt32(aStream, fDescender);
  WriteInt32(aStream, fLineGap);
  WriteDouble(aStream, fItalicAngle);
}

// --- TMetricsInstance ------------------------------------------------------------------------

TMetricsInstance::TMetricsInstance(TFontMasters& aFontMasters, const TBaseLayer& aLayer) {
  TFontMaster* master = nullptr;
  // A layer that belongs to a master which is not primary is treated like a free location and gets
  // interpolated metrics.
  if (aFontMasters.FindByLayer(aLayer, master) && master->IsPrimary()) {
    // These point into the master, so changes made through Metrics() reach the master itself, and
    // the master must outlive this object.
    fMetrics = &master->Metrics();
    fMetricsEx = &master->MetricsEx();
    return;
  }
  fOwnsLayer = true;
  fOwnedMetrics = std::make_unique<TVariationMetricsInterpolated>(aLayer.Tuple());
  fOwnedMetricsEx = std::make_unique<TVariationMetricsExInterpolated>(aLayer.Tuple());
  // The raw pointers serve both cases, so the accessors need not know who owns the objects; here
  // the unique_ptr members keep them alive.
  fMetrics = fOwnedMetrics.get();
  fMetricsEx = fOwnedMetricsEx.get();
  aFontMasters.InterpolateMetrics(*fMetrics, *fMetricsEx);
}

} // namespace qv::fontengine
