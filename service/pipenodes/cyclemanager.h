#pragma once
// The cycle manager node CMGR: CINF asks for the status report of the
// indexing cycles, answered with IRDY: the request id, the report's byte
// length, the report in UTF-16LE and one pad byte. Open to every client.
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class TCycleManager;

class TPipeCycleManager : public TPipeServerNode {
  QV_OBJECT(TPipeCycleManager, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TPipeCycleManager(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TPipeCycleManager() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleStatusReport(const TQVLMXCommand& aCommand);

  TCycleManager* fCycleManager;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesCycleManagerUnit(TInitializerEvent aEvent);

} // namespace qv
