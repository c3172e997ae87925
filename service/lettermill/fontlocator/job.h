#pragma once
// The locator's jobs: a folder to scan (with the files found in it that
// wait to be handed on), or one file (or metrics file and outline file)
// requested on its own. Jobs live in the provider's queues, intrusive
// linked lists that own them; a folder job knows its parent job, which
// always stands before it in the work queue.
#include "foundation/lists/linkedlist.h"
#include "service/lettermill/fontindexer/indexdata.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qv {

class TFontLocatorFolder;

enum TFontLocatorJobFlag : uint8_t {
  jfScanned = 1,                    // every entry listed (a single file: read in)
  jfSingleFile = 2,                 // one file or file pair, not a folder
  jfPreCommit = 4,                  // the folder row was marked touched and available once
  jfCommitted = 8,                  // finished: its files have been handed on
  jfFlagAvailableSet = 16,          // told its parent that it is available
  jfSubFolderFlagAvailableSet = 32, // every subfolder found so far told it
  jfShowStatus = 64,                // requested with status display
};
using TFontLocatorJobFlags = uint8_t;

// A list of items of one class.
template <class T>
class TTypedLinkedList : public TLinkedList {
public:
  T* First() const { return static_cast<T*>(TLinkedList::First()); }
  T* Last() const { return static_cast<T*>(TLinkedList::Last()); }
  static T* Next(const T* aItem) { return static_cast<T*>(aItem->TLinkedListItem::Next()); }
  static T* Prev(const T* aItem) { return static_cast<T*>(aItem->TLinkedListItem::Prev()); }
  T* Add(std::unique_ptr<T> aItem) { return TLinkedList::Add(std::move(aItem)); }
  T* Insert(std::unique_ptr<T> aItem) { return TLinkedList::Insert(std::move(aItem)); }
  // An item of this list (or another) moves here.
  void Add(T& aItem) { TLinkedList::Add(aItem); }
  void Insert(T& aItem) { TLinkedList::Insert(aItem); }
  // Places aLink right behind aAfterLink; with an empty list or no
  // aAfterLink it goes to the front.
  void AddAfter(T* aAfterLink, T& aLink) { TLinkedList::AddAfter(aAfterLink, aLink); }
};

// One found file; the data is the item's until it is handed on.
class TFontLocatorFile : public TLinkedListItem {
  QV_OBJECT(TFontLocatorFile, ELinkedListException)

public:
  TFontLocatorFile(TFontLocatorFolder* aFolder, std::unique_ptr<TFontIndexData> aData);

  std::unique_ptr<TFontIndexData> fData;
  TFontLocatorFolder* fFolder;
};

using TFontLocatorFileList = TTypedLinkedList<TFontLocatorFile>;

class TFontLocatorFolder : public TLinkedListItem {
  QV_OBJECT(TFontLocatorFolder, ELinkedListException)

public:
  // A folder job: below aParent the folder aFolder, or without a parent the
  // root path aFolder as given.
  TFontLocatorFolder(TFontLocatorFolder* aParent, std::string_view aFolder);
  // A single-file job for a path, or a pair "metrics|outline".
  static std::unique_ptr<TFontLocatorFolder> NewSingleFile(std::string_view aFileName);
  ~TFontLocatorFolder() override;

  void FoundSubFolder();
  void SubFolderFlagAvailable();
  // Once only: tells the parent that this folder is available.
  void FlagAvailable();
  void AddFile(std::unique_ptr<TFontIndexData> aIndexData);
  void NotifyFileFound();

  TFontLocatorJobFlags Flags() const { return fFlags; }
  // Stores the set; a scanned job whose subfolders have all told it regains
  // jfSubFolderFlagAvailableSet.
  void SetFlags(TFontLocatorJobFlags aFlags);
  bool Has(TFontLocatorJobFlag aFlag) const { return (fFlags & aFlag) != 0; }
  void Include(TFontLocatorJobFlag aFlag) { SetFlags(static_cast<TFontLocatorJobFlags>(fFlags | aFlag)); }
  int32_t FileCount() const { return fFiles.Count(); }
  std::string ToLogString() const;

  std::string fPath;    // ends with '/'; a single file's path as requested
  std::string fFolder;  // last component; empty for a root job
  int32_t fFilePathId = 0;
  int32_t fParentPathId = 0;
  bool fNewPath = false;
  TFontLocatorFolder* fParent;
  TFontLocatorFileList fFiles;
  bool fRecursive = false;
  bool fAllFiles = false;
  uint32_t fLibId = 0;
  uint32_t fTouched = 0;
  uint32_t fChildFiles = 0;
  uint32_t fSubFolderCount = 0;
  uint32_t fSubFolderFlagAvailable = 0;

private:
  TFontLocatorJobFlags fFlags = 0;
};

using TFontLocatorFolderList = TTypedLinkedList<TFontLocatorFolder>;

} // namespace qv
