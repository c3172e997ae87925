/*
 * Matches contextual rules against a run of glyphs, runs the nested lookups of the rule that
 * matches, and copies, compares, edits, loads and saves those rules. A lookup holds subtables; a
 * contextual subtable holds an ordered rule list and three exclusion lists; a rule holds three
 * class lists and records that each name a lookup and a position in the match. In shaping, control
 * goes from the subtable, which narrows the rules by glyph, to the rule, which matches it in
 * context, to each record, whose lookup may lead back here one level deeper. After loading or
 * AssignRC14 a record knows its lookup only by number, so ResolveLookupReferences has to run
 * before shaping.
 */
#include "fontengine/layout/contextrule.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"
#include "foundation/utils/format.h"

#include <algorithm>
#include <iterator>
#include <span>

namespace qv::fontengine {

namespace {

// The nesting depth of matched rules, restored on every way out.
class TDepthGuard {
public:
  explicit TDepthGuard(TScriptSegment& aSegment) : fSegment(aSegment) { ++fSegment.Depth; }
  ~TDepthGuard() { --fSegment.Depth; }
  // A copy would lower the depth a second time for one raise.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  TScriptSegment& fSegment;
};

// Sets the segment's operate range for one nested call and puts the earlier length back on return
// or exception, so that the records and rules of the outer level go on with their own range.
class TOperateRangeGuard {
public:
  TOperateRangeGuard(TScriptSegment& aSegment, int32_t aLength)
      : fSegment(aSegment), fSaved(aSegment.OperateRangeLength) {
    fSegment.OperateRangeLength = aLength;
  }
  ~TOperateRangeGuard() { fSegment.OperateRangeLength = fSaved; }
  TOperateRangeGuard(const TOperateRangeGuard&) = delete;
  TOperateRangeGuard& operator=(const TOperateRangeGuard&) = delete;

private:
  TScriptSegment& fSegment;
  int32_t fSaved;
};

// Reserves a 32-bit count ahead of items whose number is known only after they are written. Finish
// seeks back to the reserved place, overwrites it and returns to the end, so the stream must allow
// seeking. Without Finish the count stays 0.
class TBackPatchedCount {
public:
  explicit TBackPatchedCount(TStream& aStream) : fStream(aStream), fPosition(aStream.Position()) {
    WriteInt32(aStream, 0);
  }
  void Finish(int32_t aCount) {
    const int64_t end = fStream.Position();
    fStream.SetPosition(fPosition);
    WriteInt32(fStream, aCount);
    fStream.SetPosition(end);
  }

private:
  TStream& fStream;
  int64_t fPosition;
};

// Class0 is told by its address: another class with the same glyphs is not class0.
bool IsClass0(const TOpenTypeFeatureSet& aFeatureSet, const TGlyphClass* aClass) {
  return aClass == &aFeatureSet.GlyphClasses().Class0();
}

bool ListUsesClass0(const TGlyphClassReferenceList& aList) {
  const TGlyphClass& class0 = aList.FeatureSet().GlyphClasses().Class0();
  return aList.Contains(&class0);
}

// One marked class is enough. Unset references can still be in the list at this point and are
// passed over.
bool MarkedForDeletion(const TGlyphClassReferenceList& aList) {
  for (const TGlyphClass* cls : aList.Values())
    if (cls && cls->Flags().Contains(kgfMarkedForDeletion))
      return true;
  return false;
}

// Adds to what aTo already holds and keeps the order. Every entry is dereferenced, so aFrom must
// have no unset references.
void AppendClasses(TGlyphClassReferenceList& aTo, const TGlyphClassReferenceList& aFrom) {
  for (TGlyphClass* cls : aFrom.Values())
    aTo.AddRef(*cls);
}

// Keeps the set references only.
void DropUnset(TGlyphClassReferenceList& aList) {
  // The list is rebuilt in its old order only if something was unset; otherwise it is left
  // untouched.
  std::vector<TGlyphClass*> kept;
  for (TGlyphClass* cls : aList.Values())
    if (cls)
      kept.push_back(cls);
  if (kept.size() == aList.Values().size())
    return;
  aList.Clear();
  for (TGlyphClass* cls : kept)
    aList.AddRef(*cls);
}

// The matched entries of one rule: backtrack, input and lookahead in turn,
// held in place for the usual short rules.
class TMatchedEntries {
public:
  // Up to 32 entries use the array inside the object, more go to the vector: 2 backtrack, 30 input
  // and 1 lookahead entries make 33 and take the vector. The array starts uninitialised, so a slot
  // must be written before it is read.
  explicit TMatchedEntries(size_t aCount) {
    if (aCount > kInPlace)
      fMore.resize(aCount);
  }
  int32_t* Data() { return fMore.empty() ? fInPlace : fMore.data(); }

private:
  static constexpr size_t kInPlace = 32;
  int32_t fInPlace[kInPlace];
  std::vector<int32_t> fMore;
};

// An entry's name as the match line shows it, read when the line is made.
struct TMatchName {
  // Held by pointer, and Name() is called only when the text is made, so the glyph has to live
  // until then.
  const TGlyphContainer* Glyph;
  bool NewLine;
};

// "Match index %d : BackTrack: ... Input: ... LookAhead: ...", made when
// the trace is read.
TTraceText MatchText(const TScriptSegment& aSegment, int32_t aIndex, const int32_t* aEntries, int32_t aBacktrack,
                     int32_t aInput, int32_t aLookahead) {
  // The entries are read from the segment now and not inside the lambda, because the nested
  // lookups that run right after the match may change them.
  std::vector<TMatchName> names;
  names.reserve(size_t(aBacktrack + aInput + aLookahead));
  for (int32_t k = 0; k < aBacktrack + aInput + aLookahead; ++k) {
    const TGlyphPositioning& entry = aSegment.Items(aEntries[k]);
    names.push_back({&entry.Glyph(), entry.IsNewLine()});
  }
  return [aIndex, aBacktrack, aInput, aLookahead, names = std::move(names)] {
    std::string text;
    // Names one stretch of the joined list. With 1 backtrack, 2 input and 1 lookahead entries, the
    // stretches start at 0, 1 and 3.
    auto append = [&](const char* aTitle, int32_t aFrom, int32_t aCount) {
      text += aTitle;
      for (int32_t k = aFrom; k < aFrom + aCount; ++k)
        text += " " + (names[size_t(k)].NewLine ? std::string("newline") : names[size_t(k)].Glyph->Name());
    };
    if (aBacktrack > 0)
      append(" BackTrack:", 0, aBacktrack);
    append(" Input:", aBacktrack, aInput);
    if (aLookahead > 0)
      append(" LookAhead:", aBacktrack + aInput, aLookahead);
    return SafeFormat("Match index %d :%s", {aIndex, text});
  };
}

} // namespace

// --- TContextSubstTable -----------------------------------------------------------------------

bool TContextSubstTable::ApplyToRun(TScriptSegment& aSegment, int32_t, int32_t aOperateRange,
                                    int32_t aAlternateIndex) {
  if (aSegment.AtBreakPoint())
    return false;
  // Nested calls can branch: a rule calling its own lookup twice per match
  // doubles the work at every level, so the budget holds inside them too.
  if (aSegment.OutOfTime())
    throw Exception("Shaping engine out of time");
  // The nested lookup gets what is left of the matched input from its own position on. With 4
  // input entries and Sequence 1 the range is 3, and a nested rule with 4 input classes is refused
  // while the range is active.
  const TOperateRangeGuard range(aSegment, aOperateRange - Sequence);
  // Sequence counts matched input entries, not segment entries; the segment translates it with the
  // list that TContextRule::ApplyAtIndex filled. A negative result means that the match has no
  // such position, and the record then does nothing.
  const int32_t target = aSegment.SequenceIndex(Sequence);
  TOTLFDebugData* trace = aSegment.DebugData();
  if (target < 0) {
    if (trace) {
      trace->StoreLookupDone();
      trace->StoreError(SafeFormat("%s - Sequence index out of bounds %d",
                                   {Table ? Table->DisplayName() : std::string(), Sequence}));
    }
    return false;
  }
  if (trace)
    trace->StoreLookup(Table, Sequence);
  // A record that was never resolved has no Table and applies nothing.
  return Table && Table->ApplyToRun1255(aSegment, target, aAlternateIndex);
}

// Counts this call on the lookup and then walks on into the lookups it calls. The walk goes deeper
// only while the count is below 100, which ends it where lookups call each other in a ring.
void TContextSubstTable::ReferenceLookups(bool aIncludeRev) {
  if (!Table)
    return;
  Table->Reference();
  if (Table->RefCount() < 100)
    Table->ReferenceLookups(aIncludeRev);
}

// Takes the lookup's number instead of its pointer: a source that calls the lookup with id 7 gives
// Index 7 and no Table. The copy can't be applied before ResolveLookupReferences has found the
// lookup again.
void TContextSubstTable::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  const auto& source = static_cast<const TContextSubstTable&>(aSource);
  Sequence = source.Sequence;
  Index = source.Table ? source.Table->Id234() : source.Index;
  Table = nullptr;
}

// Unlike AssignRC14 this shares the source's lookup pointer, so the copy needs no resolving.
void TContextSubstTable::DoAssign(const TAbstractFeatureSetObject& aSource) {
  const auto& source = static_cast<const TContextSubstTable&>(aSource);
  Table = source.Table;
  Index = source.Index;
  Sequence = source.Sequence;
}

// The order of the two values, lookup first and then position, must stay the same as in
// SaveToProjectStreamRC14.
void TContextSubstTable::LoadFromProjectStreamRC13(TStream& aStream, uint32_t) {
  Table = nullptr;
  Index = ReadInt32Checked(aStream);
  Sequence = ReadInt32Checked(aStream);
}

// The lookup's present id wins over the stored Index, which may be out of date once Table is set.
void TContextSubstTable::SaveToProjectStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Table ? Table->Id234() : Index);
  WriteInt32(aStream, Sequence);
}

// --- TContextSubstTableList -------------------------------------------------------------------

TContextSubstTable& TContextSubstTableList::Add(TAbstractFeatureSetLookup& aLookup, int32_t aSequence) {
  return Add(std::make_unique<TContextSubstTable>(FeatureSet(), &aLookup, aLookup.Id234(), aSequence));
}

// The record stays without a lookup, and does nothing in shaping, until ResolveLookupReferences
// looks up aIndex.
TContextSubstTable& TContextSubstTableList::Add(int32_t aIndex, int32_t aSequence) {
  return Add(std::make_unique<TContextSubstTable>(FeatureSet(), nullptr, aIndex, aSequence));
}

// The list is cleared before the copy, so aSource must be another list.
void TContextSubstTableList::Assign(const TContextSubstTableList& aSource) {
  Clear();
  for (const TContextSubstTable* source : aSource.fItems)
    Add(std::make_unique<TContextSubstTable>(FeatureSet(), source->Table, source->Index, source->Sequence));
}

void TContextSubstTableList::AssignRC14(const TContextSubstTableList& aSource) {
  Clear();
  for (const TContextSubstTable* source : aSource.fItems)
    Add(std::make_unique<TContextSubstTable>(FeatureSet(), nullptr, 0, 0)).AssignRC14(*source);
}

// Order counts, and Index is not compared. Two unresolved records with the same Sequence therefore
// match whatever their Index, so the answer means something only after the references are
// resolved.
bool TContextSubstTableList::Matches(const TContextSubstTableList& aOther) const {
  if (Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->Table != aOther.fItems[size_t(i)]->Table ||
        fItems[size_t(i)]->Sequence != aOther.fItems[size_t(i)]->Sequence)
      return false;
  return true;
}

// An empty list gives -1, which is below every valid position.
int32_t TContextSubstTableList::MaxSequence() const {
  int32_t result = -1;
  for (const TContextSubstTable* item : fItems)
    result = std::max(result, item->Sequence);
  return result;
}

// Goes from the back and stops at the first hit, so only the last record that calls aLookup is
// removed; earlier ones stay.
void TContextSubstTableList::RemoveByTable(const TAbstractFeatureSetLookup& aLookup) {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->Table == &aLookup) {
      Delete(i);
      return;
    }
}

// Index keeps its old value. That does no harm to saving, which takes the id from Table as long as
// Table is set.
void TContextSubstTableList::ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) {
  for (TContextSubstTable* item : fItems)
    if (item->Table == &aOld)
      item->Table = &aNew;
}

bool TContextSubstTableList::CallsLookup(const TAbstractFeatureSetLookup& aLookup) const {
  return std::any_of(fItems.begin(), fItems.end(), [&](const TContextSubstTable* t) { return t->Table == &aLookup; });
}

void TContextSubstTableList::ReferenceLookups(bool aIncludeRev) {
  for (TContextSubstTable* item : fItems)
    item->ReferenceLookups(aIncludeRev);
}

// Turns stored numbers into lookup pointers. With aList the number is searched there; without it
// the number is a position in the feature set's lookup list. Records that already have a lookup
// are kept as they are, and those whose number leads nowhere are deleted: Index 9 in a set of 5
// lookups loses its record.
void TContextSubstTableList::ResolveLookupReferences(TLookupList* aList) {
  TFeatureSetLookupList& lookups = FeatureSet().Lookups();
  // From the back, so that a deletion does not shift the records still to be visited.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TContextSubstTable& record = *fItems[size_t(i)];
    if (record.Table)
      continue;
    TAbstractFeatureSetLookup* lookup = aList ? aList->Find(record.Index)
                                              : (lookups.ValidIndex(record.Index) ? &lookups.Items(record.Index)
                                                                                  : nullptr);
    if (lookup)
      record.Table = lookup;
    else
      Delete(i);
  }
}

// The last argument of LoadItems is the smallest size of an item: two 32-bit values, Index and
// Sequence, make 8 bytes.
void TContextSubstTableList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TContextSubstTable>(FeatureSet(), nullptr, 0, 0); },
            8);
}

// --- TContextRule -----------------------------------------------------------------------------

TContextRule::TContextRule(TOpenTypeFeatureSet& aFeatureSet)
    : TAbstractFeatureSetObject(aFeatureSet),
      fBackTrack(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fInput(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fLookAhead(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fSubstTables(std::make_unique<TContextSubstTableList>(aFeatureSet)) {}

TContextRule::~TContextRule() = default;

// Adds up the items of the lookups called, up to the first contextual one. Records that call a
// lookup of 10 items, a contextual lookup and a lookup of 5 items give 10, as the sum ends at the
// second record. Unresolved records count nothing.
int32_t TContextRule::GetItemCount() const {
  int32_t n = 0;
  for (const TContextSubstTable* record : fSubstTables->Values()) {
    if (!record->Table)
      continue;
    // A contextual lookup may call this one again.
    if (record->Table->IsChainedContext())
      break;
    // The full count is taken where there is one; zero or less falls back to ItemCount.
    const int32_t full = record->Table->FullItemCount();
    n += full > 0 ? full : record->Table->ItemCount();
  }
  return n;
}

bool TContextRule::UsesClass0() const {
  return ListUsesClass0(*fBackTrack) || ListUsesClass0(*fInput) || ListUsesClass0(*fLookAhead);
}

bool TContextRule::UsesClass(const TGlyphClass& aClass) const {
  return fBackTrack->Contains(&aClass) || fInput->Contains(&aClass) || fLookAhead->Contains(&aClass);
}

// Names are not compared: rules with equal classes and equal records match even if they are called
// differently.
bool TContextRule::Matches(const TContextRule& aOther) const {
  return fBackTrack->Matches(*aOther.fBackTrack) && fInput->Matches(*aOther.fInput) &&
         fLookAhead->Matches(*aOther.fLookAhead) && fSubstTables->Matches(*aOther.fSubstTables);
}

void TContextRule::ReferenceClasses(bool aIncludeSingle) {
  fBackTrack->ReferenceClasses(aIncludeSingle);
  fInput->ReferenceClasses(aIncludeSingle);
  fLookAhead->ReferenceClasses(aIncludeSingle);
}

// Computes the flag anew from the classes each time. One marked class in any of the three lists
// condemns the whole rule, since the pattern can't be matched as meant without it. The subtable's
// UpdateRuleFlags and DeleteMarkedItems build on this flag.
void TContextRule::CalculateDeletionFlags() {
  Flags.Clear();
  if (MarkedForDeletion(*fBackTrack) || MarkedForDeletion(*fInput) || MarkedForDeletion(*fLookAhead))
    Flags.Include(ccfDelete);
}

void TContextRule::Clear() {
  TAbstractFeatureSetObject::Clear();
  fBackTrack->Clear();
  fInput->Clear();
  fLookAhead->Clear();
  fSubstTables->Clear();
}

void TContextRule::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::AssignRC14(aSource);
  const auto& source = static_cast<const TContextRule&>(aSource);
  fBackTrack->AssignRC14(*source.fBackTrack);
  fInput->AssignRC14(*source.fInput);
  fLookAhead->AssignRC14(*source.fLookAhead);
  fSubstTables->AssignRC14(*source.fSubstTables);
}

// The class lists are appended to, while the records are replaced by shared-pointer copies of the
// source's.
void TContextRule::DoAssign(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::DoAssign(aSource);
  const auto& source = static_cast<const TContextRule&>(aSource);
  AppendClasses(*fBackTrack, *source.fBackTrack);
  AppendClasses(*fInput, *source.fInput);
  AppendClasses(*fLookAhead, *source.fLookAhead);
  fSubstTables->Assign(*source.fSubstTables);
}

void TContextRule::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  LoadBodyFromProjectStream(aStream, aVersion);
}

// Kept apart from the object's own header because streams before version 8 hold one bare rule body
// inside the subtable, which TAbstractContextBaseLookupSub reads through this method.
void TContextRule::LoadBodyFromProjectStream(TStream& aStream, uint32_t aVersion) {
  fBackTrack->LoadFromProjectStream(aStream, aVersion);
  fInput->LoadFromProjectStream(aStream, aVersion);
  fLookAhead->LoadFromProjectStream(aStream, aVersion);
  fSubstTables->LoadFromProjectStream(aStream, aVersion);
}

// Writes the count and then a position and a lookup number for each record, all as 16-bit
// big-endian values, so two records take 2 + 2 * 4 = 10 bytes. An unresolved record writes the
// number it was loaded with.
void TContextRule::SaveLookupRecordsToFontStream(TStream& aStream) const {
  WriteUInt16BE(aStream, uint32_t(fSubstTables->Count()));
  for (TContextSubstTable* record : fSubstTables->Values()) {
    WriteUInt16BE(aStream, uint32_t(record->Sequence));
    WriteUInt16BE(aStream, uint32_t(record->Table ? record->Table->Id234() : record->Index));
  }
}

void TContextRule::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  fBackTrack->SaveToProjectStream(aStream);
  fInput->SaveToProjectStream(aStream);
  fLookAhead->SaveToProjectStream(aStream);
  fSubstTables->SaveToProjectStream(aStream);
}

// Tries the rule with its first input class on entry aIndex. True means that the rule has matched,
// not that a glyph has changed, and it makes the subtable stop trying further rules.
bool TContextRule::ApplyAtIndex(const TAbstractContextBaseLookupSub& aSub, TScriptSegment& aSegment,
                                int32_t aAlternateIndex, int32_t aIndex) {
  if (aSegment.AtBreakPoint())
    return false;
  // The counts decide early whether there is room. With 2 backtrack, 2 input and 1 lookahead
  // classes at index 3, there must be at least 2 entries before the index and 3 + 2 + 1 = 6
  // entries in the segment.
  const int32_t backtrack = fBackTrack->Count(), input = fInput->Count(), lookahead = fLookAhead->Count();
  // A rule with input classes alone and no records is passed over, so later rules still get their
  // turn. With backtrack or lookahead classes it goes on even without records: its match then
  // changes nothing but keeps the later rules from being tried.
  if (backtrack == 0 && lookahead == 0 && fSubstTables->Count() == 0)
    return false;
  const uint16_t flags = aSub.LookupFlags();
  const TGlyphClass* filter = aSub.LookupFilterClass();
  // The counts are of raw entries: skipped glyphs are not left out here.
  if (input == 0 || !aSegment.ValidIndex(aIndex) || aSegment.IgnoreGlyph(aIndex, flags, filter) ||
      aIndex < backtrack || int64_t{aSegment.Count()} < int64_t{aIndex} + input + lookahead ||
      (aSegment.OperateRangeActive() && aSegment.OperateRangeLength < input))
    return false;
  if (!fInput->ClassContainsGlyph(0, &aSub.InputExcl(), aSegment.Items(aIndex).Glyph()))
    return false;
  // Backtrack (nearest first), input and lookahead entries in turn.
  TMatchedEntries matched(size_t(backtrack) + size_t(input) + size_t(lookahead));
  // Slots follow the three roles. With 2 backtrack and 3 input classes, backtrack takes slots 0
  // and 1, input 2 to 4, and lookahead starts at 5.
  int32_t* entries = matched.Data();
  int32_t at = aIndex;
  // Walks away from aIndex, stepping over entries that the lookup's flags or filter skip, so class
  // 0 of the backtrack list belongs to the nearest entry that counts.
  for (int32_t k = 0; k < backtrack; ++k) {
    at = aSegment.GetPrevCompGlyph(at, flags, filter);
    if (at < 0 || !fBackTrack->ClassContainsGlyph(k, &aSub.BackTrackExcl(), aSegment.Items(at).Glyph()))
      return false;
    entries[k] = at;
  }
  // The sequence is what the records' positions refer to. It is reset before the input is entered,
  // so what a failed attempt left behind can't leak into this match. Only input entries go in;
  // backtrack and lookahead entries can't be reached by a record.
  aSegment.ResetSequence();
  aSegment.SetInSequence(aIndex);
  entries[backtrack] = aIndex;
  at = aIndex;
  for (int32_t k = 1; k < input; ++k) {
    at = aSegment.GetNextCompGlyph(at, flags, filter);
    if (at < 0 || !fInput->ClassContainsGlyph(k, &aSub.InputExcl(), aSegment.Items(at).Glyph()))
      return false;
    aSegment.SetInSequence(at);
    entries[backtrack + k] = at;
  }
  // Goes on from the last input entry, which `at` still holds.
  for (int32_t k = 0; k < lookahead; ++k) {
    at = aSegment.GetNextCompGlyph(at, flags, filter);
    if (at < 0 || !fLookAhead->ClassContainsGlyph(k, &aSub.LookAheadExcl(), aSegment.Items(at).Glyph()))
      return false;
    entries[backtrack + input + k] = at;
  }
  // Raised only once the rule has matched, so rules that fail cost no depth, and lowered again on
  // return or exception.
  const TDepthGuard depth(aSegment);
  TOTLFDebugData* trace = aSegment.DebugData();
  // Ends the recursion of lookups that call themselves through their rules. The rule still counts
  // as matched, but its records do not run.
  if (aSegment.Depth >= kContextDepthLimit) {
    if (trace)
      trace->StoreWarning("Context depth overrun. Be aware of infinite recursion.");
    return true;
  }
  if (trace)
    trace->StoreRuleMatch(MatchText(aSegment, aIndex, entries, backtrack, input, lookahead));
  // Copied: a nested call must not see the list change under it. A few
  // records are copied without a block of their own.
  const std::vector<TContextSubstTable*>& list = fSubstTables->Values();
  TContextSubstTable* few[8];
  std::vector<TContextSubstTable*> many;
  std::span<TContextSubstTable* const> records;
  if (list.size() <= std::size(few)) {
    std::copy(list.begin(), list.end(), few);
    records = {few, list.size()};
  } else {
    many = list;
    records = many;
  }
  // Records run in list order, each on the glyphs as the ones before left them. Their results are
  // dropped, because the rule has matched even if no nested lookup applied.
  for (TContextSubstTable* record : records)
    record->ApplyToRun(aSegment, aIndex, input, aAlternateIndex);
  return true;
}

// --- TClassTree and TContextRuleList ----------------------------------------------------------

TClassTreeItem& TClassTree::Add(TGlyphClass& aClass, TOpenTypeFeatureSet& aFeatureSet) {
  // Adds an item without looking for an equal class first. The item has its own allocation, so the
  // returned reference stays valid when fItems grows.
  auto item = std::make_unique<TClassTreeItem>();
  item->GlyphClass = &aClass;
  item->Rules = std::make_unique<TRuleList>(aFeatureSet);
  return *fItems.emplace_back(std::move(item));
}

// Compares classes by Matches and not by address, and gives the first item that fits, or null.
TRuleList* TClassTree::GetRuleList(const TGlyphClass& aClass) const {
  for (const auto& item : fItems)
    if (item->GlyphClass->Matches(aClass))
      return item->Rules.get();
  return nullptr;
}

bool TContextRuleList::UsesClass0() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const TContextRule* r) { return r->UsesClass0(); });
}

// A list does not match itself, so that a search for duplicates doesn't report the list it started
// from. Rules are compared pairwise in order.
bool TContextRuleList::Matches(const TContextRuleList& aOther) const {
  if (&aOther == this || Count() != aOther.Count())
    return false;
  for (int32_t i = 0; i < Count(); ++i)
    if (!fItems[size_t(i)]->Matches(*aOther.fItems[size_t(i)]))
      return false;
  return true;
}

void TContextRuleList::AssignRC14(const TContextRuleList& aSource) {
  Clear();
  for (const TContextRule* source : aSource.fItems)
    Add(std::make_unique<TContextRule>(FeatureSet())).AssignRC14(*source);
}

// Puts empty rules first, then rules that start with class0, then the others by the primary glyph
// of their first input class. Rules starting with glyph 40, class0 and glyph 12 end up as class0,
// 12, 40. The ids are rebuilt first because they decide every tie.
void TContextRuleList::SortByClass() {
  RebuildIds();
  const TOpenTypeFeatureSet& model = FeatureSet();
  Sort([&](const TContextRule& a, const TContextRule& b) {
    const bool aInput = !a.IsEmpty(), bInput = !b.IsEmpty();
    if (aInput != bInput)
      return !aInput;
    if (!aInput)
      return a.Id234() < b.Id234();
    const TGlyphClass& ca = a.Input().Items(0);
    const TGlyphClass& cb = b.Input().Items(0);
    const bool a0 = IsClass0(model, &ca), b0 = IsClass0(model, &cb);
    if (a0 != b0)
      return a0;
    if (a0)
      return a.Id234() < b.Id234();
    // Only when both classes hold glyphs can primary glyphs be compared; otherwise the ids of the
    // classes give the order.
    if (!ca.Empty() && !cb.Empty()) {
      if (ca.PrimaryGlyphIndex() != cb.PrimaryGlyphIndex())
        return ca.PrimaryGlyphIndex() < cb.PrimaryGlyphIndex();
    } else if (ca.Id234() != cb.Id234()) {
      return ca.Id234() < cb.Id234();
    }
    return a.Id234() < b.Id234();
  });
}

// Groups neighbouring rules by their first input class. Each rule is compared with the last group
// only, so the list should be sorted with SortByClass before: first classes A, B, A would give
// three items, and GetRuleList for A would find just the first.
void TContextRuleList::GetClassTree(TClassTree& aTree) const {
  TClassTreeItem* last = nullptr;
  for (TContextRule* rule : fItems) {
    if (rule->IsEmpty())
      continue;
    TGlyphClass& first = rule->Input().Items(0);
    if (!last || !first.Matches(*last->GlyphClass))
      last = &aTree.Add(first, FeatureSet());
    last->Rules->AddRef(*rule);
  }
}

void TContextRuleList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  // A rule record holds at least its two names, three class lists and a
  // record count.
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TContextRule>(FeatureSet()); }, 24);
}

// --- TAbstractContextBaseLookupSub ------------------------------------------------------------

TAbstractContextBaseLookupSub::TAbstractContextBaseLookupSub(TOpenTypeFeatureSet& aFeatureSet,
                                                             TAbstractFeatureSetLookup& aParent)
    : TAbstractFeatureSetLookupSub(aFeatureSet, aParent),
      fBackTrackExcl(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fInputExcl(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fLookAheadExcl(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fRules(std::make_unique<TContextRuleList>(aFeatureSet)) {}

TAbstractContextBaseLookupSub::~TAbstractContextBaseLookupSub() = default;

uint16_t TAbstractContextBaseLookupSub::LookupFlags() const { return Parent().Flags(); }

const TGlyphClass* TAbstractContextBaseLookupSub::LookupFilterClass() const { return Parent().FilterClass(); }

TContextRule& TAbstractContextBaseLookupSub::AddRule() {
  return fRules->Add(std::make_unique<TContextRule>(FeatureSet()));
}

// Numbers come from the position, starting at 1. Without aForce only blank names are filled, so a
// nameless third rule becomes "Rule 3" even if another rule already has that name.
void TAbstractContextBaseLookupSub::CreatePrettyRuleNames(bool aForce) {
  for (int32_t i = 0; i < fRules->Count(); ++i) {
    TContextRule& rule = fRules->Items(i);
    if (aForce || rule.Name().empty())
      rule.SetName(SafeFormat("Rule %d", {i + 1}));
  }
}

bool TAbstractContextBaseLookupSub::CallsLookup(const TAbstractFeatureSetLookup& aLookup) const {
  for (const TContextRule* rule : fRules->Values())
    if (rule->SubstTables().CallsLookup(aLookup))
      return true;
  return false;
}

// A rule goes as a whole, with its calls to other lookups, as soon as one record calls aLookup.
void TAbstractContextBaseLookupSub::RemoveRulesCalling(const TAbstractFeatureSetLookup& aLookup) {
  for (int32_t i = fRules->Count() - 1; i >= 0; --i)
    if (fRules->Items(i).SubstTables().CallsLookup(aLookup))
      fRules->Delete(i);
}

// Drops the call only where it is the rule's single record. The rule stays, and what it does then
// depends on its context: with backtrack or lookahead classes it still matches and holds off later
// rules, with input alone it never matches.
void TAbstractContextBaseLookupSub::DropEmptyCalls() {
  for (TContextRule* rule : fRules->Values()) {
    TContextSubstTableList& records = rule->SubstTables();
    if (records.Count() == 1 && records.Items(0).Table && records.Items(0).Table->Empty())
      records.Delete(0);
  }
}

// True also for a subtable without rules.
bool TAbstractContextBaseLookupSub::Empty() const {
  return std::none_of(fRules->Values().begin(), fRules->Values().end(),
                      [](const TContextRule* r) { return !r->IsEmpty(); });
}

void TAbstractContextBaseLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  // From version 8 on, the rule list comes before the three exclusion lists, in the order
  // SaveToProjectStreamRC14 writes them. Older streams hold a single unnamed rule body and no
  // exclusion lists.
  if (aVersion >= 8) {
    fRules->LoadFromProjectStream(aStream, aVersion);
    fBackTrackExcl->LoadFromProjectStream(aStream, aVersion);
    fInputExcl->LoadFromProjectStream(aStream, aVersion);
    fLookAheadExcl->LoadFromProjectStream(aStream, aVersion);
    return;
  }
  TContextRule& rule = AddRule();
  rule.SetName("Rule 1");
  rule.LoadBodyFromProjectStream(aStream, aVersion);
}

void TAbstractContextBaseLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetLookupSub::SaveToProjectStreamRC14(aStream);
  fRules->SaveToProjectStream(aStream);
  fBackTrackExcl->SaveToProjectStream(aStream);
  fInputExcl->SaveToProjectStream(aStream);
  fLookAheadExcl->SaveToProjectStream(aStream);
}

void TAbstractContextBaseLookupSub::Clear() {
  TAbstractFeatureSetLookupSub::Clear();
  fBackTrackExcl->Clear();
  fInputExcl->Clear();
  fLookAheadExcl->Clear();
  fRules->Clear();
}

// A source that is no contextual subtable passes on only what the base class copies.
void TAbstractContextBaseLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetLookupSub::AssignRC14(aSource);
  const auto* source = dynamic_cast<const TAbstractContextBaseLookupSub*>(&aSource);
  if (!source)
    return;
  fBackTrackExcl->AssignRC14(*source->fBackTrackExcl);
  fInputExcl->AssignRC14(*source->fInputExcl);
  fLookAheadExcl->AssignRC14(*source->fLookAheadExcl);
  fRules->AssignRC14(*source->fRules);
}

void TAbstractContextBaseLookupSub::DoAssign(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetLookupSub::DoAssign(aSource);
  // The rules move: a subtable assigned this way replaces its source.
  auto& source = const_cast<TAbstractContextBaseLookupSub&>(static_cast<const TAbstractContextBaseLookupSub&>(aSource));
  // Assigned to itself, the subtable would append its exclusion lists to themselves while reading
  // them.
  if (&source == this)
    return;
  // The pointers are copied out and the source's ownership is switched off before it is cleared,
  // so that Clear forgets the rules without deleting them. Ownership is switched on again for
  // rules the source gets later, and Add then makes this list the owner. The exclusion classes are
  // only referenced, and the source keeps its own lists.
  const std::vector<TContextRule*> rules = source.fRules->Values();
  source.fRules->SetOwnsObjects(false);
  source.fRules->Clear();
  source.fRules->SetOwnsObjects(true);
  for (TContextRule* rule : rules)
    fRules->Add(std::unique_ptr<TContextRule>(rule));
  AppendClasses(*fBackTrackExcl, *source.fBackTrackExcl);
  AppendClasses(*fInputExcl, *source.fInputExcl);
  AppendClasses(*fLookAheadExcl, *source.fLookAheadExcl);
}

// Takes the class out of the lists but leaves the rules in place, so their patterns get shorter:
// input classes A, B, C without B match the sequence A, C.
void TAbstractContextBaseLookupSub::RemoveClass(TGlyphClass& aClass) {
  fBackTrackExcl->RemoveAll(aClass);
  fInputExcl->RemoveAll(aClass);
  fLookAheadExcl->RemoveAll(aClass);
  for (int32_t i = fRules->Count() - 1; i >= 0; --i) {
    TContextRule& rule = fRules->Items(i);
    if (!rule.UsesClass(aClass))
      continue;
    rule.LookAhead().Remove(&aClass);
    rule.Input().Remove(&aClass);
    rule.BackTrack().Remove(&aClass);
  }
}

int32_t TAbstractContextBaseLookupSub::GetItemCount() const {
  int32_t n = 0;
  for (const TContextRule* rule : fRules->Values())
    n += rule->GetItemCount();
  return n;
}

// Builds the index of rules by first input class. The place in aClasses is the rule's number, so
// rules that are empty or start with class0 still push a null to keep the places in step. Rules
// starting with A, class0, nothing and B give A, null, null, B, and fClass0Rules holds 1. An empty
// rule is in neither index and is never tried.
void TAbstractContextBaseLookupSub::RefreshFirstRules() {
  fFirstRules.Refresh([&](std::vector<const TGlyphClass*>& aClasses) {
    const TGlyphClass* class0 = &FeatureSet().GlyphClasses().Class0();
    fClass0Rules.clear();
    for (const TContextRule* rule : fRules->Values()) {
      const TGlyphClass* first = rule->IsEmpty() ? nullptr : rule->Input().Values().front();
      if (first == class0) {
        fClass0Rules.push_back(int32_t(aClasses.size()));
        first = nullptr;
      }
      aClasses.push_back(first);
    }
  });
}

// Must refresh first, as that also fills fClass0Rules. False means that the start glyphs can't be
// narrowed down; with a class0 rule aStarts is then left untouched.
bool TAbstractContextBaseLookupSub::AddStartGlyphs(TGlyphBits& aStarts) {
  RefreshFirstRules();
  // A rule that starts with class0 can start at any glyph.
  return fClass0Rules.empty() && fFirstRules.AddStartsTo(aStarts);
}

bool TAbstractContextBaseLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) {
  // A rule changes nothing before its first input class holds the glyph,
  // and what it checks before that (the glyph skipped by the lookup's flags
  // among them) holds for every rule alike: only the rules whose first
  // class can hold the glyph are tried, in their order.
  if (!aSegment.ValidIndex(aIndex))
    return false;
  if (!fFirstRules.Fresh())
    RefreshFirstRules();
  // A rule may apply this subtable again: the list stays, as the model
  // does not change during the pass.
  const std::span<const TGlyphItem> found = fFirstRules.Items(aSegment.Items(aIndex).Glyph());
  // Where no rule can start, whether the glyph is skipped does not matter.
  if ((found.empty() && fClass0Rules.empty()) || aSegment.IgnoreGlyph(aIndex, LookupFlags(), LookupFilterClass()))
    return false;
  TOTLFDebugData* trace = aSegment.DebugData();
  const std::vector<TContextRule*>& rules = fRules->Values();
  // Merges the two ascending lists of rule numbers, so that rules are tried in subtable order.
  // With found rules 0, 4 and 5 and class0 rule 2, the order is 0, 2, 4, 5. No rule is in both
  // lists, because class0 rules are entered as null in the first index.
  size_t f = 0, z = 0;
  while (f < found.size() || z < fClass0Rules.size()) {
    int32_t next;
    if (z >= fClass0Rules.size() || (f < found.size() && found[f].Item < fClass0Rules[z]))
      next = found[f++].Item;
    else
      next = fClass0Rules[z++];
    // A number beyond the present rule list is passed over instead of being used as an index.
    if (size_t(next) >= rules.size())
      continue;
    TContextRule* rule = rules[size_t(next)];
    // The first rule that matches ends the search, even if its nested lookups changed nothing.
    if (!trace) {
      if (rule->ApplyAtIndex(*this, aSegment, aAlternateIndex, aIndex))
        return true;
      continue;
    }
    // The trace shows each rule tried, begun and ended even when it throws.
    trace->StoreBeginContextRule(rule);
    bool matched = false;
    try {
      matched = rule->ApplyAtIndex(*this, aSegment, aAlternateIndex, aIndex);
    } catch (...) {
      trace->StoreEndContextRule();
      throw;
    }
    trace->StoreEndContextRule();
    if (matched)
      return true;
  }
  return false;
}

// Either argument may be null and then selects nothing. The glyph is searched for inside the
// classes, while the class itself must be referenced by the rule.
void TAbstractContextBaseLookupSub::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                                  const TGlyphClass* aClass) {
  for (const TContextRule* rule : fRules->Values()) {
    if (aGlyph && (rule->BackTrack().ContainsGlyph(*aGlyph) || rule->Input().ContainsGlyph(*aGlyph) ||
                   rule->LookAhead().ContainsGlyph(*aGlyph)))
      aGroup.Add<TOTLFExplorerContextRule>(*rule);
    if (aClass && rule->UsesClass(*aClass))
      aGroup.Add<TOTLFExplorerContextRule>(*rule);
  }
}

// Backtrack classes do not count, only input and lookahead: rules with 2 + 1 and 1 + 3 classes
// give 4.
int32_t TAbstractContextBaseLookupSub::GetMaxContext() const {
  int32_t n = 0;
  for (const TContextRule* rule : fRules->Values())
    n = std::max(n, rule->Input().Count() + rule->LookAhead().Count());
  return n;
}

// The lookup kinds are compared, not the C++ classes, so a context and a chained context subtable
// can match when their lookups answer the same kind. As with rule lists, a subtable does not match
// itself.
bool TAbstractContextBaseLookupSub::MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const {
  if (&aOther == this)
    return false;
  const auto* other = dynamic_cast<const TAbstractContextBaseLookupSub*>(&aOther);
  return other && Parent().GetLookupKind() == other->Parent().GetLookupKind() && Flags == other->Flags &&
         fBackTrackExcl->Matches(*other->fBackTrackExcl) && fInputExcl->Matches(*other->fInputExcl) &&
         fLookAheadExcl->Matches(*other->fLookAheadExcl) && fRules->Matches(*other->fRules);
}

// Refreshes the flags of the rules and sums them up for the subtable: one marked rule out of three
// gives ccfChanged, three out of three give ccfChanged and ccfDelete. A subtable without rules
// gets ccfDelete too, since `every` starts as true. Has to run before DeleteMarkedItems and
// SaveToUndoStream, which only read these flags.
void TAbstractContextBaseLookupSub::UpdateRuleFlags() {
  bool some = false, every = true;
  for (TContextRule* rule : fRules->Values()) {
    rule->CalculateDeletionFlags();
    const bool deleting = rule->Flags.Contains(ccfDelete);
    some = some || deleting;
    every = every && deleting;
  }
  Flags.Clear();
  if (some)
    Flags.Include(ccfChanged);
  if (every)
    Flags.Include(ccfDelete);
  if (MarkedForDeletion(*fBackTrackExcl) || MarkedForDeletion(*fInputExcl) || MarkedForDeletion(*fLookAheadExcl))
    Flags.Include(ccfExclusionChanged);
}

// Relies on the rule flags and does not look at the classes again. Rules go from the back so that
// the remaining indexes hold.
void TAbstractContextBaseLookupSub::DeleteMarkedItems() {
  TAbstractFeatureSetLookupSub::DeleteMarkedItems();
  for (int32_t i = fRules->Count() - 1; i >= 0; --i)
    if (fRules->Items(i).Flags.Contains(ccfDelete))
      fRules->Delete(i);
  fBackTrackExcl->DeleteMarkedGlyphs();
  fInputExcl->DeleteMarkedGlyphs();
  fLookAheadExcl->DeleteMarkedGlyphs();
}

// Takes out references that have become null, which shortens the patterns concerned. Code such as
// AppendClasses dereferences each entry and depends on this.
void TAbstractContextBaseLookupSub::UpdateReferences() {
  for (TContextRule* rule : fRules->Values()) {
    DropUnset(rule->BackTrack());
    DropUnset(rule->Input());
    DropUnset(rule->LookAhead());
  }
  DropUnset(*fBackTrackExcl);
  DropUnset(*fInputExcl);
  DropUnset(*fLookAheadExcl);
}

// The caller's choice holds for the rules only; the exclusion lists always pass true.
void TAbstractContextBaseLookupSub::ReferenceClasses(bool aIncludeSingle) {
  for (TContextRule* rule : fRules->Values())
    rule->ReferenceClasses(aIncludeSingle);
  fBackTrackExcl->ReferenceClasses(true);
  fInputExcl->ReferenceClasses(true);
  fLookAheadExcl->ReferenceClasses(true);
}

void TAbstractContextBaseLookupSub::ReferenceLookups(bool aIncludeRev) {
  for (TContextRule* rule : fRules->Values())
    rule->ReferenceLookups(aIncludeRev);
}

void TAbstractContextBaseLookupSub::ReplaceLookup(TAbstractFeatureSetLookup& aOld, TAbstractFeatureSetLookup& aNew) {
  for (TContextRule* rule : fRules->Values())
    rule->ReplaceLookup(aOld, aNew);
}

void TAbstractContextBaseLookupSub::ResolveLookupReferences(TLookupList* aList) {
  for (TContextRule* rule : fRules->Values())
    rule->ResolveLookupReferences(aList);
}

// --- TAbstractContextBaseLookup ---------------------------------------------------------------

namespace {

// Calls aCall for contextual subtables and silently passes over other kinds.
template <class F>
void ForEachContextSub(const TFeatureSetLookupSubList& aSubTables, F aCall) {
  aSubTables.ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
    if (auto* context = dynamic_cast<TAbstractContextBaseLookupSub*>(&aSub))
      aCall(*context);
  });
}

bool DeletingSub(const TAbstractFeatureSetLookupSub& aSub) {
  const auto* context = dynamic_cast<const TAbstractContextBaseLookupSub*>(&aSub);
  return context && context->Flags.Contains(ccfDelete);
}

} // namespace

// Removes whole subtables whose ccfDelete flag is set, from the back so that the indexes still to
// come stay valid.
void TAbstractContextBaseLookup::DeleteMarkedGlyphs() {
  TAbstractFeatureSetLookup::DeleteMarkedGlyphs();
  for (int32_t i = fSubTables->Count() - 1; i >= 0; --i)
    if (DeletingSub(fSubTables->Items(i)))
      fSubTables->Delete(i);
}

// Subtables of other kinds are left alone. A contextual one is deleted when no rule is left in it,
// which includes one that had none before.
void TAbstractContextBaseLookup::RemoveLookup(TAbstractFeatureSetLookup& aLookup) {
  for (int32_t i = fSubTables->Count() - 1; i >= 0; --i)
    if (auto* context = dynamic_cast<TAbstractContextBaseLookupSub*>(&fSubTables->Items(i))) {
      context->RemoveRulesCalling(aLookup);
      if (context->Rules().Count() == 0)
        fSubTables->Delete(i);
    }
}

void TAbstractContextBaseLookup::UpdateSubTableReferences() {
  ForEachContextSub(*fSubTables, [](TAbstractContextBaseLookupSub& aSub) { aSub.DropEmptyCalls(); });
}

void TAbstractContextBaseLookup::CreatePrettySubTableNames(bool aForce) {
  TAbstractFeatureSetLookup::CreatePrettySubTableNames(aForce);
  ForEachContextSub(*fSubTables, [&](TAbstractContextBaseLookupSub& aSub) { aSub.CreatePrettyRuleNames(aForce); });
}

// Collects the lookups reached through the rules, each once, with a called lookup ahead of its
// caller. If A calls B and B calls C, the list is B, then C, B. The depth drops by one per level,
// which also ends rings: started with 3, the walk enters A and B but stops on entering C.
void TAbstractContextBaseLookup::GetUsedLookups(TLookupList& aList, int32_t aDepth) {
  if (aDepth - 1 <= 0)
    return;
  ForEachContextSub(*fSubTables, [&](TAbstractContextBaseLookupSub& aSub) {
    for (TContextRule* rule : aSub.Rules().Values())
      for (TContextSubstTable* record : rule->SubstTables().Values()) {
        if (!record->Table)
          continue;
        // Taking a known lookup out and putting it in front again moves it ahead of a caller that
        // was added after it.
        aList.Remove(*record->Table);
        aList.Insert(0, *record->Table);
        record->Table->GetUsedLookups(aList, aDepth - 1);
      }
  });
}

void TAbstractContextBaseLookup::SaveToUndoStream(TStream& aStream) const {
  // The loader reads two class indexes and takes those that are valid. This -1 is not, so only the
  // second value can set the filter class, and it is -1 as well when there is none.
  WriteInt32(aStream, -1);
  WriteInt32(aStream, fFilterClass ? fFilterClass->Id234() : -1);
  TBackPatchedCount count(aStream);
  int32_t n = 0;
  for (int32_t i = 0; i < fSubTables->Count(); ++i) {
    const auto* sub = dynamic_cast<const TAbstractContextBaseLookupSub*>(&fSubTables->Items(i));
    // Subtables without a flag are not touched by the pending change, so they are left out and the
    // count covers only those written.
    if (!sub || sub->Flags.Empty())
      continue;
    // Each entry is the subtable's position, whether it will be deleted and so must be created
    // again on loading, and its contents.
    WriteInt32(aStream, i);
    WriteBoolean(aStream, sub->Flags.Contains(ccfDelete));
    sub->SaveToUndoStream(aStream);
    ++n;
  }
  count.Finish(n);
}

// Puts back what SaveToUndoStream wrote. Entries come in ascending position, and that makes the
// inserts land right: if subtables 0 and 2 of three were deleted, inserting at 0 and then at 2
// puts the survivor back at 1.
void TAbstractContextBaseLookup::LoadFromUndoStream(TStream& aStream) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    if (classes.ValidIndex(index))
      fFilterClass = &classes.Items(index);
  }
  NormalizeMarks();
  // An entry holds at least its position and recreate flag.
  const int32_t n = ReadCountChecked(aStream, 5);
  for (int32_t e = 0; e < n; ++e) {
    const int32_t position = ReadInt32Checked(aStream);
    // A position equal to Count is let through, so that a recreated subtable can go to the end.
    if (position < 0 || position > fSubTables->Count())
      throw EFeatureSetException(SafeFormat("Undo/Redo stream error: Chain index out of bounds (%d)", {position}));
    if (ReadBooleanChecked(aStream))
      fSubTables->Insert(position, CreateSubTable());
    fSubTables->Items(position).LoadFromUndoStream(aStream);
  }
  // Records read from a stream carry only a lookup number. They are resolved against the feature
  // set's own list once all subtables are back, and those whose number is not valid there are
  // dropped.
  ResolveLookupReferences(nullptr);
}

// Records count whether or not their lookup is resolved.
bool TAbstractContextBaseLookup::IsReferencingTables() const {
  bool found = false;
  ForEachContextSub(*fSubTables, [&](TAbstractContextBaseLookupSub& aSub) {
    for (const TContextRule* rule : aSub.Rules().Values())
      found = found || rule->SubstTables().Count() > 0;
  });
  return found;
}

} // namespace qv::fontengine
