/*
 * Holds simple glyph substitutions as items, each with a list of input classes and a list of
 * output classes, and edits, sorts, splits and expands them. A subtable owns one list of items;
 * the list does the work of ordering, glyph deletion and undo, and the subtable decides on the
 * sequence of steps. Preparing for a font breaks classes up first, because sorting compares
 * leading glyphs only, then sorts, which marks repeated inputs with an ItemIndex of -1, and then
 * removes the marked items. The undo record of a glyph deletion has to be written before the
 * deletion, under the same glyph marks.
 */
#include "fontengine/layout/gsubsimple.h"

#include "fontengine/shaping/explorernodes.h"

#include "fontengine/base/streams.h"
#include "fontengine/layout/featureset.h"
#include "fontengine/layout/glyphclasslist.h"
#include "fontengine/layout/lookup.h"
#include "fontengine/model/checkedreads.h"
#include "fontengine/model/glyphcontainer.h"
#include "foundation/utils/format.h"

#include <algorithm>

namespace qv::fontengine {

// Finds the one type that covers two items, for folding over a list. Single gives way to multiple
// or ligature: single with multiple is multiple, in either order. Alternate combines only with
// itself, multiple with ligature is invalid, and an invalid type stays invalid through the rest of
// the fold.
TGSUBSimpleItemType CombineSimpleItemTypes(TGSUBSimpleItemType aAccumulated, TGSUBSimpleItemType aNext) {
  if (aAccumulated == sitInvalid || aNext == sitInvalid)
    return sitInvalid;
  switch (aAccumulated) {
  case sitSingle: return aNext == sitAlternate ? sitInvalid : aNext;
  case sitMultiple: return aNext == sitSingle || aNext == sitMultiple ? sitMultiple : sitInvalid;
  case sitAlternate: return aNext == sitAlternate ? sitAlternate : sitInvalid;
  case sitLigature: return aNext == sitSingle || aNext == sitLigature ? sitLigature : sitInvalid;
  default: return sitInvalid;
  }
}

// --- TGSUBSimpleItem --------------------------------------------------------------------------

TGSUBSimpleItem::TGSUBSimpleItem(TOpenTypeFeatureSet& aFeatureSet)
    : TAbstractFeatureSetObject(aFeatureSet),
      fInput(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)),
      fOutput(std::make_unique<TGlyphClassReferenceList>(aFeatureSet)) {}

TGSUBSimpleItem::~TGSUBSimpleItem() = default;

TGSUBSimpleItemType TGSUBSimpleItem::ItemType() const {
  const int32_t in = fInput->Count(), out = fOutput->Count();
  // Tested first, because the counts alone cannot tell alternates from a single or multiple
  // substitution.
  if (in == 1 && Flags.Contains(sifMarkedAsAlternate))
    return sitAlternate;
  // One input without output, a deletion, counts as multiple too.
  if (in == 1)
    return out == 1 ? sitSingle : sitMultiple;
  return out == 1 ? sitLigature : sitInvalid;
}

// The number of glyph sequences the classes stand for: classes of 3 and 2 glyphs give 6. An empty
// list and a list with an empty class both give 0.
int64_t TGSUBSimpleItem::GlyphProduct(const TGlyphClassReferenceList& aClasses) {
  if (aClasses.Count() == 0)
    return 0;
  int64_t product = 1;
  for (TGlyphClass* cls : aClasses.Values())
    // Capped: only comparisons against 16-bit limits depend on it.
    product = std::min<int64_t>(product * cls->Glyphs().Count(), int64_t{1} << 40);
  return product;
}

// Input before output, as SaveToProjectStreamRC14 writes them.
void TGSUBSimpleItem::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractFeatureSetObject::LoadFromProjectStreamRC13(aStream, aVersion);
  fInput->LoadFromProjectStream(aStream, aVersion);
  fOutput->LoadFromProjectStream(aStream, aVersion);
}

void TGSUBSimpleItem::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractFeatureSetObject::SaveToProjectStreamRC14(aStream);
  fInput->SaveToProjectStream(aStream);
  fOutput->SaveToProjectStream(aStream);
}

// --- TGSUBSimpleList --------------------------------------------------------------------------

TGSUBSimpleItemType TGSUBSimpleList::ItemType() const {
  // An empty list has no type to start the fold from.
  if (fItems.empty())
    return sitInvalid;
  TGSUBSimpleItemType type = fItems.front()->ItemType();
  for (size_t i = 1; i < fItems.size(); ++i)
    type = CombineSimpleItemTypes(type, fItems[i]->ItemType());
  return type;
}

bool TGSUBSimpleList::InputExists(const TGSUBSimpleItem& aItem) const {
  return std::any_of(fItems.begin(), fItems.end(),
                     [&](const TGSUBSimpleItem* item) { return item->Input().Matches(aItem.Input()); });
}

// Appends the items of aOther, which ends up empty, and keeps the items already here. Ownership is
// switched off in aOther before its Clear, which would otherwise destroy the items just taken
// over, and is then set back to what it was.
void TGSUBSimpleList::AssignMove(TGSUBSimpleList& aOther) {
  const bool owned = aOther.OwnsObjects();
  aOther.SetOwnsObjects(false);
  for (TGSUBSimpleItem* item : aOther.fItems)
    fItems.push_back(item);
  aOther.Clear();
  aOther.SetOwnsObjects(owned);
}

void TGSUBSimpleList::AssignCopy(const TGSUBSimpleList& aSource) {
  // Unlike AssignMove this replaces the present content, and the copies are new items that refer
  // to their classes through lists of their own.
  Clear();
  for (TGSUBSimpleItem* source : aSource.fItems) {
    TGSUBSimpleItem& item = Add(std::make_unique<TGSUBSimpleItem>(FeatureSet()));
    item.Input().AssignRC14(source->Input());
    item.Output().AssignRC14(source->Output());
  }
}

// Writes an item with classes out as items with single glyphs, one for each combination of input
// glyphs. The list stays empty when there is nothing to write out: a side without classes, an
// empty input class, single glyphs throughout, or more than one output class with several glyphs.
// Callers take an empty result as no survivors, not as no deletion.
void TGSUBSimpleList::BuildFlattened(const TGSUBSimpleItem& aItem) {
  Clear();
  if (aItem.Input().Count() == 0 || aItem.Output().Count() == 0)
    return;
  const int64_t p = TGSUBSimpleItem::GlyphProduct(aItem.Input());
  const int64_t q = TGSUBSimpleItem::GlyphProduct(aItem.Output());
  int32_t multi = 0;
  for (TGlyphClass* cls : aItem.Output().Values())
    multi += cls->Glyphs().Count() > 1 ? 1 : 0;
  if (multi > 1 || (p <= 1 && q <= 1) || p == 0)
    return;
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const int32_t n = aItem.Input().Count();
  std::vector<int32_t> at(size_t(n), 0);
  int32_t counter = 0;
  // The inputs {a,b} {x,y} give p = 4 and the order a x, a y, b x, b y.
  for (int64_t combination = 0; combination < p; ++combination) {
    TGSUBSimpleItem& flat = Add(std::make_unique<TGSUBSimpleItem>(FeatureSet()));
    for (int32_t k = 0; k < n; ++k) {
      TGlyphClass& single = classes.ForceByGlyph(aItem.Input().Items(k).Glyphs().Items(at[size_t(k)]));
      // Refreshed here because Deleting() goes by the flags of these classes.
      single.CalculateClassDeletionFlags();
      flat.Input().AddRef(single);
    }
    for (TGlyphClass* cls : aItem.Output().Values()) {
      if (cls->Glyphs().Count() == 0)
        continue;
      // Equal products pair the combinations with the output glyphs in order: with p = q = 4,
      // combination 2 takes output glyph 2. Otherwise each combination gets the first glyph. An
      // output class of one glyph always yields that glyph, since the counter soon passes its
      // count.
      const int32_t pick = p == q && counter < cls->Glyphs().Count() ? counter : 0;
      TGlyphClass& single = classes.ForceByGlyph(cls->Glyphs().Items(pick));
      single.CalculateClassDeletionFlags();
      flat.Output().AddRef(single);
    }
    if (p == q)
      ++counter;
    // The next combination, the last class running fastest.
    for (int32_t k = n - 1; k >= 0; --k) {
      // Works like an odometer: a class that runs past its last glyph returns to 0 and the class
      // before it moves on.
      if (++at[size_t(k)] < aItem.Input().Items(k).Glyphs().Count())
        break;
      at[size_t(k)] = 0;
    }
  }
}

int32_t TGSUBSimpleList::Deleting() const {
  int32_t n = 0;
  // An item counts once even when both of its sides are deleting.
  for (TGSUBSimpleItem* item : fItems)
    n += item->Input().Deleting() || item->Output().Deleting() ? 1 : 0;
  return n;
}

void TGSUBSimpleList::DeleteDeletingItems() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->Input().Deleting() || fItems[size_t(i)]->Output().Deleting())
      Delete(i);
}

namespace {

// Catches the items that BuildFlattened leaves empty, where Deleting() finds 0 although a class
// holds a marked glyph.
bool ItemClassesDeleting(const TGSUBSimpleItem& aItem) {
  return aItem.Input().Flags().Contains(kgfHasGlyphsDeleting) || aItem.Output().Flags().Contains(kgfHasGlyphsDeleting);
}

} // namespace

// Replaces each affected item by those of its flattened items that hold no marked glyph. With b
// marked, {a,b,c} to {x,y,z} becomes a to x and c to z. An item that cannot be flattened has no
// survivors and goes as a whole.
void TGSUBSimpleList::DeleteMarkedGlyphs() {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TGSUBSimpleList flat(FeatureSet(), true);
    flat.BuildFlattened(*fItems[size_t(i)]);
    if (flat.Deleting() == 0 && !ItemClassesDeleting(*fItems[size_t(i)]))
      continue;
    flat.DeleteDeletingItems();
    // The survivors take the item's place, so that an undo record that
    // removes them at that position restores the list as it was.
    Delete(i);
    // Inserting from last to first at the same position leaves the survivors in their flattened
    // order.
    for (int32_t k = flat.Count() - 1; k >= 0; --k) {
      std::unique_ptr<TGSUBSimpleItem> survivor = flat.Extract(k);
      Insert(i, std::move(survivor));
    }
  }
}

// Records what DeleteMarkedGlyphs is about to change, so it selects items by the same test and
// must run first. An entry holds the item's position, the number of survivors that will stand
// there, and the whole item.
void TGSUBSimpleList::SaveToUndoStreamGlyphsDel(TStream& aStream) {
  const int64_t countAt = aStream.Position();
  WriteInt32(aStream, 0);
  int32_t count = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TGSUBSimpleItem& item = *fItems[size_t(i)];
    TGSUBSimpleList flat(FeatureSet(), true);
    flat.BuildFlattened(item);
    const int32_t deleting = flat.Deleting();
    if (deleting == 0 && !ItemClassesDeleting(item))
      continue;
    item.Flags.Include(sifMarkedForDeletion);
    WriteInt32(aStream, i);
    // For three flattened items with one marked, 3 - 1 = 2 survivors are to be removed on undo.
    WriteInt32(aStream, flat.Count() - deleting);
    item.SaveToProjectStreamRC14(aStream);
    ++count;
  }
  const int64_t end = aStream.Position();
  // The count is known only now and goes into the place kept for it at the start.
  aStream.SetPosition(countAt);
  WriteInt32(aStream, count);
  aStream.SetPosition(end);
}

// Reverses the deletion entry by entry in ascending order. Once an entry is done, the list up to
// its position is as it was before, so the next recorded position fits without adjustment.
void TGSUBSimpleList::LoadFromUndoStreamGlyphsDel(TStream& aStream) {
  // Each entry has at least the two int32 values, 8 bytes.
  const int32_t n = ReadCountChecked(aStream, 8);
  for (int32_t e = 0; e < n; ++e) {
    const int32_t position = ReadInt32Checked(aStream);
    if (position < 0 || position > Count())
      throw EFeatureSetException(SafeFormat("Undo/Redo stream error: Pair index out of bounds (%d)", {position}));
    const int32_t survivors = ReadInt32Checked(aStream);
    // Each deletion moves the next survivor to the same position. The bound on Count() ends the
    // loop if the stream names more survivors than there are items.
    for (int32_t k = 0; k < survivors && position < Count(); ++k)
      Delete(position);
    auto item = std::make_unique<TGSUBSimpleItem>(FeatureSet());
    item->LoadFromProjectStreamRC13(aStream, 12);
    Insert(position, std::move(item));
  }
}

void TGSUBSimpleList::LoadFromProjectStream(TStream& aStream, uint32_t aVersion) {
  // An item record holds at least its two names and two list counts.
  LoadItems(aStream, aVersion, [this] { return std::make_unique<TGSUBSimpleItem>(FeatureSet()); }, 16);
}

// The numbers decide between equal inputs in SortByGlyphIndex. Numbering also wipes the -1 that
// marks a duplicate, so it belongs before the sort and not between the sort and RemoveDuplicates.
void TGSUBSimpleList::NumberItems() {
  for (size_t i = 0; i < fItems.size(); ++i)
    fItems[i]->ItemIndex = int32_t(i);
}

namespace {

// Items without an input glyph get -1 and so sort to the front.
int32_t FirstInputGlyph(const TGSUBSimpleItem& aItem) {
  if (aItem.Input().Count() == 0 || aItem.Input().Items(0).Empty())
    return -1;
  return aItem.Input().FirstGlyphIndex();
}

int32_t PrimaryIndex(const TGlyphClass& aClass) { return aClass.Empty() ? -1 : aClass.PrimaryGlyphIndex(); }

// The order of the sort without the item numbers: negative, 0 or positive.
int32_t CompareInputs(const TGSUBSimpleItem& a, const TGSUBSimpleItem& b) {
  // Just the first glyph of a class is looked at: {a,b} and {a,c} compare as equal. The font
  // preparation therefore breaks classes into single glyphs beforehand.
  const int32_t ga = FirstInputGlyph(a), gb = FirstInputGlyph(b);
  if (ga != gb)
    return ga < gb ? -1 : 1;
  const int32_t na = a.Input().Count(), nb = b.Input().Count();
  if (na == 1 && nb == 1)
    return 0;
  // With the same first glyph, f f i comes before f i, so that the shorter sequence does not match
  // ahead of the longer one.
  if (na != nb)
    return na > nb ? -1 : 1;  // longer sequences first
  for (int32_t k = 1; k < na; ++k) {
    const int32_t pa = PrimaryIndex(a.Input().Items(k)), pb = PrimaryIndex(b.Input().Items(k));
    if (pa != pb)
      return pa < pb ? -1 : 1;
  }
  return 0;
}

} // namespace

void TGSUBSimpleList::SortByGlyphIndex() {
  // A consistent order first; the duplicates are marked afterwards, since a
  // comparison that changed the items it compares would break the sort.
  std::stable_sort(fItems.begin(), fItems.end(), [](const TGSUBSimpleItem* a, const TGSUBSimpleItem* b) {
    // Equal inputs keep the order of their numbers, which puts the earliest item first in its
    // group.
    const int32_t order = CompareInputs(*a, *b);
    return order != 0 ? order < 0 : a->ItemIndex < b->ItemIndex;
  });
  // Among items with the same input the first one not marked survives.
  for (size_t i = 0; i < fItems.size();) {
    size_t end = i + 1;
    while (end < fItems.size() && CompareInputs(*fItems[i], *fItems[end]) == 0)
      ++end;
    bool kept = false;
    // Numbers 2, 5 and 7 with the same input end as 2, -1 and -1. Items already at -1 are passed
    // over, so they stay marked and never become the survivor.
    for (size_t k = i; k < end; ++k) {
      if (fItems[k]->ItemIndex == -1)
        continue;
      if (kept)
        fItems[k]->ItemIndex = -1;
      kept = true;
    }
    i = end;
  }
}

// Acts on the marks SortByGlyphIndex left; without that sort before it there is nothing reliable
// to go by.
void TGSUBSimpleList::RemoveDuplicates() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fItems[size_t(i)]->ItemIndex == -1)
      Delete(i);
}

void TGSUBSimpleList::RemoveInvalidReferences() {
  for (int32_t i = Count() - 1; i >= 0; --i) {
    const TGSUBSimpleItem& item = *fItems[size_t(i)];
    // A list with a null class reference makes the whole item go, whichever side it is on.
    const auto unset = [](const TGlyphClassReferenceList& l) {
      return std::find(l.Values().begin(), l.Values().end(), nullptr) != l.Values().end();
    };
    if (unset(item.Input()) || unset(item.Output()))
      Delete(i);
  }
}

void TGSUBSimpleList::ReferenceClasses(bool aIncludeSingle) {
  for (TGSUBSimpleItem* item : fItems) {
    item->Input().ReferenceClasses(aIncludeSingle);
    item->Output().ReferenceClasses(aIncludeSingle);
  }
}

// Counts glyphs by script over the input classes and returns the most frequent script. A glyph
// that occurs in several items counts each time, and in a tie the script met first wins. Without
// input glyphs the result is kGlyphScriptUnknown.
uint32_t TGSUBSimpleList::GetBestInputScript() const {
  std::vector<std::pair<uint32_t, int32_t>> counts;
  for (TGSUBSimpleItem* item : fItems)
    for (TGlyphClass* cls : item->Input().Values())
      for (int32_t g = 0; g < cls->Glyphs().Count(); ++g) {
        const uint32_t script = cls->Glyphs().Items(g).GetScriptEnum();
        auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == script; });
        if (it == counts.end())
          counts.emplace_back(script, 1);
        else
          ++it->second;
      }
  uint32_t best = kGlyphScriptUnknown;
  int32_t most = 0;
  for (const auto& [script, count] : counts)
    if (count > most) {
      best = script;
      most = count;
    }
  return best;
}

// --- TAbstractGSUBSimpleLookupSub -------------------------------------------------------------

TAbstractGSUBSimpleLookupSub::TAbstractGSUBSimpleLookupSub(TOpenTypeFeatureSet& aFeatureSet,
                                                           TAbstractFeatureSetLookup& aParent)
    : TAbstractGSUBLookupSub(aFeatureSet, aParent), fItems(std::make_unique<TGSUBSimpleList>(aFeatureSet, true)) {}

TAbstractGSUBSimpleLookupSub::~TAbstractGSUBSimpleLookupSub() = default;

// Hands over one entry per item in item order, with null for an item without input, so that
// entries and item positions correspond.
void TAbstractGSUBSimpleLookupSub::RefreshFirstGlyphs() {
  fFirstGlyphs.Refresh([this](std::vector<const TGlyphClass*>& aClasses) {
    for (const TGSUBSimpleItem* item : fItems->Values())
      aClasses.push_back(item->Input().Count() > 0 ? &item->Input().Items(0) : nullptr);
  });
}

bool TAbstractGSUBSimpleLookupSub::AddStartGlyphs(TGlyphBits& aStarts) {
  // The items may have changed since the last use, so the first glyphs are refreshed before they
  // are read.
  RefreshFirstGlyphs();
  return fFirstGlyphs.AddStartsTo(aStarts);
}

// Appends an item; the classes are only referred to, while the item itself belongs to fItems and
// the returned reference ends with it.
TGSUBSimpleItem& TAbstractGSUBSimpleLookupSub::AddItem(const std::vector<TGlyphClass*>& aInput,
                                                       const std::vector<TGlyphClass*>& aOutput) {
  TGSUBSimpleItem& item = fItems->Add(std::make_unique<TGSUBSimpleItem>(FeatureSet()));
  for (TGlyphClass* cls : aInput)
    item.Input().AddRef(*cls);
  for (TGlyphClass* cls : aOutput)
    item.Output().AddRef(*cls);
  return item;
}

void TAbstractGSUBSimpleLookupSub::LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion) {
  TAbstractGSUBLookupSub::LoadFromProjectStreamRC13(aStream, aVersion);
  fItems->LoadFromProjectStream(aStream, aVersion);
}

void TAbstractGSUBSimpleLookupSub::SaveToProjectStreamRC14(TStream& aStream) const {
  TAbstractGSUBLookupSub::SaveToProjectStreamRC14(aStream);
  fItems->SaveToProjectStream(aStream);
}

// Covers glyph deletion only: the stream holds the items about to change, not the whole subtable.
void TAbstractGSUBSimpleLookupSub::SaveToUndoStream(TStream& aStream) const {
  fItems->SaveToUndoStreamGlyphsDel(aStream);
}

void TAbstractGSUBSimpleLookupSub::LoadFromUndoStream(TStream& aStream) { fItems->LoadFromUndoStreamGlyphsDel(aStream); }

void TAbstractGSUBSimpleLookupSub::Clear() {
  TAbstractGSUBLookupSub::Clear();
  fItems->Clear();
}

void TAbstractGSUBSimpleLookupSub::AssignRC14(const TAbstractFeatureSetObject& aSource) {
  TAbstractGSUBLookupSub::AssignRC14(aSource);
  if (const auto* source = dynamic_cast<const TAbstractGSUBSimpleLookupSub*>(&aSource))
    fItems->AssignCopy(*source->fItems);
}

bool TAbstractGSUBSimpleLookupSub::ReferencesClass(const TGSUBSimpleItem& aItem, const TGlyphClass& aClass) const {
  return aItem.Input().Contains(&aClass) || aItem.Output().Contains(&aClass);
}

void TAbstractGSUBSimpleLookupSub::BreakClass(TGlyphClass& aClass) {
  // An expanded item is replaced by its pieces, which hold single glyphs only.
  for (int32_t i = 0; i < fItems->Count(); ++i)
    if (ReferencesClass(fItems->Items(i), aClass)) {
      const int32_t before = fItems->Count();
      ExpandItem(i);
      // Skips the other pieces: an item that became 4 pieces adds 3, and the loop's own step then
      // leads to the item behind them.
      i += std::max(0, fItems->Count() - before);
    }
}

// An item goes as soon as either side uses the class. The loop runs backwards so that deletions do
// not shift items still to be checked.
void TAbstractGSUBSimpleLookupSub::RemoveClass(TGlyphClass& aClass) {
  for (int32_t i = fItems->Count() - 1; i >= 0; --i)
    if (ReferencesClass(fItems->Items(i), aClass))
      fItems->Delete(i);
}

int32_t TAbstractGSUBSimpleLookupSub::GetContextInputCount() const {
  if (fItems->Empty())
    RaiseError("GetContextInputCount: No input items!");
  // The first item speaks for the subtable, so the answer fits the others only if their inputs are
  // equally long.
  return fItems->Items(0).Input().Count();
}

// Compares the items pairwise by position, so the same items in another order do not match. A
// subtable does not match itself either, which lets a caller search a list that contains it.
bool TAbstractGSUBSimpleLookupSub::MatchesSub(const TAbstractFeatureSetLookupSub& aOther) const {
  if (&aOther == this)
    return false;
  const auto* other = dynamic_cast<const TAbstractGSUBSimpleLookupSub*>(&aOther);
  if (!other || Parent().GetLookupKind() != other->Parent().GetLookupKind() ||
      fItems->Count() != other->fItems->Count())
    return false;
  for (int32_t i = 0; i < fItems->Count(); ++i) {
    const TGSUBSimpleItem& a = fItems->Items(i);
    const TGSUBSimpleItem& b = other->fItems->Items(i);
    if (!a.Input().Matches(b.Input()) || !a.Output().Matches(b.Output()))
      return false;
  }
  return true;
}

// The order matters: classes are broken so that the sort can compare single glyphs, numbers are
// given so that the earliest duplicate survives, and duplicates go before CompactItems works on
// the rest. SortItems then renumbers and orders the compacted items.
void TAbstractGSUBSimpleLookupSub::OptimizeItems() {
  BreakReferencedClasses();
  fItems->NumberItems();
  fItems->SortByGlyphIndex();
  fItems->RemoveDuplicates();
  CompactItems();
  SortItems();
}

void TAbstractGSUBSimpleLookupSub::DeleteMarkedItems() {
  TAbstractGSUBLookupSub::DeleteMarkedItems();
  fItems->DeleteMarkedGlyphs();
}

bool TAbstractGSUBSimpleLookupSub::AddInputGlyphsTo(int32_t aPosition, TGlyphClass& aClass) {
  // A position that is negative or past an item's input adds nothing for that item.
  for (TGSUBSimpleItem* item : fItems->Values())
    if (item->Input().Count() > aPosition && aPosition >= 0) {
      const TGlyphClass& source = item->Input().Items(aPosition);
      for (int32_t g = 0; g < source.Glyphs().Count(); ++g)
        aClass.AddUniqueByGlyph(source.Glyphs().Items(g));
    }
  return true;
}

// Expands nothing in spite of its name: it adds up how many items the classes would expand to and
// throws when inputs or outputs pass 65535. One item with two input classes of 256 glyphs each
// already has 65536.
void TAbstractGSUBSimpleLookupSub::ExpandSimpleItems() {
  int64_t inputs = 0, outputs = 0;
  for (TGSUBSimpleItem* item : fItems->Values()) {
    inputs += TGSUBSimpleItem::GlyphProduct(item->Input());
    outputs += TGSUBSimpleItem::GlyphProduct(item->Output());
  }
  for (int64_t total : {inputs, outputs})
    if (total > 65535)
      throw Exception(SafeFormat("Lookup %s subtable %s has too many input items (%d)",
                                 {Parent().DisplayName(), DisplayName(), int32_t(std::min<int64_t>(total, INT32_MAX))}));
}

void TAbstractGSUBSimpleLookupSub::ReferenceClasses(bool aIncludeSingle) {
  TAbstractGSUBLookupSub::ReferenceClasses(aIncludeSingle);
  fItems->ReferenceClasses(aIncludeSingle);
}

// Moves the tail of an oversized subtable into a new one right behind it, so the items keep their
// overall order.
void TAbstractGSUBSimpleLookupSub::AutoSplit() {
  if (fItems->Empty())
    return;
  int64_t size = 0;
  int32_t split = -1;
  for (int32_t i = 0; i < fItems->Count(); ++i) {
    const TGSUBSimpleItem& item = fItems->Items(i);
    // An estimate of two bytes per glyph and four more per item. A one to one item counts 2 * (1 +
    // 1 + 2) = 8, so 8125 such items reach 65000 and still fit; the next one starts the new
    // subtable.
    size += 2 * (int64_t{item.Input().Count()} + item.Output().Count() + 2);
    if (size > 65000) {
      split = i;
      break;
    }
  }
  if (split < 0)
    return;
  TFeatureSetLookupSubList& subTables = Parent().SubTables();
  auto& added = static_cast<TAbstractGSUBSimpleLookupSub&>(
      subTables.Insert(subTables.IndexOf(this) + 1, Parent().CreateSubTable()));
  // Each Extract closes the gap, so the next item to move is again at split.
  while (fItems->Count() > split)
    added.fItems->Add(fItems->Extract(split));
  added.PrepareForFontSave();
}

// Leaves sorted items with distinct inputs. RemoveDuplicates depends on the marks set by the sort
// just before it.
void TAbstractGSUBSimpleLookupSub::PrepareForFontSave() {
  BreakReferencedClasses();
  fItems->SortByGlyphIndex();
  fItems->RemoveDuplicates();
}

void TAbstractGSUBSimpleLookupSub::SortItems() {
  // Fresh numbers make equal inputs keep their present order and drop marks from an earlier sort.
  fItems->NumberItems();
  fItems->SortByGlyphIndex();
}

// Replaces an item by pieces with one glyph per class. {a,b,c} to x gives three pieces that share
// x; {a,b,c} to {x,y} gives a to x and b to y, the shorter class setting the number. If one side
// has several classes with more than one glyph, a single piece with the first glyph of each class
// remains.
void TAbstractGSUBSimpleLookupSub::ExpandItem(int32_t aPosition) {
  // Taken out but kept alive here, because the pieces are still built from its classes.
  std::unique_ptr<TGSUBSimpleItem> item = fItems->Extract(aPosition);
  const auto lastMulti = [](const TGlyphClassReferenceList& aList, int32_t& aCount) {
    int32_t last = -1;
    aCount = 0;
    for (int32_t k = 0; k < aList.Count(); ++k)
      if (aList.Items(k).Glyphs().Count() > 1) {
        ++aCount;
        last = k;
      }
    return last;
  };
  int32_t inputMulti = 0, outputMulti = 0;
  const int32_t p = lastMulti(item->Input(), inputMulti);
  const int32_t q = lastMulti(item->Output(), outputMulti);
  int32_t n = 1;
  if (inputMulti <= 1 && outputMulti <= 1) {
    if (p >= 0 && q >= 0)
      n = std::min(item->Input().Items(p).Glyphs().Count(), item->Output().Items(q).Glyphs().Count());
    else if (p >= 0)
      n = item->Input().Items(p).Glyphs().Count();
    else if (q >= 0)
      n = item->Output().Items(q).Glyphs().Count();
  }
  TGlyphClassList& classes = FeatureSet().GlyphClasses();
  const auto fill = [&](const TGlyphClassReferenceList& aFrom, TGlyphClassReferenceList& aTo, int32_t aMulti,
                        int32_t k) {
    for (int32_t c = 0; c < aFrom.Count(); ++c) {
      const TGlyphClass& cls = aFrom.Items(c);
      if (cls.Empty())
        continue;
      // Only the class at aMulti advances with k; the others repeat their first glyph in each
      // piece.
      aTo.AddRef(classes.ForceByGlyph(cls.Glyphs().Items(c == aMulti ? k : 0)));
    }
  };
  for (int32_t k = 0; k < n; ++k) {
    auto piece = std::make_unique<TGSUBSimpleItem>(FeatureSet());
    fill(item->Input(), piece->Input(), p, k);
    fill(item->Output(), piece->Output(), q, k);
    // Counting up from aPosition puts the pieces in glyph order where the item stood.
    fItems->Insert(aPosition + k, std::move(piece));
  }
}

uint16_t TAbstractGSUBSimpleLookupSub::LookupFlags() const { return Parent().Flags(); }

const TGlyphClass* TAbstractGSUBSimpleLookupSub::LookupFilterClass() const { return Parent().FilterClass(); }

void TAbstractGSUBSimpleLookupSub::BuildExplorer(TOTLFExplorerGroup& aGroup, const TGlyphContainer* aGlyph,
                                                 const TGlyphClass* aClass) {
  for (const TGSUBSimpleItem* item : fItems->Values()) {
    if (aGlyph && (item->Input().ContainsGlyph(*aGlyph) || item->Output().ContainsGlyph(*aGlyph)))
      aGroup.Add<TOTLFExplorerGSUBSimple>(*item);
    if (aClass && (item->Input().Contains(aClass) || item->Output().Contains(aClass)))
      aGroup.Add<TOTLFExplorerGSUBSimple>(*item);
  }
}

// --- Flat pairs ------------------------------------------------------------------------------

void TFlatItemList::AddUnique(TGlyphContainer& aLeft, TGlyphContainer& aRight) {
  // The insertion fails for a left glyph already present, so its first pair stays and later ones
  // are dropped. Glyphs are told apart by address.
  if (fLefts.insert(&aLeft).second)
    fItems.push_back({&aLeft, &aRight});
}

void TFlatItemList::SortByGlyphId() {
  std::stable_sort(fItems.begin(), fItems.end(), [](const TFlatListItem& a, const TFlatListItem& b) {
    return a.Left->GlyphIndex() < b.Left->GlyphIndex();
  });
}

} // namespace qv::fontengine
