/*
 * Watches the session's fonts on a thread of its own and reports them to the service through the
 * node that owns it. Activation by SCHG, a change passed in through IFontChangeReceived, and a
 * poll that finds a different hash all end in WMFontChangeReceived, which refreshes the snapshot
 * and sends it. BRDC runs the other way: it stores the service's update id and broadcasts the
 * change, and later dumps carry that id. The poll thread and the node's methods share the atomic
 * fields and the snapshot, which is locked through fEnum itself.
 */
#include "clientlib/fontlib/nodes/fontstatusmonitor.h"

#include "clientlib/utils/enumfonts.h"
#include "foundation/utils/initializer.h"
#include "platform/event.h"
#include "platform/fontconfig.h"
#include "platform/window_messages.h"
#include "protocol/qvlmxapi/commands.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace qv::fontlib {

namespace {
constexpr std::uint32_t cmdSCHG = QVLMXSig("SCHG");
constexpr std::uint32_t cmdBRDC = QVLMXSig("BRDC");
constexpr std::uint32_t cmdLFLS = QVLMXSig("LFLS");
// How long a broadcast waits for the session's windows.
constexpr std::uint32_t kBroadcastTimeOut = 100;
} // namespace

// ------------------------------------------------------------ the monitor

TFontLibLoadedMonitor::TFontLibLoadedMonitor(TFontLibFontStatusMonitorNode& aNode)
    : TThreadEx("TFontLibLoadedMonitor"), fEnum(std::make_unique<TEnumFonts>()), fNode(&aNode),
      fWakeEvent(NewObjectEvent(this, "fWakeEvent")) {
  // Started last, because Execute waits on fWakeEvent at once. The node is still being built at
  // this point, but an inactive monitor does not touch it.
  Start();
}

// Stops the thread here, while fEnum and fWakeEvent still exist; a base destructor would run after
// they are gone.
TFontLibLoadedMonitor::~TFontLibLoadedMonitor() { Shutdown(); }

// Ends the wait in Execute early; otherwise a stop could take the rest of the poll interval.
void TFontLibLoadedMonitor::TerminateRequested() { fWakeEvent->Set(); }

void TFontLibLoadedMonitor::SetActive(bool aValue) {
  // Set before the dump, which WMFontChangeReceived refuses while the flag is false.
  fActive = aValue;
  if (aValue) {
    LogText("Service is telling me i'm responsible for sending WM_FontChange !");
    WMFontChangeReceived();
  }
}

void TFontLibLoadedMonitor::WMFontChangeReceived() {
  if (!fActive) {
    LogText("WM_FONTCHANGE received, but i'm not active! - Ignoring");
    return;
  }
  // Read once, so the log and the dump name the same id even if a broadcast changes it meanwhile.
  const std::uint32_t updateId = fUpdateId.load();
  LogText("WM_FONTCHANGE received and i'm active! - Notifying service - Current UpdateId = %d!", {updateId});
  std::string dump;
  {
    // Held from the refresh until the text is built, so a poll cannot change the snapshot halfway.
    // The send below uses the finished string and needs no lock.
    std::lock_guard guard(*fEnum);
    fEnum->Refresh();
    // The user the snapshot belongs to: the uid, which names its registry hive.
    fEnum->SetUserSid(std::to_string(::geteuid()));
    dump = SerializeEnumFonts(*fEnum, updateId);
  }
  fNode->SendData(cmdLFLS, dump.data(), static_cast<std::uint32_t>(dump.size()));
}

void TFontLibLoadedMonitor::WMFontChangeBroadcast(std::uint32_t aUpdateId) {
  LogText("Broadcasting WM_FONTCHANGE with UpdateId \"%d\"", {aUpdateId});
  // Stored before the broadcast, so a dump set off by it already carries the new id: after a BRDC
  // with 7, the next dump says 7.
  fUpdateId = aUpdateId;
  // This process's own font list first, then every window of the session.
  platform::RescanFonts();
  platform::SendMessageTimeout(platform::HWND_BROADCAST, platform::WM_FONTCHANGE, 0, 0, platform::SMTO_NORMAL,
                               kBroadcastTimeOut, nullptr);
}

void TFontLibLoadedMonitor::Execute() {
  while (!CheckTerminated()) {
    fWakeEvent->Wait(kPollInterval);
    if (CheckTerminated())
      break;
    if (!fActive)
      continue;
    try {
      uint32_t before, after;
      {
        // The first hash is that of the last refresh, whether by a poll or a dump, so a change
        // already dumped is not reported twice. The block ends before WMFontChangeReceived, which
        // takes the same lock.
        std::lock_guard guard(*fEnum);
        before = fEnum->Hash();
        fEnum->Refresh();
        after = fEnum->Hash();
      }
      // Inactive rounds and polls that throw do not get here, so they are not counted.
      ++fPolls;
      if (before != after) {
        LogText("EnumFont change detected without receiving a proper WM_FONTCHANGE, notifying service!");
        WMFontChangeReceived();
      }
    } catch (const Exception& e) {
      // One failed poll must not end the polling.
      LogError("Font poll failed: %s", {e.Message()});
    }
  }
}

// --------------------------------------------------------------- the node

TFontLibFontStatusMonitorNode::TFontLibFontStatusMonitorNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("fontstatusmonitor", std::move(aRouter), kNodeFontStatusMonitor),
      fLoadedMonitor(std::make_unique<TFontLibLoadedMonitor>(*this)) {}

// The monitor goes first: its thread sends through this node, whose base must still be there.
TFontLibFontStatusMonitorNode::~TFontLibFontStatusMonitorNode() { fLoadedMonitor.reset(); }

TFontLibQVLMXClientNode* TFontLibFontStatusMonitorNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibFontStatusMonitorNode(std::move(aRouter));
  // The reference taken here is the one the caller receives with the node.
  node->AddRef();
  return node;
}

void TFontLibFontStatusMonitorNode::IAnnouncePassthrough() {
  try {
    LogText("Letting service know I support WMFontChange passthrough");
    SendData(cmdSCHG, nullptr, 0);
  } catch (const Exception& e) {
    LogError("IAnnouncePassthrough: %s", {e.Message()});
  }
}

void TFontLibFontStatusMonitorNode::IFontChangeReceived() {
  // Nothing raised here may reach the caller.
  try {
    fLoadedMonitor->WMFontChangeReceived();
  } catch (const Exception& e) {
    LogError("IFontChangeReceived: %s", {e.Message()});
  } catch (const std::exception& e) {
    LogError("IFontChangeReceived: %s", {std::string(e.what())});
  }
}

void TFontLibFontStatusMonitorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  switch (aCommand.CommandSig()) {
    case cmdSCHG:
      fLoadedMonitor->SetActive(true);
      break;
    case cmdBRDC:
      // The update id is exactly four bytes; a payload of another size is dropped before anything
      // is read from it.
      if (aCommand.PayloadSize() != 4) {
        LogError("BRDC with %d bytes ignored", {aCommand.PayloadSize()});
        break;
      }
      fLoadedMonitor->WMFontChangeBroadcast(aCommand.ReadUInt32(0));
      break;
    default:
      UnknownCommand(aCommand);
  }
}

namespace {

void FontStatusMonitorNodeUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister:
      TUnitInitializer::Register(FontStatusMonitorNodeUnit, 50);
      break;
    case ieInitialize:
      if (TClientNodeList* nodes = ClientNodes())
        nodes->RegisterNodeClass(kFeatureFontStatMonitor, &TFontLibFontStatusMonitorNode::CreateInstance);
      break;
    case ieFinalize:
      break;
  }
}

const TUnitRegistration gRegistration(FontStatusMonitorNodeUnit);

} // namespace

} // namespace qv::fontlib
