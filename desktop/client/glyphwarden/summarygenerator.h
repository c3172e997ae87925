#pragma once
// Font summaries from the service: a requester names font ids and the
// summary blocks it wants; the reply is decoded on a client library thread,
// resource entries whose files are gone are dropped, and the summaries reach
// the requester's callback on the GUI thread. A receiver keeps a summary by
// moving it out of the reply's list; whatever stays there is freed with the
// reply.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/glyphwarden/changenotifier.h"  // EGlyphwardenExampleException, declared once
#include "desktop/client/gwmodule.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/lists/methodlist.h"
#include "protocol/tanglewood/summarygenerator/summary.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qv::desktop {


class TGlyphwardenSummaryGenerator;

class TSummaryGeneratorReadyParams : public TObjectEx {
  QV_OBJECT(TSummaryGeneratorReadyParams, EGlyphwardenExampleException)

public:
  TSummaryGeneratorReadyParams(TGlyphwardenSummaryGenerator* aGenerator, std::uint32_t aRequestId)
      : fGenerator(aGenerator), fRequestId(aRequestId) {}

  TGlyphwardenSummaryGenerator* Generator() const { return fGenerator; }
  TFontSummaryList& Summaries() { return fSummaries; }
  std::uint32_t RequestId() const { return fRequestId; }
  // What the receiver answered; the summaries it moved out are its own.
  bool KeepData() const { return fKeepData; }

private:
  friend class TGlyphwardenSummaryGenerator;
  TGlyphwardenSummaryGenerator* fGenerator;
  TFontSummaryList fSummaries;
  std::uint32_t fRequestId;
  bool fKeepData = false;
};

using TSummaryGeneratorReadyCallback = TMethod<TSummaryGeneratorReadyParams& /*aParms*/, bool& /*aAccepted*/>;

class TGlyphwardenSummaryGenerator : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenSummaryGenerator, EGlyphwardenExampleException)

public:
  TGlyphwardenSummaryGenerator();
  ~TGlyphwardenSummaryGenerator() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  // Abandons every pending request.
  void Stop() override;
  void Unload() override;

  // The request id; -1 for an empty list (nothing is sent), 0 when the
  // module is not bound.
  std::int32_t RequestSummaries(const TCardinalList& aFontIds, TSummaryBlocks aBlocks,
                                TSummaryGeneratorReadyCallback aCallBack);
  // Font id 0 raises.
  std::int32_t RequestSummary(std::uint32_t aFontId, TSummaryBlocks aBlocks, TSummaryGeneratorReadyCallback aCallBack);
  // Abandons the pending requests of that callback (compared by code).
  void AbortRequests(TSummaryGeneratorReadyCallback aCallBack);
  std::size_t PendingRequests() const;

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  struct TGlyphwardenSummaryGeneratorRequest {
    TSummaryGeneratorReadyCallback CallBack;
    std::uint32_t RequestId = 0;
  };

  static void RequestReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);
  void Reply(std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);
  void AbortAllRequests();
  TSummaryGeneratorReadyCallback CallBackOf(const TGlyphwardenSummaryGeneratorRequest& aRequest) const;
  void Remove(const TGlyphwardenSummaryGeneratorRequest* aRequest);

  fontlib::IFontLibSummaryGenerator* fGenerator = nullptr;
  mutable std::recursive_mutex fListLock;
  std::vector<std::unique_ptr<TGlyphwardenSummaryGeneratorRequest>> fRequestList;
  std::mutex fSyncLock;
};

} // namespace qv::desktop
