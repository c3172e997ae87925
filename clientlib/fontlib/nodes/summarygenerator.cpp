/*
 * Sends summary requests to the service and passes each answer to the callback filed for it.
 * IRequestSummaries numbers a request, files its record in fRequests and sends the packet;
 * ProcessCommand takes the record out again by the id in the answer and checks the size before
 * calling back. The id links the two halves, which may run on different threads.
 */
#include "clientlib/fontlib/nodes/summarygenerator.h"

#include "foundation/debug/logging.h"
#include "foundation/utils/initializer.h"
#include "platform/clock.h"
#include "protocol/qvlmxapi/commands.h"

#include <cstring>

namespace qv::fontlib {

void SummaryGeneratorNodeUnit(TInitializerEvent aEvent) {
  if (aEvent == ieRegister)
    TUnitInitializer::Register(SummaryGeneratorNodeUnit, 50);
  else if (aEvent == ieInitialize && ClientNodes())
    ClientNodes()->RegisterNodeClass(kFeatureSummaryGenerator, &TFontLibSummaryGeneratorNode::CreateInstance);
}

namespace {

constexpr std::uint32_t cmdSREQ = QVLMXSig("SREQ");
constexpr std::uint32_t cmdSRDY = QVLMXSig("SRDY");
// Bytes before the data: id (4) at 0, blocks (2) at 4, size (4) at 6.
constexpr std::uint32_t kHeadSize = 10;

const TUnitRegistration gRegistration(SummaryGeneratorNodeUnit);

} // namespace

TFontLibSummaryGeneratorNode::TFontLibSummaryGeneratorNode(std::shared_ptr<TClientRouterLink> aRouter)
    : TFontLibFeatureNode("summarygenerator", std::move(aRouter), QVLMXSig("SGEN")) {}

TFontLibSummaryGeneratorNode::~TFontLibSummaryGeneratorNode() { fRequests.Clear(); }

TFontLibQVLMXClientNode* TFontLibSummaryGeneratorNode::CreateInstance(std::shared_ptr<TClientRouterLink> aRouter) {
  auto* node = new TFontLibSummaryGeneratorNode(std::move(aRouter));
  node->AddRef();
  return node;
}

int TFontLibSummaryGeneratorNode::GetLogTag() const { return TLogCollector::RegLogTag("Nodes.SummaryGenerator"); }

std::uint32_t TFontLibSummaryGeneratorNode::IRequestSummaries(TSummaryGeneratorReadyCallback aCallBack,
                                                              std::uint16_t aBlocks, void* aUserData,
                                                              const void* aData, std::uint32_t aDataSize) {
  LogText("Received summary request");
  try {
    const std::uint32_t size = aData ? aDataSize : 0;
    // Guards the 32-bit sum below: the header and closing zero add 11, so 4294967284 bytes is the
    // largest size accepted, and one more would wrap the packet length to 0.
    if (size > 0xFFFFFFFFu - (kHeadSize + 1))
      RaiseError("Request: data of %u bytes does not fit a packet", {size});
    // fetch_add returns the old count, so the first id is 1, which leaves 0 to mean failure.
    const auto id = static_cast<std::uint32_t>(fRequestCounter.fetch_add(1) + 1);
    auto record = std::make_unique<TFontLibRequest>();
    record->fRequestId = id;
    record->fRequestTime = platform::GetTickCount();
    record->fCallBack = aCallBack;
    record->fUserData = aUserData;
    // Filed before sending, since the answer can arrive on a router worker before SendEx returns
    // and would find no record.
    fRequests.Add(std::move(record));
    TQVLMXCommandRef command(TQVLMXCommand::Create(size + kHeadSize + 1));
    // Also supplies the zero after the data, which no later write touches.
    std::memset(command->MutablePayload().data(), 0, command->PayloadSize());
    command->WriteUInt32(0, id);
    // Written low byte first: 0x0102 goes out as 02, 01.
    command->WriteUInt8(4, static_cast<std::uint8_t>(aBlocks));
    command->WriteUInt8(5, static_cast<std::uint8_t>(aBlocks >> 8));
    command->WriteUInt32(6, size);
    if (size > 0)
      command->WriteBytes(kHeadSize, aData, size);
    command->SetDestNID(NodeId());
    SendEx(cmdSREQ, *command);
    return id;
  } catch (const std::exception& e) {
    LogError("Requesting summaries failed: %s", {std::string(e.what())});
    return 0;
  }
}

void TFontLibSummaryGeneratorNode::ProcessCommand(TQVLMXCommand& aCommand) {
  std::uint32_t id = 0;
  if (!ReplyId(aCommand, cmdSRDY, id))
    return;
  // Extract takes the record out of the list, so a second answer with the same id finds none and
  // is logged. The record is freed when this method ends, also when the answer is dropped.
  std::unique_ptr<TFontLibRequest> record = fRequests.Extract(id);
  if (!record) {
    LogError("Errm... got a summary while not requesting one ?! - Removed from queue ?");
    return;
  }
  // The size comes from the peer: it must lie within the bytes that arrived.
  if (!aCommand.HasPayload(0, kHeadSize) || !aCommand.HasPayload(kHeadSize, aCommand.ReadUInt32(6))) {
    // The header is checked first because the size is read from it. With 30 payload bytes, an
    // announced size of 20 fits and 21 does not. The request is finished here without its callback
    // being called.
    LogError("Reply to request %u is malformed and was dropped", {id});
    return;
  }
  // The callback gets a pointer into the command's payload, not a copy, so it must copy what it
  // wants to keep beyond the command's life.
  try {
    if (record->fCallBack)
      record->fCallBack(record->fUserData, id, aCommand.Payload().data() + kHeadSize, aCommand.ReadUInt32(6));
  } catch (const Exception& e) {
    LogError("HandleSummaryReady callback raised exception! \"%s\"", {e.Message()});
  }
}

} // namespace qv::fontlib
