#pragma once
// The user data node UDMG: clients tag, note and rate fonts, edit the tag
// list and move all of it through the exchange file. Changes are
// fire-and-forget (their effect comes back as change notifications); the
// tag-list commands are answered with LRDY and the tag list.
//
// The exchange file is written and read with the sender's own file-system
// identity, and an import needs the service's authority; an export or import
// that fails or is refused is logged and answered with nothing.
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class TUserdataManager;

class TQVLMXUserdataManagerNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXUserdataManagerNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXUserdataManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXUserdataManagerNode() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleExchange(const TQVLMXCommand& aCommand, bool aImport);
  void ReplyTagList(const TQVLMXCommand& aCommand, std::uint32_t aRequestId, bool aFull);

  TUserdataManager* fUserdataManager;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesUserdataManagerUnit(TInitializerEvent aEvent);

} // namespace qv
