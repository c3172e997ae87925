#pragma once
// One variation axis and its user -> design value maps.
//
// A location is spoken of in three spaces: user values (what the axis
// records carry: weight 100..900), design values (user values sent through
// the axis's piecewise-linear maps, still on the user scale; equal to user
// values without maps) and normalised values (-1 at the design minimum, 0 at
// the design default, +1 at the design maximum; not clamped, so locations
// outside the axis give values beyond -1 or +1).
#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv::fontengine {

class TAxisValue;
class TTableName;
class TVariationAxes;

struct TAxisValueMap {
  double fromCoordinate = 0;  // user value
  double toCoordinate = 0;    // design value
  constexpr bool operator==(const TAxisValueMap&) const = default;
};

// The maps of one axis, held by value. The conversions expect ascending
// fromCoordinate; only FixOrder and Optimize sort.
class TAxisValueMaps : public TValueList<TAxisValueMap> {
public:
  void Assign(const TAxisValueMaps& aSource);
  void AddMap(double aInput, double aOutput);
  // Piecewise-linear, extrapolated along the first and the last segment;
  // fewer than two entries map a value to itself.
  double FromTo(double aValue) const;
  double ToFrom(double aValue) const;
  // Ascending by fromCoordinate, ties by toCoordinate.
  void FixOrder();
  // FixOrder, then drops repeated entries; an identity map is cleared.
  void Optimize();
  // Some entry maps a value away from itself (by more than 1e-4).
  bool NonLinear() const;
  // Int32 count, then per entry fromCoordinate and toCoordinate (doubles).
  void LoadFromProjectStream(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;
};

class TVariationAxis : public TObjectEx {
  QV_OBJECT(TVariationAxis, FontException)

public:
  TVariationAxis() = default;

  int32_t ItemIndex() const { return fItemIndex; }
  // Index among the used axes, -1 for an axis that takes no part in locations.
  int32_t LocationIndex() const { return fLocationIndex; }
  const std::string& InternalName() const { return fInternalName; }
  void SetInternalName(std::string_view aName) { fInternalName = aName; }
  bool Selected() const { return fSelected; }
  void SetSelected(bool aValue) { fSelected = aValue; }
  bool MarkedForDeletion() const { return fMarkedForDeletion; }
  void MarkForDeletion() { fMarkedForDeletion = true; }

  TTag AxisTag;
  uint16_t axisNameID = 0;
  TSingleNameList Names;
  uint16_t axisOrdering = 0;
  bool axisUsed = true;
  double minValue = 0;
  double defaultValue = 0;
  double maxValue = 0;
  bool axisHidden = false;
  bool axisDiscrete = false;
  TAxisValueMaps AxisValueMaps;

  // Bit 0: hidden.
  uint16_t Flags() const { return axisHidden ? 1 : 0; }
  double DesignSpaceMin() const { return UserToDesignSpace(minValue); }
  double DesignSpaceDef() const { return UserToDesignSpace(defaultValue); }
  double DesignSpaceMax() const { return UserToDesignSpace(maxValue); }

  // Copies everything but the internal name, the selection and the deletion mark.
  void Assign(const TVariationAxis& aSource);
  // The tag (its first four characters) and the default name: the registered
  // name of a registered axis, else the tag padded to four characters.
  void InitByTag(std::string_view aTag);
  // Takes the text as the name in that language when aNameID is the axis's name ID.
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aNameString);
  // Writes the names into the name table and takes the name ID it gives.
  void AddToName(TTableName& aNameTable);
  void AddMap(double aInput, double aOutput) { AxisValueMaps.AddMap(aInput, aOutput); }

  double UserToDesignSpace(double aValue) const { return AxisValueMaps.FromTo(aValue); }
  double DesignSpaceToUser(double aValue) const { return AxisValueMaps.ToFrom(aValue); }
  double DesignSpaceToNormalized(double aValue) const;
  double NormalizedToDesignSpace(double aValue, bool aAllowExtrapolation) const;
  double UserToNormalized(double aValue) const { return DesignSpaceToNormalized(UserToDesignSpace(aValue)); }
  double NormalizedToUser(double aValue) const { return DesignSpaceToUser(NormalizedToDesignSpace(aValue, false)); }
  double NormalizedToUserRounded(double aValue) const { return RoundToAxisPrecision(NormalizedToUser(aValue)); }
  // The value with the fewest decimals (at most six) that stays within
  // 1/32768 of the axis's user range.
  double RoundToAxisPrecision(double aValue) const;
  double AxisValueToDesignSpace(const TAxisValue& aAxisValue) const;
  // Exact comparisons in user space; an axis that is not used takes every value.
  bool InRange(double aValue) const;
  bool HasAxisValueMaps() const;

  // One segment map of an 'avar' table (version 1.0), converted to user units.
  // Malformed maps are repaired or dropped, never reported.
  void LoadValueMapsFromStream(TStream& aStream);
  void SaveValueMapsToStream(TStream& aStream) const;

  // "from to | from to | ...", numbers in the user's format settings. Setting
  // replaces the maps only when every piece parses; an empty text clears them.
  std::string MappingsString() const;
  void SetMappingsString(std::string_view aText);

  // Restricts the maps to a smaller user range; false (nothing changed) for
  // an empty range. The caller sets the three user values itself.
  bool SubSet(double aMin, double aDef, double aMax);

  void LoadFromProjectStream(TStream& aStream, int32_t aVersion);
  void SaveToProjectStream(TStream& aStream) const;

private:
  friend class TVariationAxes;

  int32_t fItemIndex = 0;
  int32_t fLocationIndex = 0;
  std::string fInternalName;
  bool fSelected = false;
  bool fMarkedForDeletion = false;
};

} // namespace qv::fontengine
