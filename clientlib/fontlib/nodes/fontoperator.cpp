/*
 * Carries two flows over one connection: a caller's operations go out, and the service's work
 * lists come in to be carried out on local fonts and files. A request object gathers ids or names,
 * the node files a pending record and sends PERF, and the matching PERD takes the record out again
 * and calls its callback. A work list goes to the worker its command selects, which checks paths
 * against the allowed folders and changes the items in place; the list then returns under the same
 * command. Request objects keep the node alive, and the library folders come from the library
 * manager node.
 */
#include "clientlib/fontlib/nodes/fontoperator.h"

#include "clientlib/fontlib/nodes/changenotifier.h"
#include "clientlib/fontlib/nodes/librarymanager.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/rtl/unicode.h"
#include "foundation/utils/initializer.h"
#include "platform/clock.h"
#include "platform/font_registry_mirror.h"
#include "platform/font_resources.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "protocol/qvlmxapi/commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace qv::fontlib {

namespace {

// Links, "." and ".." resolved, without a trailing separator (a folder
// named "/a/b/" is "/a/b", or no path would lie inside it).
fs::path Canonical(const fs::path& aPath) {
  std::error_code ec;
  // The weak form accepts a path whose last parts do not exist yet; links are resolved in the part
  // that does.
  fs::path result = fs::weakly_canonical(aPath, ec);
  // If resolving fails, only "." and ".." are removed, by text, and links stay as written.
  if (ec)
    result = aPath.lexically_normal();
  // "/a/b/" has an empty last element and becomes "/a/b"; "/" has no relative part and is kept.
  if (!result.has_filename() && result.has_relative_path())
    result = result.parent_path();
  return result;
}

// Compares whole path elements, not characters: with the root "/a/b", the folders "/a/b" and
// "/a/b/c" are inside, while "/a/bc" differs in its third element and "/a" ends before the root
// does.
bool IsInside(const fs::path& aFolder, const fs::path& aRoot) {
  const auto mismatch = std::mismatch(aRoot.begin(), aRoot.end(), aFolder.begin(), aFolder.end());
  return mismatch.first == aRoot.end();
}

std::vector<fs::path> AllowedFolders(const std::vector<std::string>& aLibraryFolders) {
  std::vector<fs::path> folders = platform::SystemFontFolders();
  folders.push_back(platform::FontsDir());
  folders.push_back(platform::SessionFontsDir(platform::CurrentSessionId()));
  folders.push_back(platform::UserHomeDir() / ".local/share/fonts");
  folders.push_back(platform::UserHomeDir() / ".fonts");
  // The service's copies of catalogue fonts (its vault's cache).
  folders.push_back(platform::CommonAppDataDir());
  // Empty and relative entries are left out: an empty root would match every folder, and a
  // relative one has no fixed place to compare with.
  for (const std::string& library : aLibraryFolders)
    if (!library.empty() && library.front() == '/')
      folders.push_back(library);
  // The roots get the same treatment as the folder they are compared with; otherwise a root
  // reached through a link would not match its own files.
  for (fs::path& f : folders)
    f = Canonical(f);
  return folders;
}

// Splits at "|" and returns at least one entry. "/f/a|/f/b" has its bar at 4, giving "/f/a", then
// the search resumes at 5 and gives "/f/b". A trailing bar yields an empty last entry, which the
// path check refuses.
std::vector<std::string> FilesOf(const std::string& aPath) {
  std::vector<std::string> files;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = aPath.find('|', start);
    files.push_back(aPath.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos)
      return files;
    start = bar + 1;
  }
}

} // namespace

// The operation number is the index, so the order of the names is fixed: 2 gives "Load", while 5
// and everything from 13 up give "Unknown".
std::string_view FontOperationLogName(std::uint32_t aOperation) {
  static constexpr std::string_view kNames[] = {"Install",  "InstallSmart", "Load",         "LoadTemp",
                                                "Uninstall", "Unknown",     "DeleteFS",     "DeleteGW",
                                                "DeletAll", "DeleteSelRes", "DeleteSelResRec", "RegistryFix",
                                                "RemoveErrRes"};
  return aOperation < std::size(kNames) ? kNames[aOperation] : std::string_view("Unknown");
}

bool SessionWorkPathAllowed(const std::string& aPath, const std::vector<std::string>& aLibraryFolders) {
  if (aPath.empty())
    return false;
  const std::vector<fs::path> roots = AllowedFolders(aLibraryFolders);
  // Every file of a pair must pass; one outside the roots refuses the whole path, so a pair is not
  // half processed for that reason.
  for (const std::string& file : FilesOf(aPath)) {
    if (file.empty() || file.front() != '/')
      return false;
    // Only the folder is resolved. A link as the last element counts by the folder it lies in,
    // which is why the saver opens its files with O_NOFOLLOW.
    const fs::path folder = Canonical(fs::path(file).parent_path());
    if (std::none_of(roots.begin(), roots.end(), [&](const fs::path& r) { return IsInside(folder, r); }))
      return false;
  }
  return true;
}

// ------------------------------------------------------------ request object

TFontOperatorSession::TFontOperatorSession(TFontLibFontOperatorNode& aNode)
    : fSessionID(aNode.NextSessionId()), fOperatorNode(&aNode) {
  aNode.AddRef();  // the node outlives every request object
  // The node stores a bare pointer without a reference, so the destructor has to take it out
  // again.
  aNode.AddSession(this);
}

TFontOperatorSession::~TFontOperatorSession() {
  LogText("Operator request destroying at: %.8x", {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(this))});
  // Must come before Release: that may free the node, and with it the list and lock used here.
  fOperatorNode->RemoveSession(this);
  fOperatorNode->Release();
}

// Offers no interface at all; the output is nulled so that a caller ignoring the result does not
// use an old pointer.
std::int32_t TFontOperatorSession::QueryInterface(const TGUID&, void** aObj) {
  if (aObj)
    *aObj = nullptr;
  return kE_NOINTERFACE;
}

std::int32_t TFontOperatorSession::_Release() {
  // Kept in a local because fRefCount is gone after the delete. The decrement is atomic, so a
  // single thread sees zero.
  const std::int32_t count = --fRefCount;
  if (count == 0)
    delete this;
  return count;
}

void TFontOperatorSession::IBeginUpdate(std::uint32_t aOperation) {
  fOperation = aOperation;
  fItemIds.clear();
  fItemNames.clear();
}

void TFontOperatorSession::IEndUpdateAbort() {
  fItemIds.clear();
  fItemNames.clear();
}

// One type describes the whole batch and the latest add sets it, so a batch should hold ids of one
// kind.
void TFontOperatorSession::AddId(std::uint32_t aId, TFontOperatorPacketDataType aType) {
  fItemIds.push_back(aId);
  fItemType = aType;
}

void TFontOperatorSession::IAddFontName(const char16_t* aName) {
  if (!aName)
    return;
  std::u16string_view name(aName);
  fItemNames.push_back(Utf16ToUtf8(name));
  fItemType = dtPostScriptNames;
}

void TFontOperatorSession::IAddFontGroupId(std::uint32_t aGroupId) {
  AddId(aGroupId, fItemType == dtGroupAndFonts ? dtGroupsAndFonts : dtGroupAndFonts);
}

std::int32_t TFontOperatorSession::IEndUpdate(TFontOperatorReadyCallback aCallback, void* aUserData) {
  // An empty batch sends nothing: the caller gets -1 and its callback is not called.
  if (fItemIds.empty() && fItemNames.empty())
    return -1;
  std::string items;
  // Ids take precedence; names are serialized only when no id was added.
  if (!fItemIds.empty()) {
    TCardinalList ids;
    ids.assign(fItemIds.begin(), fItemIds.end());
    items = ids.Serialize();
  } else {
    items = SerializeStringList(fItemNames);
  }
  const std::uint32_t id =
      fOperatorNode->SendOperation(fSessionID, fOperation, fItemType, items, aCallback, aUserData);
  // Emptied once the operation is sent, so the object can gather another batch without repeating
  // these items.
  fItemIds.clear();
  fItemNames.clear();
  // The cast keeps the value positive because SendOperation skips ids that are not, so a request
  // id cannot be mistaken for -1.
  return static_cast<std::int32_t>(id);
}

// ------------------------------------------------------------ workers

bool TFontLibFontLoader::DeleteFileTryAgain(const std::string& aFileName) {
  std::error_code ec;
  // Looks at the link itself, not its target, so a dangling link still counts as a file to delete.
  // A file already gone is a success.
  if (!fs::exists(fs::symlink_status(aFileName, ec)))
    return true;
  // Three tries in direct succession, without a pause; the number in the log stops at 2, so three
  // failures read 1, 2, 2.
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (platform::DeleteFileW(aFileName) == platform::ERROR_SUCCESS)
      return true;
    LogText("Failed %d! to delete file! \"%s\" because: %s",
            {std::min(attempt, 2), aFileName, std::string(std::strerror(errno))});
  }
  return false;
}

void TFontLibFontLoader::Process(TRemoteFontOpList& aQueue) {
  for (auto& item : aQueue.Items) {
    // The flags change meaning here: on arrival they say what is asked, in the answer what was
    // done. Hence the copy and the clearing before any work.
    const TFontOperationFlags requested = item->fOpFlags;
    item->fOpFlags.Clear();
    if (requested.Has(fifUnload)) {
      LogText("UNLOADING font at \"%s\" with FontId \"%d\"", {item->fOldPath, item->fFontOpId});
      // A refused old path ends the item, so a load requested along with the unload is not tried
      // either.
      if (!Allowed(item->fOldPath)) {
        item->fStatus = ifsUnloadFailed;
        continue;
      }
      int removed = 0;
      // A font added several times must be removed as often, so the call repeats until it returns
      // 0. With three additions, calls one to three succeed, the fourth ends the loop and removed
      // is 3. The loop stops after 11 calls at the latest, with the count held at 10.
      for (int call = 0; call < 11 && platform::RemoveFontResourceW(item->fOldPath) != 0; ++call)
        removed = std::min(removed + 1, 10);
      // Set even when nothing was removed: a font that was not loaded counts as unloaded.
      item->fOpFlags.Include(fifUnload);
      LogText("Font unloaded in %d attempts", {removed});
      // Done after the unload, when the session should no longer hold the file. A failed deletion
      // is only logged; the item's status does not show it.
      if (requested.Has(fifDeleteFromDiskUser))
        for (const std::string& file : FilesOf(item->fOldPath))
          DeleteFileTryAgain(file);
    }
    // Follows the unload so that one item can replace a font: the old path goes out, then the new
    // one comes in.
    if (requested.Has(fifLoad)) {
      LogText("LOADING font at \"%s\" with FontId \"%d\"", {item->fNewPath, item->fFontOpId});
      // A refused path counts as 0 fonts added, so the service sees the same ifsLoadFailed as for
      // a file that would not load.
      const int added = Allowed(item->fNewPath) ? platform::AddFontResourceW(item->fNewPath) : 0;
      if (added != 0)
        item->fOpFlags.Include(fifLoad);
      else
        item->fStatus = ifsLoadFailed;
      LogText("Font loaded, %d fonts added", {added});
    }
  }
}

void TFontLibFontDeleter::Process(TRemoteFontOpList& aQueue) {
  for (auto& item : aQueue.Items) {
    const TFontOperationFlags requested = item->fOpFlags;
    item->fOpFlags.Clear();
    // An item that asks for no deletion goes back with its flags cleared and its status as it
    // came.
    if (!requested.Has(fifDeleteFromDisk))
      continue;
    LogText("DELETING font at \"%s\" with ResourceId \"%d\"", {item->fOldPath, item->fFontOpId});
    if (!Allowed(item->fOldPath)) {
      item->fStatus = ifsDeleteAccessDenied;
      continue;
    }
    bool deleted = true;
    // Stops at the first file that cannot be deleted. Files of the pair deleted before it stay
    // deleted, but the item is reported as done only when all are gone.
    for (const std::string& file : FilesOf(item->fOldPath)) {
      std::error_code ec;
      if (!fs::exists(fs::symlink_status(file, ec)))
        continue;
      const platform::LSTATUS error = platform::DeleteFileW(file);
      // The file may vanish between the check above and this call; that too is the wanted result.
      if (error == platform::ERROR_SUCCESS || error == platform::ERROR_FILE_NOT_FOUND)
        continue;
      item->fStatus = error == platform::ERROR_ACCESS_DENIED ? ifsDeleteAccessDenied : ifsDeleteUnknown;
      deleted = false;
      break;
    }
    if (deleted)
      item->fOpFlags.Include(fifDeleteFromDisk);
  }
}

void TFontLibFontSaver::Process(TRemoteFontOpList& aQueue) {
  const auto write = [](const std::string& aPath, const std::string& aBytes) {
    // Never through a link someone put in the file's place.
    const int fd = ::open(aPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    // Also reached when the last element is a symbolic link, which O_NOFOLLOW makes open refuse.
    if (fd < 0)
      RaiseError("Cannot create \"%s\": %s", {aPath, std::string(std::strerror(errno))});
    std::size_t done = 0;
    // A write may take only part of the data. If 4096 of 10000 bytes go out first, the next call
    // starts at offset 4096 with 5904 left. An error or a zero result leaves done short, which the
    // test below turns into a failure.
    while (done < aBytes.size()) {
      const ssize_t n = ::write(fd, aBytes.data() + done, aBytes.size() - done);
      if (n <= 0)
        break;
      done += static_cast<std::size_t>(n);
    }
    // The close stands first so that it runs after a short write too, and its own error counts as
    // a failed save.
    const bool ok = ::close(fd) == 0 && done == aBytes.size();
    if (!ok)
      RaiseError("Cannot write \"%s\"", {aPath});
  };
  for (auto& item : aQueue.Items) {
    const TFontOperationFlags requested = item->fOpFlags;
    item->fOpFlags.Clear();
    if (!requested.Has(fifSaveResource))
      continue;
    LogText("SAVING font at \"%s\" with ResourceId \"%d\"", {item->fOldPath, item->fFontOpId});
    // Caught for each item, so that one failed save does not keep the rest of the list from being
    // processed and answered.
    try {
      // Both paths are checked before the first byte is written, so a refused second path leaves
      // the first file untouched.
      if (!Allowed(item->fPath1) || (!item->fPath2.empty() && !Allowed(item->fPath2)))
        RaiseError("Saving outside the font folders refused");
      write(item->fPath1, item->fBlob1);
      if (!item->fPath2.empty())
        write(item->fPath2, item->fBlob2);
    } catch (const Exception& e) {
      LogError("Save failed: %s", {e.Message()});
      // Stands for whatever went wrong, a refused path as well as a failed write; a saved item
      // keeps the status it came with.
      item->fStatus = ifsDeleteAccessDenied;
    }
  }
}

// ------------------------------------------------------------ the node

TFontLibFontOperatorNode::TFontLibFontOperatorNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("fontoperator", std::move(aRouter), kFontOperatorNodeId) {
  // Comes before SLOD, so the folder list has been asked for before the service learns it may send
  // work lists here.
  FollowLibraryFolders();
  LogText("Letting service know that I can load fonts");
  // A failed announcement costs only the session file work; the node is still made and can send a
  // caller's operations.
  try {
    SendData(cmdSLOD, nullptr, 0);
  } catch (const Exception& e) {
    LogError("SLOD: %s", {e.Message()});
  }
}

// No request object is left by now, since each holds a reference to the node until it has removed
// itself from the list.
TFontLibFontOperatorNode::~TFontLibFontOperatorNode() {
  LogText("Clearing request");
  fRequests.Clear();
  fLibraryFollower.reset();
}

namespace {

// The node behind a feature of the registry, held by one reference; null
// when the registry has no such feature or another class serves it.
template <class TNode>
std::shared_ptr<TNode> RegistryNode(TClientNodeList& aNodes, const TGUID& aFeature,
                                    const std::shared_ptr<TClientRouterLink>& aRouter) {
  IInterface* intf = nullptr;
  if (!aNodes.GetInterface(aFeature, aRouter, intf) || !intf)
    return nullptr;
  // The registry lends the node with a reference, so the shared pointer's deleter gives that back
  // with Release instead of deleting an object others may hold.
  if (auto* node = dynamic_cast<TNode*>(intf))
    return std::shared_ptr<TNode>(node, [](TNode* aNode) { aNode->Release(); });
  // A node of another class is of no use here, but its reference still has to be returned.
  intf->_Release();
  return nullptr;
}

} // namespace

void TFontLibFontOperatorNode::FollowLibraryFolders() {
  TClientNodeList* nodes = ClientNodes();
  if (!nodes)
    return;
  fLibraryManager = RegistryNode<TFontLibLibraryManagerNode>(*nodes, kFeatureLibraryManager, Router());
  if (!fLibraryManager) {
    LogError("No library manager: paths in library folders are refused");
    return;
  }
  fChangeNotifier = RegistryNode<TFontLibChangeNotifierNode>(*nodes, kFeatureChangeNotifier, Router());
  // The follower captures the library manager and not this node, so a call still under way while
  // this node is freed has a valid object to work on.
  if (fChangeNotifier)
    fLibraryFollower = fChangeNotifier->FollowLibraryManagerChanges(
        [library = fLibraryManager] { library->RefreshLibraryFolders(); });
  else
    LogError("No change notifier: the library folders are not followed");
  // Asked only after the follower is in place; the other way round, a change between the two steps
  // would go unnoticed.
  fLibraryManager->RefreshLibraryFolders();
}

std::vector<std::string> TFontLibFontOperatorNode::LibraryFolders() {
  // Stays empty without a library manager; the font, session and data folders are still allowed
  // then, as AllowedFolders adds them itself.
  std::vector<std::string> folders;
  if (fLibraryManager && !fLibraryManager->LibraryFolders(folders)) {
    LogError("The library folders are not known yet: paths in them are refused");
    fLibraryManager->RefreshLibraryFolders();
  }
  return folders;
}

TFontLibQVLMXClientNode* TFontLibFontOperatorNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibFontOperatorNode(std::move(aRouter));
  node->AddRef();
  return node;
}

bool TFontLibFontOperatorNode::ICreateRequest(IFontLibFontOperatorRequest** aRequest) {
  if (!aRequest)
    return false;
  *aRequest = nullptr;
  auto* session = new TFontOperatorSession(*this);
  // A new request starts with a count of 0; this raises it to 1, the caller's reference, whose
  // release deletes the object.
  session->_AddRef();
  *aRequest = session;
  return true;
}

void TFontLibFontOperatorNode::ISetOnFeedback(TFontOperatorOnFeedback aCallback, void* aUserData) {
  // The context is stored before the callback, while FEED reads the callback first, so a worker
  // that sees the new callback also sees its context.
  fUserData = aUserData;
  fOnFeedback = aCallback;
}

// Locked here and in RemoveSession because request objects may be made and released on different
// threads.
void TFontLibFontOperatorNode::AddSession(TFontOperatorSession* aSession) {
  std::lock_guard guard(fSessionsLock);
  fSessions.push_back(aSession);
}

void TFontLibFontOperatorNode::RemoveSession(TFontOperatorSession* aSession) {
  std::lock_guard guard(fSessionsLock);
  std::erase(fSessions, aSession);
}

std::uint32_t TFontLibFontOperatorNode::SendOperation(std::uint32_t aSessionId, std::uint32_t aOperation,
                                                      std::uint8_t aItemType, const std::string& aItems,
                                                      TFontOperatorReadyCallback aCallback, void* aUserData) {
  std::uint32_t id;
  // The counter is atomic, so parallel senders get different ids. Values that are zero or negative
  // as signed numbers are passed over: after 0x7FFFFFFF the loop runs on until the counter wraps
  // to 1.
  do
    id = ++fRequestCounter;
  while (static_cast<std::int32_t>(id) <= 0);
  auto record = std::make_unique<TPendingRecord>();
  record->fRequestId = id;
  record->fRequestTime = static_cast<std::uint32_t>(platform::GetTickCount());
  record->fCallback = aCallback;
  record->fUserData = aUserData;
  record->fSessionId = aSessionId;
  // Filed before sending, because PERD may arrive on a router worker before SendData returns and
  // would otherwise find no record.
  fRequests.Add(std::move(record));
  const std::string payload = TFontOperatorPacket::Build(static_cast<std::int32_t>(id),
                                                         static_cast<std::int32_t>(aSessionId), aOperation, aItemType,
                                                         aItems);
  SendData(cmdPERF, payload.data(), static_cast<std::uint32_t>(payload.size()));
  return id;
}

void TFontLibFontOperatorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  const std::uint32_t command = aCommand.CommandSig();
  if (command == cmdSLOD) {
    LogText("Service is telling me i'm responsible for font loading !");
  } else if (command == cmdPERD) {
    HandlePerformed(aCommand);
  } else if (command == cmdFEED) {
    // Loaded once into a local, so the pointer tested is the pointer called even if ISetOnFeedback
    // runs in between.
    if (TFontOperatorOnFeedback callback = fOnFeedback.load())
      callback(fUserData.load(), aCommand.Payload().data(), aCommand.PayloadSize());
  } else if (command == cmdQLOD || command == cmdQUNL || command == cmdQDEL || command == cmdQSAV) {
    HandleWorkList(aCommand);
  } else {
    UnknownCommand(aCommand);
  }
}

void TFontLibFontOperatorNode::HandlePerformed(const TQVLMXCommand& aCommand) {
  // Bytes 0 to 3 hold the request id, bytes 4 to 7 the value handed to the callback unchanged.
  if (!aCommand.HasPayload(0, 8)) {
    LogError("PERD with %d bytes ignored", {aCommand.PayloadSize()});
    return;
  }
  const std::uint32_t id = aCommand.ReadUInt32(0);
  // Takes the record out instead of just finding it, so a second PERD with the same id finds
  // nothing and the callback is not repeated.
  std::unique_ptr<TPendingRecord> record = fRequests.Extract(id);
  if (!record) {
    LogText("Errm... got a completed font operation while not requesting one ?! - Removed from queue ?");
    return;
  }
  if (record->fCallback) {
    // A standard exception from the caller's code ends here and does not reach the router's
    // worker.
    try {
      record->fCallback(record->fUserData, id, aCommand.ReadUInt32(4));
    } catch (const std::exception&) {
      LogError("HandlePerformed callback raised exception!");
    }
  }
}

void TFontLibFontOperatorNode::HandleWorkList(const TQVLMXCommand& aCommand) {
  std::uint32_t id = 0;
  std::string_view bytes;
  if (!ReadSessionWorkPacket(aCommand, id, bytes)) {
    LogError("A work list too short for its fields ignored");
    return;
  }
  TRemoteFontOpList list;
  list.DeSerialize(bytes);  // what was read is processed and answered
  const std::uint32_t command = aCommand.CommandSig();
  // QLOD and QUNL share the loader, which goes by each item's flags and not by the command. The
  // worker lives for one list and uses the library folders known at this moment.
  if (command == cmdQDEL)
    TFontLibFontDeleter(LibraryFolders()).Process(list);
  else if (command == cmdQSAV)
    TFontLibFontSaver(LibraryFolders()).Process(list);
  else
    TFontLibFontLoader(LibraryFolders()).Process(list);
  // The answer carries the id of the incoming packet and goes out under its command, which lets
  // the service match it; refused items are included with their status.
  TQVLMXCommandRef answer = BuildSessionWorkPacket(id, list.Serialize());
  answer->SetDestNID(kFontOperatorNodeId);
  SendEx(command, *answer);
}

namespace {

// Registers itself at ieRegister and the node's factory at ieInitialize, provided there is a node
// list; at ieFinalize it has nothing to undo.
void FontOperatorNodeUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(FontOperatorNodeUnit, 50); break;
    case ieInitialize:
      if (TClientNodeList* nodes = ClientNodes())
        nodes->RegisterNodeClass(kFeatureFontOperator, &TFontLibFontOperatorNode::CreateInstance);
      break;
    case ieFinalize: break;
  }
}

const TUnitRegistration gRegistration(FontOperatorNodeUnit);

} // namespace

} // namespace qv::fontlib
