#pragma once
// Anchors: attachment points of a glyph in font units. The layout model keeps
// them outside the GPOS subtables, which name anchor classes only; the
// coordinates live in the font anchor store (anchorstore.h), keyed by glyph,
// class, side, master and ligature component. This unit holds the building
// blocks of that store: the anchor, the per-component anchor list, the
// anchor classes, and the per-master anchor layers of one anchor set with
// the instance through which every reader takes anchors at a location.
//
// Project record of the layers of one anchor set (little-endian): 32-bit
// layer count; per layer the master's item index and the anchor count
// (32-bit each); per anchor a NULL byte, then x and y as singles.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

QV_DECLARE_EXCEPTION(EAnchorException, FontException);

class TBaseLayer;
class TFontMaster;
class TFontMasterReferenceList;
class TLayerInterpolated;
class TOpenTypeFeatureSet;
class TVarTuple;

// Coordinates are whole font units: every computed coordinate is rounded
// (halves to even) and keeps its low 16 bits.
class TOTGPOSAnchor {
public:
  int16_t fXCoord = 0;
  int16_t fYCoord = 0;
  bool fIsNULL = false;
  TAnchorFlags fFlags;
  int32_t fRefCount = 0;

  bool IsNULL() const { return fIsNULL; }
  void SetIsNULL(bool aValue) { fIsNULL = aValue; }
  int16_t XCoord() const { return fXCoord; }
  int16_t YCoord() const { return fYCoord; }
  void SetXCoord(int32_t aValue) { fXCoord = static_cast<int16_t>(static_cast<uint16_t>(aValue)); }
  void SetYCoord(int32_t aValue) { fYCoord = static_cast<int16_t>(static_cast<uint16_t>(aValue)); }
  bool AutoAttach() const { return fFlags.Contains(afInherited); }
  bool Locked() const { return fFlags.Contains(afLocked); }
  bool UsedBy() const { return fFlags.Contains(afUsedBy); }
  int32_t RefCount() const { return fRefCount; }
  TAnchorFlags Flags() const { return fFlags; }

  bool IsDefined() const { return !fIsNULL; }
  // Accepts a null reference (then false).
  static bool IsDefined(const TOTGPOSAnchor* aAnchor) { return aAnchor && !aAnchor->fIsNULL; }

  // IsNULL and the coordinates; flags and references stay.
  void Assign(const TOTGPOSAnchor& aSource);
  // NULL matches NULL only; otherwise equal coordinates.
  bool Matches(const TOTGPOSAnchor& aOther) const;
  bool SameCoord(int32_t aX, int32_t aY) const;
  TIntPoint Diff(const TOTGPOSAnchor& aOther) const;
  // Unless locked.
  void Move(const TIntPoint& aDiff);
  void Move(double aDiffX, double aDiffY);
  void TransMatrix(const TCM& aMatrix);
  void Lock(bool aLock);
  void AutoAttached() { fFlags.Include(afInherited); }
  void UsedByOther() { fFlags.Include(afUsedBy); }
  bool WasInherited() const { return fFlags.Contains(afWasInherited); }
  // The flags become {afWasInherited} after an inherited anchor, else none.
  void ClearInternalFlags();
  void Ref() { ++fRefCount; }
  void ClearReferences() { fRefCount = 0; }

  // The project record's anchor: NULL byte, x and y as singles.
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToStreamRC14(TStream& aStream) const;
  // Older forms: an optional NULL byte, then a big-endian anchor table of
  // format 1 (a format 2 entry skips its point index).
  void LoadFromStreamProject(TStream& aStream, bool aWithNullByte);
  void SaveToStream(TStream& aStream, bool aWithNullByte) const;
};

// A coordinate computed in floating point: rounded, low 16 bits. A value
// that is not finite gives 0.
int16_t AnchorCoord(double aValue);

// Anchors by ligature component; slot 0 holds a plain anchor. Slots below the
// highest used one hold NULL anchors, so indexes stay stable.
class TOTGPOSAnchorList {
public:
  TOTGPOSAnchorList() = default;
  TOTGPOSAnchorList(const TOTGPOSAnchorList&) = delete;
  TOTGPOSAnchorList& operator=(const TOTGPOSAnchorList&) = delete;

  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TOTGPOSAnchor& Items(int32_t aIndex) const;
  // A defined anchor at (0, 0), appended.
  TOTGPOSAnchor& Add();
  void Clear() { fItems.clear(); }

  bool IsValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  // The anchor at the index (a NULL one too), or null.
  TOTGPOSAnchor* FindAnchor(int32_t aIndex) const;
  bool ValidAnchor(int32_t aIndex, TOTGPOSAnchor*& aAnchor) const;
  bool ValidAnchor(int32_t aIndex) const;
  // NULL anchors appended up to the index; the anchor there made non-NULL
  // (a reused slot keeps its coordinates).
  TOTGPOSAnchor& ForceAnchor(int32_t aIndex);
  void DeleteAnchor(int32_t aIndex);
  // Trailing NULL anchors removed.
  void Compact();
  bool ContainsExistingAnchors() const;
  bool Matches(const TOTGPOSAnchorList& aOther) const;
  void Assign(const TOTGPOSAnchorList& aSource);
  void ReferenceAnchor(int32_t aIndex);
  void LockAnchors(bool aLock);
  void ClearInternalFlags();
  void ClearReferences();
  void TransMatrix(const TCM& aMatrix);
  void RemoveInheritedAnchors();

  // Count and anchors of the project record; loading appends.
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToStreamRC14(TStream& aStream) const;
  // The older counted forms (with and without NULL bytes) and the single
  // anchor; loading appends.
  void LoadFromStream(TStream& aStream);
  void LoadFromStreamLegacyV2(TStream& aStream);
  void LoadFromStreamLegacyV1(TStream& aStream);
  void SaveToStream(TStream& aStream) const;

private:
  std::vector<std::unique_ptr<TOTGPOSAnchor>> fItems;
};

class TAnchorClass {
public:
  TAnchorClass();
  virtual ~TAnchorClass() = default;
  TAnchorClass(const TAnchorClass&) = delete;
  TAnchorClass& operator=(const TAnchorClass&) = delete;

  bool IsCursive() const { return fIsCursive; }
  const std::string& Name() const { return fName; }
  void SetName(std::string aName) { fName = std::move(aName); }
  int32_t RefCount() const { return fRefCount; }
  int32_t Id() const { return fId; }
  void SetId(int32_t aValue) { fId = aValue; }

  // "Entry"/"Exit" for the cursive class (mark side: entry), else "Mark"/"Base".
  std::string TypeName(bool aMark) const;
  // Only characters 33 to 126 outside the PostScript delimiters remain.
  void ForceValidName();
  void Reference() { ++fRefCount; }
  void ClearReferences() { fRefCount = 0; }

protected:
  bool fIsCursive = false;
  std::string fName;
  int32_t fRefCount = 0;
  int32_t fId = 0;
};

// The one entry/exit class of a layout model.
class TAnchorClassCursive : public TAnchorClass {
public:
  TAnchorClassCursive();
};

class TVarAnchorLayerMaster {
public:
  virtual ~TVarAnchorLayerMaster() = default;
  TVarAnchorLayerMaster() = default;
  TVarAnchorLayerMaster(const TVarAnchorLayerMaster&) = delete;
  TVarAnchorLayerMaster& operator=(const TVarAnchorLayerMaster&) = delete;

  virtual const TBaseLayer& BaseLayer() const = 0;
  TOTGPOSAnchorList& Anchors() const { return fAnchors; }

private:
  mutable TOTGPOSAnchorList fAnchors;
};

// The layer of one font master.
class TVarAnchorLayerPrimary : public TVarAnchorLayerMaster {
public:
  explicit TVarAnchorLayerPrimary(TFontMaster& aMaster) : fMaster(&aMaster) {}
  const TBaseLayer& BaseLayer() const override;
  TFontMaster& Master() const { return *fMaster; }
  // Set while the layer is re-interpolated: the interpolator leaves it out.
  bool fIgnore = false;

private:
  TFontMaster* fMaster;
};

// A layer at a location of its own.
class TVarAnchorLayerIntermediate : public TVarAnchorLayerMaster {
public:
  explicit TVarAnchorLayerIntermediate(const TVarTuple& aTuple);
  ~TVarAnchorLayerIntermediate() override;
  const TBaseLayer& BaseLayer() const override;

private:
  std::unique_ptr<TLayerInterpolated> fLayer;
};

// Every layer generated by interpolation.
class TVarAnchorLayerInterpolated : public TVarAnchorLayerIntermediate {
public:
  using TVarAnchorLayerIntermediate::TVarAnchorLayerIntermediate;
};

class TVarAnchorLayers;

// The anchors to use at one location: a master's layer borrowed, or an
// interpolated one owned. The caller frees it.
class TVarAnchorLayerInstance {
public:
  // The layers' own layer at a master when it holds a defined anchor, else
  // one interpolated over all layers.
  TVarAnchorLayerInstance(TVarAnchorLayers& aLayers, const TBaseLayer& aLayer);
  // Always an empty interpolated layer at the location.
  explicit TVarAnchorLayerInstance(const TBaseLayer& aLayer);
  TVarAnchorLayerInstance(const TVarAnchorLayerInstance&) = delete;
  TVarAnchorLayerInstance& operator=(const TVarAnchorLayerInstance&) = delete;

  bool OwnsLayer() const { return fOwnsLayer; }
  TVarAnchorLayerMaster& Layer() const { return *fLayer; }
  TOTGPOSAnchorList& Anchors() const { return fLayer->Anchors(); }

private:
  bool fOwnsLayer = false;
  TVarAnchorLayerMaster* fLayer = nullptr;
  std::unique_ptr<TVarAnchorLayerMaster> fOwned;
};

// The layers of one anchor set, one per font master at most, in the order
// they were added; masters compared by identity.
class TVarAnchorLayers {
public:
  explicit TVarAnchorLayers(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(aFeatureSet) {}
  TVarAnchorLayers(const TVarAnchorLayers&) = delete;
  TVarAnchorLayers& operator=(const TVarAnchorLayers&) = delete;

  TOpenTypeFeatureSet& FeatureSet() const { return fFeatureSet; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TVarAnchorLayerPrimary& Items(int32_t aIndex) const;
  void Delete(int32_t aIndex);

  TVarAnchorLayerPrimary* FindByLayer(const TBaseLayer& aLayer) const;
  TVarAnchorLayerPrimary* FindByMasterIndex(int32_t aIndex) const;
  // The font's list's index error outside it.
  TVarAnchorLayerPrimary& ForceByMasterIndex(int32_t aIndex);
  TVarAnchorLayerPrimary& ForceMaster(TFontMaster& aMaster, bool aInterpolate);
  void FillFromInstance(TVarAnchorLayerMaster& aLayer);
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededEx(const TBaseLayer& aLayer);
  // The default master's layer, else the first; null when empty.
  TVarAnchorLayerPrimary* DefaultMaster() const;
  void ForceDefault(TFontMaster& aMaster);
  void ForceIntersections();
  TVarAnchorLayerPrimary& Reinterpolate(TFontMaster& aMaster);
  void DeleteMaster(const TFontMaster& aMaster);
  void DeleteVarLayers();
  // From the last layer down: the list compacted, an empty layer removed.
  void Compact();
  bool ContainsAnchor(int32_t aIndex) const;
  // 0 none, 2 all, 1 some of the layers' masters are marked for deletion.
  int32_t ContainsMasterMarkedForDeletion() const;
  void CollectMasters(TFontMasterReferenceList& aMasters) const;
  int32_t MaxComponents() const;
  bool SameEx(const TVarAnchorLayers& aOther) const;
  bool SameX(int32_t aIndex, int32_t& aValue) const;
  bool SameY(int32_t aIndex, int32_t& aValue) const;
  bool MatchesComponent(const TVarAnchorLayers& aOther, int32_t aIndex) const;
  void Assign(const TVarAnchorLayers& aSource);
  void AssignToComponent(const TVarAnchorLayers& aSource, int32_t aIndex);
  void ReferenceAnchor(int32_t aIndex);
  void LockAnchors(bool aLock);
  void RemoveInheritedAnchors();
  void ClearInternalFlags();
  void ClearReferences();
  // The layer of that master only.
  void TransMatrix(const TBaseLayer& aLayer, const TCM& aMatrix);
  bool IsNull() const { return fItems.empty(); }
  void SetEmpty() { fItems.clear(); }

  // Reading replaces the layers; a master index outside the font's list is
  // the list's index error, and every count is checked against the bytes
  // left before anything is allocated.
  void LoadFromStreamRC14(TStream& aStream);
  void SaveToProjectStream(TStream& aStream) const;

private:
  TVarAnchorLayerPrimary& Append(std::unique_ptr<TVarAnchorLayerPrimary> aLayer);
  bool SameCoordinate(int32_t aIndex, bool aX, int32_t& aValue) const;

  TOpenTypeFeatureSet& fFeatureSet;
  std::vector<std::unique_ptr<TVarAnchorLayerPrimary>> fItems;
};

} // namespace qv::fontengine
