#pragma once
// Named, ordered sets of the font's glyphs and ordered sequences of such
// classes owned elsewhere. Single glyphs are single-glyph classes.
#include "fontengine/layout/featuresetobject.h"
#include "fontengine/model/glyphlists.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TGlyphContainer;
class TOpenTypeCoverageTable;
class TGlyphIdList;

enum TGlyphContainerFlag : uint8_t;
enum TGlyphClassSource : uint8_t { gcsUndefined, gcsAuto, gcsFont, gcsUser, gcsSingle, gcsGDEF, gcsSystem };
enum TGlyphClassFlag : uint8_t { kgfMarkedForDeletion, kgfHasGlyphsDeleting, kgfMarkedForDeletionFull };
using TGlyphClassFlags = TEnumSet<TGlyphClassFlag>;
enum TClassUniqueState : uint8_t { cusUnknown, cusYes, cusNo };

class TGlyphClassReferenceList;

class TGlyphClass : public TAbstractFeatureSetObject {
  QV_OBJECT(TGlyphClass, Exception)
  QV_FEATURESET_ACCEPTS(TGlyphClass)

public:
  TGlyphClass(TOpenTypeFeatureSet& aFeatureSet, TGlyphClassSource aSource);
  ~TGlyphClass() override;

  TGlyphClassFlags Flags() const { return fFlags; }
  TGlyphClassReferenceList& SubClasses() const { return *fSubClasses; }
  TGlyphClassSource Source() const { return fSource; }
  void SetSource(TGlyphClassSource aValue) { fSource = aValue; }
  TGlyphContainerList& Glyphs() { return fGlyphs; }
  const TGlyphContainerList& Glyphs() const { return fGlyphs; }
  TClassUniqueState UniqueState() const { return fUniqueState; }

  // "Internal error: Glyph class \"%s\" is empty?" for an empty class.
  TGlyphContainer& PrimaryGlyph() const;
  int32_t PrimaryGlyphIndex() const;

  std::string GetDisplayName() const override;
  bool Empty() const override { return fGlyphs.Count() == 0; }

  // An index the font does not have stands for glyph 0.
  void AddGlyphByID(int32_t aGlyphIndex);
  void AddGlyphByIDs(const TGlyphIdList& aGlyphs);
  void AddByClass(const TGlyphClass& aClass);
  void AddUniqueByGlyph(TGlyphContainer& aGlyph);
  void AddUniqueGlyphByID(int32_t aGlyphIndex);
  void AddUniqueByClass(const TGlyphClass& aClass);
  void AssignByValue(const TGlyphClass& aSource);
  void BuildFromCoverageTable(const TOpenTypeCoverageTable& aCoverage);
  void BuildCoverageTable(TOpenTypeCoverageTable& aCoverage) const;
  void GetGlyphIdList(TGlyphIdList& aGlyphs) const;
  void GetRecursiveGlyphsList(TGlyphContainerList& aGlyphs) const { aGlyphs.Assign(fGlyphs); }

  bool Matches(const TGlyphClass& aClass) const;
  bool MatchesGlyph(const TGlyphContainer& aGlyph) const;
  bool IsSingleClass() const { return fSource == gcsSingle; }
  bool OverlapsWith(const TGlyphClass& aClass) const;
  bool Contains(const TGlyphClass& aClass) const;
  bool ContainsGlyph(const TGlyphContainer& aGlyph) const;
  // Whether every glyph occurs once; otherwise aInfo names the first repeated one.
  bool GetIsUnique(std::string& aInfo);
  void RemoveDupes();

  bool Deleting() const;
  void CalculateClassDeletionFlags();
  // Drops the glyphs pending deletion, last first.
  void RemoveDeletingGlyphs();
  int32_t MarkGlyphFlags(TGlyphContainerFlag aFlag, int32_t aCount);
  int32_t MarkGlyphFlagsAll(TGlyphContainerFlag aFlag) { return MarkGlyphFlags(aFlag, fGlyphs.Count()); }
  // Every glyph gets the computed type; its computed component count grows to aCount.
  void SetOTTypeCalc(TGlyphOpenTypeType aType, int32_t aLigaCompCount);
  void SortByGlyphId() { fGlyphs.SortByGlyphId(); }
  void SortByCodePoint() { fGlyphs.SortByCodePoint(); }

  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;

protected:
  void DoAssign(const TAbstractFeatureSetObject& aSource) override { DoAssignByRef(aSource); }
  void DoAssignByRef(const TAbstractFeatureSetObject& aSource) override;

private:
  TGlyphContainer& FontGlyph(int32_t aGlyphIndex) const;
  // The glyph set by glyph index for the running shaping pass.
  bool PassBitsHold(uint64_t aPass, const TGlyphContainer& aGlyph) const;

  TGlyphClassFlags fFlags;
  std::unique_ptr<TGlyphClassReferenceList> fSubClasses;
  TGlyphClassSource fSource;
  TClassUniqueState fUniqueState = cusUnknown;
  TGlyphContainerList fGlyphs;
  // Within one shaping pass the model does not change: a class asked about
  // often there answers from a bit per glyph index, made for that pass.
  mutable uint64_t fBitsPass = 0;
  mutable uint32_t fPassQueries = 0;
  mutable bool fBitsBuilt = false;
  mutable bool fBitsExact = false;
  mutable std::vector<uint64_t> fBits;
};

class TGlyphClassReferenceList : public TFeatureSetReferenceList<TGlyphClass> {
public:
  explicit TGlyphClassReferenceList(TOpenTypeFeatureSet& aFeatureSet) : TFeatureSetReferenceList(aFeatureSet) {}

  TGlyphClassFlags Flags() const;
  // By content: the index of an equal member, else of the appended class.
  int32_t AddUnique(TGlyphClass& aClass);
  int32_t FindEqualClass(const TGlyphClass& aClass) const;
  bool Matches(const TGlyphClassReferenceList& aList) const;
  TGlyphClass* FindClassByGlyph(const TGlyphContainer& aGlyph) const;
  bool ContainsGlyph(const TGlyphContainer& aGlyph) const;
  bool ClassContainsGlyph(int32_t aIndex, const TGlyphClassReferenceList* aIncludes,
                          const TGlyphContainer& aGlyph) const;
  TGlyphContainer& FirstGlyph() const { return Items(0).PrimaryGlyph(); }
  int32_t FirstGlyphIndex() const { return Items(0).PrimaryGlyphIndex(); }
  int32_t GetTotalGlyphCount() const;
  void GetFlatClass(TGlyphClass& aClass, bool aUniqueOnly) const;
  void ReferenceClasses(bool) { ReferenceItems(); }
  void AssignRC14(const TGlyphClassReferenceList& aSource);
  void DeleteMarkedGlyphs();
  bool Deleting() const;
  std::string Description() const;
  std::string DescriptionRev() const;
  // Ascending by first glyph, then the largest class first.
  void Sort4PairAdjustmentFormat2();
  void SortByGlyphName();

  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
  void SaveToUndoStream(TStream& aStream) const override;
  void LoadFromUndoStream(TStream& aStream) override;
};

} // namespace qv::fontengine
