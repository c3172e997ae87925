#pragma once
// The rule model of the contextual lookups (GSUB context, chained context
// and reverse chaining, GPOS context and chained context). A subtable holds
// rules in matching order; a rule holds three class sequences (backtrack,
// input, lookahead) and the lookup records that apply nested lookups at
// input positions. The three binary formats all become this one model; the
// built-in class0 stands for the glyphs a ClassDef lists in no class, with
// per-subtable exclusion lists. The rule matcher applies a subtable to a
// script segment, nested lookups and the recursion limit included.
#include "fontengine/layout/glyphclass.h"
#include "fontengine/layout/glyphidlist.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/lookup.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv::fontengine {

class TAbstractContextBaseLookupSub;
class TScriptSegment;

enum TContextFlag : uint8_t { ccfDelete, ccfChanged, ccfExclusionChanged };
using TContextFlags = TEnumSet<TContextFlag>;

// How deep matched context rules may nest while shaping.
inline constexpr int32_t kContextDepthLimit = 100;

// One lookup record: the nested lookup (Table, once resolved; Index until
// then) and the input position (Sequence, 0 = first input glyph).
class TContextSubstTable : public TAbstractFeatureSetObject {
  QV_FEATURESET_ACCEPTS(TContextSubstTable)

public:
  TContextSubstTable(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup* aTable, int32_t aIndex,
                     int32_t aSequence)
      : TAbstractFeatureSetObject(aFeatureSet), Table(aTable), Index(aIndex), Sequence(aSequence) {}

  TAbstractFeatureSetLookup* Table;
  int32_t Index;
  int32_t Sequence;

  // Applies the nested lookup at the Sequence-th entry that carries a
  // sequence mark; aIndex is not used. aOperateRange is the rule's input
  // count. "Shaping engine out of time" when the run's budget is used up.
  bool ApplyToRun(TScriptSegment& aSegment, int32_t aIndex, int32_t aOperateRange, int32_t aAlternateIndex);
  // References the lookup; cycles stop at 100 references.
  void ReferenceLookups(bool aIncludeRev);
  // Copies Sequence; Index becomes the source lookup's id, Table stays unset.
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  // int32 Index (the lookup's id when written), int32 Sequence; no base record.
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;

protected:
  void DoAssign(const TAbstractFeatureSetObject& aSource) override;
};

class TContextSubstTableList : public TFeatureSetObjectList<TContextSubstTable> {
public:
  using TFeatureSetObjectList::Add;
  explicit TContextSubstTableList(TOpenTypeFeatureSet& aFeatureSet) : TFeatureSetObjectList(aFeatureSet, true) {}

  TContextSubstTable& Add(TAbstractFeatureSetLookup& aLookup, int32_t aSequence);
  TContextSubstTable& Add(int32_t aIndex, int32_t aSequence);
  void Assign(const TContextSubstTableList& aSource);
  void AssignRC14(const TContextSubstTableList& aSource);
  // Same count and, record by record, the same lookup and position.
  bool Matches(const TContextSubstTableList& aOther) const;
  // -1 when empty.
  int32_t MaxSequence() const;
  // Deletes the last record that calls the lookup.
  void RemoveByTable(const TAbstractFeatureSetLookup& aLookup);
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew);
  bool CallsLookup(const TAbstractFeatureSetLookup& aLookup) const;
  void ReferenceLookups(bool aIncludeRev);
  // Last to first: unresolved records take their lookup from the list (the
  // model's lookups without one); an index outside it deletes the record.
  void ResolveLookupReferences(TLookupList* aList);
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

class TContextRule : public TAbstractFeatureSetObject {
  QV_FEATURESET_ACCEPTS(TContextRule)

public:
  explicit TContextRule(TOpenTypeFeatureSet& aFeatureSet);
  ~TContextRule() override;

  TGlyphClassReferenceList& BackTrack() const { return *fBackTrack; }
  TGlyphClassReferenceList& Input() const { return *fInput; }
  TGlyphClassReferenceList& LookAhead() const { return *fLookAhead; }
  TContextSubstTableList& SubstTables() const { return *fSubstTables; }
  TContextFlags Flags;

  // No input class.
  bool IsEmpty() const { return fInput->Count() == 0; }
  // The called lookups' counts, up to the first contextual one.
  int32_t GetItemCount() const;
  bool UsesClass0() const;
  bool UsesClass(const TGlyphClass& aClass) const;
  bool Matches(const TContextRule& aOther) const;
  void ReferenceClasses(bool aIncludeSingle);
  void ReferenceLookups(bool aIncludeRev) { fSubstTables->ReferenceLookups(aIncludeRev); }
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) {
    fSubstTables->ReplaceLookup(aOld, aNew);
  }
  void ResolveLookupReferences(TLookupList* aList) { fSubstTables->ResolveLookupReferences(aList); }
  // {ccfDelete} when a class of a sequence is marked for deletion.
  void CalculateDeletionFlags();
  void Clear() override;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  // The lookup records as a font table holds them: the count, then per
  // record the sequence index and the lookup's index (its id).
  void SaveLookupRecordsToFontStream(TStream& aStream) const;
  // The three sequences and the records without a base record (the
  // subtable record of version 7 and earlier).
  void LoadBodyFromProjectStream(TStream& aStream, uint32_t aVersion);
  // The rule matcher: whether the rule matched at aIndex of the segment
  // (its records applied then, unless the nesting is too deep).
  bool ApplyAtIndex(const TAbstractContextBaseLookupSub& aSub, TScriptSegment& aSegment, int32_t aAlternateIndex,
                    int32_t aIndex);

protected:
  // Appends the source's classes and copies its records.
  void DoAssign(const TAbstractFeatureSetObject& aSource) override;

private:
  std::unique_ptr<TGlyphClassReferenceList> fBackTrack;
  std::unique_ptr<TGlyphClassReferenceList> fInput;
  std::unique_ptr<TGlyphClassReferenceList> fLookAhead;
  std::unique_ptr<TContextSubstTableList> fSubstTables;
};

// The rules of another list.
class TRuleList : public TFeatureSetObjectList<TContextRule> {
public:
  explicit TRuleList(TOpenTypeFeatureSet& aFeatureSet) : TFeatureSetObjectList(aFeatureSet, false) {}
};

// Consecutive rules with the same first input class.
struct TClassTreeItem {
  TGlyphClass* GlyphClass = nullptr;
  std::unique_ptr<TRuleList> Rules;
};

class TClassTree {
public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  TClassTreeItem& Items(int32_t aIndex) const { return *fItems.at(size_t(aIndex)); }
  TClassTreeItem& Add(TGlyphClass& aClass, TOpenTypeFeatureSet& aFeatureSet);
  // The rules of the first item whose class matches; none without one.
  TRuleList* GetRuleList(const TGlyphClass& aClass) const;

private:
  std::vector<std::unique_ptr<TClassTreeItem>> fItems;
};

class TContextRuleList : public TFeatureSetObjectList<TContextRule> {
public:
  explicit TContextRuleList(TOpenTypeFeatureSet& aFeatureSet) : TFeatureSetObjectList(aFeatureSet, true) {}

  bool UsesClass0() const;
  // False for the same list; else the same count and rules matching pairwise.
  bool Matches(const TContextRuleList& aOther) const;
  void AssignRC14(const TContextRuleList& aSource);
  // Rules without input first, then those starting with class0, then by the
  // first input class's primary glyph; stable.
  void SortByClass();
  // Rules with input grouped by their first input class, in order.
  void GetClassTree(TClassTree& aTree) const;
  void LoadFromProjectStream(TStream& aStream, uint32_t aVersion) override;
};

// The classes of the three ClassDef tables of a format 2 subtable in class
// number order; position 0 is class0.
class TChainedContextFormat2Helper {
public:
  explicit TChainedContextFormat2Helper(TOpenTypeFeatureSet& aFeatureSet)
      : BackTrack(aFeatureSet), Input(aFeatureSet), Lookahead(aFeatureSet) {}
  TGlyphClassReferenceList BackTrack;
  TGlyphClassReferenceList Input;
  TGlyphClassReferenceList Lookahead;
  // While reading: the first input class of each class set (its class as
  // far as the coverage lists its glyphs), and the class without glyphs
  // that stands for class numbers a ClassDef lists no glyph of.
  std::vector<TGlyphClass*> FirstInput;
  TGlyphClass* Empty = nullptr;
};

class TAbstractContextBaseLookupSub : public TAbstractFeatureSetLookupSub {
  QV_FEATURESET_ACCEPTS(TAbstractContextBaseLookupSub)

public:
  TAbstractContextBaseLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent);
  ~TAbstractContextBaseLookupSub() override;

  TGlyphClassReferenceList& BackTrackExcl() const { return *fBackTrackExcl; }
  TGlyphClassReferenceList& InputExcl() const { return *fInputExcl; }
  TGlyphClassReferenceList& LookAheadExcl() const { return *fLookAheadExcl; }
  TContextRuleList& Rules() const { return *fRules; }
  TContextFlags Flags;
  // The parent lookup's flags and filter class for skipping glyphs.
  uint16_t LookupFlags() const;
  const TGlyphClass* LookupFilterClass() const;

  // A new empty rule at the end.
  TContextRule& AddRule();
  // Rule i (from 1) is named "Rule %d" when forced or unnamed.
  void CreatePrettyRuleNames(bool aForce);
  bool UsesClass0() const { return fRules->UsesClass0(); }
  bool CallsLookup(const TAbstractFeatureSetLookup& aLookup) const;
  // Drops the rules that call the lookup.
  void RemoveRulesCalling(const TAbstractFeatureSetLookup& aLookup);
  // A rule whose only record calls an empty lookup loses it.
  void DropEmptyCalls();

  bool Empty() const override;
  void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) override;
  void SaveToProjectStreamRC14(TStream& aStream) const override;
  void SaveToUndoStream(TStream& aStream) const override { SaveToProjectStreamRC14(aStream); }
  void LoadFromUndoStream(TStream& aStream) override { LoadFromProjectStreamRC13(aStream, 12); }
  void Clear() override;
  void AssignRC14(const TAbstractFeatureSetObject& aSource) override;
  // "Unknown (chaining) context format (%d): not supported" for a format
  // other than 1, 2 and 3.
  void LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) override;
  void BreakClass(TGlyphClass&) override {}
  void RemoveClass(TGlyphClass& aClass) override;
  int32_t GetItemCount() const override;
  // A node per rule with the glyph in one of its sequences, and one per
  // rule that uses the class in one of them.
  void BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph, const TGlyphClass* aClass) override;
  bool ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) override;
  bool AddStartGlyphs(TGlyphBits& aStarts) override;
  int32_t GetMaxContext() const override;
  bool MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const override;
  void UpdateRuleFlags() override;
  void DeleteMarkedItems() override;
  void UpdateReferences() override;
  void ReferenceClasses(bool aIncludeSingle) override;
  void ReferenceLookups(bool aIncludeRev) override;
  void ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) override;
  void ResolveLookupReferences(TLookupList* aList) override;

protected:
  // Takes the source's rules over (its list is left empty) and appends its
  // exclusion classes.
  void DoAssign(const TAbstractFeatureSetObject& aSource) override;

  // Reading (contextlookups.cpp): format 1 and its rule sets are shared by
  // the context and chained context subtables, the rest is their own.
  void ReadContextFormat1(TOpenTypeFeatureFontStream& aStream, int64_t aStart);
  void ReadContextRuleSet(TOpenTypeFeatureFontStream& aStream, int64_t aStart, GlyphID aFirstGlyph);
  void ReadContextClassRuleSet(TOpenTypeFeatureFontStream& aStream, int64_t aStart,
                               TChainedContextFormat2Helper& aHelper, int32_t aClass);
  virtual void ReadContextFormat2(TOpenTypeFeatureFontStream& aStream, int64_t aStart) = 0;
  virtual void ReadContextFormat3(TOpenTypeFeatureFontStream& aStream, int64_t aStart) = 0;
  // Whether the rule read is kept.
  virtual bool ReadContextRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule, GlyphID aFirstGlyph) = 0;
  virtual bool ReadContextClassRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                                    TChainedContextFormat2Helper& aHelper, int32_t aClass) = 0;

  std::unique_ptr<TGlyphClassReferenceList> fBackTrackExcl;
  std::unique_ptr<TGlyphClassReferenceList> fInputExcl;
  std::unique_ptr<TGlyphClassReferenceList> fLookAheadExcl;
  std::unique_ptr<TContextRuleList> fRules;

private:
  void RefreshFirstRules();

  // The rules by the glyphs their first input class holds; the rules that
  // start with class0 can take any glyph and are tried as well.
  TFirstGlyphIndex fFirstRules;
  std::vector<int32_t> fClass0Rules;
};

// The base of the context and chained context lookups of both tables.
class TAbstractContextBaseLookup : public TAbstractFeatureSetLookup {
public:
  using TAbstractFeatureSetLookup::TAbstractFeatureSetLookup;

  int32_t GetItemCount() const override { return -1; }
  void DeleteMarkedGlyphs() override;
  void RemoveLookup(TAbstractFeatureSetLookup& aLookup) override;
  void UpdateSubTableReferences() override;
  void CreatePrettySubTableNames(bool aForce) override;
  // The called lookups, the most recently reached first, to aDepth levels.
  void GetUsedLookups(TLookupList& aList, int32_t aDepth) override;
  // The entries of the subtables whose flags are set.
  void SaveToUndoStream(TStream& aStream) const override;
  // "Undo/Redo stream error: Chain index out of bounds (%d)" for a position
  // past the subtables.
  void LoadFromUndoStream(TStream& aStream) override;
  // Some rule has a lookup record.
  bool IsReferencingTables() const;
};

} // namespace qv::fontengine
