/*
 * Replaces a glyph through a single substitution lookup when the glyphs around it match, and
 * carries such rules between font, project and undo streams. Reading a font subtable puts the
 * context classes into the rule and the input glyphs with their substitutes into a temporary
 * single substitution lookup, which the rule's record calls and where shaping looks up the input.
 * Before writing, PrepareForFontSave gathers those pairs into List and drops the records, so
 * SaveToFontStream depends on it having run. The deletion and undo methods go by flags that
 * UpdateRuleFlags has to set first.
 */
#include "fontengine/layout/gsubrevchaining.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookuptypes.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/shaping/shapingtrace.h"
#include "foundation/utils/format.h"

namespace qv::fontengine {

namespace {

// Counts one level of rule application for as long as it lives, so Depth goes back on each way out
// of ApplyRule, an exception included.
class TDepthGuard {
public:
  explicit TDepthGuard(TScriptSegment& aSegment) : fSegment(aSegment) { ++fSegment.Depth; }
  ~TDepthGuard() { --fSegment.Depth; }
  // A copy would count down a second time for a single count up.
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

private:
  TScriptSegment& fSegment;
};

// Fills aCoverage from an offset counted from aStart, the start of the subtable. The stream is not
// put back afterwards, so a caller notes its position beforehand and returns to it.
void ReadCoverageAt(TOpenTypeFeatureFontStream& aStream, int64_t aStart, uint16_t aOffset,
                    TOpenTypeCoverageTable& aCoverage) {
  aCoverage.Clear();
  // A null offset: a coverage without glyphs.
  if (aOffset == 0)
    return;
  aStream.SpendObjects(1);
  SeekChecked(aStream, aStart + aOffset);
  aCoverage.LoadFromStream(aStream);
  // The number of glyphs is known only after loading, hence this second charge.
  aStream.SpendObjects(aCoverage.Count());
}

// Backtrack or lookahead: a count and coverage offsets, each coverage one
// class in file order.
void ReadSequence(TOpenTypeFeatureFontStream& aStream, int64_t aStart, TGlyphClassReferenceList& aList) {
  TOpenTypeFeatureSet& model = aList.FeatureSet();
  TGlyphClassList& classes = model.GlyphClasses();
  NeedBytes(aStream, 2);
  const uint16_t count = ReadUInt16BE(aStream);
  // Length check and charge come before the vector is allocated: a count of 3 needs 6 bytes of
  // offsets.
  NeedBytes(aStream, 2 * int64_t{count});
  aStream.SpendObjects(count);
  // The offsets are read in one go, because loading a coverage moves the stream away from the
  // array.
  std::vector<uint16_t> offsets(count);
  for (uint16_t& offset : offsets)
    offset = ReadUInt16BE(aStream);
  const int64_t after = aStream.Position();
  TOpenTypeCoverageTable coverage(&model);
  for (uint16_t offset : offsets) {
    ReadCoverageAt(aStream, aStart, offset, coverage);
    // A coverage of one glyph uses that glyph's own class. An empty coverage takes the path below
    // and still adds a reference, so the sequence keeps the length given in the font.
    if (coverage.Count() == 1) {
      aList.AddRef(classes.ForceByGlyphId(coverage.Items(0)));
      continue;
    }
    auto cls = std::make_unique<TGlyphClass>(model, gcsFont);
    cls->BuildFromCoverageTable(coverage);
    TGlyphClass* found = nullptr;
    if (classes.ForceByClass(cls, found))
      classes.CreateUniqueContextClassName(*found);
    aList.AddRef(*found);
  }
  // Back behind the offset array, where the caller reads its next count.
  SeekChecked(aStream, after);
}

// Plain membership: class0 means nothing special here.
bool InClass(const TGlyphClassReferenceList& aList, int32_t aPosition, const TGlyphContainer& aGlyph) {
  return aList.Items(aPosition).ContainsGlyph(aGlyph);
}

} // namespace

TGSUBRevChainingContextLookupSub::TGSUBRevChainingContextLookupSub(TOpenTypeFeatureSet& aFeatureSet,
                                                                   TAbstractFeatureSetLookup& aParent)
    : TAbstractFeatureSetLookupSub(aFeatureSet, aParent), fRule(std::make_unique<TContextRule>(aFeatureSet)) {}

TGSUBRevChainingContextLookupSub::~TGSUBRevChainingContextLookupSub() = default;

void TGSUBRevChainingContextLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  if (ReadInt32Checked(aStream) == 1)
    fRule->LoadFromProjectStreamRC13(aStream, aVersion);
}

void TGSUBRevChainingContextLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetLookupSub::SaveToProjectStreamRC14(aStream);
  // The rule exists from construction on, so the marker is always 1 here.
  WriteInt32(aStream, 1);
  fRule->SaveToProjectStreamRC14(aStream);
}

void TGSUBRevChainingContextLookupSub::Clear() {
  TAbstractFeatureSetLookupSub::Clear();
  // The rule is emptied but not released, since Rule() dereferences fRule without a check.
  fRule->Clear();
}

void TGSUBRevChainingContextLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetLookupSub::AssignRC14(aSource);
  // A source of another type contributes only what the base class copies.
  if (const auto* source = dynamic_cast<const TGSUBRevChainingContextLookupSub*>(&aSource))
    fRule->AssignRC14(*source->fRule);
}

void TGSUBRevChainingContextLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  const int64_t start = aStream.Position();
  NeedBytes(aStream, 4);
  if (ReadUInt16BE(aStream) != 1)
    RaiseError("Unsupported ReverseChainSingleSubstFormat");
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const int64_t after = aStream.Position();
  TOpenTypeFeatureSet& model = FeatureSet();
  TOpenTypeCoverageTable coverage(&model);
  ReadCoverageAt(aStream, start, coverageOffset, coverage);
  // The backtrack count follows the coverage offset directly, while the coverage itself lies
  // elsewhere.
  SeekChecked(aStream, after);
  ReadSequence(aStream, start, fRule->BackTrack());
  ReadSequence(aStream, start, fRule->LookAhead());
  NeedBytes(aStream, 2);
  const uint16_t count = ReadUInt16BE(aStream);
  // Substitute k belongs to coverage glyph k, and the loop below reads one substitute per coverage
  // glyph, so it relies on equal counts.
  if (coverage.Count() != int32_t{count})
    RaiseError("ReverseChainingContext: Coverage(%d) and substition(%d) counts do not match!",
               {coverage.Count(), int32_t{count}});
  NeedBytes(aStream, 2 * int64_t{count});
  aStream.SpendObjects(2 * int64_t{count});
  TGlyphClassList& classes = model.GlyphClasses();
  // The pairs get a single substitution lookup of their own, called by the rule's record. Coverage
  // glyphs 5 and 9 with substitutes 20 and 21 become the items 5 to 20 and 9 to 21.
  TAbstractFeatureSetLookup& lookup = model.AddTempRevLookup(std::make_unique<TGSUBSingleLookup>(model));
  auto& single = static_cast<TGSUBSingleLookupSub&>(lookup.AddSubTable());
  fRule->SubstTables().Add(lookup, -1);
  for (int32_t k = 0; k < coverage.Count(); ++k) {
    TGlyphClass& substitute = classes.ForceByGlyphId(ReadUInt16BE(aStream));
    single.AddItem({&classes.ForceByGlyphId(coverage.Items(k))}, {&substitute});
  }
}

void TGSUBRevChainingContextLookupSub::RemoveClass(TGlyphClass& aClass) {
  // Taking out just the one class would shorten the sequence and make the rule match other text,
  // so the whole rule is cleared.
  if (fRule->LookAhead().Contains(&aClass) || fRule->BackTrack().Contains(&aClass))
    fRule->Clear();
}

// With a trace attached, the match runs between a begin and an end entry. The end entry is stored
// even when ApplyRule throws, which keeps the entries paired.
bool TGSUBRevChainingContextLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex) {
  TOTLFDebugData* trace = aSegment.DebugData();
  if (!trace)
    return ApplyRule(aSegment, aIndex, aAlternateIndex, nullptr);
  trace->StoreBeginContextRuleRev();
  bool matched = false;
  try {
    matched = ApplyRule(aSegment, aIndex, aAlternateIndex, trace);
  } catch (...) {
    trace->StoreEndContextRule();
    throw;
  }
  trace->StoreEndContextRule();
  return matched;
}

// Tests the bounds first, then whether the glyph is an input of a called single substitution, and
// only then walks the context. True means that the rule matched, whether or not a record changed
// the glyph.
bool TGSUBRevChainingContextLookupSub::ApplyRule(TScriptSegment& aSegment, int32_t aIndex, int32_t aAlternateIndex,
                                                 TOTLFDebugData* aTrace) {
  const TGlyphClassReferenceList& backTrack = fRule->BackTrack();
  const TGlyphClassReferenceList& lookAhead = fRule->LookAhead();
  const std::vector<TContextSubstTable*> records = fRule->SubstTables().Values();
  const uint16_t flags = Parent().Flags();
  const TGlyphClass* filter = Parent().FilterClass();
  // The count tests are a lower bound that ignores skipped glyphs. With 5 glyphs and aIndex 3, one
  // lookahead class passes (5 < 5 is false) and two fail (5 < 6); three backtrack classes need an
  // aIndex of at least 3.
  if (aSegment.AtBreakPoint() || !aSegment.ValidIndex(aIndex) || aSegment.IgnoreGlyph(aIndex, flags, filter) ||
      aIndex < backTrack.Count() || int64_t{aSegment.Count()} < int64_t{aIndex} + lookAhead.Count() + 1 ||
      (aSegment.OperateRangeActive() && aSegment.OperateRangeLength < 1) || records.empty())
    return false;
  const TGlyphContainer& glyph = aSegment.Items(aIndex).Glyph();
  bool input = false;
  for (const TContextSubstTable* record : records) {
    // A null Table fails this cast as well, which is why the message tests the pointer before
    // asking for the name.
    const auto* single = dynamic_cast<const TGSUBSingleLookup*>(record->Table);
    if (!single) {
      if (aTrace)
        aTrace->StoreError(SafeFormat("Invalid substitution table %s as only single substitution tables are supported here",
                                     {record->Table ? record->Table->Name() : std::string()}));
      continue;
    }
    single->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
      input = input || static_cast<const TGSUBSingleLookupSub&>(aSub).IncludesGlyph(glyph);
    });
  }
  if (!input)
    return false;
  bool matched = true;
  std::vector<int32_t> before, after;
  int32_t at = aIndex;
  // Class 0 is compared with the nearest glyph before the input, class 1 with the next one further
  // back. The search honours the lookup's flags and filter class, so it can run out of glyphs
  // although the count test passed; that is no match.
  for (int32_t k = 0; k < backTrack.Count(); ++k) {
    at = aSegment.GetPrevCompGlyph(at, flags, filter);
    if (at < 0)
      return false;
    matched = matched && InClass(backTrack, k, aSegment.Items(at).Glyph());
    before.push_back(at);
  }
  at = aIndex;
  // The same walk in the other direction, starting again from the input glyph.
  for (int32_t k = 0; k < lookAhead.Count(); ++k) {
    at = aSegment.GetNextCompGlyph(at, flags, filter);
    if (at < 0)
      return false;
    matched = matched && InClass(lookAhead, k, aSegment.Items(at).Glyph());
    after.push_back(at);
  }
  if (!matched)
    return false;
  // Only the input glyph belongs to the sequence, the context glyphs do not. The records below
  // therefore use sequence position 0 and a length of 1.
  aSegment.ResetSequence();
  aSegment.SetInSequence(aIndex);
  // Raised before the limit is tested, so this application counts itself.
  const TDepthGuard depth(aSegment);
  // Too deep: nothing is applied, without a warning.
  if (aSegment.Depth >= kContextDepthLimit)
    return true;
  // The text is put together before the records run and so names the glyphs as they were matched,
  // for example "Match index 4 : BackTrack: a Input: b LookAhead: c". Backtrack names stand
  // nearest first.
  if (aTrace) {
    std::string text;
    auto names = [&](const char* aTitle, const std::vector<int32_t>& aEntries) {
      text += aTitle;
      for (int32_t entry : aEntries)
        text += " " + aSegment.Items(entry).GlyphName();
    };
    if (!before.empty())
      names(" BackTrack:", before);
    names(" Input:", {aIndex});
    if (!after.empty())
      names(" LookAhead:", after);
    aTrace->StoreRuleMatch([text = SafeFormat("Match index %d :%s", {aIndex, text})] { return text; });
  }
  // The first record that applies ends the loop. PrepareForExport follows the same preference when
  // several records hold the same input glyph.
  for (TContextSubstTable* record : records) {
    record->Sequence = 0;
    if (record->ApplyToRun(aSegment, aIndex, 1, aAlternateIndex))
      break;
  }
  return true;
}

// Copies the rule's deletion mark into the subtable's own Flags. The lookup's DeleteMarkedGlyphs
// and SaveToUndoStream read this copy, which outlasts the clearing of the rule in
// DeleteMarkedItems.
void TGSUBRevChainingContextLookupSub::UpdateRuleFlags() {
  fRule->CalculateDeletionFlags();
  Flags.Clear();
  if (fRule->Flags.Contains(ccfDelete))
    Flags.Include(ccfDelete);
}

void TGSUBRevChainingContextLookupSub::DeleteMarkedItems() {
  TAbstractFeatureSetLookupSub::DeleteMarkedItems();
  if (fRule->Flags.Contains(ccfDelete))
    fRule->Clear();
}

void TGSUBRevChainingContextLookupSub::ReferenceLookups(bool aIncludeRev) {
  // Lookups called from a reverse rule are reported only to a caller that asks for them.
  if (aIncludeRev)
    fRule->ReferenceLookups(aIncludeRev);
}

// --- TGSUBRevChainingContextLookup ------------------------------------------------------------

namespace {

// Null for a subtable of another type; the callers pass over those.
TGSUBRevChainingContextLookupSub* RevSub(TAbstractFeatureSetLookupSub& aSub) {
  return dynamic_cast<TGSUBRevChainingContextLookupSub*>(&aSub);
}

} // namespace

void TGSUBRevChainingContextLookup::DeleteMarkedGlyphs() {
  TAbstractFeatureSetLookup::DeleteMarkedGlyphs();
  // Backwards, so that a deletion does not shift the subtables still to be visited.
  for (int32_t i = fSubTables->Count() - 1; i >= 0; --i)
    if (auto* sub = RevSub(fSubTables->Items(i)); sub && sub->Flags.Contains(ccfDelete))
      fSubTables->Delete(i);
}

void TGSUBRevChainingContextLookup::RemoveLookup(TAbstractFeatureSetLookup& aLookup) {
  for (int32_t i = fSubTables->Count() - 1; i >= 0; --i)
    if (auto* sub = RevSub(fSubTables->Items(i)); sub && sub->Rule().SubstTables().CallsLookup(aLookup))
      fSubTables->Delete(i);
}

// Has to run before DeleteMarkedGlyphs, while the marked subtables are still in the list. Each
// entry holds the position in that full list, in ascending order, which LoadFromUndoStream relies
// on.
void TGSUBRevChainingContextLookup::SaveToUndoStream(TStream& aStream) const {
  WriteInt32(aStream, -1);
  WriteInt32(aStream, fFilterClass ? fFilterClass->Id234() : -1);
  const int64_t countAt = aStream.Position();
  // A placeholder, overwritten once the number of entries is known.
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < fSubTables->Count(); ++i) {
    auto* sub = RevSub(fSubTables->Items(i));
    if (!sub || !sub->Flags.Contains(ccfDelete))
      continue;
    WriteInt32(aStream, i);
    WriteBoolean(aStream, true);
    sub->SaveToUndoStream(aStream);
    ++n;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(countAt);
  WriteInt32(aStream, n);
  aStream.SetPosition(end);
}

void TGSUBRevChainingContextLookup::LoadFromUndoStream(TStream& aStream) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  // A field of -1 is no valid index and leaves fFilterClass as it is; SaveToUndoStream writes -1
  // in the first field and for a missing filter class.
  for (int32_t i = 0; i < 2; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    if (classes.ValidIndex(index))
      fFilterClass = &classes.Items(index);
  }
  NormalizeMarks();
  // An entry takes at least 5 bytes: the int32 position and the boolean.
  const int32_t n = ReadCountChecked(aStream, 5);
  // Ascending insertion brings back the old order. If subtables 1 and 3 of five were deleted,
  // three remain; inserting at 1 and then at 3 puts both where they were. A position equal to the
  // count appends.
  for (int32_t e = 0; e < n; ++e) {
    const int32_t position = ReadInt32Checked(aStream);
    if (position < 0 || position > fSubTables->Count())
      throw EFeatureSetException(SafeFormat("Undo/Redo stream error: Chain index out of bounds (%d)", {position}));
    if (ReadBooleanChecked(aStream))
      fSubTables->Insert(position, CreateSubTable());
    fSubTables->Items(position).LoadFromUndoStream(aStream);
  }
  // Done last, when the restored rules are all in place.
  ResolveLookupReferences(nullptr);
}

void TGSUBRevChainingContextLookupSub::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                                     const TGlyphClass* aClass) {
  bool add = false;
  if (aGlyph) {
    add = fRule->BackTrack().ContainsGlyph(*aGlyph) || fRule->LookAhead().ContainsGlyph(*aGlyph);
    for (const TContextSubstTable* record : fRule->SubstTables().Values())
      if (const auto* single = dynamic_cast<const TGSUBSingleLookup*>(record->Table))
        single->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
          add = add || static_cast<const TGSUBSingleLookupSub&>(aSub).IncludesGlyph(*aGlyph);
        });
  }
  // A class given along with a glyph replaces the glyph's result instead of adding to it.
  if (aClass)
    add = fRule->BackTrack().Contains(aClass) || fRule->LookAhead().Contains(aClass);
  if (add)
    aGroup.Add<TOTLFExplorerContextRule>(*fRule);
}

// --- Writing ------------------------------------------------------------------------------

void TGSUBRevChainingContextLookupSub::PrepareForExport() {
  // Once the records are gone the pairs are all there is.
  if (PreparedForExport)
    return;
  PreparedForExport = true;
  List.Clear();
  TFlatItemList pairs;
  for (TContextSubstTable* record : fRule->SubstTables().Values()) {
    auto* single = dynamic_cast<TGSUBSingleLookup*>(record->Table);
    if (!single)
      continue;
    single->SubTables().ForEach([&](TAbstractFeatureSetLookupSub& aSub) {
      if (auto* sub = dynamic_cast<TGSUBSingleLookupSub*>(&aSub))
        sub->GetFlatList(pairs);
    });
  }
  for (int32_t i = 0; i < pairs.Count(); ++i)
    List.AddUnique(*pairs.Items(i).Left, *pairs.Items(i).Right);
  // SaveToFontStream writes the substitutes in this order, which has to agree with the glyph order
  // of the coverage.
  List.SortByGlyphId();
  fRule->SubstTables().Clear();
}

// Writes the fields in the order in which LoadFromFontStream reads them. The position handed to
// OptStoreCoverage is that of the offset field about to be written: start + 2 lies just behind the
// format.
void TGSUBRevChainingContextLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream,
                                                        TTableOptimizer& aOptimizer) {
  const int64_t start = aStream.Position();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  for (int32_t i = 0; i < List.Count(); ++i)
    coverage.Add(GlyphID(List.Items(i).Left->GlyphIndex()));
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  for (const TGlyphClassReferenceList* list : {&fRule->BackTrack(), &fRule->LookAhead()}) {
    WriteUInt16BE(aStream, uint32_t(list->Count()));
    for (TGlyphClass* cls : list->Values()) {
      TOpenTypeCoverageTable classCoverage(&FeatureSet());
      cls->BuildCoverageTable(classCoverage);
      WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, aStream.Position(), classCoverage, ofuint16));
    }
  }
  // One substitute per pair, in the order of List, so that substitute k answers coverage glyph k.
  WriteUInt16BE(aStream, uint32_t(List.Count()));
  for (int32_t i = 0; i < List.Count(); ++i)
    WriteUInt16BE(aStream, uint32_t(List.Items(i).Right->GlyphIndex()));
}

// Writes to no stream in spite of its name: it has each reverse chaining subtable gather its pairs
// into List.
void TGSUBRevChainingContextLookup::SaveToInternalStream() {
  fSubTables->ForEach([](TAbstractFeatureSetLookupSub& aSub) {
    if (auto* sub = dynamic_cast<TGSUBRevChainingContextLookupSub*>(&aSub))
      sub->PrepareForExport();
  });
}

void TGSUBRevChainingContextLookup::PrepareForFontSave() {
  TAbstractFeatureSetLookup::PrepareForFontSave();
  // Until this has run, List is empty and SaveToFontStream would find no pairs.
  SaveToInternalStream();
}

} // namespace qv::fontengine
