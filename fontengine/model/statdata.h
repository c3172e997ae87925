#pragma once
// STAT data of a variable font: axis values (a position, a range, a linked
// value or a position on several axes, each named per language) and the
// name shown when every elidable value applies. Values are user-space.
//
// Project forms (little-endian unless marked BE):
// - axis items: Int32 count; per item Int32 axis position and a double;
// - one value: older-sibling byte, elidable byte, UInt16 BE format, the
//   value names (name-list stream form; before version 2 the early form),
//   range minimum and maximum (BE 16.16 each), linked value (double), items;
// - values: Int32 count, then the values;
// - style attributes: Int32 version (2), the values, the fallback names.
#include "fontengine/base/combinedproperties.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/ownedlist.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TTableName;
class TVariationAxes;
class TVariationAxis;

class TAxisItem : public TObjectEx {
public:
  TAxisItem(TVariationAxis& aAxis, double aValue) : axis(&aAxis), value(aValue) {}
  bool Selected() const { return fSelected; }
  void SetSelected(bool aValue) { fSelected = aValue; }

  TVariationAxis* axis;  // one of the font's axes
  double value;          // user space

private:
  friend class TAxisCombinations;
  bool fSelected = false;
};

class TAxisCombinations : public TOwnedList<TAxisItem> {
public:
  explicit TAxisCombinations(TVariationAxes& aAxes) : fVariationAxes(aAxes) {}

  TAxisItem& AddAxisValue(TVariationAxis& aAxis, double aValue);
  TAxisItem& ForceAxisValue(TVariationAxis& aAxis, double aValue);
  // Tags compare as texts of at most four characters.
  TAxisItem* FindByTag(std::string_view aTag) const;
  bool IncludesAxis(const TVariationAxis& aAxis) const;
  // Each source axis becomes the axis at the same position in this list's axes.
  void Assign(const TAxisCombinations& aSource);
  void ClearSelection();
  void SyncSelection(TIntegerList& aSelection, bool aToList);
  // aCount STAT axis value records (UInt16 BE axis index, BE 16.16 value)
  // on aAxes; clears first. An index outside the axes is the list's index error.
  void LoadFromStream(TStream& aStream, int32_t aCount, TVariationAxes& aAxes);
  void SaveToProjectStream(TStream& aStream) const;
  void LoadFromProjectStream(TStream& aStream);

private:
  TVariationAxes& fVariationAxes;
};

class TStatAxisValue : public TObjectEx {
  QV_OBJECT(TStatAxisValue, FontException)

public:
  explicit TStatAxisValue(TVariationAxes& aAxes) : axisCombinations(aAxes) {}
  TStatAxisValue(const TStatAxisValue&) = delete;
  TStatAxisValue& operator=(const TStatAxisValue&) = delete;

  int32_t ItemIndex() const { return fItemIndex; }
  void SetItemIndex(int32_t aValue) { fItemIndex = aValue; }
  bool OlderSiblingFont() const { return fOlderSiblingFont; }
  void SetOlderSiblingFont(bool aValue) { fOlderSiblingFont = aValue; }
  bool Elidable() const { return fElidable; }
  void SetElidable(bool aValue) { fElidable = aValue; }
  bool Selected() const { return fSelected; }
  void SetSelected(bool aValue) { fSelected = aValue; }
  // Bit 0 older sibling font, bit 1 elidable.
  uint16_t Flags() const;
  void SetFlags(uint16_t aValue);

  uint16_t format = 0;
  uint16_t valueNameID = 0;
  TSingleNameList ValueNames;
  // Patterns 0x80000000 and 0x7FFFFFFF stand for minus and plus infinity.
  TFixedRec rangeMinValue;
  TFixedRec rangeMaxValue;
  double linkedValue = 0;
  TAxisCombinations axisCombinations;

  TAxisItem& AddAxisValue(TVariationAxis& aAxis, double aValue) { return axisCombinations.AddAxisValue(aAxis, aValue); }
  // Not the position and the selection.
  void Assign(const TStatAxisValue& aSource);
  bool ContainsAxis(int32_t aAxisIndex) const;
  bool ContainsAxisMarkedForDeletion() const;
  bool InRange(double aValue) const;
  // Coordinates by the axes' location index; false when the value falls
  // outside the subset. A range is clamped to the subset in place.
  bool SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax);
  std::string FormatToString() const;
  std::string FlagsToString() const;
  std::string LinkedToString() const;
  std::string ValuesToString() const;
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  void SaveToProjectStream(TStream& aStream) const;
  void LoadFromProjectStream(TStream& aStream, int32_t aVersion);

private:
  friend class TStatAxisValues;
  int32_t fItemIndex = 0;
  bool fOlderSiblingFont = false;
  bool fElidable = false;
  bool fSelected = false;
};

class TStatAxisValues : public TOwnedList<TStatAxisValue> {
public:
  explicit TStatAxisValues(TVariationAxes& aAxes) : fVariationAxes(aAxes) {}

  TStatAxisValue& AddStatAxisValue();
  TStatAxisValue& InsertStatAxisValue(int32_t aIndex);
  void Assign(const TStatAxisValues& aSource);
  void DeleteVariationAxis(int32_t aAxisIndex);
  // The nearest single-axis value on that axis object; null when none.
  TStatAxisValue* GetBestValue(const TVariationAxis& aAxis, double aValue) const;
  void SubSet(const TVarCoordinates& aMin, const TVarCoordinates& aMax);
  void RebuildIds();
  void ClearSelection();
  void SyncSelection(TIntegerList& aSelection, bool aToList);
  TCombinedAxisValueProperties CalcCombinedProperties() const;
  void SaveToProjectStream(TStream& aStream) const;
  void LoadFromProjectStream(TStream& aStream, int32_t aVersion);
  // The values that hold an axis marked for deletion, with their positions.
  void SaveToUndoStreamAxis(TStream& aStream) const;
  void LoadFromUndoStreamAxis(TStream& aStream);

private:
  TVariationAxes& fVariationAxes;
};

class TStyleAttributes : public TObjectEx {
  QV_OBJECT(TStyleAttributes, FontException)

public:
  explicit TStyleAttributes(TVariationAxes& aAxes) : StatAxisValues(aAxes) {}
  TStyleAttributes(const TStyleAttributes&) = delete;
  TStyleAttributes& operator=(const TStyleAttributes&) = delete;

  TStatAxisValues StatAxisValues;
  int32_t ElidedFallbackNameID = -1;
  TSingleNameList ElidedFallbackNames;

  void Clear() { StatAxisValues.Clear(); }
  void Assign(const TStyleAttributes& aSource);
  void AddToName(TTableName& aNameTable);
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);
  void SaveToProjectStream(TStream& aStream) const;
  void LoadFromProjectStream(TStream& aStream);
};

} // namespace qv::fontengine
