#pragma once
// Client nodes: one per service feature, each at once a pipe endpoint of the
// client's router (with the four-character id of the service node it talks
// to) and the reference-counted object behind the feature's interface.
//
// TClientNodeList is the process-wide registry of node classes by feature
// identifier; a node is made on the first request for its feature and lives
// while the registry or any caller holds a reference.
//
// TFontLibRequestNode is the request pattern most features share: number the
// request, file a record, send [id][size][data][0], and hand the reply, found
// by the id at its start, to the caller's callback on a router worker.
#include "clientlib/fontlib/interfaces.h"
#include "clientlib/fontlib/routerlink.h"
#include "foundation/utils/exceptions.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {
class TQVLMXCommand;
}

namespace qv::fontlib {

QV_DECLARE_EXCEPTION(EFontLibNodeException, Exception);

// The text form "{53455454-494E-4753-0000-000000000000}".
std::string GuidToString(const TGUID& aGuid);
// The feature name spelled by an identifier (its non-zero bytes in name order).
std::string GuidToFeatureName(const TGUID& aGuid);

class TFontLibQVLMXClientNode : public TObjectEx, public TClientLinkNode {
  QV_OBJECT(TFontLibQVLMXClientNode, EFontLibNodeException)

public:
  std::uint32_t NodeId() const override { return fNodeID; }
  const std::string& Name() const { return fName; }
  const std::shared_ptr<TClientRouterLink>& Router() const { return fRouter; }

  // The feature interface; the reference counting below serves it.
  virtual IInterface* FeatureInterface() = 0;

  std::int32_t AddRef();
  std::int32_t Release();  // frees the node at 0
  std::int32_t RefCount() const { return fRefCount.load(); }

  bool TryAcquire() override;
  void ReleaseAcquired() override { Release(); }
  bool ForceOrder() const override { return fForceOrder; }

  // Numbers the packet (SourcePID), stamps the node id (SourceNID) and hands
  // it to the router; the caller keeps its reference. Returns the number.
  std::uint32_t Send(TQVLMXCommand& aCommand);
  std::uint32_t SendEx(std::uint32_t aCommandSig, TQVLMXCommand& aCommand);
  // A packet whose payload is exactly aData, sent under aCommandSig.
  void SendData(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize);

protected:
  // Registers with the router; starts with no reference (the registry takes
  // the first). An ordered node (aForceOrder) is handed its packets one at a
  // time in their order.
  TFontLibQVLMXClientNode(std::string_view aName, std::shared_ptr<TClientRouterLink> aRouter,
                          std::uint32_t aNodeID, bool aForceOrder = false);
  // Leaves the router: nothing is delivered to the node afterwards.
  ~TFontLibQVLMXClientNode() override;

  void UnknownCommand(const TQVLMXCommand& aCommand) const;
  // The request id a reply under aReplySig starts with; false (the packet
  // logged and dropped) for another command or a payload without an id.
  bool ReplyId(const TQVLMXCommand& aCommand, std::uint32_t aReplySig, std::uint32_t& aId) const;

private:
  std::string fName;
  std::uint32_t fNodeID;
  bool fForceOrder;
  std::shared_ptr<TClientRouterLink> fRouter;
  std::atomic<std::uint32_t> fPacketId{0};
  std::atomic<std::int32_t> fRefCount{0};
};

// Serves IInterface for a node that implements feature interface I on top of
// TBase (the node base or the request pattern).
template <class I, class TBase = TFontLibQVLMXClientNode>
class TFontLibFeatureNode : public TBase, public I {
public:
  std::int32_t QueryInterface(const TGUID&, void** aObj) override {
    if (aObj)
      *aObj = nullptr;
    return kE_NOINTERFACE;
  }
  std::int32_t _AddRef() override { return this->AddRef(); }
  std::int32_t _Release() override { return this->Release(); }
  IInterface* FeatureInterface() override { return static_cast<I*>(this); }

protected:
  using TBase::TBase;
};

// The requests a node filed and that await their reply, found by the id
// the reply starts with (member aId of the record); safe from any thread.
// Records taken out are freed outside the lock, since a record's
// destruction is the caller's business.
template <class TRecord, std::uint32_t TRecord::*aId>
class TPendingRequests {
public:
  TPendingRequests() = default;
  ~TPendingRequests() { Clear(); }
  TPendingRequests(const TPendingRequests&) = delete;
  TPendingRequests& operator=(const TPendingRequests&) = delete;

  void Add(std::unique_ptr<TRecord> aRecord) {
    Add(std::move(aRecord), [](const TRecord&) { return false; });
  }
  // Files aRecord after taking out every record that aSupersedes chooses. Ids
  // are unique until a node's counter wraps after 2^32 requests; a record that
  // old is dropped for the new one.
  template <class F>
  void Add(std::unique_ptr<TRecord> aRecord, F&& aSupersedes) {
    std::vector<std::unique_ptr<TRecord>> superseded;  // freed outside the lock
    std::lock_guard guard(fLock);
    for (auto it = fItems.begin(); it != fItems.end();)
      if (aSupersedes(static_cast<const TRecord&>(*it->second))) {
        superseded.push_back(std::move(it->second));
        it = fItems.erase(it);
      } else {
        ++it;
      }
    const std::uint32_t id = (*aRecord).*aId;
    auto [slot, inserted] = fItems.try_emplace(id);
    if (!inserted)
      superseded.push_back(std::move(slot->second));
    slot->second = std::move(aRecord);
  }
  // Takes the record of that id out; null when none is filed. A reply finds
  // its own at once, however many wait.
  std::unique_ptr<TRecord> Extract(std::uint32_t aRequestId) {
    std::lock_guard guard(fLock);
    auto it = fItems.find(aRequestId);
    if (it == fItems.end())
      return nullptr;
    std::unique_ptr<TRecord> record = std::move(it->second);
    fItems.erase(it);
    return record;
  }
  std::size_t Count() const {
    std::lock_guard guard(fLock);
    return fItems.size();
  }
  void Clear() {
    std::unordered_map<std::uint32_t, std::unique_ptr<TRecord>> items;
    std::lock_guard guard(fLock);
    items.swap(fItems);
  }

private:
  mutable std::mutex fLock;
  std::unordered_map<std::uint32_t, std::unique_ptr<TRecord>> fItems;
};

// One filed request.
struct TFontLibRequest {
  std::uint32_t fRequestId = 0;
  std::uint32_t fRequestTime = 0;  // tick count when filed
  TFontLibRequestCallback fCallBack = nullptr;
  void* fUserData = nullptr;
};

class TFontLibRequestNode : public TFontLibQVLMXClientNode {
  QV_OBJECT(TFontLibRequestNode, EFontLibNodeException)

public:
  // Files the request and sends [id][aSize][aData][0] under aCommandSig.
  // Returns the id (from 1, per node); the reply may reach the callback
  // before this returns. Made while the connection is not active, the
  // request never completes.
  std::uint32_t Request(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                        TFontLibRequestCallback aCallBack, void* aUserData);

  std::size_t PendingCount() const;

  void ProcessCommand(TQVLMXCommand& aCommand) override;

protected:
  // aNoun names the reply in the log line for a reply nobody asked for.
  TFontLibRequestNode(std::string_view aName, std::shared_ptr<TClientRouterLink> aRouter, std::uint32_t aNodeID,
                      std::uint32_t aReplySig, std::string aNoun);
  // Frees every pending record without calling its callback.
  ~TFontLibRequestNode() override;

  // Request for a feature method, which lets nothing leave the library: a
  // failure is logged and answered with 0. Null aData sends no bytes.
  std::uint32_t Ask(std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize,
                    TFontLibRequestCallback aCallBack, void* aUserData);
  // Ask with one 32-bit value (an entry or plug-in id, little-endian) as data.
  std::uint32_t AskWithId(std::uint32_t aCommandSig, std::uint32_t aId, TFontLibRequestCallback aCallBack,
                          void* aUserData);

  // Hands a matched reply to its callback: (user data, id, the bytes from
  // offset 8, the size at offset 4) unless a feature lays its reply out
  // otherwise. False when the reply is malformed.
  virtual bool DeliverReply(const TFontLibRequest& aRequest, const TQVLMXCommand& aCommand);

private:
  std::uint32_t fReplySig;
  std::string fNoun;
  TPendingRequests<TFontLibRequest, &TFontLibRequest::fRequestId> fRequests;
  std::atomic<std::int32_t> fRequestCounter{0};
};

// Writes aValue little-endian into the four bytes at aAt.
void PutUInt32(std::uint8_t* aAt, std::uint32_t aValue);

// Makes an instance of a node class on the given router; the result carries
// one reference, for the registry.
using TCreateNodeInstance = TFontLibQVLMXClientNode* (*)(std::shared_ptr<TClientRouterLink> aRouter);

struct TClientNodeEntry {
  TCreateNodeInstance fClass = nullptr;
  TGUID fGuid{};
  TFontLibQVLMXClientNode* Intf = nullptr;  // the instance; one reference while set
};

class TClientNodeList : public TObjectEx {
  QV_OBJECT(TClientNodeList, EFontLibNodeException)

public:
  TClientNodeList() = default;
  ~TClientNodeList() override;  // FreeClientNodes

  // Appends; duplicates are not checked and the first match wins.
  void RegisterNodeClass(const TGUID& aGuid, TCreateNodeInstance aClass);

  // Hands out the feature interface with one reference for the caller,
  // making the node first when it has no instance yet. False when no class
  // serves the identifier (nothing is made).
  bool GetInterface(const TGUID& aGuid, const std::shared_ptr<TClientRouterLink>& aRouter, IInterface*& aIntf);
  bool HasInterface(const TGUID& aGuid) const;
  // Gives up every instance reference the registry holds.
  void ClearInterfaces();
  // ClearInterfaces and forgets the classes.
  void FreeClientNodes();
  std::size_t Count() const;

private:
  mutable std::recursive_mutex fLock;  // node creation may log and look up again
  std::vector<TClientNodeEntry> fList;
};

// The process's registry while the library is initialised (priority 40);
// null otherwise. Node class units register their class at priority 50.
TClientNodeList* ClientNodes();
void CreateClientNodes();
void FreeClientNodeList();

} // namespace qv::fontlib
