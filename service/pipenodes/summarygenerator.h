#pragma once
// The summary node SGEN: each SREQ (RequestId int32 at 0, Blocks uint16 at
// 4, DataSize uint32 at 6, the font id list from 10, a zero byte) becomes a
// request of the summary generator module; when every font is done the
// node answers with one SRDY of the same layout (Blocks 0, the serialised
// summary list as data) to where the SREQ came from. SREQ packets of one
// connection are handled one at a time, in order.
//
// An SREQ without its 10-byte head, or whose id list does not read whole
// from the bytes that arrived, is refused: no jobs, no reply.
#include "foundation/utils/initializer.h"
#include "protocol/qvlmxapi/commands.h"
#include "service/connectors/pipeserver.h"
#include "service/lettermill/summarygenerator/request.h"

namespace qv {

class TSummaryGenerator;

inline constexpr std::uint32_t kSummaryGeneratorNodeId = QVLMXSig("SGEN");
inline constexpr std::uint32_t cmdSREQ = QVLMXSig("SREQ");
inline constexpr std::uint32_t cmdSRDY = QVLMXSig("SRDY");

struct TSummaryGeneratorPacket {
  static constexpr std::size_t kHeadSize = 10;
  // [aRequestId][aBlocks][size][aData][0].
  static std::string Build(std::int32_t aRequestId, std::uint16_t aBlocks, std::string_view aData);
};

class TQVLMXSummaryGeneratorNodeRequest : public TSummaryGeneratorRequest {
  QV_OBJECT(TQVLMXSummaryGeneratorNodeRequest, ESummaryGeneratorException)

public:
  TQVLMXSummaryGeneratorNodeRequest(TSummaryGeneratorRequestReady aCallback, TQVLMXCommand& aCommand);

  TQVLMXCommand& Command() const { return *fCommand; }
  std::int32_t RequestId() const { return static_cast<std::int32_t>(fCommand->ReadUInt32(0)); }

private:
  TQVLMXCommandRef fCommand;
};

class TQVLMXSummaryGeneratorNode : public TPipeServerNode {
  QV_OBJECT(TQVLMXSummaryGeneratorNode, EQVLMXNodeException)

public:
  static void GetNodeInfo(std::string& aName, std::uint32_t& aNodeId, bool& aForceOrder);

  TQVLMXSummaryGeneratorNode(TPipeServerConnector& aManager, TLettermillInstance& aService);
  ~TQVLMXSummaryGeneratorNode() override;

  static int LogTagId();
  int GetLogTag() const override { return LogTagId(); }

protected:
  void ProcessCommand(TQVLMXCommand& aCommand) override;

private:
  void HandleSummaryRequest(TQVLMXCommand& aCommand);
  void RequestReady(TSummaryGeneratorRequest& aRequest);

  TSummaryGenerator* fSummaryGenerator;
};

// The unit's initialisation procedure (priority 55): registers the node class.
void PipeNodesSummaryGeneratorUnit(TInitializerEvent aEvent);

} // namespace qv
