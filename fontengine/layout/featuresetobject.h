#pragma once
// The base of every item of the layout model (scripts, language systems,
// features, lookups, subtables, glyph classes, variations) and the two list
// templates that hold them: the owning list, whose order is the items' ids
// in the project stream, and the reference list, which points at items owned
// elsewhere and stores only their ids.
#include "fontengine/base/types.h"
#include "foundation/rtl/stream.h"
#include "foundation/rtl/sysutils.h"
#include "foundation/utils/exceptions.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::fontengine {

// Faults of the layout model.
QV_DECLARE_EXCEPTION(EFeatureSetException, Exception);
// Malformed GSUB, GPOS and GDEF data.
QV_DECLARE_EXCEPTION(EOTLFTableReaderException, Exception);

class TOpenTypeFeatureSet;
class TTableOptimizer;

// The bytes of a GSUB, GPOS or GDEF table between the model and its reader
// and writer.
class TOpenTypeFeatureFontStream : public TMemoryStream {
public:
  // What the subtables read from the table may still make (rules, class
  // references, classes). Offsets let one structure be shared, so a table
  // could otherwise describe far more than its bytes hold; the reader sets
  // the budget from the table's size.
  void SetObjectBudget(int64_t aBudget) { fObjectBudget = aBudget; }
  void SpendObjects(int64_t aCount) {
    fObjectBudget -= aCount;
    if (fObjectBudget < 0)
      throw EOTLFTableReaderException("Layout table lists more references than its size allows");
  }

private:
  int64_t fObjectBudget = INT64_MAX;
};

// Keeps the characters 33 to 126 except % ( ) / < > [ ] { }.
std::string ValidFeatureSetName(std::string_view aName);

// An item with a name and an attached object it owns.
class TObjectExData : public TObjectEx {
  QV_OBJECT(TObjectExData, Exception)

public:
  const std::string& Name() const { return fName; }
  void SetName(std::string aName) { fName = std::move(aName); }
  TObjectEx* UserData() const { return fUserData.get(); }
  void SetUserData(std::unique_ptr<TObjectEx> aData) { fUserData = std::move(aData); }
  void ForceValidName() { fName = ValidFeatureSetName(fName); }

protected:
  std::string fName;
  std::unique_ptr<TObjectEx> fUserData;
};

enum TOTFeatureSetState : uint8_t { fssMarkedForDeletion };
using TOpenTypeFeatureSetStates = TEnumSet<TOTFeatureSetState>;

// Base record in the project stream: name and comment as counted UTF-16.
void ReadFeatureSetBaseRecord(TStream& aStream, std::string& aName, std::string& aComment);

class TAbstractFeatureSetObject : public TObjectExData {
  QV_OBJECT(TAbstractFeatureSetObject, Exception)

public:
  explicit TAbstractFeatureSetObject(TOpenTypeFeatureSet& aFeatureSet) : fFeatureSet(&aFeatureSet) {}
  TAbstractFeatureSetObject(const TAbstractFeatureSetObject&) = delete;
  TAbstractFeatureSetObject& operator=(const TAbstractFeatureSetObject&) = delete;

  int GetLogTag() const override;

  const std::string& Comment() const { return fComment; }
  void SetComment(std::string aComment) { fComment = std::move(aComment); }
  int32_t Id234() const { return fId234; }
  void SetId234(int32_t aId) { fId234 = aId; }
  TOpenTypeFeatureSetStates& State() { return fState; }
  int32_t RefCount() const { return fRefCount; }
  TOpenTypeFeatureSet& FeatureSet() const { return *fFeatureSet; }

  std::string DisplayName() const { return GetDisplayName(); }
  virtual std::string GetDisplayName() const { return fName; }
  virtual std::string DisplayNameEx() const { return GetDisplayName(); }
  virtual bool Empty() const { return false; }

  // Guarded copies: "Cannot assign ..." for a missing or unfit source.
  void Assign(const TAbstractFeatureSetObject* aSource);
  void AssignByRef(const TAbstractFeatureSetObject* aSource);

  virtual void LoadFromProjectStreamRC13(TStream& aStream, uint32_t aVersion);
  virtual void SaveToProjectStreamRC14(TStream& aStream) const;
  virtual void SaveToUndoStream(TStream&) const {}
  virtual void Clear() {}
  virtual void AssignRC14(const TAbstractFeatureSetObject& aSource);
  virtual void LoadFromUndoStream(TStream&) {}
  virtual void ClearReferences() { fRefCount = 0; }
  virtual void Reference() { ++fRefCount; }
  virtual void LoadFromFontStream(TOpenTypeFeatureFontStream&) {}
  virtual void SaveToFontStream(TOpenTypeFeatureFontStream&, TTableOptimizer&) {}

protected:
  virtual void DoAssign(const TAbstractFeatureSetObject& aSource);
  virtual void DoAssignByRef(const TAbstractFeatureSetObject& aSource);
  // Whether aSource is of this item's class or one derived from it.
  virtual bool AcceptsSource(const TAbstractFeatureSetObject& aSource) const;

  std::string fComment;
  int32_t fId234 = 0;
  TOpenTypeFeatureSetStates fState;
  int32_t fRefCount = 0;
  TOpenTypeFeatureSet* fFeatureSet;
};

// Lets a class accept sources of its own class and those derived from it.
#define QV_FEATURESET_ACCEPTS(cls)                                                         \
protected:                                                                               \
  bool AcceptsSource(const ::qv::fontengine::TAbstractFeatureSetObject& aSource) const override { \
    return dynamic_cast<const cls*>(&aSource) != nullptr;                                \
  }                                                                                      \
                                                                                         \
private:

// Layout item names compared without regard to (ASCII) case.
bool SameTextCI(std::string_view a, std::string_view b);

// The list's index error, shared by the layout lists.
[[noreturn]] void RaiseFeatureSetListIndex();

// An ordered list of layout items that owns them unless made otherwise.
template <class T>
class TFeatureSetObjectList {
public:
  TFeatureSetObjectList(TOpenTypeFeatureSet& aFeatureSet, bool aOwnsObjects)
      : fFeatureSet(&aFeatureSet), fOwnsObjects(aOwnsObjects) {}
  TFeatureSetObjectList(const TFeatureSetObjectList&) = delete;
  TFeatureSetObjectList& operator=(const TFeatureSetObjectList&) = delete;
  virtual ~TFeatureSetObjectList() { Clear(); }

  TOpenTypeFeatureSet& FeatureSet() const { return *fFeatureSet; }
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  bool ValidIndex(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  T& Items(int32_t aIndex) const {
    if (!ValidIndex(aIndex))
      RaiseFeatureSetListIndex();
    return *fItems[size_t(aIndex)];
  }
  T& operator[](int32_t aIndex) const { return Items(aIndex); }
  const std::vector<T*>& Values() const { return fItems; }
  bool OwnsObjects() const { return fOwnsObjects; }
  void SetOwnsObjects(bool aValue) { fOwnsObjects = aValue; }
  bool Empty() const { return fItems.empty(); }

  // An owning list takes the item over; a reference list only points at it.
  T& Add(std::unique_ptr<T> aItem) { return Insert(Count(), std::move(aItem)); }
  T& Insert(int32_t aIndex, std::unique_ptr<T> aItem) {
    if (aIndex < 0 || aIndex > Count())
      RaiseFeatureSetListIndex();
    T* item = fOwnsObjects ? aItem.release() : aItem.get();
    fItems.insert(fItems.begin() + aIndex, item);
    return *item;
  }
  void AddRef(T& aItem) { InsertRef(Count(), aItem); }
  void InsertRef(int32_t aIndex, T& aItem) {
    if (aIndex < 0 || aIndex > Count())
      RaiseFeatureSetListIndex();
    fItems.insert(fItems.begin() + aIndex, &aItem);
  }
  int32_t IndexOf(const T* aItem) const {
    auto it = std::find(fItems.begin(), fItems.end(), aItem);
    return it == fItems.end() ? -1 : static_cast<int32_t>(it - fItems.begin());
  }
  bool Contains(const T* aItem) const { return IndexOf(aItem) >= 0; }
  // The first item named exactly aName, or none.
  T* FindByName(std::string_view aName) const {
    for (T* item : fItems)
      if (item->Name() == aName)
        return item;
    return nullptr;
  }
  // Whether aItem's trimmed name is set and no other item carries it,
  // compared trimmed and without regard to case.
  bool HasUniqueName(const T& aItem) const {
    const std::string_view name = Trim(aItem.Name());
    if (name.empty())
      return false;
    for (T* item : fItems)
      if (item != &aItem && SameTextCI(Trim(item->Name()), name))
        return false;
    return true;
  }
  // Removes the item at the index, freeing it when the list owns it.
  void Delete(int32_t aIndex) {
    T* item = &Items(aIndex);
    fItems.erase(fItems.begin() + aIndex);
    if (fOwnsObjects)
      delete item;
  }
  // Removes the first occurrence; the index it had, or -1.
  int32_t Remove(const T* aItem) {
    const int32_t i = IndexOf(aItem);
    if (i >= 0)
      Delete(i);
    return i;
  }
  // Takes the item out without freeing it; the caller becomes its owner
  // when the list owned it.
  std::unique_ptr<T> Extract(int32_t aIndex) {
    T* item = &Items(aIndex);
    fItems.erase(fItems.begin() + aIndex);
    return fOwnsObjects ? std::unique_ptr<T>(item) : std::unique_ptr<T>();
  }
  void Move(int32_t aFrom, int32_t aTo) {
    T* item = &Items(aFrom);
    Items(aTo);
    fItems.erase(fItems.begin() + aFrom);
    fItems.insert(fItems.begin() + aTo, item);
  }
  void Exchange(int32_t i, int32_t j) { std::swap(fItems[size_t(IndexChecked(i))], fItems[size_t(IndexChecked(j))]); }
  void Clear() {
    std::vector<T*> items;
    items.swap(fItems);
    if (fOwnsObjects)
      for (T* item : items)
        delete item;
  }
  // A stable sort by aLess.
  template <class L>
  void Sort(L aLess) {
    std::stable_sort(fItems.begin(), fItems.end(), [&](const T* a, const T* b) { return aLess(*a, *b); });
  }

  virtual void AssignReferences(const TFeatureSetObjectList& aOther) {
    Clear();
    fOwnsObjects = false;
    fItems = aOther.fItems;
  }
  virtual void ClearReferences() {
    for (T* item : fItems)
      item->ClearReferences();
  }
  virtual void RebuildIds() {
    for (size_t i = 0; i < fItems.size(); ++i)
      fItems[i]->SetId234(static_cast<int32_t>(i));
  }
  virtual void ReferenceItems() {
    for (T* item : fItems)
      item->Reference();
  }
  virtual void LoadFromProjectStream(TStream&, uint32_t) {}
  virtual void LoadFromUndoStream(TStream&) {}
  virtual void SaveToProjectStream(TStream& aStream) const {
    WriteCount(aStream);
    for (T* item : fItems)
      item->SaveToProjectStreamRC14(aStream);
  }
  virtual void SaveToUndoStream(TStream&) const {}

protected:
  int32_t IndexChecked(int32_t aIndex) const {
    if (!ValidIndex(aIndex))
      RaiseFeatureSetListIndex();
    return aIndex;
  }
  void WriteCount(TStream& aStream) const;
  // Empties the list and reads a count and that many items made by aMake.
  void LoadItems(TStream& aStream, uint32_t aVersion, const std::function<std::unique_ptr<T>()>& aMake,
                 int64_t aMinItemSize);

  TOpenTypeFeatureSet* fFeatureSet;
  bool fOwnsObjects;
  std::vector<T*> fItems;
};

// Reads an int32 count of items at least aMinItemSize bytes each, refused
// with the stream read error when they cannot fit.
int32_t ReadFeatureSetCount(TStream& aStream, int64_t aMinItemSize);
void WriteFeatureSetInt32(TStream& aStream, int32_t aValue);

template <class T>
void TFeatureSetObjectList<T>::WriteCount(TStream& aStream) const {
  WriteFeatureSetInt32(aStream, Count());
}

template <class T>
void TFeatureSetObjectList<T>::LoadItems(TStream& aStream, uint32_t aVersion,
                                         const std::function<std::unique_ptr<T>()>& aMake, int64_t aMinItemSize) {
  Clear();
  const int32_t n = ReadFeatureSetCount(aStream, aMinItemSize);
  for (int32_t i = 0; i < n; ++i) {
    std::unique_ptr<T> item = aMake();
    T& added = Add(std::move(item));
    added.LoadFromProjectStreamRC13(aStream, aVersion);
  }
}

// A list of items owned elsewhere; its record is the items' ids.
template <class T>
class TFeatureSetReferenceList : public TFeatureSetObjectList<T> {
  using Base = TFeatureSetObjectList<T>;

public:
  explicit TFeatureSetReferenceList(TOpenTypeFeatureSet& aFeatureSet) : Base(aFeatureSet, false) {}

  bool RemoveAll(const T& aItem) {
    bool removed = false;
    for (int32_t i = Base::Count() - 1; i >= 0; --i)
      if (Base::fItems[size_t(i)] == &aItem) {
        Base::fItems.erase(Base::fItems.begin() + i);
        removed = true;
      }
    return removed;
  }
  void AddUnique(T& aItem) {
    if (!Base::Contains(&aItem))
      Base::AddRef(aItem);
  }
  void RebuildIds() override {}
  void SaveToProjectStream(TStream& aStream) const override {
    Base::WriteCount(aStream);
    for (T* item : Base::fItems)
      WriteFeatureSetInt32(aStream, item->Id234());
  }
};

} // namespace qv::fontengine
