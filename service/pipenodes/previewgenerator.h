#pragma once
// The preview node PGEN: each PREQ becomes a request of the preview
// generator module; when the module has filled every preview, the node
// answers with one PRDY to the connection, node and packet the PREQ came
// from. Packets are handled concurrently (no ordered delivery).
//
// A PREQ without its 8-byte head, or whose id list does not read whole
// from the bytes that arrived, is refused: no jobs, no reply. A request
// with no ids gets no reply either.
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/previewgenerator/request.h"

namespace qv {

class TPreviewGenerator;

inline constexpr std::uint32_t kPreviewGeneratorNodeId = QVLMXSig("PGEN");
inline constexpr std::uint32_t cmdPREQ = QVLMXSig("PREQ");
inline constexpr std::uint32_t cmdPRDY = QVLMXSig("PRDY");

class TQVLMXPreviewGeneratorNodeRequest : public TPreviewGeneratorRequest {
  QV_OBJECT(TQVLMXPreviewGeneratorNodeRequest, EPreviewGeneratorException)

public:
  // Keeps a reference on the packet for its life.
  TQVLMXPreviewGeneratorNodeRequest(TPreviewGeneratorRequestReady aCallback, TQVLMXCommand& aCommand);

  TQVLMXCommand& Command() const { return *fCommand; }
  std::int32_t RequestId() const { return static_cast<std::int32_t>(fCommand->ReadUInt32(0)); }

private:
  TQVLMXCommandRef fCommand;
};

class TQVLMXPreviewGeneratorNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXPreviewGeneratorNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXPreviewGeneratorNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXPreviewGeneratorNode() override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandlePreviewRequest(TQVLMXCommand& aCommand);
  void RequestReady(TPreviewGeneratorRequest& aRequest);

  TPreviewGenerator* fPreviewGenerator;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesPreviewGeneratorUnit(TInitializerEvent aEvent);

} // namespace qv
