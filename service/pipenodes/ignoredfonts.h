#pragma once
// The ignored fonts node IGNF: LIST answers with the fonts the catalogue
// ignores; UNIG takes the listed ones off that list and answers with what
// remains, both with LRDY. UNIG needs the service's authority: a refusal
// is logged, changes nothing and is not answered. The module is whichever
// implements IIgnoredFontsService; without one, requests are refused
// (logged, no answer).
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class IIgnoredFontsService;

class TQVLMXIgnoredFontsNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXIgnoredFontsNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXIgnoredFontsNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXIgnoredFontsNode() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleList(const TQVLMXCommand& aCommand, bool aUnIgnore);

  IIgnoredFontsService* fIgnoredFonts;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesIgnoredFontsUnit(TInitializerEvent aEvent);

} // namespace qv
