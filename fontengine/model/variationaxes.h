#pragma once
// The font's list of variation axes: the numbering that every location
// depends on, look-ups, and the conversion of whole locations between a
// normalised TVarTuple and a TVarCoordinates list of design or user values.
//
// Invariant kept by RebuildIds: an axis's ItemIndex is its list position and
// the used axes carry location indexes 0..Used-1 in list order. Entry k of a
// tuple or coordinate list belongs to the used axis with location index k.
#include "fontengine/base/combinedproperties.h"
#include "fontengine/base/lists.h"
#include "fontengine/model/ownedlist.h"
#include "fontengine/model/variationaxis.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TDSLocation;

class TVariationAxes : public TObjectEx {
  QV_OBJECT(TVariationAxes, FontException)

public:
  TVariationAxes() = default;
  TVariationAxes(const TVariationAxes&) = delete;
  TVariationAxes& operator=(const TVariationAxes&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TVariationAxis& Items(int32_t aIndex) const { return OwnedItemAt(fItems, aIndex); }
  void Clear() { fItems.clear(); }

  void Assign(TVariationAxes& aSource);
  // A new axis whose ordering is the count before it, appended (aIndex < 0)
  // or inserted at aIndex; the list is renumbered.
  TVariationAxis& AddVariationAxis(int32_t aIndex);
  void RebuildIds();
  // Removed and freed / moved; the list is renumbered. The list's index
  // error outside it.
  void DeleteVariationAxis(int32_t aIndex);
  void MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo);

  int32_t Used() const;
  bool ValidAxisId(int32_t aIndex) const { return aIndex >= 0 && aIndex < Used(); }
  TVariationAxis* FirstUsed() const;
  // The used axis with location index aLocationIndex; the list's index error
  // when there is none.
  TVariationAxis& UsedAxis(int32_t aLocationIndex) const;

  // Tags compare by their first four characters, exactly.
  TVariationAxis* FindByTag(std::string_view aTag) const;
  int32_t IndexByTag(std::string_view aTag) const;
  bool FindUsedByTag(std::string_view aTag, TVariationAxis*& aAxis) const;
  // The axis's default name, exactly.
  TVariationAxis* FindByName(std::string_view aName) const;
  int32_t IndexByName(std::string_view aName) const;
  int32_t IndexByInternalName(std::string_view aName) const;
  TVariationAxis* AxisByOrder(int32_t aOrder) const;

  void ZeroCoordinates(TVarCoordinates& aCoordinates) const;
  void DefaultCoordinates(TVarCoordinates& aCoordinates) const;
  void SetDSMin(TVarCoordinates& aCoordinates) const;
  void SetDSMax(TVarCoordinates& aCoordinates) const;
  void SetUSMin(TVarCoordinates& aCoordinates) const;
  void SetUSMax(TVarCoordinates& aCoordinates) const;
  void DefaultTuple(TVarTuple& aTuple) const;
  // True when every used axis's coordinate is within 1e-4 of its design default.
  bool IsDefault(const TVarCoordinates& aCoordinates);
  // Design-space coordinates to a normalised tuple.
  void SetTuple(TVarTuple& aTuple, const TVarCoordinates& aCoordinates) const;
  // A normalised tuple to design-space coordinates.
  void SetCoordinates(TVarCoordinates& aCoordinates, const TVarTuple& aTuple, bool aAllowExtrapolation) const;
  void UserToDesignSpace(const TVarCoordinates& aCoordinatesUser, TVarCoordinates& aCoordinatesDS) const;
  void DesignSpaceToUser(const TVarCoordinates& aCoordinatesDS, TVarCoordinates& aCoordinatesUser) const;
  // Sets to 0 the entries that point to a side on which their axis has no extent.
  void NeutralizeTuple(TVarTuple& aTuple) const;
  // The layer's location as tag / design-value pairs, named after the layer.
  void SetLocation(TDSLocation& aLocation, const TBaseLayer& aBaseLayer) const;

  // "wght 400 wdth 87.5" in the user's format settings.
  std::string DisplayName(const TVarCoordinates& aCoordinates) const;
  std::string DisplayName(const TVarTuple& aTuple) const;
  // A master's own name; for any other layer the name of its tuple.
  std::string DisplayName(const TBaseLayer& aLayer) const;

  bool HasAxisValueMaps() const;
  void Optimize();
  // Orderings are exactly 0..Count-1 in some order.
  bool HasValidOrdering() const;
  void FixOrder();

  void ClearSelection();
  void SyncSelection(TIntegerList& aSelection, bool aToList);
  TCombinedAxisProperties CalcCombinedProperties() const;

  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aNameString);
  void AddToName(TTableName& aNameTable);

  // Int32 version (3), Int32 count, the axes. Reading appends the axes only
  // when the whole block was read.
  void LoadFromProjectStream(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;

private:
  template <class F>
  void FillCoordinates(TVarCoordinates& aCoordinates, F aValue) const;

  std::vector<std::unique_ptr<TVariationAxis>> fItems;
};

} // namespace qv::fontengine
