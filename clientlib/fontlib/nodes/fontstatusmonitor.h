#pragma once
// The client library's font status monitor node (FSMN, feature
// FONTSTATMONITOR): inside a user session it reports the session's fonts to
// the service (LFLS) whenever they may have changed, and broadcasts a font
// change in the session when the service asks for one (BRDC).
//
// The node owns one thread, TFontLibLoadedMonitor, which keeps the font
// snapshot, polls it every 20 seconds and builds the dumps. It stays
// inactive (no dumps, no polls) until the service makes this connection its
// font-change reporter (SCHG from the service), then stays active.
#include "clientlib/fontlib/nodes.h"
#include "foundation/threading/threadex.h"
#include "protocol/qvlmxapi/packets.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace qv {
class TEnumFonts;
}

namespace qv::fontlib {

QV_DECLARE_EXCEPTION(EFontLibLoadedMonitorException, EThreadExException);

inline constexpr std::uint32_t kNodeFontStatusMonitor = QVLMXSig("FSMN");

class TFontLibFontStatusMonitorNode;

class TFontLibLoadedMonitor : public TThreadEx {
  QV_OBJECT(TFontLibLoadedMonitor, EFontLibLoadedMonitorException)

public:
  static constexpr std::uint32_t kPollInterval = 20000;  // ms

  // Starts at once, inactive.
  explicit TFontLibLoadedMonitor(TFontLibFontStatusMonitorNode& aNode);
  ~TFontLibLoadedMonitor() override;

  bool Active() const { return fActive.load(); }
  // True makes the monitor send a first dump at once (every time it is set).
  void SetActive(bool aValue);
  std::uint32_t UpdateId() const { return fUpdateId.load(); }

  // Refreshes the snapshot and sends it as LFLS, when active.
  void WMFontChangeReceived();
  // Broadcasts WM_FONTCHANGE in the session; the next dump carries aUpdateId.
  void WMFontChangeBroadcast(std::uint32_t aUpdateId);

  // Polls made so far, for tests.
  std::uint64_t PollCount() const { return fPolls.load(); }

protected:
  void Execute() override;
  void TerminateRequested() override;

private:
  std::atomic<bool> fActive{false};
  std::atomic<std::uint32_t> fUpdateId{0};
  std::unique_ptr<TEnumFonts> fEnum;  // also the lock of every refresh and dump
  TFontLibFontStatusMonitorNode* fNode;
  std::unique_ptr<platform::Event> fWakeEvent;
  std::atomic<std::uint64_t> fPolls{0};
};

class TFontLibFontStatusMonitorNode final
    : public TFontLibFeatureNode<IFontLibFontStatusMonitor, TFontLibQVLMXClientNode> {
  QV_OBJECT(TFontLibFontStatusMonitorNode, EFontLibNodeException)

public:
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  void IAnnouncePassthrough() override;
  void IFontChangeReceived() override;

  void ProcessCommand(TQVLMXCommand& aCommand) override;

  TFontLibLoadedMonitor& Monitor() { return *fLoadedMonitor; }

private:
  explicit TFontLibFontStatusMonitorNode(std::shared_ptr<TClientRouterLink> aRouter);
  ~TFontLibFontStatusMonitorNode() override;

  std::unique_ptr<TFontLibLoadedMonitor> fLoadedMonitor;
};

} // namespace qv::fontlib
