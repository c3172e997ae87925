/*
 * Links heap items into a doubly linked chain in which each item knows its list. Adding, moving
 * and removing all go through Unlink, which takes the item out of whatever list holds it and
 * repairs that list's ends and count. Index access keeps a cursor, fCurrent at position fIndex; -1
 * in fIndex makes the next access start again from the first item.
 */
#include "foundation/lists/linkedlist.h"

namespace qv {

TLinkedListItem::~TLinkedListItem() { Unlink(); }

void TLinkedListItem::Free() { delete this; }

void TLinkedListItem::Unlink() {
  if (fPrev)
    fPrev->fNext = fNext;
  if (fNext)
    fNext->fPrev = fPrev;
  if (fParent) {
    if (fParent->fFirst == this)
      fParent->fFirst = fNext;
    if (fParent->fLast == this)
      fParent->fLast = fPrev;
    --fParent->fCount;
    // The cursor may stand on the leaving item or behind it, where positions shift, so it is
    // dropped.
    fParent->fIndex = -1;
    fParent->fCurrent = nullptr;
  }
  fPrev = nullptr;
  fNext = nullptr;
  fParent = nullptr;
}

TLinkedList::~TLinkedList() { Clear(); }

void TLinkedList::Add(TLinkedListItem& aLink) {
  aLink.Unlink();
  aLink.fPrev = fLast;
  if (fLast)
    fLast->fNext = &aLink;
  else
    fFirst = &aLink;
  fLast = &aLink;
  aLink.fParent = this;
  ++fCount;
}

void TLinkedList::Insert(TLinkedListItem& aLink) {
  aLink.Unlink();
  aLink.fNext = fFirst;
  if (fFirst)
    fFirst->fPrev = &aLink;
  else
    fLast = &aLink;
  fFirst = &aLink;
  aLink.fParent = this;
  ++fCount;
  fIndex = -1;
}

void TLinkedList::AddAfter(TLinkedListItem* aAfterLink, TLinkedListItem& aLink) {
  if (!aAfterLink || fCount == 0 || aAfterLink == &aLink) {
    if (aAfterLink != &aLink)
      Insert(aLink);
    return;
  }
  if (aAfterLink->fParent != this)
    RaiseError("AddAfter: the item to follow is not in this list");
  // Unlinking must come before fNext is read: if aLink already follows aAfterLink, it would end up
  // linked to itself.
  aLink.Unlink();
  aLink.fPrev = aAfterLink;
  aLink.fNext = aAfterLink->fNext;
  if (aAfterLink->fNext)
    aAfterLink->fNext->fPrev = &aLink;
  else
    fLast = &aLink;
  aAfterLink->fNext = &aLink;
  aLink.fParent = this;
  ++fCount;
  fIndex = -1;
  fCurrent = nullptr;
}

std::unique_ptr<TLinkedListItem> TLinkedList::Pop() {
  TLinkedListItem* item = fLast;
  if (item)
    item->Unlink();
  return std::unique_ptr<TLinkedListItem>(item);
}

std::unique_ptr<TLinkedListItem> TLinkedList::Shift() {
  TLinkedListItem* item = fFirst;
  if (item)
    item->Unlink();
  return std::unique_ptr<TLinkedListItem>(item);
}

TLinkedListItem* TLinkedList::GetItem(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= fCount)
    RaiseError("GetItem: List index out of bounds \"%d\"", {aIndex});
  if (fIndex == -1) {
    fCurrent = fFirst;
    fIndex = 0;
  }
  // After GetItem(3), index 5 takes two steps forward and index 1 takes two back.
  for (; fIndex < aIndex; ++fIndex)
    fCurrent = fCurrent->fNext;
  for (; fIndex > aIndex; --fIndex)
    fCurrent = fCurrent->fPrev;
  return fCurrent;
}

void TLinkedList::Clear() {
  // Free unlinks the item as it is deleted, which moves fFirst on and ends the loop.
  while (fFirst)
    fFirst->Free();
}

} // namespace qv
