#pragma once
// The layout model of a font: every font container owns one. It holds the
// glyph classes, lookups, features, scripts, feature parameters and feature
// variations. It holds no anchors yet: every anchor query answers with an
// empty anchor set at the asked location, and the passes over masters and
// glyph deletion change nothing.
#include "fontengine/base/types.h"
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/layout/featurevariations.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TFontContainer;
class TFontMaster;
class TFontMasterReferenceList;
class TOutlineGlyph;
class TVarTuple;

// One anchor: signed 16-bit design units; it exists when it is assigned and
// not marked null.
class TOTGPOSAnchor {
public:
  int16_t fXCoord = 0;
  int16_t fYCoord = 0;
  bool Assigned = true;
  bool Null = false;
  bool Locked = false;

  bool Exists() const { return Assigned && !Null; }
  void Assign(const TOTGPOSAnchor& aSource) { *this = aSource; }
  TIntPoint Diff(const TOTGPOSAnchor& aOther) const {
    return {int32_t(fXCoord) - aOther.fXCoord, int32_t(fYCoord) - aOther.fYCoord};
  }
  // Unless locked, each coordinate becomes the rounded sum.
  void Move(double aDiffX, double aDiffY);
};

class TOTGPOSAnchorList {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TOTGPOSAnchor& Add() { return fItems.emplace_back(); }
  // aAnchor is cleared first; false outside the list, else whether the
  // anchor at aIndex exists (then copied to aAnchor).
  bool ValidAnchor(int32_t aIndex, TOTGPOSAnchor& aAnchor) const;
  void Assign(const TOTGPOSAnchorList& aSource) { fItems = aSource.fItems; }
  bool ContainsExistingAnchors() const;

private:
  std::vector<TOTGPOSAnchor> fItems;
};

// A glyph's anchors of one kind at one location, owned by the caller.
class TVarAnchorLayerInstance {
public:
  explicit TVarAnchorLayerInstance(const TBaseLayer* aLayer) : fLayer(aLayer) {}
  const TBaseLayer* Layer() const { return fLayer; }
  TOTGPOSAnchorList& Anchors() { return fAnchors; }

private:
  const TBaseLayer* fLayer;
  TOTGPOSAnchorList fAnchors;
};

class TAnchorClass;

// The anchors of the glyphs.
class TGlyphAnchors {
public:
  // Locks (true) or unlocks (false) the glyph's anchors against automatic
  // positioning. Until anchors are held, the glyphs locked are recorded.
  void LockAnchors(TOutlineGlyph& aGlyph, bool aLock);
  bool AnchorsLocked(const TOutlineGlyph& aGlyph) const;
  bool GlyphHasMarkAnchors(TOutlineGlyph&) const { return false; }
  void ClearInternalFlags() {}
  // Every anchor of the glyph at the location through the matrix.
  void TransMatrix(TOutlineGlyph&, const TBaseLayer*, const TCM&) {}
  // The masters the glyph has anchor values for (none without anchors).
  void CollectMasters(TOutlineGlyph&, TFontMasterReferenceList&) const {}
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededEx(TOutlineGlyph& aGlyph, TAnchorClass* aAnchorClass,
                                                            bool aMark, const TBaseLayer* aLayer) const;
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededEntry(TOutlineGlyph& aGlyph, const TBaseLayer* aLayer) const;
  std::unique_ptr<TVarAnchorLayerInstance> InstanceNeededExit(TOutlineGlyph& aGlyph, const TBaseLayer* aLayer) const;
  TOTGPOSAnchor* FindAnchor(TOutlineGlyph&, TAnchorClass*, bool, int32_t, const TBaseLayer*) { return nullptr; }
  TAnchorClass* GetBestMarkAnchorClass(int64_t, TOutlineGlyph&, TOutlineGlyph&) const { return nullptr; }

private:
  std::vector<const TOutlineGlyph*> fLocked;
};

class TGlyphClassList;
class TGlyphClassReferenceList;
class TOpenTypeFeatureScriptList;
class TOpenTypeFeatureList;
class TFeatureSetLookupList;
class TAbstractFeatureSetLookup;
class TFeatureParams;

class TOpenTypeFeatureSet : public TObjectEx {
  QV_OBJECT(TOpenTypeFeatureSet, EFeatureSetException)

public:
  explicit TOpenTypeFeatureSet(TFontContainer& aOwner);
  ~TOpenTypeFeatureSet() override;
  TOpenTypeFeatureSet(const TOpenTypeFeatureSet&) = delete;
  TOpenTypeFeatureSet& operator=(const TOpenTypeFeatureSet&) = delete;

  TFontContainer& Owner() const { return fOwner; }
  TFontContainer& FontContainer() const { return fOwner; }
  TGlyphAnchors& GlyphAnchors() { return fGlyphAnchors; }
  TOpenTypeFeatureVariationList& FeatureVariations() const { return *fVariations; }
  TOpenTypeFeatureVariationList& Variations() const { return *fVariations; }
  TGlyphClassList& GlyphClasses() const { return *fGlyphClasses; }
  TOpenTypeFeatureScriptList& Scripts() const { return *fScripts; }
  TOpenTypeFeatureList& Features() const { return *fFeatures; }
  TFeatureSetLookupList& Lookups() const { return *fLookups; }
  TFeatureParams& FeatureParams() const { return *fFeatureParams; }
  TGlyphClassReferenceList& AttachClasses() const { return *fAttachClasses; }
  TGlyphClassReferenceList& FilterClasses() const { return *fFilterClasses; }
  bool IsReadOnly() const { return fIsReadOnly; }
  void SetIsReadOnly(bool aValue);

  // A lookup of the kind; "Unsupported Lookup type \"%d\"" for a kind
  // without a class. Not yet in the lookup list.
  std::unique_ptr<TAbstractFeatureSetLookup> AddLookupOfKind(int32_t aKind);
  // Ids become list positions in every owning list.
  void RebuildIds() const;

  // Empties the lists of the model (anchors are not held here yet).
  void Clear(bool aFull);
  bool IsEmpty() const;
  void MarkGlyphFlags(bool) {}
  void PrepareForGlyphDeletion() {}
  void DeleteMarkedGlyphs() {}
  void ForceValidNames() {}
  void AssignRC14(const TOpenTypeFeatureSet&) {}
  void DeleteMaster(TFontMaster&) {}
  void ForceDefault(TFontMaster&) {}
  void DeleteVarLayers() {}
  void ForceIntersections() {}

  // The project block: version 12, the offset table and the sections that
  // hold something (the feature parameters always). Reading takes versions
  // 2 to 10 and 12; blocks with anchors are refused, as this model has none.
  void SaveToProjectStreamEx(TStream& aStream) const;
  void LoadFromProjectStreamEx(TStream& aStream);
  // An empty model has nothing to keep for undo: these pieces are empty.
  void SaveToUndoStream(TStream&) {}
  void LoadFromUndoStream(TStream&) {}
  void SaveToUndoStreamMasters(TStream&) const {}
  void LoadFromUndoStreamMasters(TStream&) {}

private:
  TFontContainer& fOwner;
  TGlyphAnchors fGlyphAnchors;
  std::unique_ptr<TGlyphClassList> fGlyphClasses;
  std::unique_ptr<TOpenTypeFeatureScriptList> fScripts;
  std::unique_ptr<TOpenTypeFeatureList> fFeatures;
  std::unique_ptr<TFeatureSetLookupList> fLookups;
  std::unique_ptr<TOpenTypeFeatureVariationList> fVariations;
  std::unique_ptr<TGlyphClassReferenceList> fAttachClasses;
  std::unique_ptr<TGlyphClassReferenceList> fFilterClasses;
  std::unique_ptr<TFeatureParams> fFeatureParams;
  bool fIsReadOnly = false;
};

} // namespace qv::fontengine
