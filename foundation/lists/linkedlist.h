#pragma once
// An intrusive doubly linked list: items derive from TLinkedListItem, so an
// object such as a result row is itself the list node. The list owns its
// items; freeing an item removes it from its list.
#include "foundation/utils/exceptions.h"

#include <cstdint>
#include <memory>

namespace qv {

QV_DECLARE_EXCEPTION(ELinkedListException, Exception);

class TLinkedList;

class TLinkedListItem : public TObjectEx {
  QV_OBJECT(TLinkedListItem, ELinkedListException)

public:
  TLinkedListItem() = default;
  ~TLinkedListItem() override;
  TLinkedListItem(const TLinkedListItem&) = delete;
  TLinkedListItem& operator=(const TLinkedListItem&) = delete;

  TLinkedListItem* Prev() const { return fPrev; }
  TLinkedListItem* Next() const { return fNext; }
  TLinkedList* Parent() const { return fParent; }

  // Removes the item from its list and deletes it; the item must live on
  // the heap (every item a list holds does).
  void Free();

private:
  friend class TLinkedList;
  void Unlink();

  TLinkedListItem* fPrev = nullptr;
  TLinkedListItem* fNext = nullptr;
  TLinkedList* fParent = nullptr;
};

class TLinkedList : public TObjectEx {
public:
  TLinkedList() = default;
  ~TLinkedList() override;
  TLinkedList(const TLinkedList&) = delete;
  TLinkedList& operator=(const TLinkedList&) = delete;

  int32_t Count() const { return fCount; }
  TLinkedListItem* First() const { return fFirst; }
  TLinkedListItem* Last() const { return fLast; }

  // A new item, appended (Add, Push) or put at the front (Insert).
  template <class T>
  T* Add(std::unique_ptr<T> aLink) {
    T* item = aLink.release();
    Add(static_cast<TLinkedListItem&>(*item));
    return item;
  }
  template <class T>
  T* Push(std::unique_ptr<T> aLink) {
    return Add(std::move(aLink));
  }
  template <class T>
  T* Insert(std::unique_ptr<T> aLink) {
    T* item = aLink.release();
    Insert(static_cast<TLinkedListItem&>(*item));
    return item;
  }
  // An item some list already owns (this one or another) moves here.
  void Add(TLinkedListItem& aLink);
  void Push(TLinkedListItem& aLink) { Add(aLink); }
  void Insert(TLinkedListItem& aLink);
  // Moves aLink right behind aAfterLink, an item of this list (the last
  // place when aAfterLink is last); to the front when aAfterLink is none.
  void AddAfter(TLinkedListItem* aAfterLink, TLinkedListItem& aLink);

  // The last item, left in place; nullptr when empty.
  TLinkedListItem* Peek() const { return fLast; }
  // Unlink the last (Pop) or first (Shift) item and hand it to the caller;
  // nullptr when empty.
  std::unique_ptr<TLinkedListItem> Pop();
  std::unique_ptr<TLinkedListItem> Shift();

  // The item at a zero-based index, walked from a cursor so that rising
  // indices cost one step each.
  TLinkedListItem* GetItem(int32_t aIndex);
  TLinkedListItem* Items(int32_t aIndex) { return GetItem(aIndex); }

  void Clear();

private:
  friend class TLinkedListItem;

  int32_t fCount = 0;
  TLinkedListItem* fFirst = nullptr;
  TLinkedListItem* fLast = nullptr;
  TLinkedListItem* fCurrent = nullptr;
  int32_t fIndex = -1;
};

} // namespace qv
