/*
 * Turns summary packets into asynchronous jobs and replies with the finished summaries.
 * HandleSummaryRequest takes the wanted blocks and the font ids from the packet and gives them to
 * the generator module in a request object that holds on to the packet. The module's callback
 * leads to RequestReady, which writes the result into a reply to that packet. Build produces the
 * same layout as a plain string, so offsets changed in one place must change in the others.
 */
#include "service/pipenodes/summarygenerator.h"

#include "foundation/debug/logging.h"
#include "service/lettermill/summarygenerator.h"

#include <algorithm>

namespace qv {

void PipeNodesSummaryGeneratorUnit(TInitializerEvent aEvent) {
  switch (aEvent) {
    case ieRegister: TUnitInitializer::Register(PipeNodesSummaryGeneratorUnit, 55); break;
    case ieInitialize: TPipeServerNode::Register<TQVLMXSummaryGeneratorNode>(); break;
    case ieFinalize: TPipeServerNode::Unregister<TQVLMXSummaryGeneratorNode>(); break;
  }
}

namespace {
const TUnitRegistration gRegistration(PipeNodesSummaryGeneratorUnit);
} // namespace

// Lays out the id at 0, the blocks at 4, the data size at 6, then the data after the head. The
// size field sits at an offset that is not a multiple of 4, hence the bytewise writing.
std::string TSummaryGeneratorPacket::Build(std::int32_t aRequestId, std::uint16_t aBlocks, std::string_view aData) {
  // Filling with zeros also supplies the pad byte after the data, which is not written separately.
  std::string payload(kHeadSize + aData.size() + 1, '\0');
  const auto id = static_cast<std::uint32_t>(aRequestId);
  const auto size = static_cast<std::uint32_t>(aData.size());
  // Low byte first: a data size of 300 (0x12C) puts 2C at offset 6 and 01 at offset 7, with zeros
  // at 8 and 9.
  for (int i = 0; i < 4; ++i) {
    payload[static_cast<std::size_t>(i)] = static_cast<char>(id >> (8 * i));
    payload[static_cast<std::size_t>(6 + i)] = static_cast<char>(size >> (8 * i));
  }
  payload[4] = static_cast<char>(aBlocks);
  payload[5] = static_cast<char>(aBlocks >> 8);
  payload.replace(kHeadSize, aData.size(), aData);
  return payload;
}

// The shared reference lets the packet outlast the handler, since the reply takes both its id and
// its destination from it.
TQVLMXSummaryGeneratorNodeRequest::TQVLMXSummaryGeneratorNodeRequest(TSummaryGeneratorRequestReady aCallback,
                                                                     TQVLMXCommand& aCommand)
    : TSummaryGeneratorRequest(std::move(aCallback)), fCommand(TQVLMXCommandRef::Share(&aCommand)) {}

int TQVLMXSummaryGeneratorNode::LogTagId() {
  static const int tag = TLogCollector::RegLogTag("Nodes.SummaryGenerator");
  return tag;
}

void TQVLMXSummaryGeneratorNode::GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder) {
  aName = "SummaryGenerator";
  aNodeId = kSummaryGeneratorNodeId;
  // Requests ordered delivery, which governs how packets come in; replies are sent from the
  // callback, when the module is done.
  aForceOrder = true;
}

TQVLMXSummaryGeneratorNode::TQVLMXSummaryGeneratorNode(TPipeServerConnector& aManager, TLettermillInstance& aService)
    : TPipeServerNode(NodeInfoOf<TQVLMXSummaryGeneratorNode>(), aManager, aService),
      fSummaryGenerator(&aService.GetModule<TSummaryGenerator>()) {}

TQVLMXSummaryGeneratorNode::~TQVLMXSummaryGeneratorNode() {
  // Handlers use the module pointer unchecked, so deactivation has to come first.
  Deactivate();
  fSummaryGenerator = nullptr;
}

void TQVLMXSummaryGeneratorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  if (aCommand.CommandSig() == cmdSREQ)
    HandleSummaryRequest(aCommand);
  else
    UnknownCommand(aCommand);
}

void TQVLMXSummaryGeneratorNode::HandleSummaryRequest(TQVLMXCommand& aCommand) {
  // Everything below relies on this: the fixed fields lie within the head, and the subtraction
  // cannot wrap.
  if (!aCommand.HasPayload(0, TSummaryGeneratorPacket::kHeadSize)) {
    LogError("Summary request of %d bytes has no head; refused", {aCommand.PayloadSize()});
    return;
  }
  const std::size_t available = aCommand.PayloadSize() - TSummaryGeneratorPacket::kHeadSize;
  // A claim larger than what arrived is cut down: 500 claimed with 80 present reads 80, so the
  // list reader stays inside the packet.
  const std::size_t size = std::min<std::size_t>(aCommand.ReadUInt32(6), available);
  // Two bytes, low one first; the shift binds tighter than the or. Bytes 05 01 give 0x0105, or
  // 261.
  const auto blocks =
      TSummaryBlocks(static_cast<std::uint16_t>(aCommand.ReadUInt8(4) | aCommand.ReadUInt8(5) << 8));
  // The lambda holds a bare pointer to the node, so the node has to outlive every request still
  // waiting for its callback.
  auto request = TManagedRef<TQVLMXSummaryGeneratorNodeRequest>::Adopt(new TQVLMXSummaryGeneratorNodeRequest(
      [this](TSummaryGeneratorRequest& aRequest) { RequestReady(aRequest); }, aCommand));
  // The ids are read into the request itself. On failure the module has not seen it yet, so
  // leaving here starts no work and sends no reply.
  if (!request->FontIds().DeSerialize(aCommand.Payload().data() + TSummaryGeneratorPacket::kHeadSize, size)) {
    LogError("Summary request %d holds no readable id list; refused", {request->RequestId()});
    return;
  }
  fSummaryGenerator->GetSummaries(*request, blocks);
}

void TQVLMXSummaryGeneratorNode::RequestReady(TSummaryGeneratorRequest& aRequest) {
  // Valid because HandleSummaryRequest, the one place that installs this callback, creates exactly
  // this type.
  auto& request = static_cast<TQVLMXSummaryGeneratorNodeRequest&>(aRequest);
  // The list is written straight into the reply: summaries may carry font
  // files, and every copy would be one more block that size.
  const std::size_t size = request.Summaries().SerializedSize();
  const std::size_t head = TSummaryGeneratorPacket::kHeadSize;
  TQVLMXCommandRef reply(TQVLMXCommand::Create(static_cast<std::uint32_t>(head + size + 1)));
  reply->WriteUInt32(0, static_cast<std::uint32_t>(request.RequestId()));
  // The blocks field is sent as zero in replies, but it must still be written to keep the size at
  // offset 6.
  reply->WriteUInt8(4, 0);
  reply->WriteUInt8(5, 0);
  reply->WriteUInt32(6, static_cast<std::uint32_t>(size));
  // Fills exactly the space measured above, so the summaries must stay unchanged between the two
  // calls; the pad byte follows directly.
  request.Summaries().SerializeInto(reply->MutablePayload().data() + head, size);
  reply->WriteUInt8(head + size, 0);
  Reply(cmdSRDY, request.Command(), *reply);
}

} // namespace qv
