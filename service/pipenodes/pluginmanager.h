#pragma once
// The plug-in manager node PMGR: LIST answers with the plug-in list; INST,
// UNST and UPDT install, uninstall or update the plug-in whose id is at
// offset 8 of the request and are not answered (clients learn the outcome
// from the change broadcast and a new list). Changing plug-ins needs the
// service's authority: a refusal is logged and changes nothing.
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class TPluginManager;

class TQVLMXPluginManagerNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXPluginManagerNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXPluginManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXPluginManagerNode() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleList(const TQVLMXCommand& aCommand);
  void HandleChange(const TQVLMXCommand& aCommand);

  TPluginManager* fPluginManager;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesPluginManagerUnit(TInitializerEvent aEvent);

} // namespace qv
