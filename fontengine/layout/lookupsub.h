#pragma once
// The base of every lookup subtable of the layout model and the list in
// which a lookup owns its subtables. The subtable kinds fill in the items;
// the base defines what each operation means and what happens without items.
#include "fontengine/layout/featuresetobject.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv::fontengine {

class TAbstractFeatureSetLookup;
class TFontMaster;
class TGlyphClass;
class TGlyphNameData;
class TLookupList;
class TScriptSegment;
class TAnchorClass;
class TGlyphBits;
class TGlyphContainer;
class TOTLFExplorerGroup;

using TInternalLookupSubFlags = uint16_t;

class TAbstractFeatureSetLookupSub : public TAbstractFeatureSetObject {
  QV_OBJECT(TAbstractFeatureSetLookupSub, Exception)

public:
  TAbstractFeatureSetLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent)
      : TAbstractFeatureSetObject(aFeatureSet), fParent(&aParent) {}

  TAbstractFeatureSetLookup& Parent() const { return *fParent; }
  TInternalLookupSubFlags InternalFlags() const { return fInternalFlags; }
  void SetInternalFlags(TInternalLookupSubFlags aValue) { fInternalFlags = aValue; }
  int32_t ItemCount() const { return GetItemCount(); }
  bool IsGPOS() const;
  bool IsGSUB() const;
  // Breaks every multi-glyph class the subtable uses into its glyphs.
  void BreakReferencedClasses();

  std::string GetDisplayName() const override;
  bool Empty() const override { return true; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

  virtual void ForceDefault(TFontMaster&) {}
  virtual void ForceIntersections() {}
  virtual void DeleteVarLayers() {}
  virtual void DeleteMaster(TFontMaster&) {}
  virtual void Reinterpolate(TFontMaster&) {}
  virtual void BreakClass(TGlyphClass& aClass) = 0;
  virtual void RemoveClass(TGlyphClass& aClass) = 0;
  virtual int32_t GetContextInputCount() const { return 1; }
  virtual int32_t GetItemCount() const { return 0; }
  virtual int32_t FullItemCount() const { return -1; }
  virtual bool ApplyAtIndex(TScriptSegment&, int32_t, int32_t) { return false; }
  // Within a shaping pass: adds the indexes of the glyphs at which
  // ApplyAtIndex can change anything, so that the walk passes the others
  // by; false when the subtable cannot tell (it may start at any glyph).
  virtual bool AddStartGlyphs(TGlyphBits&) { return false; }
  virtual int32_t GetMaxContext() const { return 0; }
  virtual bool CollectGlyphNameInfo(TGlyphNameData&) { return false; }
  virtual bool MatchesSub(const TAbstractFeatureSetLookupSub&) const { return false; }
  virtual void OptimizeItems() {}
  virtual void UpdateRuleFlags() {}
  virtual void ClearValues() {}
  virtual void DeleteMarkedItems() {}
  virtual bool AddInputGlyphsTo(int32_t, TGlyphClass&) { return true; }
  virtual void ExpandSimpleItems() {}
  virtual void UpdateReferences() {}
  virtual void ReferenceAnchors() {}
  virtual void ReferenceClasses(bool) {}
  virtual void ReferenceLookups(bool) {}
  virtual void RemoveInvalidItems() {}
  virtual void RemoveAnchorClass(TAnchorClass&) {}
  virtual void ReplaceAnchorClass(TAnchorClass&, TAnchorClass&) {}
  virtual void ReplaceLookup(TAbstractFeatureSetLookup&, TAbstractFeatureSetLookup&) {}
  virtual void ResolveLookupReferences(TLookupList*) {}
  virtual int32_t MarkGlyphFlags() { return 0; }
  virtual void AutoSplit() {}
  virtual void PrepareForFontSave() {}
  // May write extra project data into aScratch; sets the flags.
  virtual void UpdateInternalFlags(TStream&) { fInternalFlags = 0; }
  virtual void MoveCodepoints() {}
  virtual void LoadFromUndoStreamMasters(TStream&) {}
  virtual void SaveToUndoStreamMasters(TStream&) const {}
  virtual void SortItems() {}
  // Explorer nodes for the items that hold the glyph or use the class
  // (either may be null). "Abstract Error" for a kind without its own.
  virtual void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass);

protected:
  TAbstractFeatureSetLookup* fParent;
  TInternalLookupSubFlags fInternalFlags = 0;
};

class TFeatureSetLookupSubList : public TFeatureSetObjectList<TAbstractFeatureSetLookupSub> {
public:
  TFeatureSetLookupSubList(TOpenTypeFeatureSet& aFeatureSet, bool aOwnsObjects, TAbstractFeatureSetLookup& aParent)
      : TFeatureSetObjectList(aFeatureSet, aOwnsObjects), fParent(&aParent) {}

  TAbstractFeatureSetLookup& Parent() const { return *fParent; }
  int32_t GetItemCount() const;
  // -1 as soon as a subtable cannot count per glyph.
  int32_t FullItemCount() const;
  int32_t GetMaxContext() const;
  bool CollectGlyphNameInfo(TGlyphNameData& aData);
  int32_t MarkGlyphFlags();
  bool AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass);
  bool MatchesSub(const TFeatureSetLookupSubList& aOther) const;
  // The subtables at one entry; the first that applies ends the attempt.
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex);
  // The subtables over the whole segment.
  void ApplyToRun(TScriptSegment& aSegment, int32_t aAlternateIndex);
  void AssignRC14(const TFeatureSetLookupSubList& aSource);
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  void LoadFromUndoStream(TStream& aStream) override;
  void SaveToUndoStream(TStream& aStream) const override;
  void RemoveEmpty();
  void PrepareForFontSave();
  void AutoSplit();
  // Every subtable in turn.
  template <class F>
  void ForEach(F aCall) const {
    for (TAbstractFeatureSetLookupSub* item : fItems)
      aCall(*item);
  }

private:
  // ApplyAtIndex within a running pass, the alternate already chosen.
  bool ApplySubTables(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex);

  TAbstractFeatureSetLookup* fParent;
};

} // namespace qv::fontengine
