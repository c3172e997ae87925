#pragma once
// TQVLMXFontStatusMonitorNode (FSMN): the pipe face of the font status
// monitor. Session clients volunteer as font-change reporters (SCHG); in
// every session the first of them still connected is that session's active
// reporter, told so with SCHG, and receives the broadcast requests (BRDC).
// The catalogue's loaded-font tables describe one session: that of the
// first reporter still connected of all, whose dumps (LFLS) alone are taken;
// the user its connection's kernel credentials name is the user whose
// registry hive is read. Dumps from any other connection change nothing.
#include "protocol/qvlmxapi/commands/sockets/monitor.h"
#include "service/connectors/pipeserver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace qv {

class TFontStatusMonitor;

class TQVLMXFontStatusMonitorNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXFontStatusMonitorNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXFontStatusMonitorNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXFontStatusMonitorNode() override;

  // The connection whose dumps the catalogue takes (0: none).
  std::uint32_t ActiveReporter() const;
  // The active reporter of a session (0: none).
  std::uint32_t SessionReporter(std::uint32_t aSessionId) const;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;
  void SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) override;

private:
  struct TReporter {
    std::uint32_t SessionId = 0;
    std::string User;  // the uid's text, which names the registry hive
  };

  void HandleAnnounce(const TQVLMXCommand& aCommand);
  void HandleLoadedFonts(const TQVLMXCommand& aCommand);
  void BroadcastNeeded(std::uint32_t aUpdateId);
  void Leave(std::uint32_t aSocketId);
  void SendTo(std::uint32_t aSocketId, std::uint32_t aCommandSig, const void* aData, std::uint32_t aSize);
  void SendActive(const std::set<std::uint32_t>& aSocketIds);
  TQVLMXActiveSocketMonitor& SessionMonitor(std::uint32_t aSessionId);

  TFontStatusMonitor* fFontStatusMonitor = nullptr;
  mutable std::mutex fLock;  // the monitors, the reporters and fMadeActive
  std::unique_ptr<TQVLMXActiveSocketMonitor> fSocketMonitor;  // every reporter, in order
  std::map<std::uint32_t, std::unique_ptr<TQVLMXActiveSocketMonitor>> fSessions;
  std::map<std::uint32_t, TReporter> fReporters;
  std::set<std::uint32_t> fMadeActive;  // connections a change under fLock made active
};

// Registers the node class with the pipe server connector at priority 55.
void PipeNodeFontStatusMonitorUnit(TInitializerEvent aEvent);

} // namespace qv
