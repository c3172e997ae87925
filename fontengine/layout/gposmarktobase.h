#pragma once
// Mark attachment (GPOS lookup types 4 and 6, and through a subclass type
// 5): subtables that name glyph classes and anchor classes only, the
// coordinates being the font anchor store's. The common base of the mark
// attachment and cursive subtables (a Base and a Mark class list), the
// mark class to anchor class pairs, MarkBasePos and MarkMarkPos read, the
// attachment at shaping time, and the project and undo records.
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/lookuptypes.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qv::fontengine {

class TAnchorClass;
class TOpenTypeCoverageTable;
class TOTGPOSAnchor;

// A subtable's anchor classes by the table's class value; a value no mark
// record uses has none.
using TMarkAnchorClassList = std::vector<TAnchorClass*>;

// Base holds the classes attached to (cursive: the glyphs with an exit
// anchor), Mark the classes attaching (cursive: those with an entry anchor).
class TGPOSXXXLookupSub : public TAbstractGPOSLookupSub {
  QV_FEATURESET_ACCEPTS(TGPOSXXXLookupSub)

public:
  TGPOSXXXLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent);

  TGlyphClassReferenceList& Base() { return fBases; }
  const TGlyphClassReferenceList& Base() const { return fBases; }
  TGlyphClassReferenceList& Mark() { return fMarks; }
  const TGlyphClassReferenceList& Mark() const { return fMarks; }

  // A big-endian Anchor table at the stream's position, read into the
  // default master's anchor of the glyph: component 0 on either side, or a
  // ligature component on the base side.
  TOTGPOSAnchor& ReadMarkAnchor(TStream& aStream, TGlyphContainer& aGlyph, TAnchorClass& aClass, bool aMark);
  TOTGPOSAnchor& ReadComponentAnchor(TStream& aStream, TGlyphContainer& aGlyph, TAnchorClass& aClass,
                                     int32_t aComponent);

  bool Empty() const override { return fBases.Count() == 0 || fMarks.Count() == 0; }
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void Clear() override;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  int32_t GetItemCount() const override { return fBases.GetTotalGlyphCount() * fMarks.GetTotalGlyphCount(); }
  int32_t GetMaxContext() const override { return 1; }
  void ReferenceClasses(bool aIncludeSingle) override;
  // A node for every base class that holds the glyph or is the class, and
  // one for every such mark class.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) override;

protected:
  // The glyphs of every class of the list, each once, by glyph index.
  std::unique_ptr<TGlyphClass> FlatSorted(const TGlyphClassReferenceList& aList) const;
  // Every occurrence of the class in the list replaced, at its place, by the
  // single-glyph classes of its glyphs in their order.
  void BreakInList(TGlyphClassReferenceList& aList, const TGlyphClass& aClass);

  TGlyphClassReferenceList fBases;
  TGlyphClassReferenceList fMarks;
};

// The anchor class through which the glyphs of one mark class attach.
class TMarkBaseSetAnchorPair : public TAbstractFeatureSetObject {
  QV_FEATURESET_ACCEPTS(TMarkBaseSetAnchorPair)

public:
  TMarkBaseSetAnchorPair(TOpenTypeFeatureSet& aFeatureSet, TGlyphClass* aMarkClass, TAnchorClass* aAnchorClass)
      : TAbstractFeatureSetObject(aFeatureSet), MarkClass(aMarkClass), AnchorClass(aAnchorClass) {}

  // The same mark class and the same anchor class.
  bool Matches(const TMarkBaseSetAnchorPair& aOther) const {
    return MarkClass == aOther.MarkClass && AnchorClass == aOther.AnchorClass;
  }

  TGlyphClass* MarkClass;
  TAnchorClass* AnchorClass;
};

class TMarkBaseSetAnchorPairList : public TFeatureSetObjectList<TMarkBaseSetAnchorPair> {
public:
  using TFeatureSetObjectList::TFeatureSetObjectList;

  TAnchorClass* AnchorClassByGlyph(const TGlyphContainer& aGlyph) const;
  TAnchorClass* FindAnchor(const TGlyphClass& aMarkClass) const;
  // Always a new pair, appended.
  TMarkBaseSetAnchorPair& ForceAnchor(TGlyphClass& aMarkClass, TAnchorClass* aAnchorClass);
  // The first pair of the mark class removed; false without one.
  bool RemoveByMark(const TGlyphClass& aMarkClass, TAnchorClass*& aAnchorClass);
  bool UpdateAnchor(const TGlyphClass& aMarkClass, TAnchorClass& aAnchorClass);
  // Mark classes by Id, anchor classes by name into this model (none when
  // it has no class of that name).
  void AssignRC14(const TMarkBaseSetAnchorPairList& aSource);
  void DeleteMarkedPairs();
  bool Matches(const TMarkBaseSetAnchorPairList& aOther) const;

  // From the pair count on; anchor class Ids -1 for the cursive class (up
  // to version 10 stored plus one, 0 being the cursive class). An Id
  // outside its list gives no class.
  virtual void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion);
  virtual void SaveToProjectStreamRC14(TStream& aStream) const;
  // The pairs of mark classes marked for deletion, with their positions;
  // "Undo/Redo stream error: Anchor Pair index out of bounds (%d)" for a
  // position past the list.
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;

private:
  std::unique_ptr<TMarkBaseSetAnchorPair> ReadPair(TStream& aStream, bool aPlusOne);
  void WritePair(TStream& aStream, const TMarkBaseSetAnchorPair& aPair) const;
};

class TGPOSMarkToXXXLookupSub : public TGPOSXXXLookupSub {
  QV_FEATURESET_ACCEPTS(TGPOSMarkToXXXLookupSub)

public:
  TGPOSMarkToXXXLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent)
      : TGPOSXXXLookupSub(aFeatureSet, aParent), fPairs(aFeatureSet, true) {}

  TMarkBaseSetAnchorPairList& Pairs() { return fPairs; }
  const TMarkBaseSetAnchorPairList& Pairs() const { return fPairs; }

  // The anchor class of every pair in pair order, each once.
  void CollectAnchorClasses(std::vector<TAnchorClass*>& aList) const;
  // aCount new classes of the model's anchor class list ("Anchor_" and a number).
  void CreateAnchorClasses(std::vector<TAnchorClass*>& aList, int32_t aCount);

  // The bytes of the BaseArray written for the bases: 2 + bases x classes x 2.
  virtual int32_t BaseArraySize(const TGlyphClass& aBases, int32_t aClassCount) const;
  // The BaseArray (Mark2Array; the LigatureArray for ligatures) at the
  // stream's position, for the base coverage's glyphs.
  virtual void ReadBaseArray(TStream& aStream, const TOpenTypeCoverageTable& aCoverage,
                             const TMarkAnchorClassList& aAnchorClasses);
  // The BaseArray (Mark2Array; the LigatureArray for ligatures) at the
  // stream's position for the flattened bases, in their order; anchor
  // offsets count from its start. A base without an anchor of a class gets
  // a NULL offset there, so that no mark attaches to it through the class.
  virtual void WriteBaseArray(TStream& aStream, TGlyphClass& aBases, TTableOptimizer& aOptimizer,
                              const std::vector<TAnchorClass*>& aAnchorClasses);

  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;
  void Clear() override;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  // "Unsupported Mark To Base format %d", "Invalid GPOS table: MarkCount
  // does not match CoverageCount", "Invalid GPOS table: BaseCount does not
  // match CoverageCount", "MarkToBase/MarkToMark Mark class index out of
  // bounds \"%s\"".
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  // MarkBasePos (MarkMarkPos, MarkLigPos) format 1: the coverages of the
  // flattened marks and bases, the pairs' anchor classes (their Ids
  // renumbered 0, 1, ... in pair order), the MarkArray and the BaseArray
  // right after the header.
  void SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) override;
  void BreakClass(TGlyphClass& aClass) override;
  void RemoveClass(TGlyphClass& aClass) override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  bool AddStartGlyphs(TGlyphBits& aStarts) override;
  bool MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const override;
  void OptimizeItems() override;
  void DeleteMarkedItems() override;
  bool AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) override;
  void UpdateReferences() override;
  void ReferenceAnchors() override;
  void RemoveAnchorClass(TAnchorClass& aClass) override;
  void ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew) override;
  int32_t MarkGlyphFlags() override;

protected:
  // The classes of a coverage for Base: single-glyph classes for fewer than
  // two glyphs, else one class of them all (an equal one reused); returns the
  // glyph of every coverage index.
  std::vector<TGlyphContainer*> AppendBaseClasses(const TOpenTypeCoverageTable& aCoverage);
  // Whether this reads and applies as mark-to-base (kind 3).
  bool IsMarkToBase() const { return Parent().GetLookupKind() == 3; }

  TMarkBaseSetAnchorPairList fPairs;

private:
  void ReadMarkArray(TStream& aStream, const TOpenTypeCoverageTable& aCoverage,
                     const TMarkAnchorClassList& aAnchorClasses);

  void RefreshMarkPairs();

  // The pairs by the glyphs of their mark classes.
  TFirstGlyphIndex fMarkPairs;
};

enum TMarkType : uint8_t { mtMarkToBase, mtMarkToMark, mtMarkToLigature };

// Mark attachment; its kind follows the mark type.
class TGPOSMarkToXXXLookup : public TAbstractGPOSLookup {
  QV_FEATURESET_ACCEPTS(TGPOSMarkToXXXLookup)

public:
  explicit TGPOSMarkToXXXLookup(TOpenTypeFeatureSet& aFeatureSet, TMarkType aMarkType = mtMarkToBase)
      : TAbstractGPOSLookup(aFeatureSet), fMarkType(aMarkType) {}
  TMarkType MarkType() const { return fMarkType; }
  virtual void SetMarkType(TMarkType aValue) { fMarkType = aValue; }
  // "Unknown lookup type" for a mark type outside the three.
  int32_t GetLookupKind() const override;

protected:
  std::unique_ptr<TAbstractFeatureSetLookupSub> NewSubTable() override {
    return std::make_unique<TGPOSMarkToXXXLookupSub>(FeatureSet(), *this);
  }
  TMarkType fMarkType;
};

class TGPOSMarkToMarkLookup : public TGPOSMarkToXXXLookup {
  QV_FEATURESET_ACCEPTS(TGPOSMarkToMarkLookup)

public:
  explicit TGPOSMarkToMarkLookup(TOpenTypeFeatureSet& aFeatureSet)
      : TGPOSMarkToXXXLookup(aFeatureSet, mtMarkToMark) {}
};

} // namespace qv::fontengine
