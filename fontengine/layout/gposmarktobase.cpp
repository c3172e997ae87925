/*
 * Holds, edits, applies and stores the subtables that place a mark glyph on a base, a ligature or
 * another mark by joining two anchors. A subtable has base classes, mark classes and pairs giving
 * a mark class its anchor class; coordinates live in the feature set's GlyphAnchors store. Reading
 * a font table turns coverage glyphs into classes and used class values into new anchor classes;
 * writing flattens the classes and numbers the anchor classes by pair order. When shaping, the
 * pairs select the mark before its base is searched. Marks and pairs are separate lists, so edits
 * must change both.
 */
#include "fontengine/layout/gposmarktobase.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/anchorstore.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/tableoptimizer.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/shaping/explorernodes.h"
#include "fontengine/shaping/glyphrun.h"

#include <algorithm>
#include <string>
#include <utility>

namespace qv::fontengine {

namespace {

// A written pair's class without a class: read back as none, where -1
// would be class0 (mark side) or the cursive class (anchor side).
constexpr int32_t kNoClassId = -2;
constexpr uint32_t kPairsPlusOneVersion = 10;
// Projects below this version carry a counted block of 4-byte entries between the class lists and
// the pairs, which TGPOSMarkToXXXLookupSub steps over.
constexpr uint32_t kOldBlockVersion = 6;

// An index the font does not have falls back to glyph 0, so a mark record still gets a container
// and the later records keep their coverage index.
TGlyphContainer& FontGlyphOrFirst(TFontContainer& aFont, int32_t aGlyphIndex) {
  return aFont.Glyphs(aFont.ValidGlyphId(aGlyphIndex) ? aGlyphIndex : 0);
}

// Compares the lists position by position, so the same classes in another order count as
// different.
bool SameClasses(const TGlyphClassReferenceList& a, const TGlyphClassReferenceList& b) { return a.Values() == b.Values(); }

// The ligature component a mark attaches to: the one it followed when the
// ligature was formed in this run. A mark that was not part of forming it
// (a ligature glyph the text held already, or one formed without this
// mark) follows the whole ligature and so its last component.
int32_t LigatureComponent(TScriptSegment& aSegment, int32_t aLigature, int32_t aMark) {
  const int32_t ligature = aSegment.LigatureIndexAt(aLigature);
  // Index 0 means no ligature was formed here, so two zeros must not be taken for a shared
  // ligature.
  if (ligature > 0 && ligature == aSegment.LigatureIndexAt(aMark))
    return aSegment.ComponentIndexAt(aMark);
  // The count is raised to at least 1 before the subtraction: 3 components give index 2, and a
  // glyph with a count of 0 gives index 0 instead of -1.
  return std::max(aSegment.Items(aLigature).Glyph().LigaCompCountUsed(), 1) - 1;
}

} // namespace

// --- TGPOSXXXLookupSub ---------------------------------------------------------------------------

TGPOSXXXLookupSub::TGPOSXXXLookupSub(TOpenTypeFeatureSet& aFeatureSet, TAbstractFeatureSetLookup& aParent)
    : TAbstractGPOSLookupSub(aFeatureSet, aParent), fBases(aFeatureSet), fMarks(aFeatureSet) {}

TOTGPOSAnchor& TGPOSXXXLookupSub::ReadMarkAnchor(TStream& aStream, TGlyphContainer& aGlyph, TAnchorClass& aClass,
                                                 bool aMark) {
  return FeatureSet().GlyphAnchors().ReadAnchorTable(aStream, aGlyph, aClass, 0, aMark);
}

TOTGPOSAnchor& TGPOSXXXLookupSub::ReadComponentAnchor(TStream& aStream, TGlyphContainer& aGlyph, TAnchorClass& aClass,
                                                      int32_t aComponent) {
  return FeatureSet().GlyphAnchors().ReadAnchorTable(aStream, aGlyph, aClass, aComponent, false);
}

void TGPOSXXXLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  // The parent's data, the bases and the marks follow each other in the stream, so this order has
  // to stay the same as in SaveToProjectStreamRC14.
  TAbstractFeatureSetLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  fBases.LoadFromProjectStream(aStream, aVersion);
  fMarks.LoadFromProjectStream(aStream, aVersion);
}

void TGPOSXXXLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetLookupSub::SaveToProjectStreamRC14(aStream);
  fBases.SaveToProjectStream(aStream);
  fMarks.SaveToProjectStream(aStream);
}

void TGPOSXXXLookupSub::Clear() {
  TAbstractFeatureSetLookupSub::Clear();
  fBases.Clear();
  fMarks.Clear();
}

void TGPOSXXXLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::AssignRC14(aSource);
  // A source of another type throws std::bad_cast here, before this method touches either class
  // list.
  const auto& source = dynamic_cast<const TGPOSXXXLookupSub&>(aSource);
  fBases.AssignRC14(source.fBases);
  fMarks.AssignRC14(source.fMarks);
}

void TGPOSXXXLookupSub::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                      const TGlyphClass* aClass) {
  // Null entries are refused first, so a call with neither glyph nor class adds no node. The class
  // is compared by identity, the glyph by membership.
  auto concerns = [&](const TGlyphClass* aItem) {
    return aItem && ((aGlyph && aItem->ContainsGlyph(*aGlyph)) || aItem == aClass);
  };
  for (const TGlyphClass* base : fBases.Values())
    if (concerns(base))
      aGroup.Add<TOTLFExplorerGPOSXXX>(base, aGlyph, nullptr, nullptr);
  // Mark nodes fill the last two arguments where base nodes fill the first two; a class present in
  // both lists therefore gets one node for each side.
  for (const TGlyphClass* mark : fMarks.Values())
    if (concerns(mark))
      aGroup.Add<TOTLFExplorerGPOSXXX>(nullptr, nullptr, mark, aGlyph);
}

void TGPOSXXXLookupSub::ReferenceClasses(bool aIncludeSingle) {
  for (const TGlyphClassReferenceList* list : {&fBases, &fMarks})
    for (TGlyphClass* cls : list->Values())
      if (aIncludeSingle || !cls->IsSingleClass())
        cls->Reference();
}

void TGPOSXXXLookupSub::BreakInList(TGlyphClassReferenceList& aList, const TGlyphClass& aClass) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < aList.Count(); ++i) {
    // Matching is by identity: another class with the same glyphs stays as it is.
    if (&aList.Items(i) != &aClass)
      continue;
    // The glyphs of aClass are still read below, so this may drop only the list's reference and
    // not the class itself.
    aList.Delete(i);
    const int32_t n = aClass.Glyphs().Count();
    for (int32_t g = 0; g < n; ++g)
      aList.InsertRef(i + g, classes.ForceByGlyphId(aClass.Glyphs().Items(g).GlyphIndex()));
    // Steps over the classes just inserted. With [A, B, C] and B holding two glyphs, B at 1
    // becomes entries 1 and 2, i turns to 2 and the loop goes on with C at 3. An empty class gives
    // i - 1, so the entry that moved into the gap is still visited.
    i += n - 1;
  }
}

// --- TMarkBaseSetAnchorPairList ------------------------------------------------------------------

TAnchorClass* TMarkBaseSetAnchorPairList::AnchorClassByGlyph(const TGlyphContainer& aGlyph) const {
  // The first pair in list order wins when several mark classes hold the glyph, the same choice
  // ApplyAtIndex makes.
  for (TMarkBaseSetAnchorPair* pair : fItems)
    if (pair->MarkClass && pair->MarkClass->ContainsGlyph(aGlyph))
      return pair->AnchorClass;
  return nullptr;
}

// Looks for the class itself, not for its glyphs. Null stands both for a missing pair and for a
// pair without an anchor class; RemoveByMark is the method that tells the two apart.
TAnchorClass* TMarkBaseSetAnchorPairList::FindAnchor(const TGlyphClass& aMarkClass) const {
  for (TMarkBaseSetAnchorPair* pair : fItems)
    if (pair->MarkClass == &aMarkClass)
      return pair->AnchorClass;
  return nullptr;
}

TMarkBaseSetAnchorPair& TMarkBaseSetAnchorPairList::ForceAnchor(TGlyphClass& aMarkClass, TAnchorClass* aAnchorClass) {
  return Add(std::make_unique<TMarkBaseSetAnchorPair>(FeatureSet(), &aMarkClass, aAnchorClass));
}

bool TMarkBaseSetAnchorPairList::RemoveByMark(const TGlyphClass& aMarkClass, TAnchorClass*& aAnchorClass) {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->MarkClass == &aMarkClass) {
      // Copied out before Delete, after which the pair can no longer be relied on.
      aAnchorClass = fItems[size_t(i)]->AnchorClass;
      Delete(i);
      return true;
    }
  // Cleared on failure too, so OptimizeItems can use the result without testing the return value.
  aAnchorClass = nullptr;
  return false;
}

// Changes the first pair of the class only. ForceAnchor does not look for an earlier pair, so a
// second one for the same class can exist and keeps its anchor class.
bool TMarkBaseSetAnchorPairList::UpdateAnchor(const TGlyphClass& aMarkClass, TAnchorClass& aAnchorClass) {
  for (TMarkBaseSetAnchorPair* pair : fItems)
    if (pair->MarkClass == &aMarkClass) {
      pair->AnchorClass = &aAnchorClass;
      return true;
    }
  return false;
}

void TMarkBaseSetAnchorPairList::AssignRC14(const TMarkBaseSetAnchorPairList& aSource) {
  Clear();
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  TAnchorClassList& anchors = FeatureSet().AnchorClasses();
  for (TMarkBaseSetAnchorPair* source : aSource.fItems) {
    TGlyphClass* mark = source->MarkClass ? &classes.GetClass(*source->MarkClass) : nullptr;
    TAnchorClass* anchor = nullptr;
    // The cursive class is matched by its role in this model and the others by name, because
    // pointers and Ids of the source model mean nothing here.
    if (source->AnchorClass)
      anchor = source->AnchorClass->IsCursive() ? &anchors.EntryExitClass() : anchors.FindClass(source->AnchorClass->Name());
    // Added even when the mark or the anchor class is null, so the copy keeps the count and
    // positions of the source.
    Add(std::make_unique<TMarkBaseSetAnchorPair>(FeatureSet(), mark, anchor));
  }
}

void TMarkBaseSetAnchorPairList::DeleteMarkedPairs() {
  // Runs backwards so that a deletion does not shift the pairs still to be tested.
  // SaveToUndoStream applies the same test, so it has to run first if the pairs are to be
  // restored.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TGlyphClass* mark = fItems[size_t(i)]->MarkClass;
    if (mark && mark->Flags().Contains(kgfMarkedForDeletion))
      Delete(i);
  }
}

bool TMarkBaseSetAnchorPairList::Matches(const TMarkBaseSetAnchorPairList& aOther) const {
  if (Count() != aOther.Count())
    return false;
  // Order counts, since the first pair holding a glyph decides how it attaches.
  for (int32_t i = 0; i < Count(); ++i)
    if (!fItems[size_t(i)]->Matches(*aOther.fItems[size_t(i)]))
      return false;
  return true;
}

std::unique_ptr<TMarkBaseSetAnchorPair> TMarkBaseSetAnchorPairList::ReadPair(TStream& aStream, bool aPlusOne) {
  const int32_t markId = ReadInt32Checked(aStream);
  int32_t anchorId = ReadInt32Checked(aStream);
  // A stored 0 becomes -1, the cursive class, and a stored 4 becomes Id 3.
  if (aPlusOne)
    anchorId -= 1;
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  // -1 is let through although it is no list index, because it names class0. Other Ids outside the
  // list, kNoClassId among them, leave the pair without a mark class.
  TGlyphClass* mark = markId == -1 || classes.ValidIndex(markId) ? &classes.GetItem(markId) : nullptr;
  return std::make_unique<TMarkBaseSetAnchorPair>(FeatureSet(), mark,
                                                  FeatureSet().AnchorClasses().FindClassByIndex(anchorId));
}

void TMarkBaseSetAnchorPairList::WritePair(TStream& aStream, const TMarkBaseSetAnchorPair& aPair) const {
  WriteInt32(aStream, aPair.MarkClass ? aPair.MarkClass->Id234() : kNoClassId);
  // The cursive class is written as -1 whatever its own Id is. Nothing is added to the Ids here,
  // so whoever reads these records has to pass false for aPlusOne.
  WriteInt32(aStream, aPair.AnchorClass ? (aPair.AnchorClass->IsCursive() ? -1 : aPair.AnchorClass->Id()) : kNoClassId);
}

void TMarkBaseSetAnchorPairList::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  Clear();
  // The second argument is the size of one record: mark Id and anchor Id make 8 bytes, and version
  // 2 puts one more 32-bit value, read and dropped below, in front of them.
  const int32_t n = ReadCountChecked(aStream, aVersion == 2 ? 12 : 8);
  for (int32_t i = 0; i < n; ++i) {
    if (aVersion == 2)
      ReadInt32Checked(aStream);
    Add(ReadPair(aStream, aVersion <= kPairsPlusOneVersion));
  }
}

void TMarkBaseSetAnchorPairList::SaveToProjectStreamRC14(TStream& aStream) const {
  WriteInt32(aStream, Count());
  for (TMarkBaseSetAnchorPair* pair : fItems)
    WritePair(aStream, *pair);
}

void TMarkBaseSetAnchorPairList::SaveToUndoStream(TStream& aStream) const {
  const int64_t slot = aStream.Position();
  // Holds the place of the count, which is known only after the loop and is then written back at
  // slot.
  WriteInt32(aStream, 0);
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    const TMarkBaseSetAnchorPair& pair = *fItems[size_t(i)];
    if (!pair.MarkClass || !pair.MarkClass->Flags().Contains(kgfMarkedForDeletion))
      continue;
    // The position in the full list, not the running number among the written pairs: with pairs 1
    // and 3 of four marked, the records carry 1 and 3 under a count of 2.
    WriteInt32(aStream, i);
    WritePair(aStream, pair);
    ++n;
  }
  WriteBackAt(aStream, &n, 4, slot);
}

void TMarkBaseSetAnchorPairList::LoadFromUndoStream(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 12);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t position = ReadInt32Checked(aStream);
    std::unique_ptr<TMarkBaseSetAnchorPair> pair = ReadPair(aStream, false);
    // Positions ascend, so each insertion finds the earlier ones already back in place. With P0
    // and P2 left, P1 goes in at 1 and P3 at 3, which then equals Count(); that is why a position
    // equal to the count is accepted.
    if (position < 0 || position > Count())
      throw Exception(SafeFormat("Undo/Redo stream error: Anchor Pair index out of bounds (%d)", {position}));
    Insert(position, std::move(pair));
  }
}

// --- TGPOSMarkToXXXLookupSub ---------------------------------------------------------------------

void TGPOSMarkToXXXLookupSub::CollectAnchorClasses(std::vector<TAnchorClass*>& aList) const {
  // The list is not cleared, so classes already in it count as met. Pairs without an anchor class
  // add nothing, and the order of first meeting later becomes the class numbering in
  // SaveToFontStream.
  for (TMarkBaseSetAnchorPair* pair : fPairs.Values())
    if (pair->AnchorClass && std::find(aList.begin(), aList.end(), pair->AnchorClass) == aList.end())
      aList.push_back(pair->AnchorClass);
}

void TGPOSMarkToXXXLookupSub::CreateAnchorClasses(std::vector<TAnchorClass*>& aList, int32_t aCount) {
  TAnchorClassList& anchors = FeatureSet().AnchorClasses();
  for (int32_t i = 0; i < aCount; ++i)
    aList.push_back(&anchors.CreateUniqueClass());
}

int32_t TGPOSMarkToXXXLookupSub::BaseArraySize(const TGlyphClass& aBases, int32_t aClassCount) const {
  // The count word plus one 2-byte offset for each base and class, without the Anchor tables: 3
  // bases and 2 classes give 2 + 12 = 14.
  return 2 + aBases.Glyphs().Count() * aClassCount * 2;
}

void TGPOSMarkToXXXLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TGPOSXXXLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  if (aVersion < kOldBlockVersion) {
    const int32_t n = ReadCountChecked(aStream, 4);
    // The old entries are skipped unread; otherwise the first of them would be taken for the pair
    // count. The count is widened before the multiplication so that the product cannot overflow 32
    // bits.
    aStream.Seek(int64_t{n} * 4, soCurrent);
  }
  fPairs.LoadFromProjectStreamRC13(aStream, aVersion);
}

void TGPOSMarkToXXXLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TGPOSXXXLookupSub::SaveToProjectStreamRC14(aStream);
  fPairs.SaveToProjectStreamRC14(aStream);
}

void TGPOSMarkToXXXLookupSub::SaveToUndoStream(TStream& aStream) const {
  // The three parts are read back in this same order by LoadFromUndoStream.
  fBases.SaveToUndoStream(aStream);
  fMarks.SaveToUndoStream(aStream);
  fPairs.SaveToUndoStream(aStream);
}

void TGPOSMarkToXXXLookupSub::LoadFromUndoStream(TStream& aStream) {
  fBases.LoadFromUndoStream(aStream);
  fMarks.LoadFromUndoStream(aStream);
  fPairs.LoadFromUndoStream(aStream);
}

void TGPOSMarkToXXXLookupSub::Clear() {
  TGPOSXXXLookupSub::Clear();
  fPairs.Clear();
}

void TGPOSMarkToXXXLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TGPOSXXXLookupSub::AssignRC14(aSource);
  fPairs.AssignRC14(dynamic_cast<const TGPOSMarkToXXXLookupSub&>(aSource).fPairs);
}

void TGPOSMarkToXXXLookupSub::LoadFromFontStream(TOpenTypeFeatureFontStream& aStream) {
  const int64_t start = aStream.Position();
  // Covers the format word and the five 16-bit fields read below. The four offsets among them
  // count from start.
  NeedBytes(aStream, 12);
  const uint16_t format = ReadUInt16BE(aStream);
  if (format != 1)
    RaiseError("Unsupported Mark To Base format %d", {int32_t{format}});
  const uint16_t markCoverageOffset = ReadUInt16BE(aStream);
  const uint16_t baseCoverageOffset = ReadUInt16BE(aStream);
  const uint16_t classCount = ReadUInt16BE(aStream);
  const uint16_t markArrayOffset = ReadUInt16BE(aStream);
  const uint16_t baseArrayOffset = ReadUInt16BE(aStream);
  TOpenTypeCoverageTable markCoverage(&FeatureSet());
  TOpenTypeCoverageTable baseCoverage(&FeatureSet());
  SeekChecked(aStream, start + markCoverageOffset);
  markCoverage.LoadFromStream(aStream);
  SeekChecked(aStream, start + baseCoverageOffset);
  baseCoverage.LoadFromStream(aStream);

  // Anchor classes only for the class values some mark record uses: a
  // class no mark attaches through is never applied nor written, and a
  // ClassCount taken from the font then allocates nothing by itself.
  const int64_t markArray = start + markArrayOffset;
  SeekChecked(aStream, markArray);
  const uint16_t markCount = ReadUInt16BEChecked(aStream);
  // Record i belongs to coverage glyph i, so ReadMarkArray can index the coverage only when the
  // counts agree.
  if (markCount != markCoverage.Count())
    RaiseError("Invalid GPOS table: MarkCount does not match CoverageCount");
  NeedBytes(aStream, int64_t{markCount} * 4);
  TMarkAnchorClassList anchorClasses(classCount, nullptr);
  std::vector<bool> used(classCount, false);
  int32_t usedCount = 0;
  for (uint16_t i = 0; i < markCount; ++i) {
    const uint16_t value = ReadUInt16BE(aStream);
    // The record's anchor offset is passed over; this first pass needs only the class values.
    ReadUInt16BE(aStream);
    if (value >= classCount)
      RaiseError("MarkToBase/MarkToMark Mark class index out of bounds \"%s\"", {std::to_string(value)});
    if (!used[value]) {
      used[value] = true;
      ++usedCount;
    }
  }
  std::vector<TAnchorClass*> created;
  // Runs after the class value of each record has been checked, so a record with a bad value ends
  // the load before any anchor class is created.
  CreateAnchorClasses(created, usedCount);
  // Hands the created classes out in ascending class value. With a class count of 4 and records
  // using 2, 0, 2, two classes are created and the list becomes first, null, second, null.
  for (int32_t c = 0, next = 0; c < classCount; ++c)
    if (used[size_t(c)])
      anchorClasses[size_t(c)] = created[size_t(next++)];

  // Back to the start of the array: ReadMarkArray reads the count again and takes its starting
  // position as the origin of the anchor offsets. ReadBaseArray depends on its starting position
  // in the same way.
  SeekChecked(aStream, markArray);
  ReadMarkArray(aStream, markCoverage, anchorClasses);
  SeekChecked(aStream, start + baseArrayOffset);
  ReadBaseArray(aStream, baseCoverage, anchorClasses);
}

std::unique_ptr<TGlyphClass> TGPOSXXXLookupSub::FlatSorted(const TGlyphClassReferenceList& aList) const {
  // A glyph in two classes is listed once: a Coverage table holds each
  // glyph once.
  auto flat = std::make_unique<TGlyphClass>(FeatureSet(), gcsAuto);
  aList.GetFlatClass(*flat, true);
  // Coverage tables list glyphs by ascending index, and the mark and base records follow coverage
  // order, so both depend on this sort.
  flat->SortByGlyphId();
  return flat;
}

void TGPOSMarkToXXXLookupSub::SaveToFontStream(TOpenTypeFeatureFontStream& aStream, TTableOptimizer& aOptimizer) {
  TGPOSXXXLookupSub::SaveToFontStream(aStream, aOptimizer);
  // Taken after the inherited part has been written, since the offsets of this subtable count from
  // its own format word.
  const int64_t start = aStream.Position();
  aOptimizer.SetSubOffset(start);
  WriteUInt16BE(aStream, 1);
  const std::unique_ptr<TGlyphClass> marks = FlatSorted(fMarks);
  const std::unique_ptr<TGlyphClass> bases = FlatSorted(fBases);
  TOpenTypeCoverageTable markCoverage(&FeatureSet()), baseCoverage(&FeatureSet());
  marks->BuildCoverageTable(markCoverage);
  bases->BuildCoverageTable(baseCoverage);
  // start + 2 is the place of the offset field being filled. The header runs: format at 0, mark
  // coverage at 2, base coverage at 4, class count at 6, MarkArray at 8, BaseArray at 10.
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 2, markCoverage, ofuint16));
  WriteUInt16BE(aStream, aOptimizer.OptStoreCoverage(aStream, start + 4, baseCoverage, ofuint16));
  std::vector<TAnchorClass*> anchorClasses;
  CollectAnchorClasses(anchorClasses);
  // The Id becomes the index in anchorClasses, which is also the column order of WriteBaseArray.
  // It has to be set before the MarkArray is stored, and Ids given by an earlier save are
  // overwritten.
  for (size_t i = 0; i < anchorClasses.size(); ++i)
    anchorClasses[i]->SetId(static_cast<int32_t>(i));
  WriteUInt16BE(aStream, static_cast<uint32_t>(anchorClasses.size()));
  WriteUInt16BE(aStream, aOptimizer.OptStoreMarkArray(aStream, start + 8, anchorClasses, *marks, fPairs, ofuint16));
  // The BaseArray follows the header at once.
  WriteUInt16BE(aStream, static_cast<uint32_t>(aStream.Position() - start + 2));
  // The offset just written was computed at start + 10 and so holds 12, the header length.
  // Anything written between the two statements would make it wrong.
  WriteBaseArray(aStream, *bases, aOptimizer, anchorClasses);
}

void TGPOSMarkToXXXLookupSub::WriteBaseArray(TStream& aStream, TGlyphClass& aBases, TTableOptimizer& aOptimizer,
                                             const std::vector<TAnchorClass*>& aAnchorClasses) {
  // Anchor offsets count from here and no longer from the subtable, so the origin set by
  // SaveToFontStream is replaced before the first anchor is stored.
  aOptimizer.SetSubOffset(aStream.Position());
  WriteUInt16BE(aStream, static_cast<uint32_t>(aBases.Glyphs().Count()));
  // One row for each base and one column for each anchor class. With 2 classes, the offset of base
  // 1 for class 0 lies at 2 + (1 * 2 + 0) * 2 = 6.
  for (int32_t g = 0; g < aBases.Glyphs().Count(); ++g)
    for (TAnchorClass* anchorClass : aAnchorClasses) {
      const int64_t at = aStream.Position();
      WriteUInt16BE(aStream, aOptimizer.OptStoreAnchorEx(aStream, at, true, 0, false, *anchorClass,
                                              aBases.Glyphs().Items(g), ofuint16));
    }
}

void TGPOSMarkToXXXLookupSub::ReadMarkArray(TStream& aStream, const TOpenTypeCoverageTable& aCoverage,
                                            const TMarkAnchorClassList& aAnchorClasses) {
  const int64_t markArray = aStream.Position();
  const uint16_t markCount = ReadUInt16BEChecked(aStream);
  NeedBytes(aStream, int64_t{markCount} * 4);
  // All records are copied first, because reading an anchor moves the stream away from the array.
  std::vector<std::pair<uint16_t, uint16_t>> records(markCount);
  for (auto& [value, offset] : records) {
    value = ReadUInt16BE(aStream);
    offset = ReadUInt16BE(aStream);
  }
  TFontContainer& font = FeatureSet().Owner();
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  // One slot for each class value, filled at the first glyph that uses it; a slot still empty
  // after the loop creates no mark class.
  std::vector<std::unique_ptr<TGlyphClass>> temporary(aAnchorClasses.size());
  for (size_t i = 0; i < records.size(); ++i) {
    const auto [value, offset] = records[i];
    if (value >= aAnchorClasses.size())
      RaiseError("MarkToBase/MarkToMark Mark class index out of bounds \"%s\"", {std::to_string(value)});
    TGlyphContainer& glyph = FontGlyphOrFirst(font, aCoverage.Values()[i]);
    std::unique_ptr<TGlyphClass>& cls = temporary[value];
    if (!cls)
      cls = std::make_unique<TGlyphClass>(FeatureSet(), gcsFont);
    cls->Glyphs().Add(glyph);
    // The glyph has joined its class already; a zero offset only means that no anchor is read for
    // it.
    if (offset == 0)
      continue;
    SeekChecked(aStream, markArray + offset);
    // The anchor class is not null here, as LoadFromFontStream made one for each class value found
    // in the records.
    ReadMarkAnchor(aStream, glyph, *aAnchorClasses[value], true);
  }
  for (size_t c = 0; c < temporary.size(); ++c) {
    std::unique_ptr<TGlyphClass>& cls = temporary[c];
    if (!cls)
      continue;
    TAnchorClass* anchor = aAnchorClasses[c];
    // A slot that exists holds at least one glyph, so Items(0) is valid. A lone glyph uses its
    // shared single-glyph class instead of a new named one.
    if (cls->Glyphs().Count() < 2) {
      TGlyphClass& single = classes.ForceByGlyphId(cls->Glyphs().Items(0).GlyphIndex());
      fMarks.AddRef(single);
      fPairs.ForceAnchor(single, anchor);
      continue;
    }
    // Remembered by address, since ForceByClass may take cls over. It can also enter an equal
    // class that exists already; only when the entered class is this very one does it get a
    // generated name.
    TGlyphClass* fresh = cls.get();
    TGlyphClass* entered = nullptr;
    if (classes.ForceByClass(cls, entered) && entered == fresh)
      classes.CreateUniqueM2XClassName(*entered, IsMarkToBase(), false);
    fMarks.AddRef(*entered);
    fPairs.ForceAnchor(*entered, anchor);
  }
}

std::vector<TGlyphContainer*> TGPOSMarkToXXXLookupSub::AppendBaseClasses(const TOpenTypeCoverageTable& aCoverage) {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  std::vector<TGlyphContainer*> glyphs;
  glyphs.reserve(size_t(aCoverage.Count()));
  if (aCoverage.Count() < 2) {
    // An empty coverage passes through without adding a base class and returns no glyphs, so
    // ReadBaseArray then reads no anchors.
    for (GlyphID id : aCoverage.Values()) {
      TGlyphClass& single = classes.ForceByGlyphId(id);
      fBases.AddRef(single);
      glyphs.push_back(&single.PrimaryGlyph());
    }
    return glyphs;
  }
  auto built = std::make_unique<TGlyphClass>(FeatureSet(), gcsFont);
  built->BuildFromCoverageTable(aCoverage);
  TGlyphClass* fresh = built.get();
  TGlyphClass* entered = nullptr;
  if (classes.ForceByClass(built, entered) && entered == fresh)
    classes.CreateUniqueM2XClassName(*entered, IsMarkToBase(), true);
  fBases.AddRef(*entered);
  for (int32_t i = 0; i < entered->Glyphs().Count(); ++i)
    glyphs.push_back(&entered->Glyphs().Items(i));
  return glyphs;
}

void TGPOSMarkToXXXLookupSub::ReadBaseArray(TStream& aStream, const TOpenTypeCoverageTable& aCoverage,
                                            const TMarkAnchorClassList& aAnchorClasses) {
  const int64_t baseArray = aStream.Position();
  const uint16_t baseCount = ReadUInt16BEChecked(aStream);
  if (baseCount != aCoverage.Count())
    RaiseError("Invalid GPOS table: BaseCount does not match CoverageCount");
  const size_t classCount = aAnchorClasses.size();
  // The whole BaseCount x ClassCount block must be there before any of it is read.
  NeedBytes(aStream, int64_t{baseCount} * int64_t(classCount) * 2);
  // Offsets are gathered before any anchor is read, for each anchor read moves the stream.
  std::vector<uint16_t> offsets(size_t{baseCount} * classCount);
  for (uint16_t& offset : offsets)
    offset = ReadUInt16BE(aStream);
  const std::vector<TGlyphContainer*> glyphs = AppendBaseClasses(aCoverage);
  for (size_t i = 0; i < glyphs.size(); ++i)
    for (size_t c = 0; c < classCount; ++c) {
      // The offsets lie base by base: base 2 with class 1 of 3 is entry 2 * 3 + 1 = 7.
      const uint16_t offset = offsets[i * classCount + c];
      // A NULL offset leaves the base without an anchor of the class.
      if (offset == 0 || !aAnchorClasses[c])
        continue;
      SeekChecked(aStream, baseArray + offset);
      ReadMarkAnchor(aStream, *glyphs[i], *aAnchorClasses[c], false);
    }
}

void TGPOSMarkToXXXLookupSub::BreakClass(TGlyphClass& aClass) {
  BreakInList(fBases, aClass);
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < fMarks.Count(); ++i) {
    if (&fMarks.Items(i) != &aClass)
      continue;
    TAnchorClass* anchor = nullptr;
    // A mark class without a pair is left whole, because there is no anchor class to hand on to
    // its glyphs.
    if (!fPairs.RemoveByMark(aClass, anchor))
      break;
    fMarks.Delete(i);
    const int32_t n = aClass.Glyphs().Count();
    for (int32_t g = 0; g < n; ++g) {
      TGlyphClass& single = classes.ForceByGlyphId(aClass.Glyphs().Items(g).GlyphIndex());
      fMarks.InsertRef(i + g, single);
      // Every glyph keeps the anchor class of the broken class. The marks take the old place in
      // fMarks, while their pairs go to the end of fPairs.
      fPairs.ForceAnchor(single, anchor);
    }
    i += n - 1;
  }
}

void TGPOSMarkToXXXLookupSub::RemoveClass(TGlyphClass& aClass) {
  fBases.RemoveAll(aClass);
  for (int32_t i = fMarks.Count() - 1; i >= 0; --i) {
    if (&fMarks.Items(i) != &aClass)
      continue;
    fMarks.Delete(i);
    TAnchorClass* anchor = nullptr;
    // One pair goes with each entry removed from fMarks; the anchor class returned is not used.
    fPairs.RemoveByMark(aClass, anchor);
  }
}

void TGPOSMarkToXXXLookupSub::RefreshMarkPairs() {
  // One entry is pushed for each pair, even when its mark class is null. The index returns
  // positions in this list, and ApplyAtIndex uses them as positions in fPairs; leaving out a null
  // would shift all later ones.
  fMarkPairs.Refresh([this](std::vector<const TGlyphClass*>& aClasses) {
    for (const TMarkBaseSetAnchorPair* pair : fPairs.Values())
      aClasses.push_back(pair->MarkClass);
  });
}

bool TGPOSMarkToXXXLookupSub::AddStartGlyphs(TGlyphBits& aStarts) {
  RefreshMarkPairs();
  return fMarkPairs.AddStartsTo(aStarts);
}

bool TGPOSMarkToXXXLookupSub::ApplyAtIndex(TScriptSegment& aSegment, int32_t aIndex, int32_t) {
  // A mark needs a glyph before it to attach to, so index 0 is refused together with indexes
  // outside the segment.
  if (aSegment.AtBreakPoint() || aIndex <= 0 || aIndex >= aSegment.Count())
    return false;
  // Whatever the base, the pair that attaches is the first whose mark class
  // holds the glyph; without one nothing attaches, which is known before
  // the base is looked for.
  RefreshMarkPairs();
  const std::span<const TGlyphItem> pairs = fMarkPairs.Items(aSegment.Items(aIndex).Glyph());
  if (pairs.empty())
    return false;
  TMarkBaseSetAnchorPair* const pair = &fPairs.Items(pairs.front().Item);
  const TAbstractFeatureSetLookup& lookup = Parent();
  const uint16_t flags = lookup.Flags();
  const TGlyphClass* filter = lookup.FilterClass();
  if (aSegment.IgnoreGlyph(aIndex, flags, filter))
    return false;
  const int32_t kind = lookup.GetLookupKind();
  const int32_t found = aSegment.GetPrecedingBaseGlyph(aIndex, flags, filter, kind);
  if (found < 0)
    return false;
  TGlyphPositioning& target = aSegment.Items(found);
  TGlyphPositioning& mark = aSegment.Items(aIndex);
  if (kind == 4) {
    // Two marks belong together when they sit on the same ligature component.
    const int32_t l1 = aSegment.LigatureIndexAt(found), c1 = aSegment.ComponentIndexAt(found);
    const int32_t l2 = aSegment.LigatureIndexAt(aIndex), c2 = aSegment.ComponentIndexAt(aIndex);
    if (c1 != c2)
      return false;
    // Different ligatures are accepted only for component 0 and when at least one glyph has a
    // ligature index above 0. Indexes 3 and 0 with component 0 pass; 3 and 5 with component 1 do
    // not.
    if (l1 != l2 && !(c2 == 0 && (l1 > 0 || l2 > 0)))
      return false;
  }
  const TGlyphAnchors& anchors = FeatureSet().GlyphAnchors();
  const TBaseLayer& layer = aSegment.LayerRef();
  // Only the one glyph found is tested. If no base class holds it, the mark stays unattached and
  // no earlier glyph is tried.
  const TGlyphClass* base = fBases.FindClassByGlyph(target.Glyph());
  if (!base)
    return false;
  // Only ligatures have several anchor places; for the other kinds component 0 is the single one.
  const int32_t component = kind == 6 ? LigatureComponent(aSegment, found, aIndex) : 0;
  const auto baseInstance = anchors.InstanceNeededEx(target.Glyph(), pair->AnchorClass, false, &layer);
  const auto markInstance = anchors.InstanceNeededEx(mark.Glyph(), pair->AnchorClass, true, &layer);
  // An undefined anchor on either side attaches nothing.
  aSegment.StoreMark(found, aIndex, component, baseInstance->Anchors().FindAnchor(component),
                     markInstance->Anchors().FindAnchor(0), false, false, base, pair->MarkClass);
  // Reports success whatever the two anchor searches returned.
  return true;
}

bool TGPOSMarkToXXXLookupSub::MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const {
  // A subtable does not match itself, so a search for duplicates cannot return the one it started
  // from. The kind is compared because one class serves several kinds with equal-looking contents.
  if (&aOther == this || aOther.Parent().GetLookupKind() != Parent().GetLookupKind())
    return false;
  const auto* other = dynamic_cast<const TGPOSMarkToXXXLookupSub*>(&aOther);
  return other && SameClasses(fBases, other->fBases) && SameClasses(fMarks, other->fMarks) &&
         fPairs.Matches(other->fPairs);
}

void TGPOSMarkToXXXLookupSub::OptimizeItems() {
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const bool markToBase = IsMarkToBase();
  auto enter = [&](std::unique_ptr<TGlyphClass> aClass, bool aBase) -> TGlyphClass& {
    TGlyphClass* fresh = aClass.get();
    TGlyphClass* entered = nullptr;
    if (classes.ForceByClass(aClass, entered) && entered == fresh)
      classes.CreateUniqueM2XClassName(*entered, markToBase, aBase);
    return *entered;
  };

  auto bases = std::make_unique<TGlyphClass>(FeatureSet(), gcsAuto);
  // Going backwards and inserting at the front keeps the glyphs in list order: single a, class B,
  // single c leave B in the list and collect a, c.
  for (int32_t i = fBases.Count() - 1; i >= 0; --i)
    if (fBases.Items(i).IsSingleClass()) {
      bases->Glyphs().Insert(0, fBases.Items(i).PrimaryGlyph());
      fBases.Delete(i);
    }
  if (bases->Glyphs().Count() > 0)
    fBases.AddRef(enter(std::move(bases), true));

  // The glyphs of single-glyph mark classes, per anchor class in the order
  // the anchor classes were first met.
  std::vector<std::pair<TAnchorClass*, std::unique_ptr<TGlyphClass>>> groups;
  // The index advances only past classes that stay; after a deletion the next class has moved to
  // the same index.
  for (int32_t i = 0; i < fMarks.Count();) {
    TGlyphClass& single = fMarks.Items(i);
    if (!single.IsSingleClass()) {
      ++i;
      continue;
    }
    TAnchorClass* anchor = nullptr;
    // Gives null for a mark without a pair. Such marks form a group of their own and come back as
    // one class paired with no anchor class.
    fPairs.RemoveByMark(single, anchor);
    fMarks.Delete(i);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == anchor; });
    if (group == groups.end()) {
      groups.emplace_back(anchor, std::make_unique<TGlyphClass>(FeatureSet(), gcsAuto));
      group = groups.end() - 1;
    }
    // The reference is used after its entry has left fMarks, which relies on the class living on
    // outside this list.
    group->second->Glyphs().Add(single.PrimaryGlyph());
  }
  // Marks a and c with one anchor class and b with another become the classes {a, c} and {b}, each
  // appended with its pair behind the classes that stayed.
  for (auto& [anchor, glyphs] : groups) {
    TGlyphClass& merged = enter(std::move(glyphs), false);
    fMarks.AddRef(merged);
    fPairs.ForceAnchor(merged, anchor);
  }
}

void TGPOSMarkToXXXLookupSub::DeleteMarkedItems() {
  fBases.DeleteMarkedGlyphs();
  fMarks.DeleteMarkedGlyphs();
  fPairs.DeleteMarkedPairs();
}

// Only the marks are input, as the base is found by looking back from them. The position is
// ignored and the result is true even without pairs.
bool TGPOSMarkToXXXLookupSub::AddInputGlyphsTo(int32_t, TGlyphClass& aClass) {
  for (TMarkBaseSetAnchorPair* pair : fPairs.Values())
    if (pair->MarkClass)
      aClass.AddByClass(*pair->MarkClass);
  return true;
}

void TGPOSMarkToXXXLookupSub::UpdateReferences() {
  TGPOSXXXLookupSub::UpdateReferences();
  // ReadPair and AssignRC14 can leave pairs without a mark class; these are dropped here, while
  // pairs lacking only the anchor class stay.
  for (int32_t i = fPairs.Count() - 1; i >= 0; --i)
    if (!fPairs.Items(i).MarkClass)
      fPairs.Delete(i);
}

void TGPOSMarkToXXXLookupSub::ReferenceAnchors() {
  TGlyphAnchors& anchors = FeatureSet().GlyphAnchors();
  for (TMarkBaseSetAnchorPair* pair : fPairs.Values()) {
    if (!pair->AnchorClass)
      continue;
    // Runs once for each pair, so bases are referenced again for every pair that shares an anchor
    // class.
    for (TGlyphClass* base : fBases.Values())
      for (int32_t g = 0; g < base->Glyphs().Count(); ++g)
        anchors.ReferenceAnchor(base->Glyphs().Items(g), *pair->AnchorClass, 0, false);
    if (pair->MarkClass)
      for (int32_t g = 0; g < pair->MarkClass->Glyphs().Count(); ++g)
        anchors.ReferenceAnchor(pair->MarkClass->Glyphs().Items(g), *pair->AnchorClass, 0, true);
  }
}

void TGPOSMarkToXXXLookupSub::RemoveAnchorClass(TAnchorClass& aClass) {
  for (int32_t i = fPairs.Count() - 1; i >= 0; --i) {
    TMarkBaseSetAnchorPair& pair = fPairs.Items(i);
    if (pair.AnchorClass != &aClass)
      continue;
    // Read before the pair is deleted, because the mark class has to leave fMarks as well.
    TGlyphClass* mark = pair.MarkClass;
    fPairs.Delete(i);
    if (mark)
      fMarks.Remove(mark);
  }
}

// Only the pointers change: unlike RemoveAnchorClass, this keeps the marks and the pair order. If
// aNew is in use already, CollectAnchorClasses lists one class fewer afterwards.
void TGPOSMarkToXXXLookupSub::ReplaceAnchorClass(TAnchorClass& aOld, TAnchorClass& aNew) {
  for (TMarkBaseSetAnchorPair* pair : fPairs.Values())
    if (pair->AnchorClass == &aOld)
      pair->AnchorClass = &aNew;
}

int32_t TGPOSMarkToXXXLookupSub::MarkGlyphFlags() {
  int32_t marked = 0;
  for (TGlyphClass* base : fBases.Values())
    marked += base->MarkGlyphFlagsAll(gfOTLFGPOS);
  for (TGlyphClass* mark : fMarks.Values()) {
    // Only the mark side gets a glyph type; glyphs of the base classes are flagged without one.
    mark->SetOTTypeCalc(gotMark, 0);
    marked += mark->MarkGlyphFlagsAll(gfOTLFGPOS);
  }
  return marked;
}

// --- TGPOSMarkToXXXLookup ------------------------------------------------------------------------

int32_t TGPOSMarkToXXXLookup::GetLookupKind() const {
  // These kinds are not the GPOS lookup types, where 4, 5 and 6 stand for base, ligature and mark.
  // Here 4 is mark to mark and 6 is mark to ligature, and ApplyAtIndex and IsMarkToBase test for
  // these values.
  switch (fMarkType) {
  case mtMarkToBase: return 3;
  case mtMarkToMark: return 4;
  case mtMarkToLigature: return 6;
  }
  RaiseError("Unknown lookup type");
}

} // namespace qv::fontengine
