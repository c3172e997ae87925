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
#include <vector>

namespace qv::fontengine {

class TBaseLayer;
class TFontContainer;
class TFontMaster;
class TFontMasterReferenceList;
class TOutlineGlyph;
class TVarTuple;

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
  TGlyphAnchors& GlyphAnchors() const { return *fGlyphAnchors; }
  TGlyphAnchors& Anchors() const { return *fGlyphAnchors; }
  TAnchorClassList& AnchorClasses() const { return *fAnchorClasses; }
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

  // Anchor classes (featuresetanchors.cpp): every lookup drops the mark
  // attachment items of the class; deleting also drops the glyph anchors of
  // the class and frees it; replacing lets every lookup use the new class.
  void RemoveAnchorClass(TAnchorClass& aClass);
  void DeleteAnchorClass(TAnchorClass& aClass);
  void ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew);

  // Empties the lists of the model, the anchors and anchor classes too.
  void Clear(bool aFull);
  bool IsEmpty() const;
  void MarkGlyphFlags(bool) {}
  void PrepareForGlyphDeletion() {}
  // The anchor parts of these passes; the lookups' parts come with the
  // root's own operations.
  void DeleteMarkedGlyphs() { fGlyphAnchors->DeleteMarkedGlyphs(); }
  void ForceValidNames() {}
  void AssignRC14(const TOpenTypeFeatureSet&) {}
  void DeleteMaster(TFontMaster& aMaster) { fGlyphAnchors->DeleteMaster(aMaster); }
  void ForceDefault(TFontMaster& aMaster) { fGlyphAnchors->ForceDefault(aMaster); }
  void DeleteVarLayers() { fGlyphAnchors->DeleteVarLayers(); }
  void ForceIntersections() { fGlyphAnchors->ForceIntersections(); }

  // The project block: version 12, the offset table and the sections that
  // hold something (the feature parameters always). Reading takes versions
  // 2 to 10 and 12; the anchor sections check every count and index
  // against the bytes and lists (anchorstore.h).
  void SaveToProjectStreamEx(TStream& aStream) const;
  void LoadFromProjectStreamEx(TStream& aStream);
  // An empty model has nothing to keep for undo: these pieces are empty.
  void SaveToUndoStream(TStream&) {}
  void LoadFromUndoStream(TStream&) {}
  void SaveToUndoStreamMasters(TStream&) const {}
  void LoadFromUndoStreamMasters(TStream&) {}

private:
  TFontContainer& fOwner;
  std::unique_ptr<TAnchorClassList> fAnchorClasses;
  std::unique_ptr<TGlyphAnchors> fGlyphAnchors;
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
