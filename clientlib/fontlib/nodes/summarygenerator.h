#pragma once
// The client node of the service's summary generator (SGEN, feature
// SUMMARYGENERATOR): files a request, sends [id][blocks u16][size][data][0]
// and hands the SRDY answer (the serialised summary list from offset 10,
// its size at offset 6) to the caller's callback on a router worker. An
// answer whose announced size does not fit its payload is logged and dropped.
#include "clientlib/fontlib/nodes.h"
#include "foundation/utils/initializer.h"

namespace qv::fontlib {

class TFontLibSummaryGeneratorNode final : public TFontLibFeatureNode<IFontLibSummaryGenerator> {
  QV_OBJECT(TFontLibSummaryGeneratorNode, EFontLibNodeException)

public:
  explicit TFontLibSummaryGeneratorNode(std::shared_ptr<TClientRouterLink> aRouter);
  ~TFontLibSummaryGeneratorNode() override;
  static TFontLibQVLMXClientNode* CreateInstance(std::shared_ptr<TClientRouterLink> aRouter);

  std::uint32_t IRequestSummaries(TSummaryGeneratorReadyCallback aCallBack, std::uint16_t aBlocks, void* aUserData,
                                  const void* aData, std::uint32_t aDataSize) override;

  void ProcessCommand(TQVLMXCommand& aCommand) override;
  std::size_t PendingCount() const { return fRequests.Count(); }

  int GetLogTag() const override;

private:
  TPendingRequests<TFontLibRequest, &TFontLibRequest::fRequestId> fRequests;
  std::atomic<std::int32_t> fRequestCounter{0};
};

// The unit's initialisation procedure (priority 50): registers the node class.
void SummaryGeneratorNodeUnit(TInitializerEvent aEvent);

} // namespace qv::fontlib
