#pragma once
// The client library's font operator node (OPER, feature FONTOPERATOR).
//
// It sends a caller's font operations to the service (PERF) and hands the
// completion (PERD) to the operation's ready callback and every progress
// record (FEED) to the feedback callback.
//
// It also does the service's file work inside the user session: made, it
// tells the service it can (SLOD); when the service chose this connection,
// work lists arrive (QLOD, QUNL, QDEL, QSAV): fonts are loaded into and
// unloaded from the session, files deleted and written, and every list is
// answered with its processed items. Only paths in a font folder, a library
// folder, the session's font folder or the service's data folder are acted
// on, and files are written without following a final symbolic link.
//
// The library folders are the service's: made, the node asks the library
// manager node for the list and has it asked again at every library manager
// change. A work list that comes before any list is known acts on nothing in
// a library folder (and asks again); it does not wait for the list, since
// the service may answer it only after the work that waits for this list.
#include "clientlib/fontlib/nodes.h"
#include "protocol/qvlmxapi/nodes/fontoperator.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qv::fontlib {

QV_DECLARE_EXCEPTION(EFontLibFontLoaderException, Exception);

class TFontLibFontOperatorNode;
class TFontLibLibraryManagerNode;
class TFontLibChangeNotifierNode;

// The log name of an operation ("Install", ..., "Unknown").
std::string_view FontOperationLogName(std::uint32_t aOperation);

// True when a session work path (a "metrics|outline" pair too) lies in a
// folder the client acts on: a font folder, the session's font folder, the
// service's data folder or one of aLibraryFolders. Folders are compared
// after links and "." and ".." are resolved.
bool SessionWorkPathAllowed(const std::string& aPath, const std::vector<std::string>& aLibraryFolders = {});

class TFontOperatorSession final : public TObjectEx, public IFontLibFontOperatorRequest {
  QV_OBJECT(TFontOperatorSession, EFontLibNodeException)

public:
  explicit TFontOperatorSession(TFontLibFontOperatorNode& aNode);
  ~TFontOperatorSession() override;

  std::int32_t QueryInterface(const TGUID&, void** aObj) override;
  std::int32_t _AddRef() override { return ++fRefCount; }
  std::int32_t _Release() override;

  void IBeginUpdate(std::uint32_t aOperation) override;
  std::int32_t IEndUpdate(TFontOperatorReadyCallback aCallback, void* aUserData) override;
  void IEndUpdateAbort() override;
  void IAddFontId(std::uint32_t aFontId) override { AddId(aFontId, dtFontIds); }
  void IAddFontName(const char16_t* aName) override;
  void IAddGroupId(std::uint32_t aGroupId) override { AddId(aGroupId, dtGroupIds); }
  void IAddRegIssueId(std::uint32_t aIssueId) override { AddId(aIssueId, dtRegIssueIds); }
  void IAddErrResId(std::uint32_t aResourceId) override { AddId(aResourceId, dtResErrIds); }
  void IAddCollectionId(std::uint32_t aCollectionId) override { AddId(aCollectionId, dtCollectionIds); }
  void IAddFontGroupId(std::uint32_t aGroupId) override;

  std::uint32_t SessionId() const { return fSessionID; }

private:
  void AddId(std::uint32_t aId, TFontOperatorPacketDataType aType);

  std::atomic<std::int32_t> fRefCount{0};
  std::uint32_t fSessionID;
  std::uint32_t fOperation = 0;
  TFontLibFontOperatorNode* fOperatorNode;
  std::vector<std::uint32_t> fItemIds;
  std::vector<std::string> fItemNames;
  TFontOperatorPacketDataType fItemType = dtFontIds;
};

// The workers of the session lists; each changes the items in place and
// acts on paths in the library folders it was made with besides the others.
class TFontLibSessionWorker : public TObjectEx {
  QV_OBJECT(TFontLibSessionWorker, EFontLibFontLoaderException)

public:
  explicit TFontLibSessionWorker(std::vector<std::string> aLibraryFolders = {})
      : fLibraryFolders(std::move(aLibraryFolders)) {}

protected:
  bool Allowed(const std::string& aPath) const { return SessionWorkPathAllowed(aPath, fLibraryFolders); }

private:
  std::vector<std::string> fLibraryFolders;
};

class TFontLibFontLoader : public TFontLibSessionWorker {
  QV_OBJECT(TFontLibFontLoader, EFontLibFontLoaderException)

public:
  using TFontLibSessionWorker::TFontLibSessionWorker;
  void Process(TRemoteFontOpList& aQueue);
  static bool DeleteFileTryAgain(const std::string& aFileName);
};

class TFontLibFontDeleter : public TFontLibSessionWorker {
  QV_OBJECT(TFontLibFontDeleter, EFontLibFontLoaderException)

public:
  using TFontLibSessionWorker::TFontLibSessionWorker;
  void Process(TRemoteFontOpList& aQueue);
};

class TFontLibFontSaver : public TFontLibSessionWorker {
  QV_OBJECT(TFontLibFontSaver, EFontLibFontLoaderException)

public:
  using TFontLibSessionWorker::TFontLibSessionWorker;
  void Process(TRemoteFontOpList& aQueue);
};

class TFontLibFontOperatorNode final : public TFontLibFeatureNode<IFontLibFontOperator, TFontLibQVLMXClientNode> {
  QV_OBJECT(TFontLibFontOperatorNode, EFontLibNodeException)

public:
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  bool ICreateRequest(IFontLibFontOperatorRequest** aRequest) override;
  void ISetOnFeedback(TFontOperatorOnFeedback aCallback, void* aUserData) override;

  void ProcessCommand(TQVLMXCommand& aCommand) override;

  // Files the request and sends PERF; the request id.
  std::uint32_t SendOperation(std::uint32_t aSessionId, std::uint32_t aOperation, std::uint8_t aItemType,
                              const std::string& aItems, TFontOperatorReadyCallback aCallback, void* aUserData);
  std::uint32_t NextSessionId() { return ++fSessionCounter; }
  void AddSession(TFontOperatorSession* aSession);
  void RemoveSession(TFontOperatorSession* aSession);
  std::size_t PendingCount() const { return fRequests.Count(); }

private:
  struct TPendingRecord {
    std::uint32_t fRequestId = 0;
    std::uint32_t fRequestTime = 0;
    TFontOperatorReadyCallback fCallback = nullptr;
    void* fUserData = nullptr;
    std::uint32_t fSessionId = 0;
  };

  explicit TFontLibFontOperatorNode(std::shared_ptr<TClientRouterLink> aRouter);
  ~TFontLibFontOperatorNode() override;

  void HandlePerformed(const TQVLMXCommand& aCommand);
  void HandleWorkList(const TQVLMXCommand& aCommand);
  // Takes the library manager and change notifier nodes of the registry
  // (when there is one) and asks for the library folders.
  void FollowLibraryFolders();
  // The library folders to act on now; empty, and asked for again, while
  // none are known.
  std::vector<std::string> LibraryFolders();

  TPendingRequests<TPendingRecord, &TPendingRecord::fRequestId> fRequests;
  std::mutex fSessionsLock;
  std::vector<TFontOperatorSession*> fSessions;
  std::atomic<TFontOperatorOnFeedback> fOnFeedback{nullptr};
  std::atomic<void*> fUserData{nullptr};
  std::atomic<std::uint32_t> fRequestCounter{0};
  std::atomic<std::uint32_t> fSessionCounter{0};
  // Set while the node is made, dropped when it is freed; each holds a
  // reference. The token is dropped first.
  std::shared_ptr<TFontLibLibraryManagerNode> fLibraryManager;
  std::shared_ptr<TFontLibChangeNotifierNode> fChangeNotifier;
  std::shared_ptr<void> fLibraryFollower;
};

} // namespace qv::fontlib
