#pragma once
// The library manager node LIBM: clients list the library folders the
// service watches and indexes, add, change, remove and refresh them, and
// turn a folder tree into groups. Changes are answered with LIST and the
// complete folder list. Changing the library needs the service's authority,
// and a folder the sender cannot list is refused; a refusal is logged and
// changes nothing.
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

namespace qv {

class TLibraryManager;

class TQVLMXLibraryManagerNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXLibraryManagerNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXLibraryManagerNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXLibraryManagerNode() override;

  int GetLogTag() const override;

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  // "ADD " and "MOD ": the first row of the result set in the request.
  void HandleEntry(const TQVLMXCommand& aCommand, bool aModify);
  // "DEL " and REFR: the library index, the request's only 4 bytes.
  void HandleIndexed(const TQVLMXCommand& aCommand, bool aRefresh);
  void HandleList(const TQVLMXCommand& aCommand);

  TLibraryManager* fLibraryManager;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesLibraryManagerUnit(TInitializerEvent aEvent);

} // namespace qv
