#pragma once
// Pair adjustment (GPOS lookup type 2), kerning above all: a list of pairs,
// each a first and a second glyph class with one layered value per glyph;
// PairPos formats 1 and 2 read, shaping, breaking classes into glyph pairs,
// the quadrant split of oversized subtables, and the project and undo
// records of the pairs.
#include "fontengine/layout/gposvalues.h"
#include "fontengine/layout/lookuptypes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

class TGlyphClassReferenceList;
class TOTClassDef;

class TGPOSPair : public TAbstractFeatureSetObject {
  QV_FEATURESET_ACCEPTS(TGPOSPair)

public:
  TGPOSPair(TOpenTypeFeatureSet& aFeatureSet, TGlyphClass* aFirst, TGlyphClass* aSecond)
      : TAbstractFeatureSetObject(aFeatureSet), ClassFirst(aFirst), ClassSecond(aSecond), fLayersFirst(aFeatureSet),
        fLayersSecond(aFeatureSet) {}

  TGPOSValueLayers& LayersFirst() { return fLayersFirst; }
  const TGPOSValueLayers& LayersFirst() const { return fLayersFirst; }
  TGPOSValueLayers& LayersSecond() { return fLayersSecond; }
  const TGPOSValueLayers& LayersSecond() const { return fLayersSecond; }
  TValueFormats GetValueFormatsFirst() const { return fLayersFirst.GetValueFormats(); }
  TValueFormats GetValueFormatsSecond() const { return fLayersSecond.GetValueFormats(); }
  bool Matches(const TGPOSPair& aOther) const;
  bool AllEmpty() const { return fLayersFirst.AllEmpty() && fLayersSecond.AllEmpty(); }
  // A kerning value alone: no second value, no vertical part, and the x
  // placement 0 (left to right) or equal to the x advance (right to left).
  bool IsBasic(bool aRightToLeft) const;
  TDeleteRange ContainsMasterMarkedForDeletion() const;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

  TGlyphClass* ClassFirst;
  TGlyphClass* ClassSecond;
  int32_t ItemIndex = 0;

private:
  TGPOSValueLayers fLayersFirst;
  TGPOSValueLayers fLayersSecond;
};

class TGPOSPairList : public TFeatureSetObjectList<TGPOSPair> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  bool FindPair(const TGlyphClass& aFirst, const TGlyphClass& aSecond, TGPOSPair*& aPair) const;
  TValueFormats GetValueFormatsLeft() const;
  TValueFormats GetValueFormatsRight() const;
  void AssignRC14(const TGPOSPairList& aSource);
  // Class0 first in both, then each distinct class in pair order.
  void CollectClasses(TGlyphClassReferenceList& aFirsts, TGlyphClassReferenceList& aSeconds) const;
  void DeleteMarkedGlyphs();
  void RebuildIds() override;
  void RemoveDuplicates();
  void RemoveInvalidItems();
  void ReferenceClasses(bool aAll);
  // By the first class's primary glyph, then the second's; of two equal
  // pairs the later one is marked with ItemIndex -1.
  void SortByGlyphIndex();
  // The pairs whose state holds fssMarkedForDeletion, taken out in one pass;
  // the others keep their order.
  std::vector<std::unique_ptr<TGPOSPair>> ExtractMarked();
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  // "Undo/Redo stream error: Pair index out of bounds (%d)".
  void LoadUndoItems(TStream& aStream);
  void SaveUndoItems(TStream& aStream) const;
};

enum TPairLookupSaveFormat : uint8_t { plsfUndefined, plsfSingle, plsfClasses };

class TGPOSPairLookupSub : public TAbstractGPOSLookupSub {
  QV_FEATURESET_ACCEPTS(TGPOSPairLookupSub)

public:
  TGPOSPairLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent);
  ~TGPOSPairLookupSub() override;

  TGPOSPairList& Items() { return fItems; }
  const TGPOSPairList& Items() const { return fItems; }
  bool PairPosFormat1 = false;
  TPairLookupSaveFormat SaveFormat = plsfUndefined;

  TValueFormats GetValueFormatsLeft() const;
  TValueFormats GetValueFormatsRight() const { return fItems.GetValueFormatsRight(); }
  bool PairExists(const TGlyphClass& aFirst, const TGlyphClass& aSecond) const;
  // Every class pair replaced, in place, by its glyph pairs.
  void BreakAllItems();
  void BreakItem(TGPOSPair& aPair, int32_t aPosition);
  void RemoveDuplicatePairs();
  TGPOSPair* FindPairByNames(std::string_view aFirst, std::string_view aSecond) const;
  void DetermineFormat();
  void PrepareSaveFormat();

  bool Empty() const override { return fItems.Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override { fItems.SaveUndoItems(aStream); }
  void Clear() override { fItems.Clear(); }
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  void LoadFromUndoStream(TStream& aStream) override { fItems.LoadUndoItems(aStream); }
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  // Format 2 when SaveFormat is plsfClasses, else format 1 (glyph pairs,
  // equal PairSets written once).
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  // Until the subtable, as written, fits 64 KiB: the pairs split by the
  // quadrants of their first and second classes into new subtables after
  // this one. When no split can separate them, the class pairs are broken
  // into glyph pairs first; when even that is impossible the write fails
  // with the writer's "too many OpenType features" text.
  void AutoSplit() override;
  // The bytes the subtable and its shared data take when written alone.
  int64_t MeasuredSize();
  // The quadrant split; false (nothing changed) when every pair would stay
  // together.
  bool SplitSubTable();
  void ForceDefault(TFontMaster& aMaster) override;
  void ForceIntersections() override;
  void DeleteVarLayers() override;
  void DeleteMaster(TFontMaster& aMaster) override;
  void Reinterpolate(TFontMaster& aMaster) override;
  void BreakClass(TGlyphClass& aClass) override;
  void RemoveClass(TGlyphClass& aClass) override;
  int32_t GetContextInputCount() const override { return 2; }
  int32_t GetItemCount() const override { return fItems.Count(); }
  int32_t FullItemCount() const override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  bool AddStartGlyphs(TGlyphBits& aStarts) override;
  int32_t GetMaxContext() const override { return 2; }
  bool MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const override;
  void ClearValues() override;
  void DeleteMarkedItems() override { fItems.DeleteMarkedGlyphs(); }
  bool AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) override;
  void UpdateReferences() override { fItems.RemoveInvalidItems(); }
  void ReferenceClasses(bool aAll) override { fItems.ReferenceClasses(aAll); }
  void RemoveInvalidItems() override { fItems.RemoveDuplicates(); }
  // Glyph pairs, sorted, one per glyph pair, then grouped into class pairs
  // where four or more share their values (kernconverters.h).
  void OptimizeItems() override;
  void PrepareForFontSave() override;
  void UpdateInternalFlags(TStream& aScratch) override;
  void LoadFromUndoStreamMasters(TStream& aStream) override;
  void SaveToUndoStreamMasters(TStream& aStream) const override;
  void SortItems() override;
  // A node per pair with the glyph in one of its classes, and one per pair
  // of which the class is one.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) override;

private:
  void ReadFormat1(TStream& aStream, int64_t aStart);
  void ReadFormat2(TStream& aStream, int64_t aStart);
  void ReadClassRecords(TStream& aStream, int64_t aStart, TOTClassDef& aClassDef1, TOTClassDef& aClassDef2,
                        TValueFormats aFormat1, TValueFormats aFormat2);
  void WriteFormat1(TStream& aStream, TTableOptimizer& aOptimizer);
  void WriteFormat2(TStream& aStream, TTableOptimizer& aOptimizer);
  // A 16-bit offset of the subtable's own; past 16 bits only a measuring
  // write goes on.
  void CheckOffset(int64_t aOffset) const;
  [[noreturn]] void RaiseTooManyFeatures() const;
  // Shaping, apart from the common path: the pairs tried one by one (the
  // first usable pair that takes the glyphs, the last whose first class
  // holds the first glyph), a found pair stored with the texts its trace
  // shows, and the trace of a first glyph the subtable covers.
  int32_t ScanPairs(const TGlyphContainer& aFirst, const TGlyphContainer& aSecond) const;
  int32_t ScanCovering(const TGlyphContainer& aFirst) const;
  bool StoreTracedPair(TScriptSegment& aSegment, int32_t aIndex, int32_t aNext, TGPOSPair& aPair,
                       const TBaseLayer& aLayer);
  void TraceCovering(TScriptSegment& aSegment, int32_t aIndex, const TGlyphContainer& aFirst, int32_t aCovering) const;
  bool fMeasuring = false;

  // Finds the pair of two glyphs without trying every pair (shaping only).
  class TPairIndex;

  TGPOSPairList fItems;
  std::unique_ptr<TPairIndex> fIndex;
};

class TGPOSPairLookup : public TAbstractGPOSLookup {
  QV_FEATURESET_ACCEPTS(TGPOSPairLookup)

public:
  using TAbstractGPOSLookup::TAbstractGPOSLookup;
  int32_t GetLookupKind() const override { return 2; }
  void ImportMasterValues(TFontMaster& aMaster, TAbstractFeatureSetLookup& aSource, const TBaseLayer& aLocation) override;
  // Every subtable's save format, then the base preparation.
  void PrepareForFontSave() override;
  TGPOSPair* FindPairByNames(std::string_view aFirst, std::string_view aSecond) const;

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TGPOSPairLookupSub>(FeatureSet(), *this);
  }
};

} // namespace qv::fontengine
