#pragma once
// The registry fixer node REGF: LIST answers with the list of registry
// issues, SCAN first waits for a whole scan, both with LRDY. Open to every
// client. The module is whichever implements IRegistryIssueService; without
// one, requests are refused (logged, no answer).
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class IRegistryIssueService;

class TQVLMXRegistryFixerNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXRegistryFixerNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXRegistryFixerNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXRegistryFixerNode() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleList(const TQVLMXCommand& aCommand, bool aRescan);

  IRegistryIssueService* fRegistryFixer;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesRegistryFixerUnit(TInitializerEvent aEvent);

} // namespace qv
