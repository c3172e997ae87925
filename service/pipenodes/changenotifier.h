#pragma once
// The change notifier node CNOT: the only way change events leave the
// service. A connection that sends REGN is listed (once per REGN); from
// then on every event any module broadcasts through the change notifier
// module goes to each listed connection as one packet, never answered:
//
//   ACHG LCHG LMCH PMCH TMCH   empty
//   GCHG   source group id, destination group id (uint32 LE each)
//   FCHG   last registry issue id, total issue count (uint32 LE each)
//   UCHG   the serialised change notification list
//
// A connection that leaves loses one entry. The socket list's lock is held
// for a whole fan-out, so a registration sees only later events.
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/connectors/pipeserver.h"

#include <mutex>
#include <string_view>
#include <vector>

namespace qv {

class TChangeNotificationList;
class TChangeNotifier;

inline constexpr std::uint32_t kChangeNotifierNodeId = QVLMXSig("CNOT");
inline constexpr std::uint32_t cmdREGN = QVLMXSig("REGN");
inline constexpr std::uint32_t cmdACHG = QVLMXSig("ACHG");
inline constexpr std::uint32_t cmdGCHG = QVLMXSig("GCHG");
inline constexpr std::uint32_t cmdLCHG = QVLMXSig("LCHG");
inline constexpr std::uint32_t cmdLMCH = QVLMXSig("LMCH");
inline constexpr std::uint32_t cmdPMCH = QVLMXSig("PMCH");
inline constexpr std::uint32_t cmdTMCH = QVLMXSig("TMCH");
inline constexpr std::uint32_t cmdFCHG = QVLMXSig("FCHG");
inline constexpr std::uint32_t cmdUCHG = QVLMXSig("UCHG");

class TPipeChangeNotifierNode : public TPipeServerNode {
  QV_OBJECT(TPipeChangeNotifierNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TPipeChangeNotifierNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TPipeChangeNotifierNode() override;

  // The registered connection ids, in registration order.
  std::vector<std::uint32_t> NotifierSockets() const;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;
  void SocketChanged(TQVLMXCommandSocket& aSocket, bool aLeft) override;

private:
  void ActiveChanged();
  void LibraryChanged();
  void LibraryManagerChanged();
  void PluginManagerChanged();
  void GroupChanged(std::uint32_t aSourceGroup, std::uint32_t aDestGroup);
  void UserDataChanged(const TChangeNotificationList& aChanges);
  void RegistryIssuesChanged(std::uint32_t aLastIssueId, std::uint32_t aTotalIssues);
  void TagManagerChanged();
  // One packet of aPayload to every listed connection.
  void FanOut(std::uint32_t aCommandSig, std::string_view aPayload);

  TChangeNotifier* fChangeNotifier;
  mutable std::mutex fLock;
  std::vector<std::uint32_t> fNotifierSockets;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesChangeNotifierUnit(TInitializerEvent aEvent);

} // namespace qv
