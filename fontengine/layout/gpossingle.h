#pragma once
// Single adjustment (GPOS lookup type 1): a list of items, each a glyph
// class with one layered value that shaping adds to every glyph of the
// class; SinglePos formats 1 and 2 read, the split of oversized subtables
// before writing, and the project and undo records of the items.
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/gposvalues.h"
#include "fontengine/layout/lookuptypes.h"

#include <memory>
#include <string_view>

namespace qv::fontengine {

class TOpenTypeCoverageTable;

class TGPOSSingle : public TAbstractFeatureSetObject {
  QV_FEATURESET_ACCEPTS(TGPOSSingle)

public:
  TGPOSSingle(TOpenTypeFeatureSet& aFeatureSet, TGlyphClass* aGlyphClass)
      : TAbstractFeatureSetObject(aFeatureSet), GlyphClass(aGlyphClass), fLayers(aFeatureSet) {}

  TGPOSValueLayers& Layers() { return fLayers; }
  const TGPOSValueLayers& Layers() const { return fLayers; }
  // The first layer's value, whatever its master; the list's index error
  // without layers.
  const TOTGPOSValue& ValueNoMoreUse() const { return fLayers.Items(0).Value(); }
  TValueFormats GetValueFormats() const { return fLayers.GetValueFormats(); }
  // Same glyphs in the same order and the same value in every layer.
  bool Matches(const TGPOSSingle& aOther) const;
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

  TGlyphClass* GlyphClass;
  int32_t ItemIndex = 0;

public:
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;

private:
  TGPOSValueLayers fLayers;
};

class TGPOSSingleList : public TFeatureSetObjectList<TGPOSSingle> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  void AssignRC14(const TGPOSSingleList& aSource);
  bool FindSingle(const TGlyphClass& aClass, TGPOSSingle*& aItem) const;
  // True for one item; otherwise every item's layers match the first
  // item's. The list's index error when empty.
  bool AllValuesMatch() const;
  TValueFormats GetValueFormats() const;
  void BuildCoverageTable(TOpenTypeCoverageTable& aCoverage) const;
  void DeleteMarkedGlyphs();
  void ReferenceClasses(bool aAll);
  void RemoveClass(const TGlyphClass& aClass);
  void RemoveDuplicates();
  void RemoveInvalidItems();
  void RebuildIds() override;
  // By primary glyph index; of two items for one glyph the later one is
  // marked with ItemIndex -1.
  void SortByGlyphIndex();
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

class TGPOSSingleLookupSub : public TAbstractGPOSLookupSub {
  QV_FEATURESET_ACCEPTS(TGPOSSingleLookupSub)

public:
  TGPOSSingleLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent)
      : TAbstractGPOSLookupSub(aFeatureSet, aParent), fItems(aFeatureSet, true) {}

  TGPOSSingleList& Items() { return fItems; }
  const TGPOSSingleList& Items() const { return fItems; }
  TValueFormats GetValueFormats() const { return fItems.GetValueFormats(); }
  bool ItemExists(const TGlyphClass& aClass) const;
  TGPOSSingle* FindSingleByName(std::string_view aName) const;
  // Appends the items from aFirst on to aTarget and takes them out here.
  void MoveItemsTo(TGPOSSingleLookupSub& aTarget, int32_t aFirst);
  // The largest item count one written subtable holds for the format.
  static int32_t SplitLimit(TValueFormats aFormat);

  bool Empty() const override { return fItems.Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override;
  void Clear() override;
  void LoadFromUndoStream(TStream& aStream) override;
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  // Format 1 (one ValueRecord) when every item holds the same value, else
  // format 2; the items are sorted glyph items (PrepareForFontSave).
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  void ForceDefault(TFontMaster& aMaster) override;
  void ForceIntersections() override;
  void DeleteVarLayers() override;
  void DeleteMaster(TFontMaster& aMaster) override;
  void Reinterpolate(TFontMaster& aMaster) override;
  void BreakClass(TGlyphClass& aClass) override;
  void RemoveClass(TGlyphClass& aClass) override { fItems.RemoveClass(aClass); }
  int32_t GetItemCount() const override { return fItems.Count(); }
  int32_t FullItemCount() const override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  bool AddStartGlyphs(TGlyphBits& aStarts) override;
  int32_t GetMaxContext() const override { return 1; }
  bool MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const override;
  void ClearValues() override;
  void DeleteMarkedItems() override { fItems.DeleteMarkedGlyphs(); }
  bool AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) override;
  void UpdateReferences() override { fItems.RemoveInvalidItems(); }
  void ReferenceClasses(bool aAll) override { fItems.ReferenceClasses(aAll); }
  void RemoveInvalidItems() override { fItems.RemoveDuplicates(); }
  // Glyph items, sorted, one per glyph, then merged into class items where
  // four or more share their value (kernconverters.h).
  void OptimizeItems() override;
  void AutoSplit() override;
  void PrepareForFontSave() override;
  void LoadFromUndoStreamMasters(TStream& aStream) override;
  void SaveToUndoStreamMasters(TStream& aStream) const override;
  void SortItems() override;
  // A node per item whose class holds the glyph, and one per item of the class.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) override;

public:
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;

private:
  void ReadFormat1(TStream& aStream, int64_t aStart);
  void ReadFormat2(TStream& aStream, int64_t aStart);
  void RefreshFirstGlyphs();
  void WriteFormat1(TStream& aStream, TTableOptimizer& aOptimizer);
  void WriteFormat2(TStream& aStream, TTableOptimizer& aOptimizer);

  TGPOSSingleList fItems;
  // The items by the glyphs of their classes (shaping).
  TFirstGlyphIndex fFirstGlyphs;
};

class TGPOSSingleLookup : public TAbstractGPOSLookup {
  QV_FEATURESET_ACCEPTS(TGPOSSingleLookup)

public:
  using TAbstractGPOSLookup::TAbstractGPOSLookup;
  int32_t GetLookupKind() const override { return 1; }
  void ImportMasterValues(TFontMaster& aMaster, TAbstractFeatureSetLookup& aSource, const TBaseLayer& aLocation) override;
  TGPOSSingle* FindSingleByName(std::string_view aName) const;

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TGPOSSingleLookupSub>(FeatureSet(), *this);
  }
};

} // namespace qv::fontengine
