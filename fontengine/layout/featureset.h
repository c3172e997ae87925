#pragma once
// The layout model of a font: every font container owns one. It holds the
// glyph classes, lookups, features, scripts, feature parameters and feature
// variations. The anchors are not held here yet: every anchor query answers
// with an empty anchor set at the asked location.
#include "fontengine/base/types.h"
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/layout/featurevariations.h"
#include "foundation/rtl/stream.h"
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>
#include <string_view>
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

class TGlyphClass;
class TGlyphClassList;
class TGlyphClassReferenceList;
class TGlyphNameData;
class TOpenTypeFeature;
class TOpenTypeFeatureLanguage;
class TOpenTypeFeatureScript;
class TOpenTypeFeatureScriptList;
class TOpenTypeFeatureList;
class TFeatureSetLookupList;
class TAbstractFeatureSetLookup;
class TFeatureParams;
class TLookupList;
struct TOpenTypeFeatureTagRec;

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
  TOpenTypeFeatureList& VarFeatures() const { return *fVarFeatures; }
  TFeatureSetLookupList& Lookups() const { return *fLookups; }
  TFeatureSetLookupList& TempRevLookups() const { return *fTempRevLookups; }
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

  // Empties the lists of the model; the variation features and the
  // temporary reverse lookups stay.
  void Clear(bool aFull);
  bool IsEmpty() const;
  // Counter refreshes wait until the outermost bracket closes.
  void BeginUpdate() { ++fUpdateCount; }
  void EndUpdate();

  // --- Adding
  TOpenTypeFeature& AddFeature(TOpenTypeFeatureTagRec aTag, bool aInsertFirst);
  TOpenTypeFeature& AddVarFeature(TOpenTypeFeatureTagRec aTag);
  TOpenTypeFeatureScript& AddScript(uint32_t aTag);
  TOpenTypeFeatureLanguage& AddLanguage(TOpenTypeFeatureScript& aScript, uint32_t aTag);
  // Appends the lookup (made by the caller for this model).
  TAbstractFeatureSetLookup& AddLookup(std::unique_ptr<TAbstractFeatureSetLookup> aLookup);
  TAbstractFeatureSetLookup& AddLookup(int32_t aKind);
  TAbstractFeatureSetLookup& AddTempRevLookup(std::unique_ptr<TAbstractFeatureSetLookup> aLookup);
  void MoveRevToActualLookups();
  // A copy of the kind's class right after the source, with a unique name.
  TAbstractFeatureSetLookup& CloneLookup(TAbstractFeatureSetLookup& aLookup);
  void AddFeatureToAll(TOpenTypeFeature& aFeature);
  void AddLookupToFeature(uint32_t aScriptTag, TOpenTypeFeatureTagRec aFeatureTag, bool aReplace,
                          TAbstractFeatureSetLookup& aLookup);
  // In every script of the direction (0 left to right, 1 right to left,
  // other values all), in each of its language systems.
  void AddLookupToFeature(TOpenTypeFeatureTagRec aFeatureTag, TAbstractFeatureSetLookup& aLookup,
                          int32_t aDirection);

  // --- Finding
  TOpenTypeFeature* FindFeature(uint32_t aScriptTag, uint32_t aLanguageTag, TOpenTypeFeatureTagRec aFeatureTag);
  int32_t GetMaxContext() const;

  // --- Deleting, removing, replacing
  void DeleteFeature(TOpenTypeFeature& aFeature);
  void RemoveFeature(TOpenTypeFeature& aFeature);
  void DeleteLanguage(TOpenTypeFeatureLanguage& aLanguage);
  void DeleteScript(TOpenTypeFeatureScript& aScript);
  void DeleteVariation(TOpenTypeFeatureVariation& aVariation);
  // Makes the feature variations disjoint: overlapping ranges are cut apart
  // and the pieces carry the lookups of every variation they lay in;
  // variations with equal conditions end as one.
  void SplitOverlappingVariations();
  void RemoveLookup(TAbstractFeatureSetLookup& aLookup);
  void DeleteLookup(TAbstractFeatureSetLookup& aLookup);
  void DeleteLookup(std::string_view aName);
  void RemoveEmptyLookups();
  void RemoveClass(TGlyphClass& aClass);
  void BreakClass(TGlyphClass& aClass);
  void BreakReferencedClasses();
  void DeleteEmptyGlyphClasses();
  void ReplaceFeature(TOpenTypeFeature& aOld, TOpenTypeFeature& aNew);
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew, bool aRecursive, bool aSwap);
  // Lookup indexes of context rules become references into aLookups.
  void ResolveReferences(TLookupList& aLookups);

  // --- Copying and comparing
  void AssignRC14(const TOpenTypeFeatureSet& aSource);
  // As AssignRC14; the anchor store's parts are merged instead.
  void Merge(const TOpenTypeFeatureSet& aSource) { AssignRC14(aSource); }
  bool EqualContent(const TOpenTypeFeatureSet& aSource) const;

  // --- Masters
  void ForceDefault(TFontMaster& aMaster);
  void ForceIntersections();
  void DeleteMaster(TFontMaster& aMaster);
  void DeleteVarLayers();
  void Reinterpolate(TFontMaster& aMaster);
  // The values of the source master, lookup by lookup of the same name and kind.
  void ImportMaster(TFontMaster& aDstMaster, TOpenTypeFeatureSet& aSource, TFontMaster& aSrcMaster);

  // --- Passes
  void Optimize();
  // The closing steps of the pass after a font was read: readable names
  // and the clean-up of unused and empty glyph classes.
  void PrepareAfterLoad();
  void AutoClass();
  void SortLookupItems();
  void CheckRanges();
  void ForceFeatureLookupOrder();
  void PrepareForGlyphDeletion();
  void DeleteMarkedGlyphs();

  // --- Naming, counters and flags
  void CreatePrettyNamesEx(bool aForce, bool aSort);
  void ForceValidNames();
  void ClearReferences();
  void UpdateReferenceCounters();
  void MarkGlyphFlags(bool aRecalcOTType);
  bool GetSuggestedGlyphNameInfo(TGlyphNameData& aData);

  // The project block: version 12, the offset table and the sections that
  // hold something (the feature parameters always). Reading takes versions
  // 2 to 12.
  void SaveToProjectStreamEx(TStream& aStream) const;
  void LoadFromProjectStreamEx(TStream& aStream);
  // The version 11 body without its version value.
  void SaveToProjectStream(TStream& aStream) const;
  void SaveToUndoStream(TStream& aStream);
  void LoadFromUndoStream(TStream& aStream);
  void SaveToUndoStreamMasters(TStream& aStream) const;
  void LoadFromUndoStreamMasters(TStream& aStream);

private:
  void RefreshCounters();
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion);
  void LoadFromProjectStreamRC14(TStream& aStream);
  void LoadFromProjectStreamRecent(TStream& aStream);
  // The anchor classes and glyph anchors of the model's anchor store.
  // Until the store is joined to the model both are empty: their sections
  // are written empty (version 11) or left out (version 12), and a stored
  // section must be empty.
  bool HasAnchorData() const { return false; }
  void SaveAnchorSection(TStream& aStream) const;
  void LoadAnchorSection(TStream& aStream);

  TFontContainer& fOwner;
  TGlyphAnchors fGlyphAnchors;
  std::unique_ptr<TGlyphClassList> fGlyphClasses;
  std::unique_ptr<TOpenTypeFeatureScriptList> fScripts;
  std::unique_ptr<TOpenTypeFeatureList> fFeatures;
  std::unique_ptr<TFeatureSetLookupList> fLookups;
  std::unique_ptr<TOpenTypeFeatureList> fVarFeatures;
  std::unique_ptr<TOpenTypeFeatureVariationList> fVariations;
  std::unique_ptr<TFeatureSetLookupList> fTempRevLookups;
  std::unique_ptr<TGlyphClassReferenceList> fAttachClasses;
  std::unique_ptr<TGlyphClassReferenceList> fFilterClasses;
  std::unique_ptr<TFeatureParams> fFeatureParams;
  int32_t fUpdateCount = 0;
  bool fIsReadOnly = false;
};

} // namespace qv::fontengine
