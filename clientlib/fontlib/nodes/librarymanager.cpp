/*
 * Sends the library requests and keeps a copy of the folder paths found in the answers. A request
 * goes out through Ask or AskWithId; its answer comes back to DeliverReply, which parses the list,
 * stores the folders if the request is newer than the one stored, and then lets the base finish
 * the delivery. LibraryFolders reads that copy from other code, so fFoldersLock guards the
 * folders, their request id and the known flag together.
 */
#include "clientlib/fontlib/nodes/librarymanager.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "foundation/utils/serialization.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

namespace {

constexpr std::uint32_t kNodeId = QVLMXSig("LIBM");
// The fewest bytes of a column name.
constexpr std::uint64_t kMinNameSize = 6;

// Reads past one field of a row, whatever its kind.
void SkipField(TBinaryDeSerializer& aReader) {
  // Values differ in length, so a field can only be passed by reading it with the call that fits
  // its type.
  switch (aReader.NextTokenType()) {
    // A null has no value to read, only its header and footer.
    case valuetype::Null: {
      char letter = 0;
      std::uint64_t length = 0;
      aReader.ReadHeader(letter, length);
      aReader.ReadFooter(letter);
      break;
    }
    case valuetype::String:
    case valuetype::WideString:
    case valuetype::WideChar: aReader.ReadString(); break;
    case valuetype::Int64: aReader.ReadInt64(); break;
    case valuetype::Boolean: aReader.ReadBoolean(); break;
    case valuetype::Extended: aReader.ReadExtended(); break;
    // Kinds not named above are read as integers.
    default: aReader.ReadInteger(); break;
  }
}

void LibraryManagerNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(LibraryManagerNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureLibraryManager, &TFontLibLibraryManagerNode::CreateInstance);
}

const TUnitRegistration gRegistration(LibraryManagerNodeUnit);

} // namespace

// The list holds the column count, the row count, the column names and then the cells row by row,
// and it must be read in that order.
std::vector<std::string> LibraryFoldersOfList(const void* aData, std::size_t aSize) {
  TBinaryDeSerializer reader(aData, aSize);
  const std::uint32_t columns = reader.ReadCount(kMinNameSize);
  std::uint32_t rows = reader.ReadCount(0);
  // Without columns there are no cells, so the row count is dropped, which also keeps the division
  // below from dividing by zero. Dividing avoids a product that could overflow: with 120 bytes
  // left, 3 columns and, say, 2 bytes for the smallest value, at most 20 rows pass.
  if (columns == 0)
    rows = 0;
  else if (rows > reader.Remaining() / TBinaryDeSerializer::kMinValueSize / columns)
    throw EReadException("LibraryFoldersOfList: Insufficient data available");
  // The column count stands for "not found", as no index can equal it. The first "path" wins, and
  // ReadString comes first in the condition so that the remaining names are still read past.
  std::uint32_t pathColumn = columns;
  for (std::uint32_t c = 0; c < columns; ++c)
    if (reader.ReadString() == "path" && pathColumn == columns)
      pathColumn = c;
  // A list without rows needs no path column and gives an empty result.
  if (rows > 0 && pathColumn == columns)
    throw EReadException("LibraryFoldersOfList: no path column");
  std::vector<std::string> folders;
  // The row count was checked against the bytes left, so this cannot reserve for rows the data
  // could not hold.
  folders.reserve(rows);
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < columns; ++c) {
      if (c != pathColumn) {
        SkipField(reader);
        continue;
      }
      // Stricter than SkipField: a single wide character is refused as a path.
      const char type = reader.NextTokenType();
      if (type != valuetype::String && type != valuetype::WideString)
        throw EReadException("LibraryFoldersOfList: a path that is no text");
      folders.push_back(reader.ReadString());
    }
  return folders;
}

// LIST is both the request for the list and the answer to every request of this node.
TFontLibLibraryManagerNode::TFontLibLibraryManagerNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("librarymanager", std::move(aRouter), kNodeId, QVLMXSig("LIST"), "library list") {}

TFontLibQVLMXClientNode* TFontLibLibraryManagerNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibLibraryManagerNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibLibraryManagerNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.LibraryManager"); }

std::uint32_t TFontLibLibraryManagerNode::IRequestList(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRequestList");
  return Ask(QVLMXSig("LIST"), nullptr, 0, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IAddEntry(TFontLibRequestCallback aCallBack, void* aUserData,
                                                    const void* aData, std::uint32_t aSize) {
  LogText("IAddEntry - Size: %d", {aSize});
  return Ask(QVLMXSig("ADD "), aData, aSize, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IRemoveEntry(TFontLibRequestCallback aCallBack, void* aUserData,
                                                       std::uint32_t aEntryId) {
  LogText("IRemoveEntry - Entry: %d", {static_cast<std::int32_t>(aEntryId)});
  return AskWithId(QVLMXSig("DEL "), aEntryId, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IRefresh(TFontLibRequestCallback aCallBack, void* aUserData,
                                                   std::uint32_t aEntryId) {
  LogText("IRefresh - Entry: %d  (-1 = all)", {static_cast<std::int32_t>(aEntryId)});
  return AskWithId(QVLMXSig("REFR"), aEntryId, aCallBack, aUserData);
}

std::uint32_t TFontLibLibraryManagerNode::IRefreshAll(TFontLibRequestCallback aCallBack, void* aUserData) {
  LogText("IRefreshAll");
  // The all-ones id means every entry and shows as -1 in the log, where ids are printed signed.
  return IRefresh(aCallBack, aUserData, 0xFFFFFFFFu);
}

void TFontLibLibraryManagerNode::IConvertToGroups(std::uint32_t aEntryId) {
  LogText("IConvertToGroups - EntryID: %d", {static_cast<std::int32_t>(aEntryId)});
  std::uint8_t data[4];
  PutUInt32(data, aEntryId);
  // With no callback to report to, a failed send is only logged and the caller does not learn of
  // it.
  try {
    SendData(QVLMXSig("TOGR"), data, sizeof data);
  } catch (const std::exception& e) {
    LogError("IConvertToGroups: %s", {std::string(e.what())});
  }
}

std::uint32_t TFontLibLibraryManagerNode::IModifyEntry(TFontLibRequestCallback aCallBack, void* aUserData,
                                                       const void* aData, std::uint32_t aSize) {
  LogText("IAddEntry - Size: %d", {aSize});
  return Ask(QVLMXSig("MOD "), aData, aSize, aCallBack, aUserData);
}

bool TFontLibLibraryManagerNode::LibraryFolders(std::vector<std::string>& aFolders) const {
  std::lock_guard guard(fFoldersLock);
  // On false the caller's vector is left as it was. True with an empty vector means a list did
  // arrive and held no folders.
  if (!fFoldersKnown)
    return false;
  aFolders = fFolders;
  return true;
}

void TFontLibLibraryManagerNode::RefreshLibraryFolders() {
  LogText("Asking for the library folders");
  Ask(QVLMXSig("LIST"), nullptr, 0, nullptr, nullptr);
}

bool TFontLibLibraryManagerNode::DeliverReply(const TFontLibRequest& aRequest, const TQVLMXCommand& aCommand) {
  // The list starts at byte 8 and its size stands at byte 4; both ranges are checked before they
  // are read. An answer too short for them changes no folders but still goes on to the base.
  if (aCommand.HasPayload(0, 8)) {
    const std::uint32_t size = aCommand.ReadUInt32(4);
    if (aCommand.HasPayload(8, size)) {
      try {
        // Parsed before the lock is taken, so readers wait only for the swap, and a list that
        // fails to parse leaves the old folders in place.
        std::vector<std::string> folders = LibraryFoldersOfList(aCommand.Payload().data() + 8, size);
        std::lock_guard guard(fFoldersLock);
        // Ids wrap after 2^32 requests: newer is ahead by less than half the range.
        if (!fFoldersKnown || static_cast<std::int32_t>(aRequest.fRequestId - fFoldersRequestId) > 0) {
          // With 0xFFFFFFFE stored, request 1 differs by 3 and is taken; with 5 stored, a late
          // answer to 3 differs by -2 and is ignored.
          fFoldersKnown = true;
          fFoldersRequestId = aRequest.fRequestId;
          fFolders = std::move(folders);
        }
      } catch (const EReadException& e) {
        LogError("Library list of request %u unreadable: %s", {aRequest.fRequestId, e.Message()});
      }
    }
  }
  // The lock is released by now, so a callback run from here can call LibraryFolders without a
  // deadlock and sees this list or a newer one.
  return TFontLibRequestNode::DeliverReply(aRequest, aCommand);
}

} // namespace qv::fontlib
