/*
 * Keeps glyphs in an ordered list that serves as a glyph class, and keeps ordered lists of
 * references to such classes. Whether a class repeats a glyph is cached in fUniqueState, which
 * methods such as AddGlyphByID set back to unknown. Some comparisons count through reference
 * counters that sit on the glyphs themselves, so they clear the counters first and rely on nothing
 * left from an earlier call. Deletion goes by steps: flags are calculated, the affected entries
 * saved to the undo stream, then removed; undo inserts them again by position.
 */
#include "fontengine/layout/glyphclass.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/coverage.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/glyphindex.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"

#include <algorithm>
#include <vector>

namespace qv::fontengine {

namespace {

TFontContainer& FontOf(const TAbstractFeatureSetObject& aItem) { return aItem.FeatureSet().Owner(); }

// Remembers a position, leaves room for a count, and writes the count there
// when the entries are written.
class TBackPatchedCount {
public:
  explicit TBackPatchedCount(TStream& aStream) : fStream(aStream), fPosition(aStream.Position()) {
    WriteInt32(aStream, 0);
  }
  void Finish(int32_t aCount) {
    // The end is remembered so that the caller can go on writing behind the entries. Until Finish
    // runs, the stored count is 0.
    const int64_t end = fStream.Position();
    fStream.SetPosition(fPosition);
    WriteInt32(fStream, aCount);
    fStream.SetPosition(end);
  }

private:
  TStream& fStream;
  int64_t fPosition;
};

} // namespace

TGlyphClass::TGlyphClass(TOpenTypeFeatureSet& aFeatureSet, TGlyphClassSource aSource)
    : TAbstractFeatureSetObject(aFeatureSet), fSubClasses(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fSource(aSource) {}

TGlyphClass::~TGlyphClass() = default;

// An index the font lacks gives glyph 0 instead of an error: in a font of 200 glyphs both -1 and
// 200 do. A class filled from a table therefore keeps its length and order even with bad glyph
// numbers.
TGlyphContainer& TGlyphClass::FontGlyph(int32_t aGlyphIndex) const {
  TFontContainer& font = FontOf(*this);
  if (aGlyphIndex < 0 || aGlyphIndex >= font.Count())
    aGlyphIndex = 0;
  return font.Glyphs(aGlyphIndex);
}

// The first glyph in list order. An empty class raises an error here, whereas PrimaryGlyphIndex
// answers -1.
TGlyphContainer& TGlyphClass::PrimaryGlyph() const {
  if (fGlyphs.Count() == 0)
    RaiseError("Internal error: Glyph class \"%s\" is empty?", {fName});
  return fGlyphs.Items(0);
}

int32_t TGlyphClass::PrimaryGlyphIndex() const { return fGlyphs.Count() == 0 ? -1 : fGlyphs.Items(0).GlyphIndex(); }

std::string TGlyphClass::GetDisplayName() const {
  // A single class without a glyph has no glyph name to show and falls back to its own name.
  if (IsSingleClass() && fGlyphs.Count() > 0)
    return fGlyphs.Items(0).Name();
  return "@" + fName;
}

void TGlyphClass::AddGlyphByID(int32_t aGlyphIndex) {
  fGlyphs.Add(FontGlyph(aGlyphIndex));
  // A plain add may repeat a glyph, so the cached answer no longer holds.
  fUniqueState = cusUnknown;
}

void TGlyphClass::AddGlyphByIDs(const TGlyphIdList& aGlyphs) {
  for (GlyphID glyph : aGlyphs.Values())
    AddGlyphByID(glyph);
}

void TGlyphClass::AddByClass(const TGlyphClass& aClass) {
  for (int32_t i = 0; i < aClass.fGlyphs.Count(); ++i)
    fGlyphs.Add(aClass.fGlyphs.Items(i));
  fUniqueState = cusUnknown;
}

// Leaves fUniqueState alone on purpose of correctness: a glyph the list lacks can neither make a
// unique list repeat nor a repeating one unique.
void TGlyphClass::AddUniqueByGlyph(TGlyphContainer& aGlyph) {
  if (fGlyphs.IndexOf(aGlyph) < 0)
    fGlyphs.Add(aGlyph);
}

void TGlyphClass::AddUniqueGlyphByID(int32_t aGlyphIndex) { AddUniqueByGlyph(FontGlyph(aGlyphIndex)); }

void TGlyphClass::AddUniqueByClass(const TGlyphClass& aClass) {
  for (int32_t i = 0; i < aClass.fGlyphs.Count(); ++i)
    AddUniqueByGlyph(aClass.fGlyphs.Items(i));
}

// Looks the glyphs up again by index in this class's own font, so the source may belong to another
// font as long as its indexes exist here. The source kind, fSource, is not taken over.
void TGlyphClass::AssignByValue(const TGlyphClass& aSource) {
  fName = aSource.fName;
  fGlyphs.Clear();
  TFontContainer& font = FontOf(*this);
  for (int32_t i = 0; i < aSource.fGlyphs.Count(); ++i)
    fGlyphs.Add(font.Glyphs(aSource.fGlyphs.Items(i).GlyphIndex()));
  fUniqueState = cusUnknown;
}

void TGlyphClass::BuildFromCoverageTable(const TOpenTypeCoverageTable& aCoverage) {
  fGlyphs.Clear();
  for (GlyphID glyph : aCoverage.Values())
    fGlyphs.Add(FontGlyph(glyph));
  fUniqueState = cusUnknown;
}

void TGlyphClass::BuildCoverageTable(TOpenTypeCoverageTable& aCoverage) const {
  aCoverage.Clear();
  // GetGlyphIdList appends to what it is given, hence the Clear before it. The sort is needed
  // because a coverage table lists glyphs in ascending order, while the class keeps its own order.
  GetGlyphIdList(aCoverage);
  aCoverage.SortByGlyphIndex();
}

void TGlyphClass::GetGlyphIdList(TGlyphIdList& aGlyphs) const {
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    aGlyphs.Add(static_cast<GlyphID>(fGlyphs.Items(i).GlyphIndex()));
}

bool TGlyphClass::Matches(const TGlyphClass& aClass) const { return fGlyphs.Matches(aClass.fGlyphs); }

bool TGlyphClass::MatchesGlyph(const TGlyphContainer& aGlyph) const {
  return IsSingleClass() && fGlyphs.Count() > 0 && &fGlyphs.Items(0) == &aGlyph;
}

namespace {
// Classes up to this size are searched; larger ones asked more often than
// kPassQueriesSearched times in a pass get their bits.
constexpr int32_t kSearchedClassSize = 8;
constexpr uint32_t kPassQueriesSearched = 16;
} // namespace

bool TGlyphClass::ContainsGlyph(const TGlyphContainer& aGlyph) const {
  // Small classes, and queries made while no shaping pass is running (Current gives 0), search the
  // list directly.
  if (fGlyphs.Count() > kSearchedClassSize)
    if (const uint64_t pass = TShapingPass::Current())
      return PassBitsHold(pass, aGlyph);
  return fGlyphs.IndexOf(aGlyph) >= 0;
}

bool TGlyphClass::PassBitsHold(uint64_t aPass, const TGlyphContainer& aGlyph) const {
  // A new pass number drops the bits and the query count of the previous pass. The editing methods
  // here do not touch the bits, so a class must keep its glyphs from the moment they are built
  // until the pass ends.
  if (aPass != fBitsPass) {
    fBitsPass = aPass;
    fPassQueries = 0;
    fBitsBuilt = false;
  }
  if (!fBitsBuilt) {
    // Queries 1 to 16 of a pass are searched; the 17th builds the bits, which then answer for the
    // rest of the pass.
    if (++fPassQueries <= kPassQueriesSearched)
      return fGlyphs.IndexOf(aGlyph) >= 0;
    fBits.clear();
    fBitsExact = true;
    for (int32_t i = 0; i < fGlyphs.Count(); ++i) {
      const TGlyphContainer& glyph = fGlyphs.Items(i);
      // One glyph that its index cannot stand for makes the bits unusable. fBitsBuilt is set all
      // the same, so the pass goes on searching without trying to build them again.
      if (!IsIndexedGlyph(glyph)) {
        fBitsExact = false;
        break;
      }
      const size_t index = size_t(glyph.GlyphIndex());
      // The vector grows only as far as the highest index needs: glyph 130 goes to bit 2 of word
      // 2, which takes three words.
      if (index / 64 >= fBits.size())
        fBits.resize(index / 64 + 1, 0);
      fBits[index / 64] |= uint64_t{1} << (index % 64);
    }
    fBitsBuilt = true;
  }
  // A glyph that is not its font's glyph at its index is none of the
  // indexed glyphs the bits stand for.
  if (!fBitsExact)
    return fGlyphs.IndexOf(aGlyph) >= 0;
  if (!IsIndexedGlyph(aGlyph))
    return false;
  const size_t index = size_t(aGlyph.GlyphIndex());
  // An index beyond the last word belongs to no member, so the size is tested before the word is
  // read.
  return index / 64 < fBits.size() && (fBits[index / 64] >> (index % 64) & 1) != 0;
}

// Only the other class is counted, so a glyph of this class with a count above 0 is in both. Both
// lists are cleared first, because a count left on a glyph of this class alone would pass for an
// overlap.
bool TGlyphClass::OverlapsWith(const TGlyphClass& aClass) const {
  fGlyphs.ClearReferences();
  aClass.fGlyphs.ClearReferences();
  aClass.fGlyphs.ReferenceGlyphs();
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    if (fGlyphs.Items(i).ReferenceCount() > 0)
      return true;
  return false;
}

// Counts both classes on the same counters; a glyph of aClass that ends at 1 was counted by aClass
// alone and is missing here. With this class {A, B} and aClass {B, C}, B reaches 2 and C stays at
// 1, so the answer is false. An empty aClass is contained in any class.
bool TGlyphClass::Contains(const TGlyphClass& aClass) const {
  fGlyphs.ClearReferences();
  aClass.fGlyphs.ClearReferences();
  fGlyphs.ReferenceGlyphs();
  aClass.fGlyphs.ReferenceGlyphs();
  for (int32_t i = 0; i < aClass.fGlyphs.Count(); ++i)
    if (aClass.fGlyphs.Items(i).ReferenceCount() == 1)
      return false;
  return true;
}

bool TGlyphClass::GetIsUnique(std::string& aInfo) {
  if (fUniqueState == cusUnknown) {
    aInfo.clear();
    fGlyphs.ClearReferences();
    fGlyphs.ReferenceGlyphs();
    fUniqueState = cusYes;
    // Each entry adds one to its glyph's counter, so a count other than 1 means the glyph is
    // listed more than once. The first such glyph gives its name to aInfo.
    for (int32_t i = 0; i < fGlyphs.Count(); ++i)
      if (fGlyphs.Items(i).ReferenceCount() != 1) {
        fUniqueState = cusNo;
        aInfo = fGlyphs.Items(i).Name();
        break;
      }
  }
  return fUniqueState == cusYes;
}

// Keeps the first occurrence of each glyph and the order of the rest: A, B, A, C becomes A, B, C.
// The result is unique by construction, so the state is set to yes without counting.
void TGlyphClass::RemoveDupes() {
  TGlyphContainerList unique;
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    if (unique.IndexOf(fGlyphs.Items(i)) < 0)
      unique.Add(fGlyphs.Items(i));
  fGlyphs.Assign(unique);
  fUniqueState = cusYes;
}

bool TGlyphClass::Deleting() const {
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    if (fGlyphs.Items(i).States.Contains(gsDeletePending))
      return true;
  return false;
}

// With 1 of 3 glyphs pending only kgfHasGlyphsDeleting is set; with 3 of 3 kgfMarkedForDeletion
// joins it. An empty class gets neither. Flags are only added here, never taken away.
void TGlyphClass::CalculateClassDeletionFlags() {
  int32_t pending = 0;
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    if (fGlyphs.Items(i).States.Contains(gsDeletePending))
      ++pending;
  if (pending > 0)
    fFlags.Include(kgfHasGlyphsDeleting);
  if (pending > 0 && pending == fGlyphs.Count())
    fFlags.Include(kgfMarkedForDeletion);
}

void TGlyphClass::RemoveDeletingGlyphs() {
  // Runs from the end, so a deletion does not shift the entries still to be visited.
  // SaveToUndoStream has to run before this, as it finds its entries by the same pending state.
  for (int32_t i = fGlyphs.Count() - 1; i >= 0; --i)
    if (fGlyphs.Items(i).States.Contains(gsDeletePending))
      fGlyphs.Delete(i);
}

// Looks at no more than the first aCount glyphs and counts only those that did not have the flag
// yet, so a result of 0 means nothing changed.
int32_t TGlyphClass::MarkGlyphFlags(TGlyphContainerFlag aFlag, int32_t aCount) {
  int32_t marked = 0;
  for (int32_t i = 0; i < fGlyphs.Count() && i < aCount; ++i) {
    TGlyphContainer& glyph = fGlyphs.Items(i);
    if (!glyph.Flags().Contains(aFlag)) {
      glyph.DoFlagChange({aFlag}, {});
      ++marked;
    }
  }
  return marked;
}

void TGlyphClass::SetOTTypeCalc(TGlyphOpenTypeType aType, int32_t aLigaCompCount) {
  for (int32_t i = 0; i < fGlyphs.Count(); ++i) {
    TGlyphContainer& glyph = fGlyphs.Items(i);
    glyph.SetOTTypeCalc(aType);
    // The calculated type is overwritten, but the component count only grows: after calls with 3
    // and then 2 it stays 3.
    glyph.LigaCompCountCalc = std::max(glyph.LigaCompCountCalc, aLigaCompCount);
  }
}

void TGlyphClass::DoAssignByRef(const TAbstractFeatureSetObject& aSource) {
  TAbstractFeatureSetObject::DoAssignByRef(aSource);
  // The cast is unchecked, so the source has to be a TGlyphClass.
  const auto& source = static_cast<const TGlyphClass&>(aSource);
  fSource = source.fSource;
  fGlyphs.Assign(source.fGlyphs);
  fUniqueState = cusUnknown;
}

// The fields come in the order SaveToProjectStreamRC14 writes them: the base part, one byte for
// the source, the count, then 4 bytes for each glyph index. The two methods have to change
// together.
void TGlyphClass::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  fSource = static_cast<TGlyphClassSource>(ReadByteChecked(aStream));
  fGlyphs.Clear();
  const int32_t n = ReadCountChecked(aStream, 4);
  TFontContainer& font = FontOf(*this);
  for (int32_t i = 0; i < n; ++i)
    fGlyphs.Add(font.Glyphs(ReadInt32(aStream)));
  fUniqueState = cusUnknown;
}

void TGlyphClass::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  WriteByte(aStream, fSource);
  WriteInt32(aStream, fGlyphs.Count());
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    WriteInt32(aStream, fGlyphs.Items(i).GlyphIndex());
}

// Writes pairs of list position and glyph index in ascending position, with positions counted
// before anything is removed. LoadFromUndoStream depends on both.
void TGlyphClass::SaveToUndoStream(TStream& aStream) const {
  TBackPatchedCount count(aStream);
  int32_t n = 0;
  for (int32_t i = 0; i < fGlyphs.Count(); ++i)
    if (fGlyphs.Items(i).States.Contains(gsDeletePending)) {
      WriteInt32(aStream, i);
      WriteInt32(aStream, fGlyphs.Items(i).GlyphIndex());
      ++n;
    }
  count.Finish(n);
}

void TGlyphClass::LoadFromUndoStream(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 8);
  if (n == 0)
    return;
  TFontContainer& font = FontOf(*this);
  // Inserting in ascending order puts each glyph back at its old place. From A, B, C, D with B and
  // D deleted, the pairs are (1, B) and (3, D); A, C becomes A, B, C and then A, B, C, D.
  for (int32_t i = 0; i < n; ++i) {
    const int32_t position = ReadInt32(aStream);
    const int32_t glyph = ReadInt32(aStream);
    // A position equal to the count is valid and appends; the limit rises with each glyph
    // inserted.
    if (position < 0 || position > fGlyphs.Count())
      throw Exception("Undo/Redo data corrupted: Invalid glyphlist index");
    if (glyph < 0 || glyph >= font.Count())
      throw Exception("Undo/Redo data corrupted: Invalid glyph index");
    fGlyphs.Insert(position, font.Glyphs(glyph));
  }
  fUniqueState = cusUnknown;
}

// --- TGlyphClassReferenceList ------------------------------------------------------------

TGlyphClassFlags TGlyphClassReferenceList::Flags() const {
  uint64_t bits = 0;
  for (TGlyphClass* item : fItems)
    bits |= item->Flags().Bits();
  return TGlyphClassFlags::FromBits(bits);
}

// Compares the classes' glyphs, not their names or addresses, and gives the first match.
int32_t TGlyphClassReferenceList::FindEqualClass(const TGlyphClass& aClass) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->Matches(aClass))
      return i;
  return -1;
}

// When an equal class is already listed its index is returned and aClass itself is not referenced,
// so the entry at that index may be a different object.
int32_t TGlyphClassReferenceList::AddUnique(TGlyphClass& aClass) {
  const int32_t i = FindEqualClass(aClass);
  if (i >= 0)
    return i;
  AddRef(aClass);
  return Count() - 1;
}

bool TGlyphClassReferenceList::Matches(const TGlyphClassReferenceList& aList) const {
  if (Count() != aList.Count())
    return false;
  // Classes are compared position by position, so the same classes in another order do not match.
  // A null entry never matches, not even another null.
  for (int32_t i = 0; i < Count(); ++i)
    if (!fItems[size_t(i)] || !aList.fItems[size_t(i)] || !fItems[size_t(i)]->Matches(*aList.fItems[size_t(i)]))
      return false;
  return true;
}

TGlyphClass* TGlyphClassReferenceList::FindClassByGlyph(const TGlyphContainer& aGlyph) const {
  for (TGlyphClass* item : fItems)
    if (item->ContainsGlyph(aGlyph))
      return item;
  return nullptr;
}

// Class 0 is skipped because it stands for the glyphs that the other classes leave over;
// ClassContainsGlyph builds on this.
bool TGlyphClassReferenceList::ContainsGlyph(const TGlyphContainer& aGlyph) const {
  TGlyphClass& class0 = FeatureSet().GlyphClasses().Class0();
  for (TGlyphClass* item : fItems)
    if (item != &class0 && item->ContainsGlyph(aGlyph))
      return true;
  return false;
}

bool TGlyphClassReferenceList::ClassContainsGlyph(int32_t aIndex, const TGlyphClassReferenceList* aIncludes,
                                                  const TGlyphContainer& aGlyph) const {
  TGlyphClass& member = Items(aIndex);
  // Membership in class 0 is worked out by exclusion: the glyph must be in no other class of this
  // list and in none of aIncludes, when that is given. With classes {A} and {B} beside class 0, C
  // belongs to class 0 and A does not.
  if (&member == &FeatureSet().GlyphClasses().Class0())
    return !ContainsGlyph(aGlyph) && !(aIncludes && aIncludes->ContainsGlyph(aGlyph));
  return member.ContainsGlyph(aGlyph);
}

int32_t TGlyphClassReferenceList::GetTotalGlyphCount() const {
  int32_t n = 0;
  for (TGlyphClass* item : fItems)
    n += item->Glyphs().Count();
  return n;
}

void TGlyphClassReferenceList::GetFlatClass(TGlyphClass& aClass, bool aUniqueOnly) const {
  for (TGlyphClass* item : fItems)
    for (int32_t i = 0; i < item->Glyphs().Count(); ++i) {
      TGlyphContainer& glyph = item->Glyphs().Items(i);
      if (aUniqueOnly)
        aClass.AddUniqueByGlyph(glyph);
      else
        aClass.Glyphs().Add(glyph);
    }
}

// Refers to the classes that this list's own model returns for the source's items. Clear runs
// first, so the source must be another list.
void TGlyphClassReferenceList::AssignRC14(const TGlyphClassReferenceList& aSource) {
  Clear();
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (TGlyphClass* item : aSource.fItems)
    AddRef(classes.GetClass(*item));
}

// Drops references to classes whose kgfMarkedForDeletion flag is set, so
// CalculateClassDeletionFlags must have run on them. Only the pointers go; the class objects are
// not destroyed here.
void TGlyphClassReferenceList::DeleteMarkedGlyphs() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->Flags().Contains(kgfMarkedForDeletion))
      fItems.erase(fItems.begin() + i);
}

bool TGlyphClassReferenceList::Deleting() const {
  return std::any_of(fItems.begin(), fItems.end(), [](const TGlyphClass* c) { return c->Deleting(); });
}

std::string TGlyphClassReferenceList::Description() const {
  std::string text;
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (i > 0)
      text += ' ';
    text += fItems[i]->DisplayName();
  }
  return text;
}

// The names from last to first, each added with a space in front, and the leading spaces cut off
// at the end: A, B, C gives "C B A".
std::string TGlyphClassReferenceList::DescriptionRev() const {
  std::string text;
  for (size_t i = fItems.size(); i-- > 0;)
    text += " " + fItems[i]->DisplayName();
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

void TGlyphClassReferenceList::Sort4PairAdjustmentFormat2() {
  std::stable_sort(fItems.begin(), fItems.end(), [](const TGlyphClass* a, const TGlyphClass* b) {
    if (a->Empty() || b->Empty())
      return false;
    return a->PrimaryGlyphIndex() < b->PrimaryGlyphIndex();
  });
  // Finds the class with the most glyphs and moves it to the front. The comparison is strict, so
  // of equal sizes the first wins: counts 3, 7, 7 move index 1. An empty list leaves -1 and
  // nothing moves.
  int32_t largest = -1;
  for (int32_t i = 0; i < Count(); ++i)
    if (largest < 0 || fItems[size_t(i)]->Glyphs().Count() > fItems[size_t(largest)]->Glyphs().Count())
      largest = i;
  if (largest > 0)
    Move(largest, 0);
}

void TGlyphClassReferenceList::SortByGlyphName() {
  // Asks each class for its first glyph before sorting, so an empty class raises its error while
  // the list is still in its old order and not in the middle of the sort.
  for (TGlyphClass* item : fItems)
    item->PrimaryGlyph();
  std::stable_sort(fItems.begin(), fItems.end(), [](const TGlyphClass* a, const TGlyphClass* b) {
    const std::string& na = a->PrimaryGlyph().Name();
    const std::string& nb = b->PrimaryGlyph().Name();
    if (na != nb)
      return na < nb;
    // Glyphs of the same name are ordered by index.
    return a->PrimaryGlyphIndex() < b->PrimaryGlyphIndex();
  });
}

// The stream holds indexes into the model's class list, so that list has to be loaded before this
// one.
void TGlyphClassReferenceList::LoadFromProjectStream(TStream& aStream, uint32_t) {
  Clear();
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const int32_t n = ReadCountChecked(aStream, 4);
  for (int32_t i = 0; i < n; ++i)
    AddRef(classes.GetItem(ReadInt32(aStream)));
}

// Works like the glyph version, with positions in this list and class ids, and selects by the
// deletion flag; it has to run before DeleteMarkedGlyphs.
void TGlyphClassReferenceList::SaveToUndoStream(TStream& aStream) const {
  TBackPatchedCount count(aStream);
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[size_t(i)]->Flags().Contains(kgfMarkedForDeletion)) {
      WriteInt32(aStream, i);
      WriteInt32(aStream, fItems[size_t(i)]->Id234());
      ++n;
    }
  count.Finish(n);
}

void TGlyphClassReferenceList::LoadFromUndoStream(TStream& aStream) {
  const int32_t n = ReadCountChecked(aStream, 8);
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  for (int32_t i = 0; i < n; ++i) {
    const int32_t position = ReadInt32(aStream);
    if (position < 0 || position > Count())
      throw Exception(SafeFormat("Undo/Redo stream error: Group index out of bounds (%d)", {position}));
    const int32_t id = ReadInt32(aStream);
    // An id of -1 passes the check and goes to GetItem like the others. The upper limit is the
    // present class count, so deleted classes must be back in the model before their references
    // are restored.
    if (id < -1 || id >= classes.Count())
      throw Exception(SafeFormat("Undo/Redo stream error: GroupId out of bounds (%d)", {id}));
    InsertRef(position, classes.GetItem(id));
  }
}

} // namespace qv::fontengine
