#pragma once
// GSUB reverse chaining single substitution (lookup type 8): single glyphs
// replaced depending on the glyphs before and after them, applied from the
// end of the run to its start. Each subtable holds one context rule: its
// backtrack and lookahead, and a lookup record that calls a single
// substitution lookup holding the input coverage and its substitutes.
#include "fontengine/layout/contextrule.h"
#include "fontengine/layout/gsubsimple.h"

#include <memory>

namespace qv::fontengine {

class TOTLFDebugData;

class TGSUBRevChainingContextLookupSub : public TAbstractFeatureSetLookupSub {
  QV_FEATURESET_ACCEPTS(TGSUBRevChainingContextLookupSub)

public:
  TGSUBRevChainingContextLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent);
  ~TGSUBRevChainingContextLookupSub() override;

  // Input stays empty; the records call single substitution lookups.
  TContextRule& Rule() const { return *fRule; }
  TContextFlags Flags;

  // Set once the substitutions moved into List for writing.
  bool PreparedForExport = false;
  // The input glyphs and their substitutes, for writing.
  TFlatItemList List;

  // No lookup record; once prepared for export, no pair either.
  bool Empty() const override {
    return fRule->SubstTables().Count() == 0 && (!PreparedForExport || List.Empty());
  }
  // The pairs of the single substitution lookups the records call (the
  // first pair of an input glyph winning) move into List, sorted, and the
  // records go.
  void PrepareForExport();
  // Format 1 from List (after PrepareForExport).
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  // The base record, an int32 marker (1), then the rule when it is 1.
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override { SaveToProjectStreamRC14(aStream); }
  void LoadFromUndoStream(TStream& aStream) override { LoadFromProjectStreamRC13(aStream, 12); }
  void Clear() override;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  // "Unsupported ReverseChainSingleSubstFormat" for a format other than 1;
  // "ReverseChainingContext: Coverage(%d) and substition(%d) counts do not
  // match!" before anything is made.
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  void BreakClass(TGlyphClass&) override {}
  // A class of the backtrack or lookahead clears the rule.
  void RemoveClass(TGlyphClass& aClass) override;
  int32_t GetItemCount() const override { return fRule->GetItemCount(); }
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  void UpdateRuleFlags() override;
  void DeleteMarkedItems() override;
  void ReferenceClasses(bool aIncludeSingle) override { fRule->ReferenceClasses(aIncludeSingle); }
  void ReferenceLookups(bool aIncludeRev) override;
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) override {
    fRule->ReplaceLookup(aOld, aNew);
  }
  void ResolveLookupReferences(TLookupList* aList) override { fRule->ResolveLookupReferences(aList); }
  // The rule's node when the glyph is in its backtrack or lookahead or
  // among the inputs of its single substitutions; with a class, exactly
  // when its backtrack or lookahead uses the class.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) override;

private:
  // The rule matcher, inside the rule's trace frame.
  bool ApplyRule(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex, TOTLFDebugData* aTrace);

  std::unique_ptr<TContextRule> fRule;
};

class TGSUBRevChainingContextLookup : public TAbstractFeatureSetLookup {
  QV_FEATURESET_ACCEPTS(TGSUBRevChainingContextLookup)

public:
  using TAbstractFeatureSetLookup::TAbstractFeatureSetLookup;
  int32_t GetLookupKind() const override { return 17; }
  bool IsReverse() const override { return true; }
  int32_t GetItemCount() const override { return -1; }
  void DeleteMarkedGlyphs() override;
  // Every subtable prepares itself for export.
  void SaveToInternalStream();
  // The export preparation comes with the preparation for writing.
  void PrepareForFontSave() override;
  // The subtables whose rule calls the lookup go.
  void RemoveLookup(TAbstractFeatureSetLookup& aLookup) override;
  // The entries of the subtables to be deleted, to be made again.
  void SaveToUndoStream(TStream& aStream) const override;
  // "Undo/Redo stream error: Chain index out of bounds (%d)" for a position
  // past the subtables.
  void LoadFromUndoStream(TStream& aStream) override;

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TGSUBRevChainingContextLookupSub>(FeatureSet(), *this);
  }
};

} // namespace qv::fontengine
