#pragma once
// The group manager node GMGR: clients add, change, move and delete groups
// and put fonts into them; every command, the changes included, is answered
// with LRDY and the complete group list, so the client redraws its tree from
// the answer.
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class TGroupManager;

class TQVLMXGroupManagerNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXGroupManagerNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXGroupManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXGroupManagerNode() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  TGroupManager* fGroupManager;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesGroupManagerUnit(TInitializerEvent aEvent);

} // namespace qv
