#include "service/pipenodes/previewgenerator.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/previewgenerator.h"

#include <algorithm>

namespace qv {

void PipeNodesPreviewGeneratorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(PipeNodesPreviewGeneratorUnit, 55); break;
    case ieInitialize: TPipeServerNode::Register<TQVLMXPreviewGeneratorNode>(); break;
    case ieFinalize: TPipeServerNode::Unregister<TQVLMXPreviewGeneratorNode>(); break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesPreviewGeneratorUnit);
} // namespace

TQVLMXPreviewGeneratorNodeRequest::TQVLMXPreviewGeneratorNodeRequest(TPreviewGeneratorRequestReady aCallback,
                                                                     TQVLMXCommand& aCommand)
    : TPreviewGeneratorRequest(std::move(aCallback)), fCommand(TQVLMXCommandRef::Share(&aCommand)) {}

int TQVLMXPreviewGeneratorNode::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Nodes.PreviewGenerator");
  return tag;
}

void TQVLMXPreviewGeneratorNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "PreviewGenerator";
  aNodeId = kPreviewGeneratorNodeId;
  aForceOrder = false;
}

TQVLMXPreviewGeneratorNode::TQVLMXPreviewGeneratorNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXPreviewGeneratorNode>(), aManager, aService),
      fPreviewGenerator(&aService.GetModule<TPreviewGenerator>()) {}

TQVLMXPreviewGeneratorNode::~TQVLMXPreviewGeneratorNode() { Deactivate(); }

void TQVLMXPreviewGeneratorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  if (aCommand.CommandSig() == cmdPREQ)
    HandlePreviewRequest(aCommand);
  else
    UnknownCommand(aCommand);
}

void TQVLMXPreviewGeneratorNode::HandlePreviewRequest(TQVLMXCommand& aCommand) {
  if (!aCommand.HasPayload(0, TPreviewGeneratorPacket::kHeadSize)) {
    LogError("Preview request of %d bytes has no head; refused", {aCommand.PayloadSize()});
    return;
  }
  // The list is read only from the bytes that arrived.
  const std::size_t available = aCommand.PayloadSize() - TPreviewGeneratorPacket::kHeadSize;
  const std::size_t size = std::min<std::size_t>(aCommand.ReadUInt32(4), available);
  auto request = TManagedRef<TQVLMXPreviewGeneratorNodeRequest>::Adopt(new TQVLMXPreviewGeneratorNodeRequest(
      [this](TPreviewGeneratorRequest& aRequest) { RequestReady(aRequest); }, aCommand));
  if (!request->CollectionIds().DeSerialize(aCommand.Payload().data() + TPreviewGeneratorPacket::kHeadSize, size)) {
    LogError("Preview request %d holds no readable id list; refused", {request->RequestId()});
    return;
  }
  fPreviewGenerator->GetPreviews(*request);
}

void TQVLMXPreviewGeneratorNode::RequestReady(TPreviewGeneratorRequest& aRequest) {
  auto& request = static_cast<TQVLMXPreviewGeneratorNodeRequest&>(aRequest);
  const std::string payload = TPreviewGeneratorPacket::Build(request.RequestId(), request.Previews().Serialize());
  TQVLMXCommandRef reply(TQVLMXCommand::CreateCopyBuffer(payload.data(), static_cast<std::uint32_t>(payload.size())));
  Reply(cmdPRDY, request.Command(), *reply);
}

} // namespace qv
