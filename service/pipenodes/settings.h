#pragma once
// The settings node SETT: a client fetches the whole settings store (GSET,
// answered with the serialised store) and sends back what it changed (SSET,
// applied and saved, not answered). Reading is open to every local user.
// Sections the service itself acts on may be changed only with the
// service's authority; a blob that names one of them from anybody else is
// refused whole, logged, and changes nothing. Sections the desktop keeps
// for its own display are open to every local user.
#include "foundation/utils/initializer.h"
#include "service/connectors/pipeserver.h"

#include <string_view>

namespace qv {

class TServiceSettings;

class TQVLMXSettingsNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXSettingsNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXSettingsNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXSettingsNode() override;

  int GetLogTag() const override;

  // Whether the service acts on the section's values (compared without
  // regard to case): security, system, handshake, indexing, network,
  // uploads, plugins, databases, vault.
  static bool IsServiceSection(std::string_view aSection);

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleGetSettings(const TQVLMXCommand& aCommand);
  void HandleSetSettings(const TQVLMXCommand& aCommand);

  TServiceSettings* fSettings;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesSettingsUnit(TInitializerEvent aEvent);

} // namespace qv
