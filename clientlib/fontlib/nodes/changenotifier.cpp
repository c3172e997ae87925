/*
 * Turns the service's change messages into calls of installed handlers. The unit procedure gives
 * the node list a factory, the constructor announces the node with REGN, and ProcessCommand then
 * picks an event record by command signature and calls the handler stored there. Setters and
 * message handling meet only in those records and the follower list, which are guarded by locks
 * that are released before a handler or follower runs.
 */
#include "clientlib/fontlib/nodes/changenotifier.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"

namespace qv::fontlib {

// Runs once per event: ieRegister hands this same procedure to the initializer, ieInitialize adds
// the factory to the node list. Without a node list nothing is registered, and other events are
// ignored.
void ChangeNotifierNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(ChangeNotifierNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureChangeNotifier, &TFontLibChangeNotifierNode::CreateInstance);
}

namespace {

const TUnitRegistration gRegistration(ChangeNotifierNodeUnit);

// For the log only. Data pointers take this overload; function pointers do not convert to void*
// implicitly, so they fall to the template and its cast.
const void* Address(void* aPointer) { return aPointer; }
template <class F>
const void* Address(F aFunction) {
  return reinterpret_cast<const void*>(aFunction);
}

} // namespace

TFontLibChangeNotifierNode::TFontLibChangeNotifierNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("examplenode", std::move(aRouter), QVLMXSig("CNOT"), true) {
  // Sent before a setter can have run on this node; a change message that finds no handler yet is
  // logged and otherwise ignored.
  SendData(QVLMXSig("REGN"), nullptr, 0);
}

TFontLibQVLMXClientNode* TFontLibChangeNotifierNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibChangeNotifierNode(std::move(aRouter));
  // Raised before the pointer leaves, so the caller receives the node with one reference to give
  // back.
  node->AddRef();
  return node;
}

int TFontLibChangeNotifierNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.ChangeNotifier"); }

// Word is joined to the log text as a string literal. A null handler switches its kind off, since
// the callers test Method. A message that copied the old pair just before Set may still call the
// old handler with its old context, so that context must outlive such a call.
#define QV_SET_HANDLER(Operation, Record, Type, Word)                                                          \
  void TFontLibChangeNotifierNode::Operation(void* aUserData, Type aHandler) {                                 \
    LogText("Setting " Word " changed notifier @0x%p with userdata @0x%p", {Address(aHandler), Address(aUserData)}); \
    Record.Set(aUserData, aHandler);                                                                           \
  }
QV_SET_HANDLER(ISetActiveChangedHandler, fActiveChangedEvent, TChangedHandler, "active")
QV_SET_HANDLER(ISetLibraryChangedHandler, fLibraryChangedEvent, TChangedHandler, "library")
QV_SET_HANDLER(ISetLibraryManagerChangedHandler, fLibraryManagerChangedEvent, TChangedHandler, "library manager")
QV_SET_HANDLER(ISetPluginManagerChangedHandler, fPluginManagerChangedEvent, TChangedHandler, "plugin manager")
QV_SET_HANDLER(ISetGroupChangedHandler, fGroupChangedEvent, TTwoValuesChangedHandler, "group")
QV_SET_HANDLER(ISetUserDataChangedHandler, fUserDataChangedEvent, TUserDataChangedHandler, "userdata")
QV_SET_HANDLER(ISetRegistryFixerChangedHandler, fRegistryFixerChangedEvent, TTwoValuesChangedHandler,
               "registry fixer")
QV_SET_HANDLER(ISetTagManagerChangedHandler, fTagManagerChangedEvent, TChangedHandler, "tag manager")
#undef QV_SET_HANDLER

std::shared_ptr<TFontLibChangeNotifierNode::TChangeFollower>
TFontLibChangeNotifierNode::FollowLibraryManagerChanges(TChangeFollower aFollower) {
  // The list keeps only a weak pointer, so the returned token decides how long the follower is
  // called; a caller that ignores the result unfollows at once.
  auto token = std::make_shared<TChangeFollower>(std::move(aFollower));
  std::lock_guard guard(fFollowersLock);
  // Dropped followers are removed only here; telling them merely skips the expired entries.
  std::erase_if(fLibraryManagerFollowers, [](const auto& aFollower) { return aFollower.expired(); });
  fLibraryManagerFollowers.push_back(token);
  return token;
}

void TFontLibChangeNotifierNode::TellLibraryManagerFollowers() {
  std::vector<std::shared_ptr<TChangeFollower>> followers;
  {
    // Locking the weak pointers yields strong ones, which keep a function alive through its call
    // even if its token is dropped meanwhile.
    std::lock_guard guard(fFollowersLock);
    for (const auto& follower : fLibraryManagerFollowers)
      if (auto alive = follower.lock())
        followers.push_back(std::move(alive));
  }
  // Called without the lock: a follower may send, and its token may go meanwhile.
  for (const auto& follower : followers)
    (*follower)();
}

void TFontLibChangeNotifierNode::Fire(const TEventRecord<TChangedHandler>& aEvent) {
  const auto pair = aEvent.Get();
  if (pair.Method)
    pair.Method(pair.UserData);
}

void TFontLibChangeNotifierNode::FireTwoValues(const TEventRecord<TTwoValuesChangedHandler>& aEvent,
                                               const TQVLMXCommand& aCommand) {
  // The two values occupy bytes 0 to 3 and 4 to 7. A 6-byte payload would hold the first but only
  // half of the second, so neither is read.
  if (!aCommand.HasPayload(0, 8)) {
    LogError("Change message %s of %d bytes dropped: 8 expected",
             {aCommand.CommandTagAsString(), aCommand.PayloadSize()});
    return;
  }
  const auto pair = aEvent.Get();
  if (pair.Method)
    pair.Method(pair.UserData, aCommand.ReadUInt32(0), aCommand.ReadUInt32(4));
}

void TFontLibChangeNotifierNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case QVLMXSig("ACHG"):
      LogText("Received active changed message");
      Fire(fActiveChangedEvent);
      break;
    case QVLMXSig("GCHG"):
      LogText("Received group changed message");
      FireTwoValues(fGroupChangedEvent, aCommand);
      break;
    case QVLMXSig("LCHG"):
      LogText("Received library changed message");
      Fire(fLibraryChangedEvent);
      break;
    case QVLMXSig("LMCH"):
      LogText("Received library manager changed message");
      // The library's own followers go first, so the font operator has asked for the new library
      // folders before the caller's handler hears of the change.
      TellLibraryManagerFollowers();
      Fire(fLibraryManagerChangedEvent);
      break;
    case QVLMXSig("PMCH"):
      LogText("Received plugin manager changed message");
      Fire(fPluginManagerChangedEvent);
      break;
    case QVLMXSig("FCHG"):
      LogText("Received registry fixer changed message");
      FireTwoValues(fRegistryFixerChangedEvent, aCommand);
      break;
    case QVLMXSig("TMCH"):
      LogText("Received tag manager changed message");
      Fire(fTagManagerChangedEvent);
      break;
    case QVLMXSig("UCHG"): {
      LogText("Received userdata changed message");
      // No minimum length applies here: the handler gets the payload size as it came, zero
      // included, and has to check it before reading.
      const auto pair = fUserDataChangedEvent.Get();
      if (pair.Method)
        pair.Method(pair.UserData, aCommand.Payload().data(), aCommand.PayloadSize());
      break;
    }
    default: UnknownCommand(aCommand); break;
  }
}

} // namespace qv::fontlib
