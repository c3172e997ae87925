#pragma once
// The client node of the service's change notifier (CNOT, feature
// CHANGENOTIFIER): made on the caller's first request for the feature, it
// registers the connection with REGN (dropped when the connection is not
// active then) and passes each change message to the handler installed for
// its kind, on a router worker, one message at a time in the order the
// service sent them (a font's older rating never follows its newer one):
// ACHG, LCHG, LMCH, PMCH, TMCH with the context only; GCHG and FCHG with
// their two 32-bit values (a message of fewer than 8 bytes is logged and
// dropped); UCHG with its payload.
//
// Parts of the library itself follow LMCH too, besides the caller's
// handler: each follower is called, before the handler, for as long as
// the token it was given lives.
#include "clientlib/fontlib/nodes.h"
#include "foundation/utils/initializer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::fontlib {

// One kind's handler and its context, stored together so that a message
// never pairs a new handler with an old context.
template <class THandler>
class TEventRecord {
public:
  struct TPair {
    void* UserData = nullptr;
    THandler Method = nullptr;
  };
  void Set(void* aUserData, THandler aMethod) {
    std::lock_guard guard(fLock);
    fPair = TPair{aUserData, aMethod};
  }
  // A copy: the handler is called without the lock.
  TPair Get() const {
    std::lock_guard guard(fLock);
    return fPair;
  }

private:
  mutable std::mutex fLock;
  TPair fPair;
};

class TFontLibChangeNotifierNode final : public TFontLibFeatureNode<IFontLibChangeNotifier> {
  QV_OBJECT(TFontLibChangeNotifierNode, EFontLibNodeException)

public:
  // Sends REGN.
  explicit TFontLibChangeNotifierNode(std::shared_ptr<TClientRouterLink> aRouter);
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  void ISetActiveChangedHandler(void* aUserData, TChangedHandler aHandler) override;
  void ISetLibraryChangedHandler(void* aUserData, TChangedHandler aHandler) override;
  void ISetLibraryManagerChangedHandler(void* aUserData, TChangedHandler aHandler) override;
  void ISetPluginManagerChangedHandler(void* aUserData, TChangedHandler aHandler) override;
  void ISetGroupChangedHandler(void* aUserData, TTwoValuesChangedHandler aHandler) override;
  void ISetUserDataChangedHandler(void* aUserData, TUserDataChangedHandler aHandler) override;
  void ISetRegistryFixerChangedHandler(void* aUserData, TTwoValuesChangedHandler aHandler) override;
  void ISetTagManagerChangedHandler(void* aUserData, TChangedHandler aHandler) override;

  void ProcessCommand(TQVLMXCommand& aCommand) override;

  int GetLogTag() const override;

  // aFollower is called on a router worker at every LMCH until the token is
  // dropped; a call under way when it is dropped still ends.
  using TChangeFollower = std::function<void()>;
  std::shared_ptr<TChangeFollower> FollowLibraryManagerChanges(TChangeFollower aFollower);

private:
  static void Fire(const TEventRecord<TChangedHandler>& aEvent);
  void TellLibraryManagerFollowers();
  void FireTwoValues(const TEventRecord<TTwoValuesChangedHandler>& aEvent, const TQVLMXCommand& aCommand);

  TEventRecord<TChangedHandler> fActiveChangedEvent;
  TEventRecord<TChangedHandler> fLibraryChangedEvent;
  TEventRecord<TTwoValuesChangedHandler> fGroupChangedEvent;
  TEventRecord<TUserDataChangedHandler> fUserDataChangedEvent;
  TEventRecord<TChangedHandler> fLibraryManagerChangedEvent;
  TEventRecord<TChangedHandler> fPluginManagerChangedEvent;
  TEventRecord<TTwoValuesChangedHandler> fRegistryFixerChangedEvent;
  TEventRecord<TChangedHandler> fTagManagerChangedEvent;
  std::mutex fFollowersLock;
  std::vector<std::weak_ptr<TChangeFollower>> fLibraryManagerFollowers;
};

// The unit's initialisation procedure (priority 50): registers the node class.
void ChangeNotifierNodeUnit(TInitializerEvent aEvent);

} // namespace qv::fontlib
