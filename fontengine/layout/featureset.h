#pragma once
// The layout model of a font: every font container owns one. It holds the
// glyph classes, lookups, features, scripts, feature parameters, feature
// variations, and the anchor classes and glyph anchors (anchorstore.h).
#include "fontengine/base/types.h"
#include "fontengine/layout/anchorstore.h"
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
class TScriptSegment;
class TOpenTypeFeatureTagRecList;
class TOTLFExplorerGroup;
class TGlyphContainer;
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
  TGlyphAnchors& GlyphAnchors() const { return *fGlyphAnchors; }
  TGlyphAnchors& Anchors() const { return *fGlyphAnchors; }
  TAnchorClassList& AnchorClasses() const { return *fAnchorClasses; }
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

  // Anchor classes (featuresetanchors.cpp): every lookup drops the mark
  // attachment items of the class; deleting also drops the glyph anchors of
  // the class and frees it; replacing lets every lookup use the new class.
  void RemoveAnchorClass(TAnchorClass& aClass);
  void DeleteAnchorClass(TAnchorClass& aClass);
  void ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew);

  // Empties the lists of the model, the anchors and anchor classes too;
  // the variation features and the temporary reverse lookups stay.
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

  // --- Shaping (featuresetshaping.cpp)
  // Shapes one prepared segment with the script of the segment's tag and
  // its default language system, else the default language system of
  // 'DFLT'. Directive segments change aFeatureTags in place.
  void ApplyToRun(TScriptSegment& aScriptSegment, TOpenTypeFeatureTagRecList& aFeatureTags, int32_t aAlternateIndex,
                  bool aLayoutMode);
  // Script and language may be nullptr: then only the preprocessing runs.
  void ApplyToRunSL(TOpenTypeFeatureScript* aScript, TOpenTypeFeatureLanguage* aLang, TScriptSegment& aScriptSegment,
                    TOpenTypeFeatureTagRecList& aFeatureTags, int32_t aAlternateIndex, bool aLayoutMode);
  bool FeatureInRTL(const TOpenTypeFeature& aFeature) const;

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
  // Every part from the source; the anchor classes and glyph anchors are
  // copied too (classes by name, glyphs by index).
  void AssignRC14(const TOpenTypeFeatureSet& aSource);
  // As AssignRC14, except that the source's anchor classes and glyph anchors
  // join this model's instead of replacing them.
  void Merge(const TOpenTypeFeatureSet& aSource);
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
  // The optimiser's passes (featuresetoptimizer.h): after a font was read,
  // after a compilation, before subtables are split, after generated
  // features (sorted by tag first), and the plain clean-up of what nothing
  // uses (without a bracket of its own).
  void PrepareAfterLoad();
  void PrepareAfterCompile();
  void PrepareBeforeSplit();
  void OptimizeAfterGenerate();
  void CleanUp();
  void AutoClass();
  void SortLookupItems();
  void CheckRanges();
  void ForceFeatureLookupOrder();
  void PrepareForGlyphDeletion();
  void DeleteMarkedGlyphs();
  // Before a GSUB or GPOS table is written: features and scripts sorted by
  // tag, unused and duplicate features gone, feature substitutions ordered,
  // every lookup prepared (glyph-level items, subtables split when too
  // large), ids rebuilt.
  void PrepareForSave();

  // --- Font streams
  // The model as one GSUB or GPOS table (featuresetwriter.h), and the GDEF
  // table built from the font and the model (gdefwriter.h).
  void SaveToFontStream(TStream& aStream);
  void SaveToFontGDEFStream(TStream& aStream);

  // --- Naming, counters and flags
  void CreatePrettyNamesEx(bool aForce, bool aSort);
  void ForceValidNames();
  void ClearReferences();
  void UpdateReferenceCounters();
  // Only the anchors' part: their counters reset, then counted from the lookups.
  void UpdateReferenceAnchorCounters();
  void MarkGlyphFlags(bool aRecalcOTType);
  bool GetSuggestedGlyphNameInfo(TGlyphNameData& aData);
  // The layout explorer's view of a glyph or a glyph class (either may be
  // null): the classes that hold the glyph, then a group per lookup (its
  // display name) with a group per subtable holding the nodes of its items;
  // lookups and subtables without such items are left out.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) const;

  // The project block: version 12, the offset table and the sections that
  // hold something (the feature parameters always). Reading takes versions
  // 2 to 12; the anchor sections check every count and index against the
  // bytes and lists (anchorstore.h).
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
  void AssignParts(const TOpenTypeFeatureSet& aSource, bool aMergeAnchors);
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion);
  void LoadFromProjectStreamRC14(TStream& aStream);
  void LoadFromProjectStreamRecent(TStream& aStream);
  TFontContainer& fOwner;
  std::unique_ptr<TAnchorClassList> fAnchorClasses;
  std::unique_ptr<TGlyphAnchors> fGlyphAnchors;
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
