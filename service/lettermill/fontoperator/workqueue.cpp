/*
 * Fills work queue items from database rows, holds them in owning or referring queues, and turns a
 * queue into the bytes that leave the service. An item gets its names and paths from one of the
 * row readers and its file blocks from SetResourceData; Serialize then writes paths and blocks,
 * SerializeForFeedback the outcome. Both kinds of queue hold bare pointers and fOwnsItems alone
 * decides who frees them, so a referring queue must not be read once the owner has freed its
 * items.
 */
#include "service/lettermill/fontoperator/workqueue.h"

#include "foundation/utils/exceptionhandler.h"
#include "foundation/utils/serialization.h"
#include "platform/byteorder.h"
#include "protocol/qvlmxapi/nodes/fontoperator.h"
#include "service/db.h"

namespace qv {

TFontOperatorWorkQueueItem::TFontOperatorWorkQueueItem(int32_t aFontId, TFontOperation aOperation)
    : fFontId(aFontId), fOperation(aOperation) {
  fResourceData.State = rsInvalid;
}

void TFontOperatorWorkQueueItem::GetDataFromInstallRow(const TDBRow& aRow) {
  // Checked before any field is written, so a row of another font raises and leaves the item as it
  // was.
  if (RowInt(aRow, 0) != fFontId)
    RaiseError("FontId does not match row contents!");
  fCollectionId = static_cast<int32_t>(RowInt(aRow, 1));
  fTypeLmx = static_cast<int32_t>(RowInt(aRow, 2));
  fFontName = RowText(aRow, 4);
  fVersion = static_cast<int32_t>(RowInt(aRow, 5));
  if (aRow.FieldByIndex(6)->IsNull()) {
    fResourceId = -1;
  } else {
    fResourceId = static_cast<int32_t>(RowInt(aRow, 6));
    fAbsolutePath = RowText(aRow, 8);
  }
  // Both names start as the full name; GetDataFromRowTTC goes on to lengthen only the new one, so
  // the two differ for a collection.
  fOldRegistryName = fFontName;
  fNewRegistryName = fFontName;
}

bool TFontOperatorWorkQueueItem::GetDataFromRowTTC(const TDBRow& aRow) {
  const std::string name = RowText(aRow, 4);
  bool own = false;
  if (RowInt(aRow, 0) == fFontId) {
    GetDataFromInstallRow(aRow);
    own = true;
  } else {
    fSubItems.push_back(std::make_unique<TFontOperatorWorkQueueSubItem>(
        static_cast<int32_t>(RowInt(aRow, 0)), name, static_cast<int32_t>(RowInt(aRow, 5))));
  }
  fNewRegistryName += " & " + name;
  return own;
}

void TFontOperatorWorkQueueItem::GetDataFromRegFixRow(const TDBRow& aRow) {
  // The row's id goes to fExtraId, and fFontId keeps the constructor's value.
  fExtraId = static_cast<int32_t>(RowInt(aRow, 0));
  fRegIssueType = static_cast<int32_t>(RowInt(aRow, 1));
  fTypeLmx = 1;
  fCollectionId = static_cast<int32_t>(RowInt(aRow, 2));
  fResourceId = static_cast<int32_t>(RowInt(aRow, 3));
  fFontName = RowText(aRow, 4);
  fOldRegistryName = fNewRegistryName = fFontName;
  fOldRegistryPath = fNewRegistryPath = RowText(aRow, 5);
}

void TFontOperatorWorkQueueItem::GetDataFromResErrorRow(const TDBRow& aRow) {
  // The row's id serves as font id too, so FindItemByFontId finds such an item by its resource;
  // the path also serves as the name, and feedback shows it as font_name.
  fFontId = fResourceId = static_cast<int32_t>(RowInt(aRow, 0));
  fFontName = fOldRegistryPath = RowText(aRow, 1);
}

void TFontOperatorWorkQueueItem::SetResourceData(TResourceData& aData) {
  fResourceData.State = aData.State;
  fResourceData.ResourceId = aData.ResourceId;
  fResourceData.VaultId = aData.VaultId;
  // The blocks move while the other fields are copied, so aData is left with null blocks beside
  // unchanged sizes.
  fResourceData.Blob1 = std::move(aData.Blob1);
  fResourceData.Blob2 = std::move(aData.Blob2);
  fResourceData.Size1 = aData.Size1;
  fResourceData.Size2 = aData.Size2;
  fResourceData.Path1 = aData.Path1;
  fResourceData.Path2 = aData.Path2;
  fResourceData.AbsolutePath = aData.AbsolutePath;
}

// ------------------------------------------------------------------ queue

TFontOperatorWorkQueue::~TFontOperatorWorkQueue() { Clear(); }

TFontOperatorWorkQueueItem& TFontOperatorWorkQueue::Add(std::unique_ptr<TFontOperatorWorkQueueItem> aItem) {
  if (!fOwnsItems)
    RaiseError("Add: a referring queue owns no items");
  fItems.push_back(aItem.release());
  return *fItems.back();
}

void TFontOperatorWorkQueue::Add(TFontOperatorWorkQueueItem& aItem) {
  if (fOwnsItems)
    RaiseError("Add: an owning queue takes items over");
  fItems.push_back(&aItem);
}

void TFontOperatorWorkQueue::Delete(std::size_t aIndex) {
  TFontOperatorWorkQueueItem* item = fItems.at(aIndex);
  // The pointer leaves the list before the item is freed. A referring queue that holds the same
  // item must drop it first, or it keeps a dangling pointer.
  fItems.erase(fItems.begin() + static_cast<std::ptrdiff_t>(aIndex));
  if (fOwnsItems)
    delete item;
}

void TFontOperatorWorkQueue::Clear() {
  std::vector<TFontOperatorWorkQueueItem*> items;
  items.swap(fItems);
  if (fOwnsItems)
    for (TFontOperatorWorkQueueItem* item : items)
      delete item;
}

bool TFontOperatorWorkQueue::Contains(int32_t aFontId) const {
  TFontOperatorWorkQueueItem* item = nullptr;
  return FindItemByFontId(aFontId, 0, item);
}

bool TFontOperatorWorkQueue::FindItemByFontId(int32_t aFontId, std::size_t aStartIndex,
                                              TFontOperatorWorkQueueItem*& aItem) const {
  // A start index past the end finds nothing; with duplicate ids the first one at or after it
  // wins.
  for (std::size_t i = aStartIndex; i < fItems.size(); ++i)
    if (fItems[i]->fFontId == aFontId) {
      aItem = fItems[i];
      return true;
    }
  aItem = nullptr;
  return false;
}

int32_t TFontOperatorWorkQueue::GetAbsoluteCount() const {
  int32_t count = 0;
  // Items with a parent add nothing, not even their sub-items: a collection with two sub-items,
  // one plain font and one child give 3 + 1 + 0 = 4.
  for (const TFontOperatorWorkQueueItem* item : fItems)
    if (!item->fParent)
      count += item->FontCount();
  return count;
}

std::string TFontOperatorWorkQueue::Serialize() const {
  TBinarySerializer writer;
  writer.WriteInteger(static_cast<int32_t>(fItems.size()));
  for (const TFontOperatorWorkQueueItem* item : fItems) {
    const TResourceData& data = item->fResourceData;
    // A missing block is written as empty even if its size is not zero, since a view of that size
    // over null must not be read. The views only borrow the item's bytes.
    const auto block = [](const std::unique_ptr<uint8_t[]>& aBlob, uint32_t aSize) {
      return aBlob ? std::string_view(reinterpret_cast<const char*>(aBlob.get()), aSize) : std::string_view();
    };
    WriteRemoteFontOpItem(writer, item->fFontId, item->fStatus, item->fToPerformFlags, item->fOldRegistryPath,
                          item->fNewRegistryPath, data.Path1, block(data.Blob1, data.Size1), data.Path2,
                          block(data.Blob2, data.Size2));
  }
  return writer.AsRawByteString();
}

std::string TFontOperatorWorkQueue::SerializeForFeedback() const {
  TExceptionHandler::StoreInfo("TFontOperatorWorkQueue.SerializeForFeedback Count", std::to_string(fItems.size()));
  for (const TFontOperatorWorkQueueItem* item : fItems) {
    TExceptionHandler::StoreInfo("TFontOperatorWorkQueue.SerializeForFeedback FontId", std::to_string(item->fFontId));
    TExceptionHandler::StoreInfo("TFontOperatorWorkQueue.SerializeForFeedback Status", std::to_string(item->fStatus));
    TExceptionHandler::StoreInfo("TFontOperatorWorkQueue.SerializeForFeedback FontName", item->fFontName);
    TExceptionHandler::StoreInfo("TFontOperatorWorkQueue.SerializeForFeedback Operation",
                                 std::to_string(item->fOperation));
  }
  TBinarySerializer writer;
  // The number of columns, then the row count, the column names and the rows; the writes in the
  // last loop must keep the number and order of the names.
  writer.WriteShortInt(4);
  writer.WriteInteger(static_cast<int32_t>(fItems.size()));
  for (const char* column : {"font_id", "status", "font_name", "operation"})
    writer.WriteString(std::string_view(column));
  for (const TFontOperatorWorkQueueItem* item : fItems) {
    writer.WriteInteger(item->fFontId);
    writer.WriteCardinal(item->fStatus);
    writer.WriteString(std::string_view(item->fFontName));
    writer.WriteCardinal(item->fOperation);
  }
  return writer.AsRawByteString();
}

std::string CompletionRecord(int32_t aRequestId, const TFontOperatorWorkQueue& aErrorQueue) {
  // Two little-endian 32-bit values, so request 258 begins 02 01 00 00. Only the first item of the
  // error queue gives the status; later failures do not show.
  std::string record(8, '\0');
  auto* p = reinterpret_cast<uint8_t*>(record.data());
  platform::PutLE32(p, static_cast<uint32_t>(aRequestId));
  platform::PutLE32(p + 4, aErrorQueue.Count() == 0 ? ifsSucceeded : aErrorQueue.Items(0).fStatus);
  return record;
}

} // namespace qv
