/*
 * Manages the named values on variation axes that make up a font's style attributes, plus the
 * fallback name. Each value holds a list of axis items, and each item points to an axis of a
 * variation axis list and carries a coordinate. Streams and copies identify an axis by its index,
 * so the axis list must be in place before values are loaded or assigned. Names are given IDs by
 * AddToName, and ProcessNaming later uses those IDs to route texts back. Subsetting, axis deletion
 * and undo work on whole values, whatever other axes they combine.
 */
#include "fontengine/model/statdata.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/nametable.h"
#include "fontengine/base/streams.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/variationaxes.h"
#include "foundation/rtl/sysutils.h"

#include <cmath>

namespace qv::fontengine {

namespace {
// The smallest value piece: two flags, format, an empty name list, the two
// limits, the linked value and an empty item list.
constexpr int64_t kMinValuePieceSize = 1 + 1 + 2 + 4 + 4 + 4 + 8 + 4;

// A name list whose count is all there.
void ReadNames(TStream& aStream, TSingleNameList& aNames, bool aEarlyForm = false) {
  NeedBytes(aStream, 4);
  aNames.LoadFromStream(aStream, aEarlyForm);
}

TFixedRec ReadFixedRecChecked(TStream& aStream) {
  NeedBytes(aStream, 4);
  return TFixedRec::FromPattern(ReadFixedBE(aStream));
}
} // namespace

// --- TAxisCombinations -------------------------------------------------------------

TAxisItem& TAxisCombinations::AddAxisValue(TVariationAxis& aAxis, double aValue) {
  return Add(std::make_unique<TAxisItem>(aAxis, aValue));
}

// Overwrites the value of the first item with the same tag and appends only when there is none,
// whereas AddAxisValue appends without looking and can give an axis a second item.
TAxisItem& TAxisCombinations::ForceAxisValue(TVariationAxis& aAxis, double aValue) {
  if (TAxisItem* item = FindByTag(aAxis.AxisTag)) {
    item->value = aValue;
    return *item;
  }
  return AddAxisValue(aAxis, aValue);
}

TAxisItem* TAxisCombinations::FindByTag(std::string_view aTag) const {
  const TTag tag = NormalizeTag(aTag);
  for (const auto& item : fItems)
    if (NormalizeTag(item->axis->AxisTag) == tag)
      return item.get();
  return nullptr;
}

// Compares the axis object itself, unlike FindByTag: a different axis object with the same tag
// does not count.
bool TAxisCombinations::IncludesAxis(const TVariationAxis& aAxis) const {
  for (const auto& item : fItems)
    if (item->axis == &aAxis)
      return true;
  return false;
}

void TAxisCombinations::Assign(const TAxisCombinations& aSource) {
  Clear();
  // The axis is looked up again by index in this list's own axes, so a copy never points into the
  // source's axis list. Both axis lists must therefore have the same order.
  for (const auto& item : aSource.fItems)
    AddAxisValue(fVariationAxes.Items(item->axis->ItemIndex()), item->value);
}

void TAxisCombinations::ClearSelection() {
  for (const auto& item : fItems)
    item->fSelected = false;
}

void TAxisCombinations::SyncSelection(TIntegerList& aSelection, bool aToList) {
  SyncSelectionOf(fItems, aSelection, aToList, [](TAxisItem& a) -> bool& { return a.fSelected; });
}

void TAxisCombinations::LoadFromStream(TStream& aStream, int32_t aCount, TVariationAxes& aAxes) {
  Clear();
  // An item takes 6 bytes, a 16-bit axis index and a 32-bit fixed value, so 3 items need 18 bytes.
  CheckStreamItems(aStream, aCount, 6);
  for (int32_t i = 0; i < aCount; ++i) {
    // The axis comes from aAxes, not from the list's own reference. Reading it in a separate
    // statement makes sure the index is taken from the stream before the value.
    TVariationAxis& axis = aAxes.Items(ReadUInt16BE(aStream));
    AddAxisValue(axis, FixedToDouble(ReadFixedBE(aStream)));
  }
}

void TAxisCombinations::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& item : fItems) {
    WriteInt32(aStream, item->axis->ItemIndex());
    WriteDouble(aStream, item->value);
  }
}

void TAxisCombinations::LoadFromProjectStream(TStream& aStream) {
  Clear();
  // 12 bytes per item: a 4-byte axis index and an 8-byte double.
  const int32_t n = ReadCountChecked(aStream, 12);
  for (int32_t i = 0; i < n; ++i) {
    TVariationAxis& axis = fVariationAxes.Items(ReadInt32(aStream));
    AddAxisValue(axis, ReadDouble(aStream));
  }
}

// --- TStatAxisValue ----------------------------------------------------------------

uint16_t TStatAxisValue::Flags() const { return (fOlderSiblingFont ? 1 : 0) | (fElidable ? 2 : 0); }

// Only the two lowest bits are kept: 3 sets both flags, and 4 clears both, so Flags never returns
// more than 3.
void TStatAxisValue::SetFlags(uint16_t aValue) {
  fOlderSiblingFont = (aValue & 1) != 0;
  fElidable = (aValue & 2) != 0;
}

// The selection flag and the stored item index are not copied; they belong to the place in the
// list, not to the content.
void TStatAxisValue::Assign(const TStatAxisValue& aSource) {
  fOlderSiblingFont = aSource.fOlderSiblingFont;
  fElidable = aSource.fElidable;
  format = aSource.format;
  valueNameID = aSource.valueNameID;
  ValueNames.Assign(aSource.ValueNames);
  rangeMinValue = aSource.rangeMinValue;
  rangeMaxValue = aSource.rangeMaxValue;
  linkedValue = aSource.linkedValue;
  axisCombinations.Assign(aSource.axisCombinations);
}

bool TStatAxisValue::ContainsAxis(int32_t aAxisIndex) const {
  for (int32_t i = 0; i < axisCombinations.Count(); ++i)
    if (axisCombinations.Items(i).axis->ItemIndex() == aAxisIndex)
      return true;
  return false;
}

bool TStatAxisValue::ContainsAxisMarkedForDeletion() const {
  for (int32_t i = 0; i < axisCombinations.Count(); ++i)
    if (axisCombinations.Items(i).axis->MarkedForDeletion())
      return true;
  return false;
}

// Answers only for values on a single axis. Formats 1 and 3 match the item's coordinate, and the
// linked value plays no part. In format 2 both ends belong to the range, so with ranges 300 to 400
// and 400 to 500 the coordinate 400 is in both.
bool TStatAxisValue::InRange(double aValue) const {
  if (axisCombinations.Count() != 1)
    return false;
  switch (format) {
  case 1:
  case 3: return SameValueFine(axisCombinations.Items(0).value, aValue);
  case 2: {
    // The fixed minimum and maximum stand for an open end, so they are tested on the raw pattern
    // and not compared as coordinates.
    const bool noMax = IsFixedMaxValue(rangeMaxValue);
    const double max = FixedRecToDouble(rangeMaxValue);
    if (IsFixedMinValue(rangeMinValue))
      return noMax || aValue <= max;
    const double min = FixedRecToDouble(rangeMinValue);
    return noMax ? aValue >= min : min <= aValue && aValue <= max;
  }
  default: return false;
  }
}

// Tells whether the value still has a place once the axes are limited to aMin .. aMax, and narrows
// a range to those limits on the way. After a false result the range may already be changed, so
// the value should be dropped, as the list's SubSet does.
bool TStatAxisValue::SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax) {
  if (axisCombinations.Count() == 1) {
    const TAxisItem& item = axisCombinations.Items(0);
    if (!item.axis->axisUsed)
      return true;
    const double min = aMin[item.axis->LocationIndex()];
    const double max = aMax[item.axis->LocationIndex()];
    switch (format) {
    case 1:
    case 3: return !(LessValue(max, item.value) || GreaterValue(min, item.value));
    case 2:
      // Each closed end is pulled inside the limits and then checked against the opposite limit;
      // open ends stay open. With limits 400 to 700, a range 300 to 500 becomes 400 to 500 and
      // stays. A range 300 to 350 first gets 400 as its minimum, then fails because 400 is above
      // its maximum 350.
      if (!IsFixedMinValue(rangeMinValue)) {
        if (FixedRecToDouble(rangeMinValue) < min)
          rangeMinValue = DoubleToFixedRec(min);
        if (max < FixedRecToDouble(rangeMinValue))
          return false;
      }
      if (!IsFixedMaxValue(rangeMaxValue)) {
        if (FixedRecToDouble(rangeMaxValue) > max)
          rangeMaxValue = DoubleToFixedRec(max);
        if (min > FixedRecToDouble(rangeMaxValue))
          return false;
      }
      return true;
    default: return true;
    }
  }
  // A combination of several axes survives only if its coordinate lies within the limits on every
  // axis in use; one outside is enough to drop it.
  if (format == 4)
    for (int32_t i = 0; i < axisCombinations.Count(); ++i) {
      const TAxisItem& item = axisCombinations.Items(i);
      if (!item.axis->axisUsed)
        continue;
      const int32_t k = item.axis->LocationIndex();
      if (LessValue(item.value, aMin[k]) || GreaterValue(item.value, aMax[k]))
        return false;
    }
  return true;
}

std::string TStatAxisValue::FormatToString() const {
  switch (format) {
  case 1: return "Value";
  case 2: return "Range";
  case 3: return "Linked";
  case 4: return "Multiple";
  default: return "Unknown";
  }
}

std::string TStatAxisValue::FlagsToString() const {
  if (fOlderSiblingFont && fElidable)
    return "Older sibling & Elided";
  if (fOlderSiblingFont)
    return "Older sibling";
  return fElidable ? "Elided" : "";
}

std::string TStatAxisValue::LinkedToString() const {
  return format == 3 ? FloatToDisplayText(true, linkedValue) : std::string();
}

std::string TStatAxisValue::ValuesToString() const {
  std::string out;
  for (int32_t i = 0; i < axisCombinations.Count(); ++i) {
    const TAxisItem& item = axisCombinations.Items(i);
    // The blank after each pair separates it from the next pair or from the range; Trim removes
    // the one left over at the end.
    out += TagToString(item.axis->AxisTag) + " " + FloatToDisplayText(true, item.value) + " ";
  }
  if (format == 2)
    out += "[" + FixedRecToDisplayText(rangeMinValue) + " - " + FixedRecToDisplayText(rangeMaxValue) + "]";
  return std::string(Trim(out));
}

bool TStatAxisValue::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  if (aNameID != valueNameID)
    return false;
  ValueNames.ForceName(aLanguageID, aText);
  return true;
}

void TStatAxisValue::SaveToProjectStream(TStream& aStream) const {
  WriteBoolean(aStream, fOlderSiblingFont);
  WriteBoolean(aStream, fElidable);
  WriteUInt16BE(aStream, format);
  ValueNames.SaveToStream(aStream);
  WriteFixedBE(aStream, rangeMinValue.Pattern());
  WriteFixedBE(aStream, rangeMaxValue.Pattern());
  WriteDouble(aStream, linkedValue);
  axisCombinations.SaveToProjectStream(aStream);
}

void TStatAxisValue::LoadFromProjectStream(TStream& aStream, int32_t aVersion) {
  fOlderSiblingFont = ReadBooleanChecked(aStream);
  fElidable = ReadBooleanChecked(aStream);
  NeedBytes(aStream, 2);
  format = ReadUInt16BE(aStream);
  // Before version 2 the names were stored in an earlier form. The reads here must keep the order
  // of SaveToProjectStream, as the fields carry no marks of their own.
  ReadNames(aStream, ValueNames, aVersion < 2);
  rangeMinValue = ReadFixedRecChecked(aStream);
  rangeMaxValue = ReadFixedRecChecked(aStream);
  linkedValue = ReadDoubleChecked(aStream);
  axisCombinations.LoadFromProjectStream(aStream);
}

// --- TStatAxisValues ---------------------------------------------------------------

TStatAxisValue& TStatAxisValues::AddStatAxisValue() { return Add(std::make_unique<TStatAxisValue>(fVariationAxes)); }

TStatAxisValue& TStatAxisValues::InsertStatAxisValue(int32_t aIndex) {
  // An index equal to Count is allowed and appends, which undo needs to bring back a value that
  // was last.
  if (aIndex < 0 || aIndex > Count())
    throw EArgumentOutOfRangeException("Argument out of range");
  auto value = std::make_unique<TStatAxisValue>(fVariationAxes);
  TStatAxisValue& result = *value;
  fItems.insert(fItems.begin() + aIndex, std::move(value));
  return result;
}

void TStatAxisValues::Assign(const TStatAxisValues& aSource) {
  Clear();
  for (const auto& value : aSource.fItems)
    AddStatAxisValue().Assign(*value);
}

// Removes a value even if it combines the axis with others. The match is by the axis's current
// index, so this has to run while the axis is still at that position. Going backwards keeps the
// remaining indices valid.
void TStatAxisValues::DeleteVariationAxis(int32_t aAxisIndex) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->ContainsAxis(aAxisIndex))
      Delete(i);
}

// Picks the nearest coordinate among the values on this axis alone, without regard to format or
// range limits; null when there are none. The strict comparison lets the earlier value win a tie:
// with 300 and 500 in the list, 400 gives 300.
TStatAxisValue* TStatAxisValues::GetBestValue(const TVariationAxis& aAxis, double aValue) const {
  TStatAxisValue* best = nullptr;
  double bestDistance = 0;
  for (const auto& value : fItems) {
    if (value->axisCombinations.Count() != 1 || value->axisCombinations.Items(0).axis != &aAxis)
      continue;
    const double distance = std::fabs(value->axisCombinations.Items(0).value - aValue);
    if (!best || distance < bestDistance) {
      best = value.get();
      bestDistance = distance;
    }
  }
  return best;
}

void TStatAxisValues::SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!fItems[size_t(i)]->SubSet(aMin, aMax))
      Delete(i);
}

// Inserting and deleting do not renumber, so the stored indices are out of date after an edit
// until this runs.
void TStatAxisValues::RebuildIds() {
  for (int32_t i = 0; i < Count(); ++i)
    fItems[size_t(i)]->fItemIndex = i;
}

void TStatAxisValues::ClearSelection() {
  for (const auto& value : fItems)
    value->fSelected = false;
}

void TStatAxisValues::SyncSelection(TIntegerList& aSelection, bool aToList) {
  SyncSelectionOf(fItems, aSelection, aToList, [](TStatAxisValue& a) -> bool& { return a.fSelected; });
}

TCombinedAxisValueProperties TStatAxisValues::CalcCombinedProperties() const {
  TCombinedAxisValueProperties r;
  ClearCombinedAxisValueProperties(r);
  for (const auto& value : fItems) {
    if (!value->fSelected)
      continue;
    CombineInteger(r.fFormat, value->format);
    CombineName(r.fName, value->ValueNames);
    // A value without axis items contributes no axis or coordinate, and a combination contributes
    // only its first item.
    if (value->axisCombinations.Count() > 0) {
      CombineInteger(r.fAxisIndex, value->axisCombinations.Items(0).axis->ItemIndex());
      CombineDouble(r.fValueDefault, value->axisCombinations.Items(0).value);
    }
    CombineFixed(r.fValueMin, value->rangeMinValue);
    CombineFixed(r.fValueMax, value->rangeMaxValue);
    CombineDouble(r.fValueLinked, value->linkedValue);
    CombineBoolean(r.fElidable, value->fElidable);
    CombineBoolean(r.fOlderSiblingFont, value->fOlderSiblingFont);
  }
  return r;
}

void TStatAxisValues::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (const auto& value : fItems)
    value->SaveToProjectStream(aStream);
}

void TStatAxisValues::LoadFromProjectStream(TStream& aStream, int32_t aVersion) {
  Clear();
  // The smallest piece is 28 bytes, so a count of 3 calls for at least 84 bytes.
  const int32_t n = ReadCountChecked(aStream, kMinValuePieceSize);
  for (int32_t i = 0; i < n; ++i)
    AddStatAxisValue().LoadFromProjectStream(aStream, aVersion);
}

// Stores the values that deleting the marked axes would remove, each with its position, so it must
// run before the deletion. The number is not known in advance: a zero holds its place and is
// overwritten at the end. The final seek goes to the end of the stream, so the block has to be the
// last thing in it.
void TStatAxisValues::SaveToUndoStreamAxis(TStream& aStream) const {
  const int64_t start = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->ContainsAxisMarkedForDeletion()) {
      WriteInt32(aStream, i);
      fItems[size_t(i)]->SaveToProjectStream(aStream);
      ++count;
    }
  aStream.SetPosition(start);
  WriteInt32(aStream, count);
  aStream.Seek(0, soEnd);
}

// Adds to the present list instead of clearing it. The positions were written in ascending order,
// so inserting in that order restores each one: from A B C D, B and D are saved as 1 and 3, and A
// C becomes A B C, then A B C D. The axes must be back at their old indices first, since the items
// look them up there.
void TStatAxisValues::LoadFromUndoStreamAxis(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 4 + kMinValuePieceSize);
  for (int32_t i = 0; i < n; ++i)
    InsertStatAxisValue(ReadInt32(aStream)).LoadFromProjectStream(aStream, 2);
}

// --- TStyleAttributes --------------------------------------------------------------

void TStyleAttributes::Assign(const TStyleAttributes& aSource) {
  StatAxisValues.Assign(aSource.StatAxisValues);
  ElidedFallbackNames.Assign(aSource.ElidedFallbackNames);
}

// Has to run before the name IDs are used, because it sets them from the name table. A fallback
// without a default name gets "Regular" first, so there is a text to register.
void TStyleAttributes::AddToName(TTableName& aNameTable) {
  if (!ElidedFallbackNames.ContainsDefault())
    ElidedFallbackNames.SetDefaultName("Regular");
  ElidedFallbackNameID = aNameTable.NameList.ForceNameString(ElidedFallbackNames, vniAll);
  for (int32_t i = 0; i < StatAxisValues.Count(); ++i) {
    TStatAxisValue& value = StatAxisValues.Items(i);
    value.valueNameID = aNameTable.NameList.ForceNameString(value.ValueNames, vniAll);
  }
}

bool TStyleAttributes::ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText) {
  bool taken = false;
  if (aNameID == ElidedFallbackNameID) {
    // The fallback name is kept in English whatever language the record had.
    ElidedFallbackNames.ForceName(kDefaultLanguage, aText);
    taken = true;
  }
  for (int32_t i = 0; i < StatAxisValues.Count(); ++i)
    taken = StatAxisValues.Items(i).ProcessNaming(aLanguageID, aNameID, aText) || taken;
  return taken;
}

void TStyleAttributes::SaveToProjectStream(TStream& aStream) const {
  WriteInt32(aStream, 2);
  StatAxisValues.SaveToProjectStream(aStream);
  ElidedFallbackNames.SaveToStream(aStream);
}

void TStyleAttributes::LoadFromProjectStream(TStream& aStream) {
  // The version comes first because it decides how the names in both following parts are read.
  const int32_t version = ReadInt32Checked(aStream);
  StatAxisValues.LoadFromProjectStream(aStream, version);
  ReadNames(aStream, ElidedFallbackNames, version < 2);
}

} // namespace qv::fontengine
