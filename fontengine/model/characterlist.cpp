/*
 * Maps code points to glyphs and keeps that mapping mirrored in the glyphs themselves. A
 * TCharacterContainer adds its code point to its glyph's own list when made, swaps it in
 * SetCodepoint and takes it out when destroyed, so the glyph has to outlive the entry.
 * TCharacterList owns the entries and places each new one through Find, a bisection that trusts
 * fSortedByCodepoint. Changing an entry's code point does not move it in the list, so the caller
 * has to restore the order. The classification flags are cached and worked out again on the first
 * question after InvalidateFlags.
 */
#include "fontengine/model/characterlist.h"

#include "fontengine/base/glyphnames.h"
#include "fontengine/base/lists.h"
#include "fontengine/base/unicodenames.h"
#include "fontengine/base/unicodescripts.h"
#include "fontengine/model/fontcontainer.h"
#include "fontengine/model/glyphcontainer.h"
#include "fontengine/model/glyphlayers.h"
#include "fontengine/model/outlinebase.h"

#include <algorithm>

namespace qv::fontengine {

TCharacterContainer::TCharacterContainer(int64_t aCodepoint, TGlyphContainer& aGlyph)
    : fCodepoint(aCodepoint), fGlyph(&aGlyph) {
  // A negative code point stands for no mapping and is kept out of the glyph's list.
  if (fCodepoint >= 0)
    fGlyph->CodePoints().Add(static_cast<int32_t>(fCodepoint));
  fGlyph->ChangeStates({gsPropertyChanged}, {});
  InvalidateFlags();
}

TCharacterContainer::~TCharacterContainer() { RemoveFromGlyph(); }

// Takes out a single occurrence, so another entry with the same code point and glyph keeps its
// own.
void TCharacterContainer::RemoveFromGlyph() {
  if (fCodepoint < 0)
    return;
  TCharacterSelection& codePoints = fGlyph->CodePoints();
  const int32_t i = codePoints.IndexOf(static_cast<int32_t>(fCodepoint));
  if (i >= 0)
    codePoints.Delete(i);
}

// RemoveFromGlyph reads the old fCodepoint and so must run before the assignment. The owning list
// is not told: its order and its sorted flag stay as they were.
void TCharacterContainer::SetCodepoint(int64_t aCodepoint) {
  if (aCodepoint == fCodepoint)
    return;
  RemoveFromGlyph();
  fCodepoint = aCodepoint;
  if (fCodepoint >= 0)
    fGlyph->CodePoints().Add(static_cast<int32_t>(fCodepoint));
  fGlyph->ChangeStates({gsPropertyChanged}, {});
  InvalidateFlags();
}

void TCharacterContainer::UpdateFlags() {
  if (!fUpdateRequired)
    return;
  // Cleared up front, so both return paths below leave the flags cached.
  fUpdateRequired = false;
  fIsNonVisualChar = fIsInvalid = fIsUndefined = false;
  if (fGlyph->Font().IsSymbol()) {
    // Both bounds are valid: 0xF041 passes, 0x41 is invalid. The early return leaves fIsUndefined
    // false for symbol fonts.
    fIsInvalid = fCodepoint < 0xF000 || fCodepoint > 0xF100;
    fIsNonVisualChar = fCodepoint == 0xF020;
    return;
  }
  fIsInvalid = IsNoncharacterOrSurrogate(fCodepoint);
  // Exceptions to the control character rule: 0x09 is a control character, yet is not reported as
  // undefined.
  static constexpr int64_t kNeverUndefined[] = {0x00, 0x08, 0x09, 0x0A, 0x0D, 0x1D};
  if (std::find(std::begin(kNeverUndefined), std::end(kNeverUndefined), fCodepoint) == std::end(kNeverUndefined))
    fIsUndefined = IsControlCharacter(fCodepoint);
  fIsNonVisualChar = IsInvisibleCharacter(fCodepoint);
}

bool TCharacterContainer::IsInvalid() {
  UpdateFlags();
  return fIsInvalid;
}

bool TCharacterContainer::IsUndefined() {
  UpdateFlags();
  return fIsUndefined;
}

bool TCharacterContainer::GetIsNonVisualChar() {
  UpdateFlags();
  return fIsNonVisualChar;
}

bool TCharacterContainer::IsIncomplete() {
  // Tested first, so even a non-visual character is incomplete while its glyph has no layers.
  if (fGlyph->Layers().Count() == 0)
    return true;
  TOutlineBase* outline = fGlyph->MainOutlineBase();
  return !((outline && outline->HasOutlines()) || GetIsNonVisualChar());
}

bool TCharacterContainer::IsOvercomplete() {
  const TOutlineBase* outline = fGlyph->MainOutlineBase();
  return outline && outline->GlyphType() != gtEmpty && GetIsNonVisualChar();
}

TCharacterContainer& TCharacterList::GetItem(int32_t aIndex) const { return OwnedItemAt(fCharacterList, aIndex); }

void TCharacterList::Clear() {
  fCharacterList.clear();
  // An empty list is in order, so from here on Add keeps it sorted. A newly constructed list
  // starts with the flag false and appends until the first sort.
  fSortedByCodepoint = true;
}

int32_t TCharacterList::Add(std::unique_ptr<TCharacterContainer> aEntry) {
  int32_t index = Count();
  // Adding 0x42 to 0x41, 0x43: the last entry is not below it, so Find runs and gives position 1.
  // In an unsorted list the test stops at the flag, and Find, which would sort, is not called.
  if (fSortedByCodepoint && !fCharacterList.empty() && fCharacterList.back()->Codepoint() >= aEntry->Codepoint())
    Find(aEntry->Codepoint(), index);
  fCharacterList.insert(fCharacterList.begin() + index, std::move(aEntry));
  return index;
}

int32_t TCharacterList::Add(int64_t aCodepoint, int32_t aGlyphIndex) {
  return Add(std::make_unique<TCharacterContainer>(aCodepoint, fFontContainer.Glyphs(aGlyphIndex)));
}

bool TCharacterList::Find(int64_t aCodepoint, int32_t& aIndex) {
  CheckSorted();
  // A lower bound: on equality the search goes on to the left, so the
  // first of equal entries is found.
  int32_t lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (fCharacterList[static_cast<size_t>(mid)]->Codepoint() < aCodepoint) {
      lo = mid + 1;
    } else {
      if (fCharacterList[static_cast<size_t>(mid)]->Codepoint() == aCodepoint)
        found = true;
      hi = mid - 1;
    }
  }
  aIndex = lo;
  return found;
}

void TCharacterList::Assign(const TCharacterList& aSource) {
  if (&aSource == this)
    return;
  // Clear also sets the sorted flag, so the copy comes out sorted even when the source is not. A
  // glyph index this font lacks raises the index error and leaves a partial copy.
  Clear();
  for (const auto& entry : aSource.fCharacterList)
    Add(entry->Codepoint(), entry->Glyph().GlyphIndex());
}

std::unique_ptr<TCharacterContainer> TCharacterList::Extract(TCharacterContainer& aEntry) {
  // Compares addresses, not code points: the entry may have duplicates, or may have had its code
  // point changed since the last sort.
  const auto it = std::find_if(fCharacterList.begin(), fCharacterList.end(),
                               [&](const auto& e) { return e.get() == &aEntry; });
  if (it == fCharacterList.end())
    return nullptr;
  std::unique_ptr<TCharacterContainer> out = std::move(*it);
  fCharacterList.erase(it);
  return out;
}

void TCharacterList::Delete(int32_t aIndex) {
  // Called for its range check alone, before the iterator arithmetic.
  GetItem(aIndex);
  fCharacterList.erase(fCharacterList.begin() + aIndex);
}

void TCharacterList::DeleteMarkedForDeletion() {
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fCharacterList[static_cast<size_t>(i)]->MarkedForDeletion())
      Delete(i);
}

void TCharacterList::DeleteMarkedGlyphs() {
  // Backwards, so that a deletion shifts only entries already looked at. TFontContainer::EndUpdate
  // calls this before it frees the glyphs, since the entries' destructors still reach them.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (fCharacterList[static_cast<size_t>(i)]->Glyph().States.Contains(gsDeletePending))
      Delete(i);
}

bool TCharacterList::RemoveDuplicates() {
  CheckSorted();
  bool deleted = false;
  // Compares neighbours, so equal code points must be adjacent. With 0x20, 0x20, 0x41 the entry at
  // 1 goes and the one at 0 stays.
  for (int32_t i = Count() - 1; i > 0; --i)
    if (fCharacterList[static_cast<size_t>(i)]->Codepoint() == fCharacterList[static_cast<size_t>(i - 1)]->Codepoint()) {
      Delete(i);
      deleted = true;
    }
  return deleted;
}

void TCharacterList::SortByCodepoint() {
  // Neither reads nor sets the sorted flag, so it also serves after code points changed in place.
  // std::sort is not stable: the order among equal code points is unspecified.
  std::sort(fCharacterList.begin(), fCharacterList.end(),
            [](const auto& a, const auto& b) { return a->Codepoint() < b->Codepoint(); });
}

void TCharacterList::CheckSorted() {
  if (fSortedByCodepoint)
    return;
  SortByCodepoint();
  fSortedByCodepoint = true;
}

} // namespace qv::fontengine
