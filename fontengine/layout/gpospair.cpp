/*
 * Implements pair positioning, which adjusts two neighbouring glyphs, from loading and editing to
 * shaping and saving. A lookup holds subtables, a subtable owns an ordered list of pairs, and a
 * pair joins two glyph classes with a set of value layers for each side. List order matters,
 * because shaping takes the first pair that matches. Saving relies on a format settled beforehand,
 * sorts or groups the pairs, and splits a subtable that outgrows 16-bit offsets. Shaping asks an
 * index that is checked once per pass and rebuilt when the pairs' classes have changed.
 */
#include "fontengine/layout/gpospair.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/classdef.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/layout/kernconverters.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/masters.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/shaping/glyphrun.h"
#include "fontengine/shaping/shapingtrace.h"
#include "foundation/utils/format.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <span>
#include <unordered_map>
#include <utility>

namespace qv::fontengine {

namespace {

constexpr uint32_t kPairLayersVersion = 10;

// The location a segment is shaped at; the default master for a segment of
// no run.
const TBaseLayer* SegmentLayer(const TScriptSegment& aSegment, TOpenTypeFeatureSet& aFeatureSet) {
  if (aSegment.Root())
    return &aSegment.LayerRef();
  return aFeatureSet.Owner().FontMasters().DefaultMaster();
}

// Streams up to version 10 go to the older loader, with the layers emptied first; later ones go to
// the loader that matches SaveToStreamRC14. The undo code passes 12 and so gets the newer one.
void LoadLayers(TGPOSValueLayers& aLayers, TStream& aStream, uint32_t aVersion) {
  if (aVersion > kPairLayersVersion) {
    aLayers.LoadFromStreamRC14(aStream);
  } else {
    aLayers.Clear();
    aLayers.LoadFromStreamRC13(aStream);
  }
}

bool MarkedForDeletion(const TGlyphClass* aClass) {
  return aClass && aClass->Flags().Contains(kgfMarkedForDeletion);
}

// A missing or empty class gives -1, which sorts ahead of every real glyph index.
int32_t PrimaryIndex(const TGlyphClass* aClass) {
  return aClass && !aClass->Empty() ? aClass->PrimaryGlyphIndex() : -1;
}

// Numbers the subtables the split makes over the whole program run.
std::atomic<int32_t> gAutoSplitCounter{0};

// Breaking a class pair that no split separates gives at most this many
// glyph pairs; beyond it the subtable cannot be written.
constexpr int64_t kMaxBrokenPairs = int64_t{1} << 20;

// Pairs of one first glyph in a row, written once per equal row.
struct TPairSetTable {
  std::vector<TGPOSPair*> Pairs;
  // The earlier row of equal content whose bytes this row shares; null for a row that writes its
  // own.
  TPairSetTable* Use = nullptr;
  int64_t Offset = 0;

  // Compares position by position, which works because both rows were filled from pairs sorted by
  // second glyph. Second classes are compared by glyph, so two class objects for the same glyph
  // still match.
  bool Matches(const TPairSetTable& aOther) const {
    if (Pairs.size() != aOther.Pairs.size())
      return false;
    for (size_t i = 0; i < Pairs.size(); ++i) {
      const TGPOSPair& a = *Pairs[i];
      const TGPOSPair& b = *aOther.Pairs[i];
      if (a.ClassSecond->PrimaryGlyphIndex() != b.ClassSecond->PrimaryGlyphIndex() ||
          !a.LayersFirst().Matches(b.LayersFirst()) || !a.LayersSecond().Matches(b.LayersSecond()))
        return false;
    }
    return true;
  }
};

// The position of every class of a collected list.
std::unordered_map<const TGlyphClass*, int32_t> Positions(const TGlyphClassReferenceList& aList) {
  std::unordered_map<const TGlyphClass*, int32_t> positions;
  for (int32_t i = 0; i < aList.Count(); ++i)
    positions.emplace(&aList.Items(i), i);
  return positions;
}

} // namespace

// --- TGPOSPair ---------------------------------------------------------------------------------------

bool TGPOSPair::Matches(const TGPOSPair& aOther) const {
  // A pair that lacks a class matches nothing, not even itself.
  return ClassFirst && ClassSecond && aOther.ClassFirst && aOther.ClassSecond &&
         ClassFirst->Matches(*aOther.ClassFirst) && ClassSecond->Matches(*aOther.ClassSecond) &&
         fLayersFirst.Matches(aOther.fLayersFirst) && fLayersSecond.Matches(aOther.fLayersSecond);
}

// Tells whether the pair is plain kerning, with nothing but an x advance on the first glyph in
// every layer. Right to left, the placement has to move along with the advance: placement -50 with
// advance -50 passes, placement 0 with advance -50 does not. Left to right, the placement must be
// 0.
bool TGPOSPair::IsBasic(bool aRightToLeft) const {
  if (GetValueFormatsSecond() != 0)
    return false;
  for (int32_t i = 0; i < fLayersFirst.Count(); ++i) {
    const TOTGPOSValue& v = fLayersFirst.Items(i).Value();
    if (v.YAdvance || v.YPlacement)
      return false;
    if (aRightToLeft ? v.XPlacement != v.XAdvance : v.XPlacement != 0)
      return false;
  }
  return true;
}

// drAll on either side decides the result, because DeleteMaster removes the whole pair as soon as
// one side has no layers left. drNone needs both sides to be drNone; what remains is drSome.
TDeleteRange TGPOSPair::ContainsMasterMarkedForDeletion() const {
  const TDeleteRange first = fLayersFirst.ContainsMasterMarkedForDeletion();
  const TDeleteRange second = fLayersSecond.ContainsMasterMarkedForDeletion();
  if (first == drNone)
    return second;
  if (first == drAll)
    return drAll;
  return second == drAll ? drAll : drSome;
}

// The classes are looked up in this pair's own feature set, so a pair copied from another set does
// not keep pointing at that set's classes.
void TGPOSPair::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::AssignRC14(aSource);
  const auto& source = dynamic_cast<const TGPOSPair&>(aSource);
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  ClassFirst = source.ClassFirst ? &classes.GetClass(*source.ClassFirst) : nullptr;
  ClassSecond = source.ClassSecond ? &classes.GetClass(*source.ClassSecond) : nullptr;
  fLayersFirst.Assign(source.fLayersFirst);
  fLayersSecond.Assign(source.fLayersSecond);
}

// Class numbers are resolved against the feature set's class list, so the classes have to be
// loaded before the pairs. The fields follow the order SaveToProjectStreamRC14 writes them in:
// both classes, then the first and the second layers.
void TGPOSPair::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  ClassFirst = &classes.GetItem(ReadInt32Checked(aStream));
  ClassSecond = &classes.GetItem(ReadInt32Checked(aStream));
  LoadLayers(fLayersFirst, aStream, aVersion);
  LoadLayers(fLayersSecond, aStream, aVersion);
}

void TGPOSPair::SaveToProjectStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, ClassFirst ? ClassFirst->Id234() : -1);
  WriteInt32(aStream, ClassSecond ? ClassSecond->Id234() : -1);
  fLayersFirst.SaveToStreamRC14(aStream);
  fLayersSecond.SaveToStreamRC14(aStream);
}

// --- TGPOSPairList -----------------------------------------------------------------------------------

bool TGPOSPairList::FindPair(const TGlyphClass& aFirst, const TGlyphClass& aSecond, TGPOSPair*& aPair) const {
  // On a miss aPair is left at the last pair tried and is null only for an empty list, so callers
  // have to go by the return value.
  aPair = nullptr;
  for (TGPOSPair* pair : fItems) {
    aPair = pair;
    if (pair->ClassFirst && pair->ClassSecond && pair->ClassFirst->Matches(aFirst) &&
        pair->ClassSecond->Matches(aSecond))
      return true;
  }
  return false;
}

// All records of a subtable share one format, so it is the union of the fields any pair needs. One
// pair with an x advance (0x0004) and one with an x placement (0x0001) give 0x0005, and both are
// then written with two fields.
TValueFormats TGPOSPairList::GetValueFormatsLeft() const {
  TValueFormats f = 0;
  for (TGPOSPair* pair : fItems)
    f |= pair->GetValueFormatsFirst();
  return f;
}

TValueFormats TGPOSPairList::GetValueFormatsRight() const {
  TValueFormats f = 0;
  for (TGPOSPair* pair : fItems)
    f |= pair->GetValueFormatsSecond();
  return f;
}

void TGPOSPairList::AssignRC14(const TGPOSPairList& aSource) {
  Clear();
  for (TGPOSPair* source : aSource.fItems)
    Add(std::make_unique<TGPOSPair>(FeatureSet(), nullptr, nullptr)).AssignRC14(*source);
}

// Class 0 is put at position 0 of both lists before the pairs are looked at. WriteFormat2 takes it
// out of the firsts again and keeps it as column 0 of the seconds; SplitSubTable counts it when it
// halves the lists. Classes are told apart by object here, not by content.
void TGPOSPairList::CollectClasses(TGlyphClassReferenceList& aFirsts, TGlyphClassReferenceList& aSeconds) const {
  TGlyphClass& class0 = FeatureSet().GlyphClasses().Class0();
  aFirsts.AddRef(class0);
  aSeconds.AddRef(class0);
  for (TGPOSPair* pair : fItems) {
    if (pair->ClassFirst && !aFirsts.Contains(pair->ClassFirst))
      aFirsts.AddRef(*pair->ClassFirst);
    if (pair->ClassSecond && !aSeconds.Contains(pair->ClassSecond))
      aSeconds.AddRef(*pair->ClassSecond);
  }
}

void TGPOSPairList::DeleteMarkedGlyphs() {
  // Running from the end keeps the indexes still to be visited valid while items are deleted.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (MarkedForDeletion(fItems[size_t(i)]->ClassFirst) || MarkedForDeletion(fItems[size_t(i)]->ClassSecond))
      Delete(i);
}

// ItemIndex remembers the list order from before a sort. SortByGlyphIndex uses it to decide which
// of two equal pairs stays, and sets it to -1 on the other.
void TGPOSPairList::RebuildIds() {
  TFeatureSetObjectList::RebuildIds();
  for (size_t i = 0; i < fItems.size(); ++i)
    fItems[i]->ItemIndex = static_cast<int32_t>(i);
}

// Works on the marks SortByGlyphIndex left behind, so it has to follow that sort, with no
// RebuildIds in between to overwrite them.
void TGPOSPairList::RemoveDuplicates() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->ItemIndex == -1)
      Delete(i);
}

void TGPOSPairList::RemoveInvalidItems() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!fItems[size_t(i)]->ClassFirst || !fItems[size_t(i)]->ClassSecond)
      Delete(i);
}

// Without aAll, a single-glyph class is referenced only when it comes from the font or the user.
// Classes of more than that are referenced in either case.
void TGPOSPairList::ReferenceClasses(bool aAll) {
  for (TGPOSPair* pair : fItems)
    for (TGlyphClass* c : {pair->ClassFirst, pair->ClassSecond})
      if (c && (aAll || !c->IsSingleClass() || c->Source() == gcsFont || c->Source() == gcsUser))
        c->Reference();
}

// Splits the list in one pass and keeps the order on both sides. Ownership of the marked pairs
// passes to the caller only when the list owns its objects; otherwise their pointers are just
// dropped from the list and the result stays empty.
std::vector<std::unique_ptr<TGPOSPair>> TGPOSPairList::ExtractMarked() {
  std::vector<std::unique_ptr<TGPOSPair>> marked;
  std::vector<TGPOSPair*> kept;
  kept.reserve(fItems.size());
  for (TGPOSPair* pair : fItems) {
    if (!pair->State().Contains(fssMarkedForDeletion))
      kept.push_back(pair);
    else if (fOwnsObjects)
      marked.emplace_back(pair);
  }
  fItems.swap(kept);
  return marked;
}

void TGPOSPairList::SortByGlyphIndex() {
  // Pairs are ordered by first glyph, then by second: (3, 7) comes before (3, 9), and both before
  // (5, 1). WriteFormat1 depends on this order to group its rows.
  auto key = [](const TGPOSPair& a) { return std::make_pair(PrimaryIndex(a.ClassFirst), PrimaryIndex(a.ClassSecond)); };
  // Equal pairs are marked first, so that the sort's comparison stays a
  // strict order: the earlier pair of two survives.
  std::vector<TGPOSPair*> order(fItems);
  std::stable_sort(order.begin(), order.end(), [&](const TGPOSPair* a, const TGPOSPair* b) { return key(*a) < key(*b); });
  for (size_t i = 1; i < order.size(); ++i) {
    TGPOSPair& a = *order[i - 1];
    TGPOSPair& b = *order[i];
    if (key(a) != key(b) || a.ItemIndex == -1 || b.ItemIndex == -1)
      continue;
    (a.ItemIndex < b.ItemIndex ? b : a).ItemIndex = -1;
  }
  // Ties are broken by ItemIndex, so a marked pair with -1 stands just ahead of the equal pair
  // that survives it.
  Sort([&](const TGPOSPair& a, const TGPOSPair& b) {
    const auto ka = key(a), kb = key(b);
    return ka != kb ? ka < kb : a.ItemIndex < b.ItemIndex;
  });
}

void TGPOSPairList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TGPOSPair>(FeatureSet(), nullptr, nullptr); }, 16);
}

// Puts deleted pairs back in ascending order of their old positions, so each index is right once
// the ones before it are in place. With pairs 1 and 3 of four deleted, two remain: inserting at 1
// gives three, and 3 is then the end of the list. That is why an index equal to Count() is
// accepted.
void TGPOSPairList::LoadUndoItems(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 12);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t index = ReadInt32Checked(aStream);
    if (index < 0 || index > Count())
      TGPOSPairLookupSub::RaiseError("Undo/Redo stream error: Pair index out of bounds (%d)", {index});
    auto pair = std::make_unique<TGPOSPair>(FeatureSet(), nullptr, nullptr);
    pair->LoadFromProjectStreamRC13(aStream, 12);
    Insert(index, std::move(pair));
  }
}

// Picks pairs by the same test as DeleteMarkedGlyphs, so it has to run before that deletion to
// save what will go. The number of pairs is known only at the end: a zero is written first and
// overwritten afterwards, and the stream is then put back at its end.
void TGPOSPairList::SaveUndoItems(TStream& aStream) const {
  const int64_t at = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const TGPOSPair& pair = *fItems[size_t(i)];
    if (!MarkedForDeletion(pair.ClassFirst) && !MarkedForDeletion(pair.ClassSecond))
      continue;
    WriteInt32(aStream, i);
    pair.SaveToProjectStreamRC14(aStream);
    ++n;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(at);
  WriteInt32(aStream, n);
  aStream.SetPosition(end);
}

// --- TGPOSPairLookupSub ------------------------------------------------------------------------------

TValueFormats TGPOSPairLookupSub::GetValueFormatsLeft() const {
  const TValueFormats left = fItems.GetValueFormatsLeft();
  const TValueFormats right = fItems.GetValueFormatsRight();
  const TFeatureSetLookupSubList& list = fParent->SubTables();
  // A subtable of only empty values that is not the lookup's last still
  // writes an x advance, so that it stays a subtable of the lookup.
  if (left == 0 && right == 0 && list.Count() > 1 && list.IndexOf(this) != list.Count() - 1)
    return 0x0004;
  return left;
}

bool TGPOSPairLookupSub::PairExists(const TGlyphClass& aFirst, const TGlyphClass& aSecond) const {
  TGPOSPair* pair = nullptr;
  return fItems.FindPair(aFirst, aSecond, pair);
}

// Replaces a class pair by one pair per combination of its glyphs, at the same place in the list
// and with the first glyph in the outer loop. Two first and three second glyphs give six pairs,
// each with its own copy of the values. A pair that gets this far with an empty class is replaced
// by nothing and disappears.
void TGPOSPairLookupSub::BreakItem(TGPOSPair& aPair, int32_t aPosition) {
  if (!aPair.ClassFirst || !aPair.ClassSecond || (aPair.ClassFirst->IsSingleClass() && aPair.ClassSecond->IsSingleClass()))
    return;
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  // The old pair leaves the list but lives until the method ends, as its classes and values are
  // the source for all the new ones.
  std::unique_ptr<TGPOSPair> old = fItems.Extract(aPosition);
  int32_t at = aPosition;
  for (int32_t f = 0; f < old->ClassFirst->Glyphs().Count(); ++f)
    for (int32_t s = 0; s < old->ClassSecond->Glyphs().Count(); ++s) {
      auto pair = std::make_unique<TGPOSPair>(FeatureSet(), &classes.ForceByGlyph(old->ClassFirst->Glyphs().Items(f)),
                                              &classes.ForceByGlyph(old->ClassSecond->Glyphs().Items(s)));
      pair->LayersFirst().Assign(old->LayersFirst());
      pair->LayersSecond().Assign(old->LayersSecond());
      fItems.Insert(at++, std::move(pair));
    }
}

void TGPOSPairLookupSub::BreakAllItems() {
  // BreakItem inserts at i and after, so counting down never meets a pair that was just made.
  for (int32_t i = fItems.Count() - 1; i >= 0; --i)
    BreakItem(fItems.Items(i), i);
}

void TGPOSPairLookupSub::RemoveDuplicatePairs() {
  SortItems();
  fItems.RemoveDuplicates();
}

TGPOSPair* TGPOSPairLookupSub::FindPairByNames(std::string_view aFirst, std::string_view aSecond) const {
  for (TGPOSPair* pair : fItems.Values())
    if (pair->ClassFirst && pair->ClassSecond && pair->ClassFirst->Name() == aFirst &&
        pair->ClassSecond->Name() == aSecond)
      return pair;
  return nullptr;
}

// A quick choice that leaves the pairs alone: one class that is not a single glyph is enough for
// the class format. Unlike PrepareSaveFormat, it does not look for overlapping classes.
void TGPOSPairLookupSub::DetermineFormat() {
  SaveFormat = plsfSingle;
  if (PairPosFormat1)
    return;
  for (TGPOSPair* pair : fItems.Values())
    if ((pair->ClassFirst && !pair->ClassFirst->IsSingleClass()) ||
        (pair->ClassSecond && !pair->ClassSecond->IsSingleClass())) {
      SaveFormat = plsfClasses;
      return;
    }
}

// Settles the format for saving and may change the pairs to get there. A class definition can give
// a glyph only one class on each side, so a set of classes that overlap cannot be written as class
// pairs; these are broken up and the format stays single. PairPosFormat1 rules the class format
// out from the start.
void TGPOSPairLookupSub::PrepareSaveFormat() {
  SaveFormat = plsfSingle;
  if (PairPosFormat1)
    return;
  TGlyphClassReferenceList firsts(FeatureSet()), seconds(FeatureSet());
  for (TGPOSPair* pair : fItems.Values()) {
    if (pair->ClassFirst && !firsts.Contains(pair->ClassFirst))
      firsts.AddRef(*pair->ClassFirst);
    if (pair->ClassSecond && !seconds.Contains(pair->ClassSecond))
      seconds.AddRef(*pair->ClassSecond);
  }
  // Judged by the number of glyphs, so a class object with one glyph or none still counts as
  // single here.
  auto allSingle = [](const TGlyphClassReferenceList& aList) {
    for (int32_t i = 0; i < aList.Count(); ++i)
      if (aList.Items(i).Glyphs().Count() > 1)
        return false;
    return true;
  };
  if (allSingle(firsts) && allSingle(seconds))
    return;
  auto overlaps = [](const TGlyphClassReferenceList& aList) {
    for (int32_t i = 0; i < aList.Count(); ++i)
      for (int32_t j = i + 1; j < aList.Count(); ++j)
        if (aList.Items(i).OverlapsWith(aList.Items(j)))
          return true;
    return false;
  };
  if (overlaps(firsts) || overlaps(seconds)) {
    BreakReferencedClasses();
    return;
  }
  SaveFormat = plsfClasses;
}

void TGPOSPairLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::AssignRC14(aSource);
  const auto& source = dynamic_cast<const TGPOSPairLookupSub&>(aSource);
  PairPosFormat1 = source.PairPosFormat1;
  fItems.AssignRC14(source.fItems);
}

void TGPOSPairLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  // The bit with value 2 carries PairPosFormat1 through a project file; UpdateInternalFlags sets
  // it. The inherited load has to run first, as it supplies the flags.
  PairPosFormat1 = (fInternalFlags & 2) != 0;
  fItems.LoadFromProjectStream(aStream, aVersion);
}

void TGPOSPairLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetLookupSub::SaveToProjectStreamRC14(aStream);
  fItems.SaveToProjectStream(aStream);
}

void TGPOSPairLookupSub::UpdateInternalFlags(TStream& aScratch) {
  TAbstractFeatureSetLookupSub::UpdateInternalFlags(aScratch);
  if (PairPosFormat1)
    fInternalFlags |= 2;
}

// Reads glyph pairs. The coverage table lists the first glyphs, and the glyph at position k has
// its PairSet at offset k, which is why the two counts must agree. PairSet offsets count from the
// subtable start, while the value records resolve their own offsets from the PairSet.
void TGPOSPairLookupSub::ReadFormat1(TStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 8);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t format1 = ReadUInt16BE(aStream);
  const uint16_t format2 = ReadUInt16BE(aStream);
  const uint16_t setCount = ReadUInt16BE(aStream);
  NeedBytes(aStream, 2 * int64_t{setCount});
  std::vector<uint16_t> offsets(setCount);
  for (uint16_t& offset : offsets)
    offset = ReadUInt16BE(aStream);
  TOpenTypeCoverageTable coverage(&FeatureSet());
  SeekChecked(aStream, aStart + coverageOffset);
  coverage.LoadFromStream(aStream);
  if (coverage.Count() != setCount)
    RaiseError("Expecting coverage table to be the same size as number of kerning pairs");
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  // Each record is the second glyph's 2 bytes and both values. With an x advance for the first
  // glyph only, that is 2 + 2 + 0 = 4 bytes, so a set of 100 pairs must have 400 bytes left before
  // any of them is read.
  const int64_t recordSize = 2 + ValueRecordSize(format1) + ValueRecordSize(format2);
  for (int32_t k = 0; k < setCount; ++k) {
    TGlyphClass& first = classes.ForceByGlyphId(coverage.Values()[size_t(k)]);
    const int64_t setStart = aStart + offsets[size_t(k)];
    SeekChecked(aStream, setStart);
    const uint16_t count = ReadUInt16BEChecked(aStream);
    NeedBytes(aStream, count * recordSize);
    for (uint16_t i = 0; i < count; ++i) {
      TGlyphClass& second = classes.ForceByGlyphId(ReadUInt16BE(aStream));
      TGPOSPair& pair = fItems.Add(std::make_unique<TGPOSPair>(FeatureSet(), &first, &second));
      pair.LayersFirst().ReadValueRecord(aStream, setStart, format1);
      pair.LayersSecond().ReadValueRecord(aStream, setStart, format2);
    }
  }
}

// Walks the matrix of first and second classes in file order. Records have no address of their
// own, so each one has to be read or skipped even if it makes no pair; otherwise all later values
// would land on the wrong classes.
void TGPOSPairLookupSub::ReadClassRecords(TStream& aStream, int64_t aStart, TOTClassDef& aClassDef1,
                                          TOTClassDef& aClassDef2, TValueFormats aFormat1, TValueFormats aFormat2) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const int64_t recordSize = ValueRecordSize(aFormat1) + ValueRecordSize(aFormat2);
  // Classes are found or made on first use; each ClassDef2 class once.
  auto forceClass = [&](TOTGlyphClass& aGlyphs) {
    TGlyphClass* found = nullptr;
    const int32_t before = classes.Count();
    classes.ForceByGlyphIds(aGlyphs, found);
    // A longer list means the class was made rather than found. Only then does it get a generated
    // name, so a class that existed before keeps its own.
    if (found && classes.Count() > before)
      classes.CreateUniqueAutoClassName(*found, "KernClass");
    return found;
  };
  std::vector<TGlyphClass*> seconds(size_t(aClassDef2.ClassCount()), nullptr);
  // Both are refilled for every record and copied into a pair only when one is made.
  TGPOSValueLayers first(FeatureSet()), second(FeatureSet());
  for (int32_t c1 = 0; c1 < aClassDef1.ClassCount(); ++c1) {
    TOTGlyphClass& glyphs1 = aClassDef1.GetClass(c1);
    if (glyphs1.Count() == 0) {
      // A row without first glyphs is passed over in one step: with records of 4 bytes and 10
      // second classes, that is 40 bytes.
      aStream.Seek(recordSize * aClassDef2.ClassCount(), soCurrent);
      continue;
    }
    TGlyphClass* class1 = forceClass(glyphs1);
    for (int32_t c2 = 0; c2 < aClassDef2.ClassCount(); ++c2) {
      first.ReadValueRecord(aStream, aStart, aFormat1);
      second.ReadValueRecord(aStream, aStart, aFormat2);
      TOTGlyphClass& glyphs2 = aClassDef2.GetClass(c2);
      // The test comes after both reads, so the stream has already moved on. Dropping empty
      // records loses nothing on saving, because WriteFormat2 writes an empty record for each
      // class combination without a pair.
      if ((first.AllEmpty() && second.AllEmpty()) || glyphs2.Count() == 0 || !class1)
        continue;
      TGlyphClass*& class2 = seconds[size_t(c2)];
      if (!class2)
        class2 = forceClass(glyphs2);
      if (!class2)
        continue;
      TGPOSPair& pair = fItems.Add(std::make_unique<TGPOSPair>(FeatureSet(), class1, class2));
      pair.LayersFirst().Assign(first);
      pair.LayersSecond().Assign(second);
    }
  }
}

// Reads the header, then the coverage table and both class definitions at their offsets, and goes
// back to the records last, which is why their position is kept. A class count that differs from
// the header's ends the reading with no pairs, where ReadFormat1 raises an error for its mismatch.
void TGPOSPairLookupSub::ReadFormat2(TStream& aStream, int64_t aStart) {
  NeedBytes(aStream, 14);
  const uint16_t coverageOffset = ReadUInt16BE(aStream);
  const uint16_t format1 = ReadUInt16BE(aStream);
  const uint16_t format2 = ReadUInt16BE(aStream);
  const uint16_t classDef1Offset = ReadUInt16BE(aStream);
  const uint16_t classDef2Offset = ReadUInt16BE(aStream);
  const uint16_t class1Count = ReadUInt16BE(aStream);
  const uint16_t class2Count = ReadUInt16BE(aStream);
  const int64_t records = aStream.Position();
  TOpenTypeCoverageTable coverage(&FeatureSet());
  SeekChecked(aStream, aStart + coverageOffset);
  coverage.LoadFromStream(aStream);
  TOTClassDef classDef1;
  if (classDef1Offset != 0) {
    SeekChecked(aStream, aStart + classDef1Offset);
    classDef1.LoadFromStream(aStream);
    // A class definition may list no glyph for its highest classes. Forcing the last one makes
    // them exist with no glyphs, so the count can agree with the header's.
    if (class1Count > 0)
      classDef1.ForceClass(class1Count - 1);
    // Class 0: the covered glyphs that no other class lists.
    std::vector<bool> listed(0x10000, false);
    for (int32_t c = 1; c < classDef1.ClassCount(); ++c)
      for (GlyphID glyph : classDef1.GetClass(c).Values())
        listed[glyph] = true;
    // Class 0 is worked out rather than read: with glyphs 5, 6 and 7 covered and 6 listed in class
    // 1, it holds 5 and 7. Without this, kerning in the first row would have no first glyphs.
    TOTGlyphClass& class0 = classDef1.GetClass(0);
    class0.Clear();
    for (GlyphID glyph : coverage.Values())
      if (!listed[glyph]) {
        // Marking the glyph keeps one that the coverage repeats from entering class 0 twice.
        listed[glyph] = true;
        class0.Add(glyph);
      }
  }
  if (classDef1.ClassCount() != class1Count)
    return;
  TOTClassDef classDef2;
  if (classDef2Offset != 0) {
    SeekChecked(aStream, aStart + classDef2Offset);
    classDef2.LoadFromStream(aStream);
    if (class2Count > 0)
      classDef2.ForceClass(class2Count - 1);
  }
  if (classDef2.ClassCount() != class2Count)
    return;
  const int64_t recordSize = ValueRecordSize(format1) + ValueRecordSize(format2);
  // Without fields no record can hold a value; nothing to read.
  if (recordSize == 0)
    return;
  // The records are counted against the bytes that remain before any is read.
  SeekChecked(aStream, records);
  // The product is formed in 64 bits, since 65535 x 65535 records already exceed a signed 32-bit
  // number.
  NeedBytes(aStream, int64_t{class1Count} * class2Count * recordSize);
  ReadClassRecords(aStream, aStart, classDef1, classDef2, format1, format2);
}

void TGPOSPairLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  // Taken before the format word, because the offsets in both formats count from there. A format
  // other than 1 or 2 leaves the subtable without pairs.
  const int64_t start = aStream.Position();
  const uint16_t format = ReadUInt16BEChecked(aStream);
  if (format == 1)
    ReadFormat1(aStream, start);
  else if (format == 2)
    ReadFormat2(aStream, start);
}

[[noreturn]] void TGPOSPairLookupSub::RaiseTooManyFeatures() const {
  RaiseError("The font contains too many OpenType features. Try to reduce the number of lookups, subtables, and "
             "rules.");
}

// Offsets that do not fit 16 bits are let through while measuring: AutoSplit needs to learn the
// size of a subtable that is too large, not to fail on it.
void TGPOSPairLookupSub::CheckOffset(int64_t aOffset) const {
  if (!fMeasuring && (aOffset < 0 || aOffset > 0xFFFF))
    RaiseTooManyFeatures();
}

void TGPOSPairLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  TAbstractGPOSLookupSub::SaveToFontStream(aStream, aOptimizer);
  if (SaveFormat == plsfClasses)
    WriteFormat2(aStream, aOptimizer);
  else
    WriteFormat1(aStream, aOptimizer);
}

// Breaks all pairs into sorted glyph pairs, gathers them into one row per first glyph and writes
// equal rows once. The pairs are changed for good, not just for the output. The row offsets are
// known only after the rows are written, so zeros hold their places and are filled in at the end.
void TGPOSPairLookupSub::WriteFormat1(TStream& aStream, TTableOptimizer& aOptimizer) {
  fItems.RemoveInvalidItems();
  BreakAllItems();
  SortItems();
  RemoveInvalidItems();
  // The formats are taken once the list has its final pairs, as each value record below is written
  // with these fields.
  const TValueFormats format1 = GetValueFormatsLeft();
  const TValueFormats format2 = GetValueFormatsRight();
  // The pairs are sorted glyph pairs: a new PairSet starts with every new
  // first glyph.
  std::vector<std::unique_ptr<TPairSetTable>> tables;
  TOpenTypeCoverageTable coverage(&FeatureSet());
  for (TGPOSPair* pair : fItems.Values()) {
    const int32_t first = pair->ClassFirst->PrimaryGlyphIndex();
    if (tables.empty() || tables.back()->Pairs.front()->ClassFirst->PrimaryGlyphIndex() != first) {
      tables.push_back(std::make_unique<TPairSetTable>());
      // The firsts arrive in ascending order, so the coverage comes out sorted and its position k
      // belongs to tables[k].
      coverage.Add(static_cast<GlyphID>(first));
    }
    tables.back()->Pairs.push_back(pair);
  }
  // A row equal to an earlier one points at its bytes.
  std::unordered_multimap<uint64_t, TPairSetTable*> rows;
  for (auto& table : tables) {
    // The key mixes the row's length with its second glyphs and leaves the values out. Rows with
    // the same glyphs but different values therefore share a key, which is why this is a multimap
    // and Matches has the last word.
    uint64_t key = table->Pairs.size();
    for (TGPOSPair* pair : table->Pairs)
      key = key * 1000003u + uint32_t(pair->ClassSecond->PrimaryGlyphIndex());
    auto range = rows.equal_range(key);
    for (auto it = range.first; it != range.second && !table->Use; ++it)
      if (it->second->Matches(*table))
        table->Use = it->second;
    if (!table->Use)
      rows.emplace(key, table.get());
  }

  const int64_t start = aStream.Position();
  aOptimizer.SetSubOffset(start);
  WriteUInt16BE(aStream, 1);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  WriteUInt16BE(aStream, format1);
  WriteUInt16BE(aStream, format2);
  WriteUInt16BE(aStream, static_cast<uint32_t>(tables.size()));
  for (size_t i = 0; i < tables.size(); ++i)
    WriteUInt16BE(aStream, 0);
  for (auto& table : tables) {
    if (table->Use) {
      // Use points to a row earlier in the list, so its offset is already set when this row is
      // reached.
      table->Offset = table->Use->Offset;
      continue;
    }
    const int64_t at = aStream.Position();
    table->Offset = at - start;
    CheckOffset(table->Offset);
    // Device offsets of the values count from the PairSet.
    aOptimizer.SetSubOffset(at);
    WriteUInt16BE(aStream, static_cast<uint32_t>(table->Pairs.size()));
    for (TGPOSPair* pair : table->Pairs) {
      WriteUInt16BE(aStream, static_cast<uint32_t>(pair->ClassSecond->PrimaryGlyphIndex()));
      WriteValueRecord(aStream, format1, aOptimizer, pair->LayersFirst());
      WriteValueRecord(aStream, format2, aOptimizer, pair->LayersSecond());
    }
  }
  const int64_t end = aStream.Position();
  // The offset array starts after five 16-bit header fields: format, coverage offset, two value
  // formats and the row count.
  aStream.SetPosition(start + 10);
  for (auto& table : tables)
    WriteUInt16BE(aStream, static_cast<uint32_t>(table->Offset));
  aStream.SetPosition(end);
}

// Writes a matrix with a record for every combination of a first and a second class. The reader
// finds a value only by its place, so the numbering of rows and columns has to agree with the two
// class definitions. Several class objects may hold the same glyphs, and the lookup table built
// further down gives them the same pair.
void TGPOSPairLookupSub::WriteFormat2(TStream& aStream, TTableOptimizer& aOptimizer) {
  fItems.RemoveInvalidItems();
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  TGlyphClassReferenceList firsts(FeatureSet()), seconds(FeatureSet());
  fItems.CollectClasses(firsts, seconds);
  // Rows are numbered from the first real class, whose glyphs the coverage table lists. Columns
  // keep class 0 in front for second glyphs that belong to no class, so the second definition is
  // filled from position 1.
  firsts.Remove(&classes.Class0());
  firsts.Sort4PairAdjustmentFormat2();
  TOTClassDef classDef1, classDef2;
  classDef1.ClearFull();
  for (int32_t i = 0; i < firsts.Count(); ++i)
    classDef1.AddFromGlyphClass(firsts.Items(i));
  for (int32_t i = 1; i < seconds.Count(); ++i)
    classDef2.AddFromGlyphClass(seconds.Items(i));
  TOpenTypeCoverageTable coverage(&FeatureSet());
  for (int32_t i = 0; i < firsts.Count(); ++i)
    for (int32_t g = 0; g < firsts.Items(i).Glyphs().Count(); ++g)
      coverage.AddUnique(static_cast<GlyphID>(firsts.Items(i).Glyphs().Items(g).GlyphIndex()));
  // OpenType wants coverage glyphs in ascending order, and the classes were added one after
  // another.
  coverage.SortByGlyphIndex();
  const TValueFormats format1 = GetValueFormatsLeft();
  const TValueFormats format2 = GetValueFormatsRight();

  // The pair of two classes is the first whose classes hold the same
  // glyphs: classes are numbered by the first class of equal content.
  auto canonical = [](const TGlyphClassReferenceList& aList) {
    // For the classes {1, 2}, {3} and {1, 2} the numbers are 0, 1 and 0, so a pair made with the
    // third is also found for the first.
    std::vector<int32_t> numbers(size_t(aList.Count()));
    for (int32_t i = 0; i < aList.Count(); ++i)
      numbers[size_t(i)] = aList.FindEqualClass(aList.Items(i));
    return numbers;
  };
  const std::vector<int32_t> firstNumbers = canonical(firsts), secondNumbers = canonical(seconds);
  const auto firstAt = Positions(firsts), secondAt = Positions(seconds);
  std::unordered_map<int64_t, TGPOSPair*> found;
  for (TGPOSPair* pair : fItems.Values()) {
    auto f = firstAt.find(pair->ClassFirst);
    auto q = secondAt.find(pair->ClassSecond);
    if (f == firstAt.end() || q == secondAt.end())
      continue;
    // The first number takes the upper 32 bits and the second the lower: 2 and 5 give 2 *
    // 4294967296 + 5 = 8589934597. Since emplace does not replace an entry, the earliest pair in
    // the list wins when several fall on the same classes.
    found.emplace(int64_t{firstNumbers[size_t(f->second)]} << 32 | secondNumbers[size_t(q->second)], pair);
  }

  const int64_t start = aStream.Position();
  aOptimizer.SetSubOffset(start);
  WriteUInt16BE(aStream, 2);
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, coverage, ofuint16));
  WriteUInt16BE(aStream, format1);
  WriteUInt16BE(aStream, format2);
  WriteUInt16BE(aStream, aOptimizer.OptStoreClassDefinition(aStream, start + 8, classDef1, ofuint16));
  WriteUInt16BE(aStream, aOptimizer.OptStoreClassDefinition(aStream, start + 10, classDef2, ofuint16));
  WriteUInt16BE(aStream, static_cast<uint32_t>(firsts.Count()));
  WriteUInt16BE(aStream, static_cast<uint32_t>(seconds.Count()));
  for (int32_t c1 = 0; c1 < firsts.Count(); ++c1)
    for (int32_t c2 = 0; c2 < seconds.Count(); ++c2) {
      auto it = found.find(int64_t{firstNumbers[size_t(c1)]} << 32 | secondNumbers[size_t(c2)]);
      if (it == found.end()) {
        // A combination without a pair still needs its bytes, or every later record would shift.
        WriteEmptyValueRecord(aStream, format1);
        WriteEmptyValueRecord(aStream, format2);
        continue;
      }
      WriteValueRecord(aStream, format1, aOptimizer, it->second->LayersFirst());
      WriteValueRecord(aStream, format2, aOptimizer, it->second->LayersSecond());
    }
}

// Finds the size by a trial save into a scratch stream with an optimizer of its own, adding what
// the optimizer stored apart from the subtable. It is a full save run, so in the single format the
// pairs are broken up and sorted by it as well.
int64_t TGPOSPairLookupSub::MeasuredSize() {
  TOpenTypeFeatureFontStream scratch;
  TTableOptimizer optimizer;
  optimizer.SetFeatureSet(FeatureSet());
  optimizer.SetSubOffset(0);
  fMeasuring = true;
  try {
    SaveToFontStream(scratch, optimizer);
  } catch (...) {
    // Reset on failure too; otherwise a later real save would skip the range test in CheckOffset.
    fMeasuring = false;
    throw;
  }
  fMeasuring = false;
  return scratch.Size() + optimizer.StreamSize();
}

// Halves the lists of first and second classes and shares the pairs out over the four quadrants
// this gives. Quadrant 0 stays here and the others go to new subtables placed right behind this
// one. With 6 firsts and 4 seconds the halves are 3 and 2, so a pair at positions 4 and 1 is high
// and low and goes to quadrant 1. Returns false, with no pair moved, when all pairs fall into one
// quadrant.
bool TGPOSPairLookupSub::SplitSubTable() {
  // Pairs lacking a class have to go first: CollectClasses does not list a null class, and the
  // at() lookups below would throw on it.
  fItems.RemoveInvalidItems();
  TGlyphClassReferenceList firsts(FeatureSet()), seconds(FeatureSet());
  fItems.CollectClasses(firsts, seconds);
  const auto firstAt = Positions(firsts), secondAt = Positions(seconds);
  const int32_t firstHalf = firsts.Count() / 2, secondHalf = seconds.Count() / 2;
  // 0 stays; 1 high first, low second; 2 both high; 3 low first, high second.
  auto quadrant = [&](const TGPOSPair& aPair) {
    const bool lowFirst = firstAt.at(aPair.ClassFirst) < firstHalf;
    const bool lowSecond = secondAt.at(aPair.ClassSecond) < secondHalf;
    return lowFirst ? (lowSecond ? 0 : 3) : (lowSecond ? 1 : 2);
  };
  // The quadrants are noted in list order before any pair moves, and serve the sharing out further
  // down.
  std::vector<int32_t> quadrants;
  int32_t counts[4] = {0, 0, 0, 0};
  for (TGPOSPair* pair : fItems.Values())
    ++counts[quadrants.emplace_back(quadrant(*pair))];
  // Every pair in one quadrant ends up in one subtable again: a split that
  // gains nothing would go on for ever.
  if (std::count_if(std::begin(counts), std::end(counts), [](int32_t n) { return n > 0; }) < 2)
    return false;

  TFeatureSetLookupSubList& list = Parent().SubTables();
  const int32_t at = list.IndexOf(this);
  TGPOSPairLookupSub* targets[3];
  for (int32_t i = 0; i < 3; ++i) {
    auto created = std::make_unique<TGPOSPairLookupSub>(FeatureSet(), Parent());
    created->SetName(SafeFormat("AutoSplit_%d", {gAutoSplitCounter.fetch_add(1)}));
    // The new subtables take over the format, since it is otherwise settled before a split and not
    // asked for again here.
    created->SaveFormat = SaveFormat;
    targets[i] = created.get();
    list.Insert(at + 1 + i, std::move(created));
  }
  // Taken out from the end, the pairs keep their order in every target.
  std::vector<std::unique_ptr<TGPOSPair>> pairs;
  for (int32_t i = fItems.Count() - 1; i >= 0; --i)
    pairs.push_back(fItems.Extract(i));
  for (size_t i = pairs.size(); i-- > 0;) {
    // The pairs were taken out back to front, so pairs[i] stood at size - 1 - i. Of five pairs,
    // pairs[4] was the first and takes quadrants[0].
    const int32_t q = quadrants[pairs.size() - 1 - i];
    (q == 0 ? fItems : targets[q - 1]->fItems).Add(std::move(pairs[i]));
  }
  if (fItems.Count() == 0)
    while (targets[0]->fItems.Count() > 0)
      fItems.Add(targets[0]->fItems.Extract(0));
  for (TGPOSPairLookupSub* target : targets)
    if (target->fItems.Count() == 0)
      list.Remove(target);
  return true;
}

// Splits until the measured size is at most 65535, the furthest a 16-bit offset reaches.
// Single-format pairs are broken up and sorted beforehand so that a split can part them by glyph.
// When no split helps, class pairs are turned into glyph pairs and the loop tries again; if they
// already are glyph pairs, it gives up with an error. Only this subtable is measured here, not the
// ones split off.
void TGPOSPairLookupSub::AutoSplit() {
  if (SaveFormat == plsfSingle) {
    BreakAllItems();
    SortItems();
    RemoveInvalidItems();
  }
  while (MeasuredSize() > 65535) {
    if (SplitSubTable())
      continue;
    // No split separates these pairs: as glyph pairs they can be split by
    // glyph, unless they already are glyph pairs or would be too many.
    const bool glyphPairs = std::all_of(fItems.Values().begin(), fItems.Values().end(), [](const TGPOSPair* p) {
      return p->ClassFirst->IsSingleClass() && p->ClassSecond->IsSingleClass();
    });
    // Counts the glyph pairs that breaking would make: classes of 300 and 200 glyphs give 60000,
    // well within the limit of 1048576.
    int64_t broken = 0;
    for (const TGPOSPair* pair : fItems.Values())
      broken += int64_t{pair->ClassFirst->Glyphs().Count()} * pair->ClassSecond->Glyphs().Count();
    if (glyphPairs || broken > kMaxBrokenPairs)
      RaiseTooManyFeatures();
    SaveFormat = plsfSingle;
    BreakAllItems();
    SortItems();
    RemoveInvalidItems();
  }
}

void TGPOSPairLookupSub::ForceDefault(TFontMaster& aMaster) {
  for (TGPOSPair* pair : fItems.Values()) {
    pair->LayersFirst().ForceDefault(aMaster);
    pair->LayersSecond().ForceDefault(aMaster);
  }
}

void TGPOSPairLookupSub::ForceIntersections() {
  for (TGPOSPair* pair : fItems.Values()) {
    pair->LayersFirst().ForceIntersections();
    pair->LayersSecond().ForceIntersections();
  }
}

void TGPOSPairLookupSub::DeleteVarLayers() {
  for (TGPOSPair* pair : fItems.Values()) {
    pair->LayersFirst().DeleteVarLayers();
    pair->LayersSecond().DeleteVarLayers();
  }
}

void TGPOSPairLookupSub::DeleteMaster(TFontMaster& aMaster) {
  for (int32_t i = fItems.Count() - 1; i >= 0; --i) {
    TGPOSPair& pair = fItems.Items(i);
    pair.LayersFirst().DeleteMaster(aMaster);
    pair.LayersSecond().DeleteMaster(aMaster);
    // A pair needs layers on both sides to be of use in shaping, so losing them on one side
    // removes it. The undo data marks such a pair as drAll.
    if (pair.LayersFirst().Count() == 0 || pair.LayersSecond().Count() == 0)
      fItems.Delete(i);
  }
}

void TGPOSPairLookupSub::Reinterpolate(TFontMaster& aMaster) {
  for (TGPOSPair* pair : fItems.Values()) {
    pair->LayersFirst().Reinterpolate(aMaster);
    pair->LayersSecond().Reinterpolate(aMaster);
  }
}

void TGPOSPairLookupSub::BreakClass(TGlyphClass& aClass) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  std::vector<std::unique_ptr<TGPOSPair>> made;
  // Broken pairs are added at the end of the list while the loop counts down, so they are not
  // visited again. Unlike in BreakItem, they do not take the old pair's place. Both sides are
  // broken up, even when only one of them is the given class.
  for (int32_t i = fItems.Count() - 1; i >= 0; --i) {
    TGPOSPair& pair = fItems.Items(i);
    if (pair.ClassFirst != &aClass && pair.ClassSecond != &aClass)
      continue;
    std::unique_ptr<TGPOSPair> old = fItems.Extract(i);
    for (int32_t f = old->ClassFirst->Glyphs().Count() - 1; f >= 0; --f)
      for (int32_t s = old->ClassSecond->Glyphs().Count() - 1; s >= 0; --s) {
        auto broken = std::make_unique<TGPOSPair>(FeatureSet(), &classes.ForceByGlyph(old->ClassFirst->Glyphs().Items(f)),
                                                  &classes.ForceByGlyph(old->ClassSecond->Glyphs().Items(s)));
        broken->LayersFirst().Assign(old->LayersFirst());
        broken->LayersSecond().Assign(old->LayersSecond());
        fItems.Add(std::move(broken));
      }
  }
}

void TGPOSPairLookupSub::RemoveClass(TGlyphClass& aClass) {
  for (int32_t i = fItems.Count() - 1; i >= 0; --i)
    if (fItems.Items(i).ClassFirst == &aClass || fItems.Items(i).ClassSecond == &aClass)
      fItems.Delete(i);
}

// Counts what the subtable would hold as glyph pairs: a pair of classes with 3 and 4 glyphs and a
// plain glyph pair make 12 + 1 = 13.
int32_t TGPOSPairLookupSub::FullItemCount() const {
  int32_t n = 0;
  for (TGPOSPair* pair : fItems.Values())
    if (pair->ClassFirst && pair->ClassSecond)
      n += pair->ClassFirst->Glyphs().Count() * pair->ClassSecond->Glyphs().Count();
  return n;
}

// The pairs a glyph pair can take, by glyph index; checked once per shaping
// pass against the pairs and their classes. Every first glyph stands for a
// row (the usable pairs its first classes take part in, in list order) and
// every second glyph for a column (the second classes that hold it); the
// cell of the two is the first pair of the row whose second class is one of
// the column's. Rows and columns are shared by the glyphs of equal sets, so
// a subtable of class pairs keeps a table of about its class counts.
class TGPOSPairLookupSub::TPairIndex {
public:
  // The values of a pair at the location a pass shapes at.
  struct TPairValues {
    // Pass and Layer say what First and Second were worked out for; Values compares both before it
    // reuses them.
    uint64_t Pass = 0;
    const TBaseLayer* Layer = nullptr;
    TGlyphPosValue First, Second;
  };

  // Has to come before any question to the index. Outside a pass, where the number is 0, nothing
  // tells whether the pairs were edited since, so every call checks them again.
  void Refresh(const TGPOSPairList& aItems) {
    const uint64_t pass = TShapingPass::Current();
    if (pass == 0 || pass != fPass)
      Check(aItems, pass);
  }

  // The first usable pair, in list order, whose classes hold the glyphs
  // (the objects); -1 when none. aCovering: the last pair, in list order,
  // whose first class holds the first glyph; -1 when none. Only for an
  // exact index.
  [[gnu::always_inline]] int32_t FindPair(const TGlyphContainer& aFirst, const TGlyphContainer& aSecond,
                                          int32_t& aCovering) const {
    // The first glyph leads to a row and the second to a column, and the cell where they meet
    // holds the pair. aCovering is set before any of the misses below return, as the caller needs
    // it exactly then.
    const TFirstGlyph* first = FirstGlyph(aFirst);
    aCovering = first ? first->LastCovering : -1;
    if (!first || first->Row < 0)
      return -1;
    // Going through uint32_t turns a negative index into a huge one, so the single range test
    // rejects it too.
    const size_t s = size_t(uint32_t(aSecond.TGlyphContainer::GlyphIndex()));
    if (s >= fSecondByIndex.size() || fSecondByIndex[s] < 0)
      return -1;
    const TSecondGlyph& second = fSecondGlyphs[size_t(fSecondByIndex[s])];
    // An equal index is not enough: a glyph object other than the indexed one finds nothing.
    if (second.Glyph != &aSecond)
      return -1;
    const uint32_t column = second.Column;
    // Rows lie one after another: with 5 columns, row 2 and column 3 is cell 13.
    if (!fDense.empty())
      return fDense[size_t(first->Row) * fColumns + column];
    const auto begin = fCells.begin() + fRowStarts[size_t(first->Row)];
    const auto end = fCells.begin() + fRowStarts[size_t(first->Row) + 1];
    // Pair numbers are 0 or more, so searching with -1 stops exactly at the column's cell if the
    // row has one.
    const auto hit = std::lower_bound(begin, end, std::make_pair(column, int32_t(-1)));
    return hit != end && hit->first == column ? hit->second : -1;
  }
  // False when a class holds a glyph the index cannot stand for: then the
  // pairs are tried one by one.
  bool Exact() const { return fExact; }
  // Adds the glyphs a first class of some pair (usable or not) holds;
  // false when the index cannot tell.
  bool AddCoveredTo(TGlyphBits& aStarts) const {
    if (!fExact)
      return false;
    aStarts.Add(fCovered);
    return true;
  }
  bool Usable(int32_t aPair) const { return fUsable[size_t(aPair)]; }
  bool ClassBased() const { return fClassBased; }
  // Whether the subtable's second value format is not 0: some pair's second
  // value, at some master, is not empty (the format holds the fields set at
  // the default master and those that differ at another).
  bool SecondValuesAvailable(const TGPOSPairList& aItems) {
    // Worked out at the first question after a check and then kept; Check clears it, as values may
    // have been edited.
    if (!fHaveSecondValues) {
      fSecondValues = std::any_of(aItems.Values().begin(), aItems.Values().end(),
                                  [](const TGPOSPair* aPair) { return !aPair->LayersSecond().AllEmpty(); });
      fHaveSecondValues = true;
    }
    return fSecondValues;
  }
  // The pair's two values at the location, made once per pass.
  const TPairValues& Values(int32_t aPair, TGPOSPair& aItem, const TBaseLayer& aLayer) {
    TPairValues& values = fValues[size_t(aPair)];
    // Each pair keeps values for one location. Another layer in the same pass overwrites them, and
    // outside a pass they are made anew at each call. The returned reference is to that slot, so
    // it should not be held across another call for the same pair.
    if (fPass == 0 || values.Pass != fPass || values.Layer != &aLayer) {
      values.First = TGPOSLayerInstance(aItem.LayersFirst(), aLayer).Value().PosValue();
      values.Second = TGPOSLayerInstance(aItem.LayersSecond(), aLayer).Value().PosValue();
      values.Pass = fPass;
      values.Layer = &aLayer;
    }
    return values;
  }

private:
  // The first call of a pass (or a call outside any): the pairs checked.
  [[gnu::noinline]] void Check(const TGPOSPairList& aItems, uint64_t aPass) {
    fPass = aPass;
    fHaveSecondValues = false;
    // Classes, two per pair; a pair whose values are missing can take no
    // glyph pair, but its first class still covers the glyph.
    const size_t n = size_t(aItems.Count());
    // Pair i has its first class at 2i and its second at 2i + 1. Null classes keep their slots, so
    // that pair numbers stay equal to list positions.
    fScratch.resize(2 * n);
    fUsable.resize(n);
    bool classBased = false;
    size_t i = 0;
    for (const TGPOSPair* pair : aItems.Values()) {
      const TGlyphClass* first = pair->ClassFirst;
      const TGlyphClass* second = pair->ClassSecond;
      fScratch[2 * i] = first;
      fScratch[2 * i + 1] = second;
      fUsable[i] = first && second && pair->LayersFirst().Count() > 0 && pair->LayersSecond().Count() > 0;
      classBased = classBased || (first && !first->IsSingleClass()) || (second && !second->IsSingleClass());
      ++i;
    }
    fClassBased = classBased;
    // Values are kept for one pass only: they may be edited between two.
    if (fValues.size() != fUsable.size())
      fValues.assign(fUsable.size(), TPairValues());
    // Rebuilding is the costly part and is left out while the classes and the usable flags are as
    // they were at the last build. Edited values alone do not need it, since the index holds pair
    // numbers and no values.
    if (fBuilt && fUsable == fBuiltUsable && fSnapshot.Matches(fScratch))
      return;
    Build();
    fSnapshot.Take(fScratch);
    fBuiltUsable = fUsable;
    fBuilt = true;
  }

  struct TFirstGlyph {
    const TGlyphContainer* Glyph;
    int32_t Row;           // -1: no usable pair
    int32_t LastCovering;  // over all pairs
  };
  struct TSecondGlyph {
    const TGlyphContainer* Glyph;
    uint32_t Column;
  };
  // A table of no more cells than this is held whole; a larger one keeps
  // each row's filled cells.
  static constexpr size_t kDenseCells = size_t{1} << 16;

  const TFirstGlyph* FirstGlyph(const TGlyphContainer& aGlyph) const {
    // Glyph objects are of this one class: the index is read without a virtual call.
    const size_t f = size_t(uint32_t(aGlyph.TGlyphContainer::GlyphIndex()));
    if (f >= fFirstByIndex.size() || fFirstByIndex[f] < 0)
      return nullptr;
    const TFirstGlyph& first = fFirstGlyphs[size_t(fFirstByIndex[f])];
    return first.Glyph == &aGlyph ? &first : nullptr;
  }
  // Glyph indexes ascending, without repeats: each index's place among them.
  static void PlaceByIndex(const std::vector<int32_t>& aIndexes, std::vector<int32_t>& aPlaces) {
    // The last index is the largest, so it sets the size: indexes 3 and 7 give 8 places, with 0 at
    // 3, 1 at 7 and -1 at the others.
    aPlaces.assign(aIndexes.empty() ? 0 : size_t(aIndexes.back()) + 1, -1);
    for (size_t k = 0; k < aIndexes.size(); ++k)
      aPlaces[size_t(aIndexes[k])] = int32_t(k);
  }

  // The glyphs of the classes by index; false when one is not its font's
  // glyph at its index or two objects share an index.
  template <class TEntry>
  static bool Collect(std::vector<TEntry>& aEntries, const TGlyphClass& aClass, int32_t aKey) {
    // A glyph that cannot be indexed is left out and makes the result inexact; ApplyAtIndex then
    // scans the pairs instead of asking the index.
    bool exact = true;
    for (int32_t g = 0; g < aClass.Glyphs().Count(); ++g) {
      const TGlyphContainer& glyph = aClass.Glyphs().Items(g);
      if (IsIndexedGlyph(glyph))
        aEntries.push_back({glyph.GlyphIndex(), &glyph, aKey});
      else
        exact = false;
    }
    return exact;
  }

  // Sets of ascending numbers, each given the number of its first sight.
  class TSetIds {
  public:
    int32_t Id(const std::vector<int32_t>& aSet) {
      // The next free number is offered and taken only if the set is new: {0, 2}, {1} and {0, 2}
      // get 0, 1 and 0.
      const auto [at, added] = fIds.emplace(aSet, int32_t(fSets.size()));
      if (added)
        fSets.push_back(aSet);
      return at->second;
    }
    const std::vector<std::vector<int32_t>>& Sets() const { return fSets; }

  private:
    std::map<std::vector<int32_t>, int32_t> fIds;
    std::vector<std::vector<int32_t>> fSets;
  };

  // Collects the glyphs of all classes, groups them by index and gives glyphs with equal sets of
  // pairs or classes one row or column. Say pair 0 joins {a, b} with {x}, and pair 1 joins {a, b}
  // with {x, y}. Then a and b share the row of pairs 0 and 1, x is in both second classes and y in
  // the second only, which makes two columns. Pair 0 takes the cell of x, pair 1 finds it taken
  // and gets the cell of y.
  void Build() {
    struct TEntry {
      int32_t Index;
      const TGlyphContainer* Glyph;
      int32_t Key;
      // Sorting by index and then by key brings each glyph's entries together with their keys
      // ascending, which the grouping below relies on.
      bool operator<(const TEntry& o) const { return Index != o.Index ? Index < o.Index : Key < o.Key; }
    };
    const size_t n = fUsable.size();
    bool exact = true;
    // Second classes of the usable pairs, each once.
    std::vector<const TGlyphClass*> seconds;
    // Stays -1 for an unusable pair. That is never used as a position, because rows hold usable
    // pairs only.
    std::vector<int32_t> secondId(n, -1);
    std::vector<TEntry> firstEntries, secondEntries;
    for (size_t i = 0; i < n; ++i) {
      // First classes of unusable pairs are collected as well, since they still cover their
      // glyphs. Collect stands before the && so that it runs even when exactness is already lost.
      if (const TGlyphClass* first = fScratch[2 * i])
        exact = Collect(firstEntries, *first, int32_t(i)) && exact;
      if (!fUsable[i])
        continue;
      const TGlyphClass* second = fScratch[2 * i + 1];
      const auto known = std::find(seconds.begin(), seconds.end(), second);
      secondId[i] = int32_t(known - seconds.begin());
      if (known == seconds.end()) {
        seconds.push_back(second);
        exact = Collect(secondEntries, *second, secondId[i]) && exact;
      }
    }
    std::sort(firstEntries.begin(), firstEntries.end());
    std::sort(secondEntries.begin(), secondEntries.end());

    // Per glyph index: its object and the sorted keys (pairs, or second
    // classes) of its entries.
    auto group = [&exact](const std::vector<TEntry>& aEntries, auto aTake) {
      std::vector<int32_t> keys;
      for (size_t k = 0; k < aEntries.size();) {
        size_t end = k;
        keys.clear();
        for (; end < aEntries.size() && aEntries[end].Index == aEntries[k].Index; ++end) {
          // Two glyph objects with the same index cannot both be stood for, so the index gives up
          // being exact.
          if (aEntries[end].Glyph != aEntries[k].Glyph)
            exact = false;
          // A class may hold a glyph twice; with sorted keys, comparing with the last one is
          // enough to drop the repeat.
          if (keys.empty() || keys.back() != aEntries[end].Key)
            keys.push_back(aEntries[end].Key);
        }
        aTake(aEntries[k], keys);
        k = end;
      }
    };
    TSetIds rows, columns;
    std::vector<int32_t> firstIndexes, secondIndexes, usable;
    fFirstGlyphs.clear();
    fSecondGlyphs.clear();
    group(firstEntries, [&](const TEntry& aEntry, const std::vector<int32_t>& aPairs) {
      usable.clear();
      for (const int32_t pair : aPairs)
        if (fUsable[size_t(pair)])
          usable.push_back(pair);
      firstIndexes.push_back(aEntry.Index);
      // The keys ascend, so the last one is the last pair in list order that covers the glyph,
      // usable or not.
      fFirstGlyphs.push_back({aEntry.Glyph, usable.empty() ? -1 : rows.Id(usable), aPairs.back()});
    });
    group(secondEntries, [&](const TEntry& aEntry, const std::vector<int32_t>& aClasses) {
      secondIndexes.push_back(aEntry.Index);
      fSecondGlyphs.push_back({aEntry.Glyph, uint32_t(columns.Id(aClasses))});
    });
    PlaceByIndex(firstIndexes, fFirstByIndex);
    PlaceByIndex(secondIndexes, fSecondByIndex);
    // One bit per glyph index, in words of 64: a highest index of 130 needs 130 / 64 + 1 = 3
    // words, and its own bit is bit 2 of the last word.
    fCovered.assign(firstIndexes.empty() ? 0 : size_t(firstIndexes.back()) / 64 + 1, 0);
    for (const int32_t index : firstIndexes)
      fCovered[size_t(index) / 64] |= uint64_t{1} << (size_t(index) % 64);
    fExact = exact;

    // The columns each second class is part of.
    std::vector<std::vector<uint32_t>> classColumns(seconds.size());
    // Turns the column sets around, so that a pair reaches its columns straight from its second
    // class.
    for (size_t c = 0; c < columns.Sets().size(); ++c)
      for (const int32_t cls : columns.Sets()[c])
        classColumns[size_t(cls)].push_back(uint32_t(c));
    const size_t rowCount = rows.Sets().size();
    fColumns = columns.Sets().size();
    // 300 rows by 200 columns are 60000 cells and are held whole; 300 by 300 are 90000, over the
    // limit of 65536, and only filled cells are kept.
    const bool dense = rowCount * fColumns <= kDenseCells;
    fDense.assign(dense ? rowCount * fColumns : 0, -1);
    // Row r owns the cells from fRowStarts[r] up to fRowStarts[r + 1], so there is one entry more
    // than there are rows. In a dense table the entries all stay 0 and are not used.
    fRowStarts.assign(1, 0);
    fCells.clear();
    std::vector<int32_t> cell(fColumns, -1);
    std::vector<uint32_t> filled;
    for (size_t r = 0; r < rowCount; ++r) {
      // The row's pairs ascend: the first to reach a cell is its pair.
      filled.clear();
      for (const int32_t pair : rows.Sets()[r])
        for (const uint32_t c : classColumns[size_t(secondId[size_t(pair)])])
          if (cell[c] < 0) {
            cell[c] = pair;
            filled.push_back(c);
          }
      // FindPair searches a row by halving, so its cells must ascend by column.
      std::sort(filled.begin(), filled.end());
      for (const uint32_t c : filled) {
        if (dense)
          fDense[r * fColumns + c] = cell[c];
        else
          fCells.push_back({c, cell[c]});
        // The scratch row serves all rows; clearing just the filled cells spares going over every
        // column each time.
        cell[c] = -1;
      }
      fRowStarts.push_back(uint32_t(fCells.size()));
    }
  }

  TGlyphIndexSnapshot fSnapshot;
  std::vector<const TGlyphClass*> fScratch;
  std::vector<uint8_t> fUsable, fBuiltUsable;
  // Per glyph index its place in fFirstGlyphs, fSecondGlyphs; -1 for none.
  std::vector<int32_t> fFirstByIndex, fSecondByIndex;
  std::vector<uint64_t> fCovered;
  std::vector<TFirstGlyph> fFirstGlyphs;
  std::vector<TSecondGlyph> fSecondGlyphs;
  size_t fColumns = 0;
  std::vector<int32_t> fDense;
  std::vector<uint32_t> fRowStarts;
  std::vector<std::pair<uint32_t, int32_t>> fCells;
  std::vector<TPairValues> fValues;
  // 0 after a check made outside a pass; nothing is then taken as still valid.
  uint64_t fPass = 0;
  bool fBuilt = false;
  bool fExact = false;
  bool fClassBased = false;
  bool fHaveSecondValues = false;
  bool fSecondValues = false;
};

TGPOSPairLookupSub::TGPOSPairLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent)
    : TAbstractGPOSLookupSub(aFeatureSet, aParent), fItems(aFeatureSet, true), fIndex(std::make_unique<TPairIndex>()) {}

// Defined here because destroying fIndex needs the complete TPairIndex, which only this file has.
TGPOSPairLookupSub::~TGPOSPairLookupSub() = default;

// Nothing is taken at a first glyph that no pair's first class holds.
bool TGPOSPairLookupSub::AddStartGlyphs(TGlyphBits& aStarts) {
  fIndex->Refresh(fItems);
  return fIndex->AddCoveredTo(aStarts);
}

// Finds the next glyph that the lookup's flags and filter do not skip, looks the two up and stores
// their values in the segment. True means the pair is settled, even where nothing was changed;
// false leaves it to later subtables.
bool TGPOSPairLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  if (aSegment.AtBreakPoint())
    return false;
  const uint16_t flags = fParent->Flags();
  const TGlyphClass* filter = fParent->FilterClass();
  // The last glyph has no partner, and an active operate range of fewer than two glyphs has no
  // room for a pair.
  if (aIndex < 0 || aIndex >= aSegment.Count() - 1 || aSegment.IgnoreGlyph(aIndex, flags, filter) ||
      (aSegment.OperateRangeActive() && aSegment.OperateRangeLength < 2))
    return false;
  const int32_t next = aSegment.GetNextCompGlyph(aIndex, flags, filter);
  if (next < 0)
    return false;
  TGlyphContainer& g1 = aSegment.Items(aIndex).Glyph();
  TGlyphContainer& g2 = aSegment.Items(next).Glyph();
  TPairIndex& index = *fIndex;
  index.Refresh(fItems);
  int32_t covering = -1;
  const int32_t found = index.Exact() ? index.FindPair(g1, g2, covering) : ScanPairs(g1, g2);
  if (found < 0) {
    // A class-based subtable covers its first glyphs whole: the pair is
    // taken here, unchanged, and later subtables are not tried.
    if (PairPosFormat1 || !index.ClassBased())
      return false;
    // FindPair has already set covering if the index is exact; after ScanPairs it is still -1 and
    // has to be looked for.
    if (!index.Exact())
      covering = ScanCovering(g1);
    if (covering < 0)
      return false;
    if (aSegment.DebugData())
      TraceCovering(aSegment, aIndex, g1, covering);
    return true;
  }
  TGPOSPair& pair = fItems.Items(found);
  const TBaseLayer* layer = SegmentLayer(aSegment, FeatureSet());
  if (!layer)
    return false;
  if (aSegment.DebugData())
    return StoreTracedPair(aSegment, aIndex, next, pair, *layer);
  // No value texts to show: the values made once in the pass serve.
  const TPairIndex::TPairValues& values = index.Values(found, pair, *layer);
  aSegment.StorePair(aIndex, next, values.First, values.Second, {}, {}, index.SecondValuesAvailable(fItems), &pair);
  return true;
}

[[gnu::noinline]] int32_t TGPOSPairLookupSub::ScanPairs(const TGlyphContainer& aFirst,
                                                        const TGlyphContainer& aSecond) const {
  // Gives the same answer as FindPair, the first usable pair in list order, by trying them all.
  // Usable reads flags from the last check, so Refresh must have run, and it also vouches that
  // both classes exist.
  for (int32_t i = 0; i < fItems.Count(); ++i)
    if (fIndex->Usable(i) && fItems.Items(i).ClassFirst->ContainsGlyph(aFirst) &&
        fItems.Items(i).ClassSecond->ContainsGlyph(aSecond))
      return i;
  return -1;
}

// Stores the same kind of result as the untraced path, but works the values out afresh: the
// display texts come from the layer instances, which the index does not keep. A text is made only
// where the segment asks for it.
[[gnu::noinline]] bool TGPOSPairLookupSub::StoreTracedPair(TScriptSegment& aSegment, int32_t aIndex, int32_t aNext,
                                                           TGPOSPair& aPair, const TBaseLayer& aLayer) {
  // The instances InstanceNeededEx would make, held here.
  const TGPOSLayerInstance first(aPair.LayersFirst(), aLayer);
  const TGPOSLayerInstance second(aPair.LayersSecond(), aLayer);
  const TGlyphPosValue firstValue = first.Value().PosValue(), secondValue = second.Value().PosValue();
  aSegment.StorePair(aIndex, aNext, firstValue, secondValue,
                     aSegment.ValueTextNeeded(firstValue) ? first.Value().ToInfoString() : std::string(),
                     aSegment.ValueTextNeeded(secondValue) ? second.Value().ToInfoString() : std::string(),
                     fIndex->SecondValuesAvailable(fItems), &aPair);
  return true;
}

[[gnu::noinline]] int32_t TGPOSPairLookupSub::ScanCovering(const TGlyphContainer& aFirst) const {
  // Runs to the end on purpose: the last covering pair is wanted, as in the index, and pairs
  // without usable values count as well.
  int32_t covering = -1;
  for (int32_t i = 0; i < fItems.Count(); ++i)
    if (fItems.Items(i).ClassFirst && fItems.Items(i).ClassFirst->ContainsGlyph(aFirst))
      covering = i;
  return covering;
}

[[gnu::noinline]] void TGPOSPairLookupSub::TraceCovering(TScriptSegment& aSegment, int32_t aIndex,
                                                         const TGlyphContainer& aFirst, int32_t aCovering) const {
  // The class's display name, made with the text: a single glyph's class
  // shows the glyph's name (the font's glyphs stay with the run), any
  // other its own name, taken now.
  const TGlyphClass& cls = *fItems.Items(aCovering).ClassFirst;
  const bool byGlyph = cls.IsSingleClass() && cls.Glyphs().Count() > 0;
  const TGlyphContainer* classGlyph = byGlyph ? &cls.Glyphs().Items(0) : nullptr;
  aSegment.DebugData()->StoreInfo([classGlyph, className = byGlyph ? std::string() : cls.Name(), aIndex,
                                   glyph = &aFirst] {
    const std::string name = classGlyph ? classGlyph->Name() : "@" + className;
    return SafeFormat("Class based match for first %s - Index %d : %s", {name, aIndex, glyph->Name()});
  });
}

// Pairs are compared position by position, so the same pairs in another order do not match. A
// subtable is not reported as a match for itself.
bool TGPOSPairLookupSub::MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const {
  if (&aOther == this || aOther.Parent().GetLookupKind() != Parent().GetLookupKind())
    return false;
  const auto* other = dynamic_cast<const TGPOSPairLookupSub*>(&aOther);
  if (!other || other->fItems.Count() != fItems.Count())
    return false;
  for (int32_t i = 0; i < fItems.Count(); ++i)
    if (!fItems.Items(i).Matches(other->fItems.Items(i)))
      return false;
  return true;
}

void TGPOSPairLookupSub::ClearValues() {
  for (TGPOSPair* pair : fItems.Values()) {
    pair->LayersFirst().ClearValues();
    pair->LayersSecond().ClearValues();
  }
}

bool TGPOSPairLookupSub::AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) {
  // A pair has two input glyphs, position 0 for the first and 1 for the second. Any other position
  // is answered with false and adds nothing.
  if (aPosition != 0 && aPosition != 1)
    return false;
  for (TGPOSPair* pair : fItems.Values())
    if (TGlyphClass* c = aPosition == 0 ? pair->ClassFirst : pair->ClassSecond)
      aClass.AddUniqueByClass(*c);
  return true;
}

namespace {

bool HoldsClassPair(const TGPOSPairList& aPairs) {
  return std::any_of(aPairs.Values().begin(), aPairs.Values().end(), [](const TGPOSPair* p) {
    return (p->ClassFirst && !p->ClassFirst->IsSingleClass()) || (p->ClassSecond && !p->ClassSecond->IsSingleClass());
  });
}

} // namespace

// Regroups the pairs into classes while keeping what the subtable does to later ones. Whether it
// covered its first glyphs whole is noted before anything changes, and compared with the regrouped
// pairs at the end.
void TGPOSPairLookupSub::OptimizeItems() {
  // A subtable of class pairs covers its first glyphs whole (a pair it does
  // not list ends the lookup's search there); one of glyph pairs lets the
  // next subtable try. Grouping must not turn the one into the other, or
  // kerning in a later subtable is lost or gained.
  const bool coversFirstGlyphs = !PairPosFormat1 && HoldsClassPair(fItems);
  BreakReferencedClasses();
  // Numbering has to come before the sort, which decides by these numbers which of two equal pairs
  // to mark for removal.
  fItems.RebuildIds();
  fItems.SortByGlyphIndex();
  fItems.RemoveDuplicates();
  TAdvancedPairToClassKernConverter(FeatureSet()).ConvertPairLookupSub(*this);
  fItems.SortByGlyphIndex();
  if (!coversFirstGlyphs && HoldsClassPair(fItems)) {
    // Glyph pairs have turned into class pairs. With this flag set, ApplyAtIndex still lets later
    // subtables try a pair that is not listed, and both format choices stay with the single
    // format.
    PairPosFormat1 = true;
  } else if (coversFirstGlyphs && !HoldsClassPair(fItems) && fItems.Count() > 0) {
    // The opposite case: class pairs have become glyph pairs. The first pair's glyph is put into a
    // class object of its own, or an equal class already in the list is used, because one class
    // pair is enough for the whole subtable to count as class-based.
    TGPOSPair& first = fItems.Items(0);
    auto cls = std::make_unique<TGlyphClass>(FeatureSet(), gcsAuto);
    cls->Glyphs().Add(first.ClassFirst->PrimaryGlyph());
    TGlyphClassList& classes = FeatureSet().GlyphClasses();
    TGlyphClass* found = nullptr;
    if (!classes.FindByClass(*cls, found)) {
      found = &classes.Add(std::move(cls));
      classes.CreateUniqueAutoClassName(*found, "PairClass");
    }
    first.ClassFirst = found;
  }
}

void TGPOSPairLookupSub::PrepareForFontSave() {
  SortItems();
  fItems.RemoveDuplicates();
}

// Restores pairs in ascending order of their old positions. A set first byte means the whole pair
// was deleted and has to be inserted again; otherwise the pair is still there and only its
// contents are read back. Pairs inserted earlier in the loop make the later indexes right for both
// cases.
void TGPOSPairLookupSub::LoadFromUndoStreamMasters(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 13);
  for (int32_t i = 0; i < n; ++i) {
    const bool created = ReadByteChecked(aStream) != 0;
    const int32_t index = ReadInt32Checked(aStream);
    TGPOSPair* pair = created ? &fItems.Insert(index, std::make_unique<TGPOSPair>(FeatureSet(), nullptr, nullptr))
                              : &fItems.Items(index);
    pair->LoadFromProjectStreamRC13(aStream, 12);
  }
}

// Has to run before DeleteMaster, while the marked layers still exist. The byte in front tells
// which pairs will vanish with the master (1) and which merely lose a layer (0). The count is
// filled in at the end, as in SaveUndoItems.
void TGPOSPairLookupSub::SaveToUndoStreamMasters(TStream& aStream) const {
  const int64_t at = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < fItems.Count(); ++i) {
    const TDeleteRange range = fItems.Items(i).ContainsMasterMarkedForDeletion();
    if (range == drNone)
      continue;
    WriteByte(aStream, range == drAll ? 1 : 0);
    WriteInt32(aStream, i);
    fItems.Items(i).SaveToProjectStreamRC14(aStream);
    ++n;
  }
  const int64_t end = aStream.Position();
  aStream.SetPosition(at);
  WriteInt32(aStream, n);
  aStream.SetPosition(end);
}

void TGPOSPairLookupSub::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                       const TGlyphClass* aClass) {
  // A pair is added once for a glyph, even when both its classes hold it. The class is compared by
  // object, so another class with the same glyphs does not count.
  for (const TGPOSPair* pair : fItems.Values()) {
    if (aGlyph && ((pair->ClassFirst && pair->ClassFirst->ContainsGlyph(*aGlyph)) ||
                   (pair->ClassSecond && pair->ClassSecond->ContainsGlyph(*aGlyph))))
      aGroup.Add<TOTLFExplorerGPOSPair>(*pair);
    if (aClass && (pair->ClassFirst == aClass || pair->ClassSecond == aClass))
      aGroup.Add<TOTLFExplorerGPOSPair>(*pair);
  }
}

// Renumbers first, so that the current list order decides between equal pairs. Marked pairs stay
// in the list until RemoveDuplicates is called.
void TGPOSPairLookupSub::SortItems() {
  fItems.RebuildIds();
  fItems.SortByGlyphIndex();
}

// --- TGPOSPairLookup ---------------------------------------------------------------------------------

void TGPOSPairLookup::PrepareForFontSave() {
  // The format is settled before the inherited preparation, because PrepareSaveFormat may still
  // break classes into glyph pairs.
  for (TAbstractFeatureSetLookupSub* sub : SubTables().Values())
    if (auto* pairs = dynamic_cast<TGPOSPairLookupSub*>(sub))
      pairs->PrepareSaveFormat();
  TAbstractGPOSLookup::PrepareForFontSave();
}

TGPOSPair* TGPOSPairLookup::FindPairByNames(std::string_view aFirst, std::string_view aSecond) const {
  for (TAbstractFeatureSetLookupSub* sub : SubTables().Values())
    if (auto* pairs = dynamic_cast<TGPOSPairLookupSub*>(sub))
      if (TGPOSPair* found = pairs->FindPairByNames(aFirst, aSecond))
        return found;
  return nullptr;
}

// Takes the values another lookup has at a location and stores them as this lookup's values for
// one master. Pairs are matched by the names of their classes, as the two lookups can belong to
// different feature sets. A pair not found here is created together with its classes.
void TGPOSPairLookup::ImportMasterValues(TFontMaster& aMaster, TAbstractFeatureSetLookup& aSource,
                                         const TBaseLayer& aLocation) {
  if (SubTables().Count() == 0)
    return;
  auto& source = dynamic_cast<TGPOSPairLookup&>(aSource);
  TFontMasters& masters = FeatureSet().Owner().FontMasters();
  TGPOSPairLookupSub* target = nullptr;
  for (int32_t s = 0; s < source.SubTables().Count(); ++s) {
    // Subtables are paired by position. Once the source has more of them, target stays at the last
    // one, which takes in the remaining new pairs.
    if (s < SubTables().Count())
      target = dynamic_cast<TGPOSPairLookupSub*>(&SubTables().Items(s));
    auto* from = dynamic_cast<TGPOSPairLookupSub*>(&source.SubTables().Items(s));
    if (!target || !from)
      continue;
    for (TGPOSPair* pair : from->Items().Values()) {
      if (!pair->ClassFirst || !pair->ClassSecond)
        continue;
      // The whole lookup is searched, so a pair that stands in another subtable here is updated
      // rather than added a second time.
      TGPOSPair* own = FindPairByNames(pair->ClassFirst->Name(), pair->ClassSecond->Name());
      if (!own) {
        TGlyphClass* first = ImportGlyphClassByNames(FeatureSet(), *pair->ClassFirst);
        TGlyphClass* second = first ? ImportGlyphClassByNames(FeatureSet(), *pair->ClassSecond) : nullptr;
        if (!first || !second)
          continue;
        // Taking over the source's names lets the next import, for another master, find this pair
        // by name.
        first->SetName(pair->ClassFirst->Name());
        second->SetName(pair->ClassSecond->Name());
        own = &target->Items().Add(std::make_unique<TGPOSPair>(FeatureSet(), first, second));
        // A new pair gets layers for all masters of this font, not just for the one being
        // imported.
        for (int32_t m = 0; m < masters.Count(); ++m) {
          own->LayersFirst().ForceMaster(masters.Items(m), false);
          own->LayersSecond().ForceMaster(masters.Items(m), false);
        }
      }
      // The source is asked for its values at the location itself, so the location does not have
      // to be one of its own masters.
      const std::unique_ptr<TGPOSLayerInstance> first = pair->LayersFirst().InstanceNeededEx(aLocation);
      const std::unique_ptr<TGPOSLayerInstance> second = pair->LayersSecond().InstanceNeededEx(aLocation);
      own->LayersFirst().ForceMaster(aMaster, false).Value().Assign(first->Value());
      own->LayersSecond().ForceMaster(aMaster, false).Value().Assign(second->Value());
    }
  }
}

} // namespace qv::fontengine
