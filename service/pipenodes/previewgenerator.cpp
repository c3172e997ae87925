/*
 * Turns preview packets into asynchronous jobs and sends the finished previews back.
 * HandlePreviewRequest checks the head, wraps the packet in a request object, reads the id list
 * into it and passes it to the generator module. When the module calls back, RequestReady
 * serialises the previews into a reply addressed by the packet the request kept. The node must
 * therefore stay alive while a request can still call back.
 */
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

// Sharing the packet keeps it alive after ProcessCommand returns; the reply later needs it for the
// request id and for its destination.
TQVLMXPreviewGeneratorNodeRequest::TQVLMXPreviewGeneratorNodeRequest(TPreviewGeneratorRequestReady aCallback,
                                                                     TQVLMXCommand& aCommand)
    : TPreviewGeneratorRequest(std::move(aCallback)), fCommand(TQVLMXCommandRef::Share(&aCommand)) {}

int TQVLMXPreviewGeneratorNode::LogTagId() {
  // The tag is registered once, on the first call; initialisation of a function-local static is
  // thread-safe.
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
  // Also guards the subtraction below: with fewer bytes than the head, the unsigned difference
  // would wrap to a huge length.
  if (!aCommand.HasPayload(0, TPreviewGeneratorPacket::kHeadSize)) {
    LogError("Preview request of %d bytes has no head; refused", {aCommand.PayloadSize()});
    return;
  }
  // The list is read only from the bytes that arrived.
  const std::size_t available = aCommand.PayloadSize() - TPreviewGeneratorPacket::kHeadSize;
  // The claimed length is capped, not refused: a head claiming 400 bytes with 100 present hands
  // 100 to the list reader, which then decides whether they form a list.
  const std::size_t size = std::min<std::size_t>(aCommand.ReadUInt32(4), available);
  // The callback captures the bare node pointer, which does not extend the node's life. Adopt
  // takes over the new object, so the early return below releases it.
  auto request = TManagedRef<TQVLMXPreviewGeneratorNodeRequest>::Adopt(new TQVLMXPreviewGeneratorNodeRequest(
      [this](TPreviewGeneratorRequest& aRequest) { RequestReady(aRequest); }, aCommand));
  if (!request->CollectionIds().DeSerialize(aCommand.Payload().data() + TPreviewGeneratorPacket::kHeadSize, size)) {
    LogError("Preview request %d holds no readable id list; refused", {request->RequestId()});
    return;
  }
  fPreviewGenerator->GetPreviews(*request);
}

void TQVLMXPreviewGeneratorNode::RequestReady(TPreviewGeneratorRequest& aRequest) {
  // The downcast holds because this callback is installed in HandlePreviewRequest alone, on
  // objects of exactly this type.
  auto& request = static_cast<TQVLMXPreviewGeneratorNodeRequest&>(aRequest);
  // The list is written straight into the reply: with font files in it, it
  // is megabytes long, and every copy would be one more block that size.
  const std::size_t size = request.Previews().SerializedSize();
  const std::size_t head = TPreviewGeneratorPacket::kHeadSize;
  // Room for head, list and one zero pad byte. The size was measured beforehand, so the previews
  // must not change before SerializeInto has filled exactly that space.
  TQVLMXCommandRef reply(TQVLMXCommand::Create(static_cast<std::uint32_t>(head + size + 1)));
  reply->WriteUInt32(0, static_cast<std::uint32_t>(request.RequestId()));
  reply->WriteUInt32(4, static_cast<std::uint32_t>(size));
  request.Previews().SerializeInto(reply->MutablePayload().data() + head, size);
  reply->WriteUInt8(head + size, 0);
  Reply(cmdPRDY, request.Command(), *reply);
}

} // namespace qv
