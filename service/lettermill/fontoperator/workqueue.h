#pragma once
// The work queue of a font operation: one item per font or font collection,
// carrying what the font is, what is to be done to it, what was done and
// how it ended, with the three byte forms that leave the service from a
// queue: the session request (QLOD, QUNL, QSAV, QDEL), the feedback record
// (FEED) and the completion record (PERD).
//
// A job's main queue owns its items; its error queue and the sub-queues
// handed to the session client only refer to them.
#include "foundation/utils/exceptions.h"
#include "protocol/tanglewood/fontoperator.h"
#include "service/tanglewood/fontoperator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qv {

class TDBRow;

QV_DECLARE_EXCEPTION(EFontOperatorWorkQueueException, Exception);

// Another member font of an item's collection.
class TFontOperatorWorkQueueSubItem : public TObjectEx {
public:
  TFontOperatorWorkQueueSubItem(int32_t aFontId, std::string aName, int32_t aVersion)
      : fFontId(aFontId), fName(std::move(aName)), fVersion(aVersion) {}
  int32_t fFontId;
  std::string fName;
  int32_t fVersion;
};

// A registry value a step removed, kept to be written back where it was.
struct TRemovedRegistryValue {
  enum TKind { rvMachineFonts, rvUserFonts, rvType1 };
  TKind Kind = rvMachineFonts;
  std::string SubKey;  // below the Fonts key ("" or "\\sub")
  std::string Name;
  std::string Data;    // a Type 1 value: its paired path
};

class TFontOperatorWorkQueueItem : public TObjectEx {
  QV_OBJECT(TFontOperatorWorkQueueItem, EFontOperatorWorkQueueException)

public:
  TFontOperatorWorkQueueItem(int32_t aFontId, TFontOperation aOperation);

  // Columns 0 font id, 1 collection id, 2 font type, 4 full name, 5 version,
  // 6 resource id (NULL: none, the path left alone), 8 file path. Raises
  // "FontId does not match row contents!" for a row of another font.
  void GetDataFromInstallRow(const TDBRow& aRow);
  // One row of a collection: the item's own (filled as above, true) or a
  // member (a sub-item, false); either way " & " and the row's full name
  // join the new registry name.
  bool GetDataFromRowTTC(const TDBRow& aRow);
  // id, issue type, collection id, resource id, value name, value data.
  void GetDataFromRegFixRow(const TDBRow& aRow);
  // id, file path.
  void GetDataFromResErrorRow(const TDBRow& aRow);
  // Takes over the blocks of aData.
  void SetResourceData(TResourceData& aData);

  bool IsType1() const { return fTypeLmx == 5; }
  // 1 plus the sub-items.
  int32_t FontCount() const { return 1 + static_cast<int32_t>(fSubItems.size()); }
  bool Failed() const { return fStatus >= ifsInstallFailed; }

  std::string fAbsolutePath;
  int32_t fCollectionId = 0;
  int32_t fFontId;
  int32_t fExtraId = 0;
  int32_t fExtraId2 = 0;
  std::string fFontName;
  std::string fNewRegistryName;
  std::string fNewRegistryPath;
  std::string fOldRegistryName;
  std::string fOldRegistryPath;
  TFontOperatorWorkQueueItem* fParent = nullptr;
  int32_t fResourceId = -1;
  uint32_t fStatus = ifsProcessing;
  std::vector<std::unique_ptr<TFontOperatorWorkQueueSubItem>> fSubItems;
  int32_t fTypeLmx = 0;
  int32_t fRegIssueType = 0;
  TFontOperationFlags fPerformedFlags;
  TFontOperationFlags fToPerformFlags;
  int32_t fVersion = 0;
  TFontOperation fOperation;
  TResourceData fResourceData;
  // Every value the item's uninstall removed, in the order removed.
  std::vector<TRemovedRegistryValue> fRemovedValues;
};

class TFontOperatorWorkQueue : public TObjectEx {
  QV_OBJECT(TFontOperatorWorkQueue, EFontOperatorWorkQueueException)

public:
  explicit TFontOperatorWorkQueue(bool aOwnsItems = true) : fOwnsItems(aOwnsItems) {}
  ~TFontOperatorWorkQueue() override;
  TFontOperatorWorkQueue(const TFontOperatorWorkQueue&) = delete;
  TFontOperatorWorkQueue& operator=(const TFontOperatorWorkQueue&) = delete;

  // An owning queue takes the item over.
  TFontOperatorWorkQueueItem& Add(std::unique_ptr<TFontOperatorWorkQueueItem> aItem);
  // A referring queue only.
  void Add(TFontOperatorWorkQueueItem& aItem);
  // Frees an owned item.
  void Delete(std::size_t aIndex);
  void Clear();

  std::size_t Count() const { return fItems.size(); }
  TFontOperatorWorkQueueItem& Items(std::size_t aIndex) const { return *fItems.at(aIndex); }
  const std::vector<TFontOperatorWorkQueueItem*>& List() const { return fItems; }

  bool Contains(int32_t aFontId) const;
  bool FindItemByFontId(int32_t aFontId, std::size_t aStartIndex, TFontOperatorWorkQueueItem*& aItem) const;
  // For each item without a parent, 1 plus its sub-items.
  int32_t GetAbsoluteCount() const;

  // The session request.
  std::string Serialize() const;
  // The feedback record.
  std::string SerializeForFeedback() const;

private:
  bool fOwnsItems;
  std::vector<TFontOperatorWorkQueueItem*> fItems;
};

// The completion record: the PERF request id and ifsSucceeded, or the
// status of the first failed item.
std::string CompletionRecord(int32_t aRequestId, const TFontOperatorWorkQueue& aErrorQueue);

} // namespace qv
