#pragma once
// The named instances of a variable font: a location with a subfamily name
// and optionally a PostScript name, and the names and OS/2 style values a
// static font exported at that location would carry.
//
// Instance coordinates are design-space values, one per used axis in
// location order, like the masters' coordinates: lookups compare the two
// directly, and whoever fills an instance from user values (the fvar
// reader, the default placeholder of a subset) converts through the axes.
//
// Project form (version 4 written; every older one read), little-endian
// unless marked BE: Int32 version, Int32 count, per instance UInt16 BE
// flags, coordinates (Int32 count, singles), style names and PostScript
// names (name-list stream form, the early form before version 2); version
// 3 adds nine name lists (font family, subfamily, unique ID, full name,
// version, compatible full, CID findfont name, WWS family and subfamily),
// Int32 weight and width class, Panose (10 bytes) and Int32 family class;
// version 4 and later put the include byte and the typographic family and
// subfamily lists before those nine.
#include "fontengine/base/combinedproperties.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/namelists.h"
#include "fontengine/base/types.h"
#include "fontengine/model/ownedlist.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qv::fontengine {

class TTableName;
class TVariationAxes;

class TVarInstance : public TObjectEx {
  QV_OBJECT(TVarInstance, FontException)

public:
  TVarInstance() = default;
  TVarInstance(const TVarInstance&) = delete;
  TVarInstance& operator=(const TVarInstance&) = delete;

  int32_t ItemIndex() const { return fItemIndex; }
  bool Include() const { return fInclude; }
  void SetInclude(bool aValue) { fInclude = aValue; }
  bool Selected() const { return fSelected; }
  void SetSelected(bool aValue) { fSelected = aValue; }

  TVarCoordinates Coordinates;
  TSingleNameList StyleName;
  TSingleNameList NamePostScript;
  TSingleNameList NameTypographicFamily;
  TSingleNameList NameTypographicSubfamily;
  TSingleNameList NameFontFamily;
  TSingleNameList NameFontSubfamily;
  TSingleNameList NameUniqueFontID;
  TSingleNameList NameFullFontName;
  TSingleNameList NameVersion;
  TSingleNameList NameCompatibleFull;
  TSingleNameList NamePostScriptCIDFindfontName;
  TSingleNameList NameWWSFamily;
  TSingleNameList NameWWSSubfamily;
  int32_t WeightClass = 400;
  int32_t WidthClass = 5;
  // Class in the high byte, subclass in the low byte.
  int32_t FamilyClass = 0;
  TPanose Panose;
  int32_t Selection = 0;
  int32_t SubfamilyNameID = -1;
  // 0xFFFF: none.
  int32_t PostScriptNameID = -1;
  uint16_t flags = 0;

  // Not the position and the selection.
  void Assign(const TVarInstance& aSource);
  void SaveToProjectStream(TStream& aStream) const;
  void LoadFromProjectStream(TStream& aStream, int32_t aVersion);

private:
  friend class TVarInstances;
  // The nine lists every version from 3 on stores after the typographic names.
  std::array<TSingleNameList*, 9> LaterNames();
  std::array<const TSingleNameList*, 9> LaterNames() const;

  int32_t fItemIndex = 0;
  bool fInclude = false;
  bool fSelected = false;
};

class TVarInstances : public TObjectEx, public TOwnedList<TVarInstance> {
  QV_OBJECT(TVarInstances, FontException)

public:
  explicit TVarInstances(TVariationAxes& aAxes);
  TVarInstances(const TVarInstances&) = delete;
  TVarInstances& operator=(const TVarInstances&) = delete;

  // A spare instance for callers that need one when none applies.
  TVarInstance& Dummy() const { return *fDummy; }
  int32_t IncludesCount() const;

  // Same count and every coordinate within 1e-4; -1 when none.
  int32_t FindByCoordinates(const TVarCoordinates& aCoordinates) const;
  bool FindByCoordinates(const TVarCoordinates& aCoordinates, TVarInstance*& aInstance) const;
  // The default style name, exactly.
  TVarInstance* FindBySubfamilyName(std::string_view aName) const;
  TVarInstance* SingleSelected() const;

  TVarInstance& AddInstance();
  TVarInstance& ForceInstance(const TVarCoordinates& aCoordinates);
  void DeleteInstance(int32_t aIndex) { Delete(aIndex); }
  void Assign(const TVarInstances& aSource);
  void SetFirst(const TVarCoordinates& aCoordinates);
  // Axis by axis ascending; an instance short of coordinates is the list's
  // index error, before anything moves.
  void SortByTags();
  void RebuildIds();
  void ClearSelection();
  void SyncSelection(TIntegerList& aSelection, bool aToList);
  // A coordinate 0 appended (aIndex < 0) or inserted.
  void AddVariationAxis(int32_t aIndex);
  void DeleteVariationAxis(int32_t aIndex);
  void MoveVariationAxis(int32_t aIndexFrom, int32_t aIndexTo);
  void SaveToUndoStreamAxis(TStream& aStream) const;
  void LoadFromUndoStreamAxis(TStream& aStream);
  // Maps for a used weight or width axis that has none, from the instances'
  // coordinates to their weight class / width percentage.
  void ForceAxisMappings();
  TCombinedInstanceProperties CalcCombinedProperties() const;
  bool IncludesPostScriptNames() const;

  void AddToName(TTableName& aNameTable);
  bool ProcessNaming(int32_t aLanguageID, int32_t aNameID, std::string_view aText);

  void SaveToProjectStream(TStream& aStream) const;
  // Clears first.
  void LoadFromProjectStream(TStream& aStream);

private:
  void CheckCoordinates(int32_t aCount) const;

  TVariationAxes& fVariationAxes;
  std::unique_ptr<TVarInstance> fDummy;
};

} // namespace qv::fontengine
