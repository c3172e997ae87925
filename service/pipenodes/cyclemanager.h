#pragma once
// The cycle manager node CMGR: CINF (request id uint32 at 0; nothing else
// is read) is answered with IRDY: the request id, the byte length b of the
// status report (2 x its UTF-16 characters), the report in UTF-16LE without
// terminator and one zero byte. A CINF too short to hold its id is refused
// without an answer.
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class TCycleManager;

inline constexpr std::uint32_t kCycleManagerNodeId = QVLMXSig("CMGR");
inline constexpr std::uint32_t cmdCINF = QVLMXSig("CINF");
inline constexpr std::uint32_t cmdIRDY = QVLMXSig("IRDY");

class TPipeCycleManager : public TPipeServerNode {
  QV_OBJECT(TPipeCycleManager, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TPipeCycleManager(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TPipeCycleManager() override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  TCycleManager* fCycleManager;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesCycleManagerUnit(TInitializerEvent aEvent);

} // namespace qv
