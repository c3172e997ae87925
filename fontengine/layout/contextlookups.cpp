/*
 * Reads context and chained context subtables in their three formats into rules, and writes the
 * chained ones back. Loading dispatches on the format word; the glyph and class formats walk rule
 * sets in shared loops that call the derived class to read one rule, while the coverage format
 * builds a single rule. Rules refer to glyph classes kept in the feature set, where equal classes
 * are one object, so later steps can compare them by address. Class-based loading also collects
 * exclusion lists that give class0 its meaning. For saving, overlapping classes are split into
 * further subtables, unneeded exclusions are dropped, and the rules decide the format.
 */
#include "fontengine/layout/contextlookups.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

namespace qv::fontengine {

namespace {

// A null offset: the structure is absent.
constexpr int64_t kNull = -1;
// What a rule weighs against the table's budget (a class reference or
// record weighs 1): it owns four lists.
constexpr int64_t kRuleWeight = 8;

// Offset 12 from base 100 gives 112, but offset 0 gives kNull rather than 100, so a missing
// structure is never read from its parent's own header.
int64_t OffsetFrom(int64_t aBase, uint16_t aOffset) { return aOffset == 0 ? kNull : aBase + aOffset; }

void AppendClassesTo(TGlyphClassReferenceList& aTo, const TGlyphClassReferenceList& aFrom) {
  for (TGlyphClass* cls : aFrom.Values())
    aTo.AddRef(*cls);
}

uint16_t Read16(TStream& aStream) {
  NeedBytes(aStream, 2);
  return ReadUInt16BE(aStream);
}

// An array of aCount offsets from aBase, checked against the bytes left
// before it is read.
std::vector<int64_t> ReadOffsets(TStream& aStream, int64_t aBase, uint32_t aCount) {
  // The count comes from the font, so the bytes are checked before the vector is sized by it.
  // Afterwards the stream stands just past the array, where some callers go on reading.
  NeedBytes(aStream, 2 * int64_t{aCount});
  std::vector<int64_t> offsets(aCount);
  for (int64_t& offset : offsets) {
    const uint16_t value = ReadUInt16BE(aStream);
    offset = OffsetFrom(aBase, value);
  }
  return offsets;
}

void ReadRecords(TStream& aStream, TContextRule& aRule, uint32_t aCount) {
  NeedBytes(aStream, 4 * int64_t{aCount});
  for (uint32_t i = 0; i < aCount; ++i) {
    // The file stores the sequence position first, while Add takes the lookup index first: the
    // words 1, 5 become Add(5, 1). Separate locals fix the read order, which function arguments
    // would leave open.
    const uint16_t sequence = ReadUInt16BE(aStream);
    const uint16_t index = ReadUInt16BE(aStream);
    aRule.SubstTables().Add(int32_t{index}, int32_t{sequence});
  }
}

void ReadCoverageAt(TOpenTypeFeatureFontStream& aStream, int64_t aAt, TOpenTypeCoverageTable& aCoverage) {
  // Callers reuse one coverage object for several offsets, so the previous glyphs must go even
  // when the offset is null.
  aCoverage.Clear();
  if (aAt == kNull)
    return;
  aStream.SpendObjects(1);
  SeekChecked(aStream, aAt);
  aCoverage.LoadFromStream(aStream);
  // The cost is charged per visit, not per table, so many offsets pointing at one large coverage
  // still use up the budget.
  aStream.SpendObjects(aCoverage.Count());
}

// A null offset gives the ClassDef of class 0 alone.
void ReadClassDefAt(TOpenTypeFeatureFontStream& aStream, int64_t aAt, TOTClassDef& aClassDef) {
  aClassDef.Clear();
  if (aAt == kNull)
    return;
  aStream.SpendObjects(1);
  SeekChecked(aStream, aAt);
  aClassDef.LoadFromStream(aStream);
  // The charge follows the class count, not the glyph count: a single range with class value 65535
  // makes the list 65536 classes long.
  aStream.SpendObjects(aClassDef.ClassCount());
}

// The class equal to aClass, aClass itself when it is new (then named).
TGlyphClass& ForceContextClass(TOpenTypeFeatureSet& aModel, std::unique_ptr<TGlyphClass> aClass) {
  TGlyphClassList& classes = aModel.GlyphClasses();
  TGlyphClass* result = nullptr;
  if (classes.ForceByClass(aClass, result))
    classes.CreateUniqueContextClassName(*result);
  return *result;
}

TGlyphClass& FontClass(TOpenTypeFeatureSet& aModel, const TGlyphIdList& aGlyphs) {
  // The new class is only a candidate. Two ClassDef classes with the same glyphs end up as one
  // shared object, which the address comparisons in AddExclusions and AutoSplit rely on.
  auto cls = std::make_unique<TGlyphClass>(aModel, gcsFont);
  cls->AddGlyphByIDs(aGlyphs);
  return ForceContextClass(aModel, std::move(cls));
}

TGlyphClass& EmptyClass(TOpenTypeFeatureSet& aModel, TChainedContextFormat2Helper& aHelper) {
  // The empty class is looked up once per helper and then shared by all roles of the subtable.
  if (!aHelper.Empty)
    aHelper.Empty = &FontClass(aModel, TGlyphIdList());
  return *aHelper.Empty;
}

// Position 0 is class0, position c the class of ClassDef class c.
void FillClassList(TOpenTypeFeatureSet& aModel, const TOTClassDef& aClassDef, TChainedContextFormat2Helper& aHelper,
                   TGlyphClassReferenceList& aList) {
  aList.AddRef(aModel.GlyphClasses().Class0());
  // Empty classes take a place too, or later numbers would shift: with glyphs only in classes 1
  // and 3 the list is class0, A, empty, B.
  for (int32_t c = 1; c < aClassDef.ClassCount(); ++c) {
    const TOTGlyphClass& glyphs = aClassDef.GetClass(c);
    aList.AddRef(glyphs.Count() == 0 ? EmptyClass(aModel, aHelper) : FontClass(aModel, glyphs));
  }
}

// The class of class number aNumber; a number past the ClassDef's classes
// has no glyph, so nothing matches it.
TGlyphClass& ClassAt(TOpenTypeFeatureSet& aModel, TChainedContextFormat2Helper& aHelper,
                     const TGlyphClassReferenceList& aList, uint16_t aNumber) {
  return aNumber < aList.Count() ? aList.Items(aNumber) : EmptyClass(aModel, aHelper);
}

// A glyph starts a match only when the coverage lists it, so the first
// input class of class set c holds the glyphs of ClassDef class c that the
// coverage lists; for c = 0 the listed glyphs that no other class holds.
void FillFirstInput(TOpenTypeFeatureSet& aModel, const TOTClassDef& aClassDef,
                    const TOpenTypeCoverageTable& aCoverage, TChainedContextFormat2Helper& aHelper,
                    const std::vector<int64_t>& aSets) {
  // Flags indexed by glyph id replace a list search for each glyph; 0x10000 entries cover every
  // 16-bit id.
  std::vector<bool> covered(0x10000, false), classified(0x10000, false);
  for (GlyphID glyph : aCoverage.Values())
    covered[glyph] = true;
  for (int32_t c = 1; c < aClassDef.ClassCount(); ++c)
    for (GlyphID glyph : aClassDef.GetClass(c).Values())
      classified[glyph] = true;
  // A set past the last input class has no glyph that could start it. The resulting size of
  // FirstInput is also the bound of the callers' loops over the sets.
  const int32_t n = std::min<int32_t>(aHelper.Input.Count(), int32_t(aSets.size()));
  aHelper.FirstInput.assign(size_t(n), nullptr);
  for (int32_t c = 0; c < n; ++c) {
    // The entry stays nullptr. Callers skip the same null sets, so the rule readers don't
    // dereference it.
    if (aSets[size_t(c)] == kNull)
      continue;
    TGlyphIdList glyphs;
    // Class 0 is found by elimination, because a ClassDef need not list its glyphs. Glyphs it does
    // list under class 0 count as unclassified too, since the marking above starts at class 1.
    if (c == 0) {
      for (GlyphID glyph : aCoverage.Values())
        if (!classified[glyph])
          glyphs.Add(glyph);
    } else {
      const TOTGlyphClass& listed = aClassDef.GetClass(c);
      for (GlyphID glyph : listed.Values())
        if (covered[glyph])
          glyphs.Add(glyph);
      // If the coverage holds the whole class, the existing input class serves. Otherwise a
      // narrower one is made: class {5, 6, 7} with coverage {5, 7} gives {5, 7} as first input.
      if (glyphs.Count() == listed.Count()) {
        aHelper.FirstInput[size_t(c)] = &aHelper.Input.Items(c);
        continue;
      }
    }
    aHelper.FirstInput[size_t(c)] = glyphs.Count() == 0 ? &EmptyClass(aModel, aHelper) : &FontClass(aModel, glyphs);
  }
}

// Class0 of a role matches the glyphs its ClassDef puts in no class: every
// class of the role is excluded, also those only other rules use.
void AddExclusions(const TGlyphClassReferenceList& aList, TGlyphClassReferenceList& aExclusions) {
  // Starting from the entries already in the list prevents duplicates there as well as among the
  // new ones. Position 0 is skipped below because it is class0 itself.
  std::unordered_set<const TGlyphClass*> added(aExclusions.Values().begin(), aExclusions.Values().end());
  for (int32_t c = 1; c < aList.Count(); ++c) {
    TGlyphClass& cls = aList.Items(c);
    if (!cls.Empty() && added.insert(&cls).second)
      aExclusions.AddRef(cls);
  }
}

// The stored glyph count includes the first glyph, which the rule itself does not hold: 3 means
// two more values follow. A count of 0 is treated like 1 instead of giving -1.
int32_t MoreInputs(uint16_t aGlyphCount) { return aGlyphCount > 0 ? aGlyphCount - 1 : 0; }

} // namespace

// --- Shared reading ---------------------------------------------------------------------------

void TAbstractContextBaseLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  // Taken before the format word is read, because the offsets in the subtable count from its first
  // byte.
  const int64_t start = aStream.Position();
  const uint16_t format = Read16(aStream);
  switch (format) {
  case 1: ReadContextFormat1(aStream, start); break;
  case 2: ReadContextFormat2(aStream, start); break;
  case 3: ReadContextFormat3(aStream, start); break;
  default: RaiseError("Unknown (chaining) context format (%d): not supported", {int32_t{format}});
  }
}

void TAbstractContextBaseLookupSub::ReadContextFormat1(TOpenTypeFeatureFontStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 4);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t setCount = ReadUInt16BE(aStream);
  // All set offsets are read before the coverage is visited, since that moves the stream away from
  // the array.
  const std::vector<int64_t> sets = ReadOffsets(aStream, aStart, setCount);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  ReadCoverageAt(aStream, OffsetFrom(aStart, coverageOffset), coverage);
  // A coverage and set count that disagree: the smaller count is read.
  const int32_t n = std::min<int32_t>(coverage.Count(), setCount);
  // Set k belongs to the k-th coverage glyph. With coverage {10, 20} and three sets, the first two
  // are read for glyphs 10 and 20 and the third is ignored.
  for (int32_t k = 0; k < n; ++k)
    if (sets[size_t(k)] != kNull)
      ReadContextRuleSet(aStream, sets[size_t(k)], coverage.Items(k));
}

void TAbstractContextBaseLookupSub::ReadContextRuleSet(TOpenTypeFeatureFontStream& aStream, int64_t aStart,
                                                       GlyphID aFirstGlyph) {
  // From here offsets count from the rule set, not from the subtable.
  SeekChecked(aStream, aStart);
  const uint16_t count = Read16(aStream);
  for (int64_t at : ReadOffsets(aStream, aStart, count)) {
    if (at == kNull)
      continue;
    SeekChecked(aStream, at);
    auto rule = std::make_unique<TContextRule>(FeatureSet());
    // A rule that returns false is discarded with its half-filled lists. The stream may then stand
    // anywhere, which does no harm because the next rule seeks to its own offset.
    if (ReadContextRule(aStream, *rule, aFirstGlyph))
      fRules->Add(std::move(rule));
  }
}

void TAbstractContextBaseLookupSub::ReadContextClassRuleSet(TOpenTypeFeatureFontStream& aStream, int64_t aStart,
                                                            TChainedContextFormat2Helper& aHelper, int32_t aClass) {
  // Works like ReadContextRuleSet, but passes on the class number of the set, which selects the
  // first input class in the helper.
  SeekChecked(aStream, aStart);
  const uint16_t count = Read16(aStream);
  for (int64_t at : ReadOffsets(aStream, aStart, count)) {
    if (at == kNull)
      continue;
    SeekChecked(aStream, at);
    auto rule = std::make_unique<TContextRule>(FeatureSet());
    if (ReadContextClassRule(aStream, *rule, aHelper, aClass))
      fRules->Add(std::move(rule));
  }
}

// --- Context subtables ------------------------------------------------------------------------

bool TAbstractContextLookupSub::ReadContextRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                                                GlyphID aFirstGlyph) {
  NeedBytes(aStream, 4);
  const int32_t more = MoreInputs(ReadUInt16BE(aStream));
  const uint16_t records = ReadUInt16BE(aStream);
  // Both counts come before the arrays, so one check covers the rest of the rule. Three glyphs and
  // one record need 2 * 2 + 4 * 1 = 8 bytes and weigh 8 + 1 + 2 + 1 = 12.
  NeedBytes(aStream, 2 * int64_t{more} + 4 * int64_t{records});
  aStream.SpendObjects(kRuleWeight + 1 + more + records);
  // Each glyph stands as its single-glyph class, found through the class
  // list's glyph table: a class made per occurrence would be searched for
  // among all others, and the list would grow with every rule.
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  aRule.Input().AddRef(classes.ForceByGlyphId(aFirstGlyph));
  for (int32_t i = 0; i < more; ++i)
    aRule.Input().AddRef(classes.ForceByGlyphId(ReadUInt16BE(aStream)));
  ReadRecords(aStream, aRule, records);
  return true;
}

void TAbstractContextLookupSub::ReadContextFormat2(TOpenTypeFeatureFontStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 6);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t classDefOffset = ReadUInt16BE(aStream);
  const uint16_t setCount = ReadUInt16BE(aStream);
  const std::vector<int64_t> sets = ReadOffsets(aStream, aStart, setCount);
  // ReadClassDefAt would accept a null offset as class 0 alone, so this format has to refuse it
  // separately; the chained variant accepts it.
  if (classDefOffset == 0)
    RaiseError("ClassDef table offset is 0 ?");
  TOpenTypeFeatureSet& model = FeatureSet();
  TOTClassDef classDef;
  ReadClassDefAt(aStream, OffsetFrom(aStart, classDefOffset), classDef);
  TOpenTypeCoverageTable coverage(&model);
  ReadCoverageAt(aStream, OffsetFrom(aStart, coverageOffset), coverage);
  TChainedContextFormat2Helper helper(model);
  FillClassList(model, classDef, helper, helper.Input);
  // Needs helper.Input already filled, both for its size and for the classes it reuses.
  FillFirstInput(model, classDef, coverage, helper, sets);
  for (int32_t c = 0; c < int32_t(helper.FirstInput.size()); ++c)
    if (sets[size_t(c)] != kNull)
      ReadContextClassRuleSet(aStream, sets[size_t(c)], helper, c);
  AddExclusions(helper.Input, *fInputExcl);
}

bool TAbstractContextLookupSub::ReadContextClassRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                                                     TChainedContextFormat2Helper& aHelper, int32_t aClass) {
  NeedBytes(aStream, 4);
  const int32_t more = MoreInputs(ReadUInt16BE(aStream));
  const uint16_t records = ReadUInt16BE(aStream);
  NeedBytes(aStream, 2 * int64_t{more} + 4 * int64_t{records});
  aStream.SpendObjects(kRuleWeight + 1 + more + records);
  TOpenTypeFeatureSet& model = FeatureSet();
  // Only the first position uses the class narrowed by the coverage; the later ones take the full
  // classes from Input, because the coverage limits just where a match starts.
  aRule.Input().AddRef(*aHelper.FirstInput.at(size_t(aClass)));
  for (int32_t i = 0; i < more; ++i)
    aRule.Input().AddRef(ClassAt(model, aHelper, aHelper.Input, ReadUInt16BE(aStream)));
  ReadRecords(aStream, aRule, records);
  return true;
}

void TAbstractContextLookupSub::ReadContextFormat3(TOpenTypeFeatureFontStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 4);
  const uint16_t glyphCount = ReadUInt16BE(aStream);
  const uint16_t records = ReadUInt16BE(aStream);
  const std::vector<int64_t> coverages = ReadOffsets(aStream, aStart, glyphCount);
  aStream.SpendObjects(kRuleWeight + glyphCount + records);
  auto rule = std::make_unique<TContextRule>(FeatureSet());
  // The records directly follow the offset array, so they are read now, before the coverage visits
  // move the stream.
  ReadRecords(aStream, *rule, records);
  TGlyphClassReaderOptimizer read;
  TOpenTypeCoverageTable coverage(&FeatureSet());
  for (int64_t at : coverages) {
    // Classes are remembered by offset for this subtable, so a coverage used at several positions
    // is read, charged and searched for once.
    TGlyphClass* cls = read.Find(at);
    if (!cls) {
      ReadCoverageAt(aStream, at, coverage);
      auto built = std::make_unique<TGlyphClass>(FeatureSet(), gcsFont);
      built->BuildFromCoverageTable(coverage);
      cls = &ForceContextClass(FeatureSet(), std::move(built));
      read.Add(at, *cls);
    }
    rule->Input().AddRef(*cls);
  }
  fRules->Add(std::move(rule));
}

// --- Chained context subtables ----------------------------------------------------------------

bool TAbstractChainedContextLookupSub::ReadContextRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                                                       GlyphID aFirstGlyph) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const int32_t glyphs = FeatureSet().Owner().Count();
  // A glyph the font lacks drops the rule.
  auto sequence = [&](TGlyphClassReferenceList& aList, int32_t aCount) {
    // Count and bytes are checked and charged per sequence, because the next count is known only
    // after this sequence has been read.
    NeedBytes(aStream, 2 * int64_t{aCount});
    aStream.SpendObjects(aCount);
    for (int32_t i = 0; i < aCount; ++i) {
      const uint16_t glyph = ReadUInt16BE(aStream);
      if (glyph >= glyphs)
        return false;
      aList.AddRef(classes.ForceByGlyphId(glyph));
    }
    return true;
  };
  aStream.SpendObjects(kRuleWeight);
  // Returning false in the middle of the data is allowed: the rule set loop drops the rule and
  // seeks before it reads the next one.
  if (!sequence(aRule.BackTrack(), Read16(aStream)))
    return false;
  const int32_t more = MoreInputs(Read16(aStream));
  aRule.Input().AddRef(classes.ForceByGlyphId(aFirstGlyph));
  // The || operators fix the reading order: the lookahead count is read only after the remaining
  // input glyphs have been consumed.
  if (!sequence(aRule.Input(), more) || !sequence(aRule.LookAhead(), Read16(aStream)))
    return false;
  const uint16_t records = Read16(aStream);
  aStream.SpendObjects(records);
  ReadRecords(aStream, aRule, records);
  return true;
}

void TAbstractChainedContextLookupSub::ReadContextFormat2(TOpenTypeFeatureFontStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 10);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t backTrackOffset = ReadUInt16BE(aStream);
  const uint16_t inputOffset = ReadUInt16BE(aStream);
  const uint16_t lookAheadOffset = ReadUInt16BE(aStream);
  const uint16_t setCount = ReadUInt16BE(aStream);
  const std::vector<int64_t> sets = ReadOffsets(aStream, aStart, setCount);
  TOpenTypeFeatureSet& model = FeatureSet();
  TOTClassDef backTrack, input, lookAhead;
  // A null offset is accepted for any of the three roles. That role then has only class0, and a
  // number above 0 in its sequence refers to the empty class.
  ReadClassDefAt(aStream, OffsetFrom(aStart, backTrackOffset), backTrack);
  ReadClassDefAt(aStream, OffsetFrom(aStart, inputOffset), input);
  ReadClassDefAt(aStream, OffsetFrom(aStart, lookAheadOffset), lookAhead);
  TOpenTypeCoverageTable coverage(&model);
  ReadCoverageAt(aStream, OffsetFrom(aStart, coverageOffset), coverage);
  TChainedContextFormat2Helper helper(model);
  FillClassList(model, backTrack, helper, helper.BackTrack);
  FillClassList(model, input, helper, helper.Input);
  FillClassList(model, lookAhead, helper, helper.Lookahead);
  // The coverage and the sets concern the input role only; backtrack and lookahead use their
  // classes unchanged.
  FillFirstInput(model, input, coverage, helper, sets);
  for (int32_t c = 0; c < int32_t(helper.FirstInput.size()); ++c)
    if (sets[size_t(c)] != kNull)
      ReadContextClassRuleSet(aStream, sets[size_t(c)], helper, c);
  // Each role has its own ClassDef, so class0 leaves out different glyphs in each and the
  // exclusions must stay apart.
  AddExclusions(helper.BackTrack, *fBackTrackExcl);
  AddExclusions(helper.Input, *fInputExcl);
  AddExclusions(helper.Lookahead, *fLookAheadExcl);
}

bool TAbstractChainedContextLookupSub::ReadContextClassRule(TOpenTypeFeatureFontStream& aStream, TContextRule& aRule,
                                                            TChainedContextFormat2Helper& aHelper, int32_t aClass) {
  TOpenTypeFeatureSet& model = FeatureSet();
  // Unlike the glyph variant, this sequence cannot fail: a number without a class becomes the
  // empty class, so the rule is kept but cannot match.
  auto sequence = [&](TGlyphClassReferenceList& aTarget, const TGlyphClassReferenceList& aClasses, int32_t aCount) {
    NeedBytes(aStream, 2 * int64_t{aCount});
    aStream.SpendObjects(aCount);
    for (int32_t i = 0; i < aCount; ++i)
      aTarget.AddRef(ClassAt(model, aHelper, aClasses, ReadUInt16BE(aStream)));
  };
  aStream.SpendObjects(kRuleWeight);
  sequence(aRule.BackTrack(), aHelper.BackTrack, Read16(aStream));
  const int32_t more = MoreInputs(Read16(aStream));
  // The entry is set, because the caller visits only sets that are not null, and FillFirstInput
  // gives each of those a class.
  aRule.Input().AddRef(*aHelper.FirstInput.at(size_t(aClass)));
  sequence(aRule.Input(), aHelper.Input, more);
  sequence(aRule.LookAhead(), aHelper.Lookahead, Read16(aStream));
  const uint16_t records = Read16(aStream);
  aStream.SpendObjects(records);
  ReadRecords(aStream, aRule, records);
  return true;
}

void TAbstractChainedContextLookupSub::ReadContextFormat3(TOpenTypeFeatureFontStream& aStream, int64_t aStart) {
  TOpenTypeFeatureSet& model = FeatureSet();
  TGlyphClassList& classes = model.GlyphClasses();
  TGlyphClassReaderOptimizer read;
  TOpenTypeCoverageTable coverage(&model);
  // A coverage without glyphs fails the sequence, and the rule with it.
  auto sequence = [&](TGlyphClassReferenceList& aList) {
    const uint16_t count = Read16(aStream);
    const std::vector<int64_t> offsets = ReadOffsets(aStream, aStart, count);
    // The next sequence starts right after this offset array, while the coverages lie elsewhere.
    // The position is saved here and restored once all coverages are read.
    const int64_t after = aStream.Position();
    aStream.SpendObjects(count);
    for (int64_t at : offsets) {
      TGlyphClass* cls = read.Find(at);
      if (!cls) {
        ReadCoverageAt(aStream, at, coverage);
        if (coverage.Count() == 0)
          return false;
        // A single glyph goes through the glyph table, so it gets the same class object that the
        // glyph-based format would use.
        if (coverage.Count() == 1) {
          cls = &classes.ForceByGlyphId(coverage.Items(0));
        } else {
          auto built = std::make_unique<TGlyphClass>(model, gcsFont);
          built->BuildFromCoverageTable(coverage);
          cls = &ForceContextClass(model, std::move(built));
        }
        // Empty coverages have already returned above, so a class found by offset later needs no
        // second check.
        read.Add(at, *cls);
      }
      aList.AddRef(*cls);
    }
    SeekChecked(aStream, after);
    return true;
  };
  auto rule = std::make_unique<TContextRule>(model);
  aStream.SpendObjects(kRuleWeight);
  // The roles are stored in this order, and the first failure ends the reading before the rule is
  // added to the list.
  if (!sequence(rule->BackTrack()) || !sequence(rule->Input()) || !sequence(rule->LookAhead()))
    return;
  const uint16_t records = Read16(aStream);
  aStream.SpendObjects(records);
  ReadRecords(aStream, *rule, records);
  fRules->Add(std::move(rule));
}

// A ClassDef gives a glyph only one class, so two different classes that share a glyph in one role
// cannot stand in one class-based subtable. The rules are scanned in order and cut before the
// first one that brings in such a class.
void TAbstractChainedContextLookupSub::AutoSplit() {
  if (fRules->Count() < 2)
    return;
  std::vector<TGlyphClass*> seen[3];
  bool overlap = false;
  for (int32_t i = 0; i < fRules->Count(); ++i) {
    TContextRule& rule = fRules->Items(i);
    const TGlyphClassReferenceList* roles[3] = {&rule.BackTrack(), &rule.Input(), &rule.LookAhead()};
    for (int r = 0; r < 3; ++r)
      for (TGlyphClass* cls : roles[r]->Values()) {
        // The same class object used again is no conflict; only distinct classes are tested for
        // common glyphs.
        if (std::find(seen[r].begin(), seen[r].end(), cls) != seen[r].end())
          continue;
        for (const TGlyphClass* other : seen[r])
          overlap = overlap || cls->OverlapsWith(*other);
        seen[r].push_back(cls);
      }
    // An overlap inside the first rule cannot be cut there, but the flag stays set, so the second
    // rule starts the new subtable and the first remains alone. A lone rule can be written with
    // coverages, which may overlap.
    if (!overlap || i == 0)
      continue;
    // This rule and the later ones go to a subtable of their own, which
    // the writer visits (and splits) in turn.
    TFeatureSetLookupSubList& subTables = Parent().SubTables();
    const int32_t at = subTables.IndexOf(this);
    // The cast requires that the parent creates chained context subtables. The new one goes right
    // behind this one, or at the end if this one is not in the list.
    auto& split = static_cast<TAbstractChainedContextLookupSub&>(
        subTables.Insert(at < 0 ? subTables.Count() : at + 1, Parent().CreateSubTable()));
    // The index stays at i because each extraction moves the following rules down, so they arrive
    // in their old order.
    while (fRules->Count() > i)
      split.fRules->Add(fRules->Extract(i));
    // The moved rules may use class0, which means the same glyphs there only with the same
    // exclusions.
    AppendClassesTo(*split.fBackTrackExcl, *fBackTrackExcl);
    AppendClassesTo(*split.fInputExcl, *fInputExcl);
    AppendClassesTo(*split.fLookAheadExcl, *fLookAheadExcl);
    return;
  }
}

// Exclusions matter only to class0. Left in place without it, they would add glyphs to the
// coverage and useless classes to the class definitions.
void TAbstractChainedContextLookupSub::PrepareForFontSave() {
  if (UsesClass0())
    return;
  fBackTrackExcl->Clear();
  fInputExcl->Clear();
  fLookAheadExcl->Clear();
}

// --- Chained writing ---------------------------------------------------------------------------

void TAbstractChainedContextLookupSub::BuildCoverage(TOpenTypeCoverageTable& aCoverage) const {
  std::vector<GlyphID> glyphs;
  const auto add = [&](const TGlyphClass& aClass) {
    for (int32_t g = 0; g < aClass.Glyphs().Count(); ++g)
      glyphs.push_back(GlyphID(aClass.Glyphs().Items(g).GlyphIndex()));
  };
  for (TContextRule* rule : fRules->Values())
    if (rule->Input().Count() > 0)
      add(rule->Input().Items(0));
  if (fInputExcl->Count() > 0)
    add(fInputExcl->Items(0));
  // Coverage glyphs must ascend without repeats, and std::unique removes only neighbours, so the
  // sort comes first. Rules starting with {7, 3} and {3, 9} give 3, 7, 9.
  std::sort(glyphs.begin(), glyphs.end());
  glyphs.erase(std::unique(glyphs.begin(), glyphs.end()), glyphs.end());
  for (GlyphID glyph : glyphs)
    aCoverage.Add(glyph);
}

void TAbstractChainedContextLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream,
                                                        TTableOptimizer& aOptimizer) {
  // Class0 means whatever a class definition leaves out, so such rules need the class-based format
  // whatever their number or length.
  if (UsesClass0()) {
    WriteFormat2(aStream, aOptimizer);
    return;
  }
  bool singles = true;
  int32_t length = 0;
  for (TContextRule* rule : fRules->Values())
    for (const TGlyphClassReferenceList* list : {&rule->BackTrack(), &rule->Input(), &rule->LookAhead()}) {
      length += list->Count();
      for (TGlyphClass* cls : list->Values())
        singles = singles && cls->Glyphs().Count() == 1;
    }
  const bool oneRule = fRules->Count() == 1;
  // One rule of three single glyphs is written as format 3, while four glyphs or several rules
  // give format 1. Without rules singles stays true, so an empty subtable also becomes format 1.
  if (singles) {
    if (oneRule && length < 4)
      WriteFormat3(aStream, aOptimizer);
    else
      WriteFormat1(aStream, aOptimizer);
  } else if (oneRule) {
    WriteFormat3(aStream, aOptimizer);
  } else {
    // Several rules with larger classes come here, and this format relies on AutoSplit having
    // separated overlapping classes.
    WriteFormat2(aStream, aOptimizer);
  }
}

void TAbstractChainedContextLookupSub::WriteFormat1(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  // The k-th set belongs to the k-th coverage glyph, and the coverage ascends, so the rules are
  // sorted before the tree of sets is taken from them.
  fRules->SortByClass();
  const int64_t start = aStream.Position();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  BuildCoverage(coverage);
  WriteUInt16BE(aStream, 1);
  // The optimizer is given the place of the offset field, start + 2, just behind the format word.
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  TClassTree tree;
  fRules->GetClassTree(tree);
  WriteUInt16BE(aStream, uint32_t(tree.Count()));
  for (int32_t i = 0; i < tree.Count(); ++i) {
    const std::vector<TContextRule*>& rules = tree.Items(i).Rules->Values();
    WriteUInt16BE(aStream, aOptimizer.OptStoreChainedSequenceRuleSet(aStream, aStream.Position(), rules, ofuint16));
  }
}

void TAbstractChainedContextLookupSub::WriteFormat2(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  fRules->SortByClass();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  BuildCoverage(coverage);
  WriteUInt16BE(aStream, 2);
  aOptimizer.OptStoreInstantCoverage(aStream, coverage);
  TClassTree tree;
  fRules->GetClassTree(tree);
  TChainedContextFormat2Helper classes(FeatureSet());
  TGlyphClass& class0 = FeatureSet().GlyphClasses().Class0();
  // Class0 takes position 0 in each list, so that a position in the list is also the class value
  // written.
  for (TGlyphClassReferenceList* list : {&classes.BackTrack, &classes.Input, &classes.Lookahead})
    list->AddRef(class0);
  // Classes that start a rule are entered first and get the lowest numbers. With A and B as starts
  // and C and D only later, the sets end at class 2 and three are written instead of five.
  for (TContextRule* rule : fRules->Values())
    if (rule->Input().Count() > 0)
      classes.Input.AddUnique(rule->Input().Items(0));
  for (TContextRule* rule : fRules->Values()) {
    for (TGlyphClass* cls : rule->BackTrack().Values())
      classes.BackTrack.AddUnique(*cls);
    for (TGlyphClass* cls : rule->Input().Values())
      classes.Input.AddUnique(*cls);
    for (TGlyphClass* cls : rule->LookAhead().Values())
      classes.Lookahead.AddUnique(*cls);
  }
  // Excluded classes need a number even if no rule names them; otherwise their glyphs would fall
  // into class 0 and match it.
  for (TGlyphClass* cls : fBackTrackExcl->Values())
    classes.BackTrack.AddUnique(*cls);
  for (TGlyphClass* cls : fInputExcl->Values())
    classes.Input.AddUnique(*cls);
  for (TGlyphClass* cls : fLookAheadExcl->Values())
    classes.Lookahead.AddUnique(*cls);
  for (const TGlyphClassReferenceList* list : {&classes.BackTrack, &classes.Input, &classes.Lookahead}) {
    TOTClassDef classDef;
    for (int32_t n = 1; n < list->Count(); ++n) {
      if (&list->Items(n) == &class0)
        throw Exception("What now?");
      // A new TOTClassDef already holds class 0 and each call appends one class, so list position
      // n becomes class n.
      classDef.AddFromGlyphClass(list->Items(n));
    }
    aOptimizer.OptStoreInstantClassDefinition(aStream, classDef);
  }
  int32_t last = -1;
  std::vector<TRuleList*> sets(size_t(classes.Input.Count()), nullptr);
  for (int32_t n = 0; n < classes.Input.Count(); ++n) {
    // Class 0 stands for itself: its rules are those starting with class0.
    TRuleList* rules = nullptr;
    for (int32_t i = 0; i < tree.Count() && !rules; ++i) {
      TGlyphClass* first = tree.Items(i).GlyphClass;
      // Class 0 is found by identity alone, while the other classes are compared through Matches
      // and never with class0.
      if (n == 0 ? first == &class0 : (first != &class0 && first->Matches(classes.Input.Items(n))))
        rules = tree.Items(i).Rules.get();
    }
    sets[size_t(n)] = rules;
    if (rules)
      last = n;
  }
  // Sets after the last one with rules are left out. If no class has rules, last is still -1 and
  // the count is 0.
  WriteUInt16BE(aStream, uint32_t(last + 1));
  for (int32_t n = 0; n <= last; ++n) {
    if (sets[size_t(n)])
      aOptimizer.OptStoreInstantFormat2ClassSet(aStream, classes, sets[size_t(n)]->Values());
    else
      WriteUInt16BE(aStream, 0);
  }
}

void TAbstractChainedContextLookupSub::WriteFormat3(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  WriteUInt16BE(aStream, 3);
  // This format has room for one rule, so the caller must choose it only when the list holds
  // exactly one.
  TContextRule& rule = fRules->Items(0);
  for (const TGlyphClassReferenceList* list : {&rule.BackTrack(), &rule.Input(), &rule.LookAhead()}) {
    // The count is written for an empty role too, since the reader expects three counted sequences
    // in this order.
    WriteUInt16BE(aStream, uint32_t(list->Count()));
    for (TGlyphClass* cls : list->Values()) {
      TOpenTypeCoverageTable coverage(&FeatureSet());
      cls->BuildCoverageTable(coverage);
      WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, aStream.Position(), coverage, ofuint16));
    }
  }
  // The records come last, after the lookahead sequence, where ReadContextFormat3 picks them up.
  rule.SaveLookupRecordsToFontStream(aStream);
}

} // namespace qv::fontengine
