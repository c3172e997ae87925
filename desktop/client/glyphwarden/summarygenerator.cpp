/*
 * Sends font summary requests to the client library and brings each reply to the callback that
 * asked for it. RequestSummaries files a record in fRequestList, and the library answers through
 * RequestReady with the generator as user data; Reply finds the record by id, decodes and checks
 * the summaries, and runs the callback through Synchronize. fListLock guards the list and the
 * callbacks in it, while fSyncLock lets one reply at a time through to the GUI thread. An abort
 * only clears a record's callback; the record itself leaves the list when its reply has been
 * handled.
 */
#include "desktop/client/glyphwarden/summarygenerator.h"

#include "foundation/debug/logging.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/exceptionhandler.h"

#include <QCoreApplication>

namespace qv::desktop {

namespace {
// The program is closing: replies are no longer handed to the GUI thread.
bool ApplicationTerminating() { return QCoreApplication::instance() == nullptr || QCoreApplication::closingDown(); }
} // namespace

TGlyphwardenSummaryGenerator::TGlyphwardenSummaryGenerator() = default;

TGlyphwardenSummaryGenerator::~TGlyphwardenSummaryGenerator() {
  AbortAllRequests();
  ReleaseFeature(fGenerator);
}

void TGlyphwardenSummaryGenerator::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenExampleException(aMessage);
}

void TGlyphwardenSummaryGenerator::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureSummaryGenerator, fGenerator);
}

// The records stay listed after the abort, so a reply that is still on its way finds its own and
// is dropped at a callback test instead of raising.
void TGlyphwardenSummaryGenerator::Stop() {
  TGlyphwardenClientModule::Stop();
  AbortAllRequests();
}

void TGlyphwardenSummaryGenerator::Unload() { ReleaseFeature(fGenerator); }

std::int32_t TGlyphwardenSummaryGenerator::RequestSummaries(const TCardinalList& aFontIds, TSummaryBlocks aBlocks,
                                                            TSummaryGeneratorReadyCallback aCallBack) {
  // The empty list is tested before the binding, so it gives -1 even when the module is not bound.
  if (aFontIds.empty())
    return -1;
  if (fGenerator == nullptr)
    return 0;
  const std::string ids = aFontIds.Serialize();
  auto request = std::make_unique<TGlyphwardenSummaryGeneratorRequest>();
  request->CallBack = aCallBack;
  // Held across the library call: a reply that arrives before the id is
  // stored waits for it in its lookup.
  std::lock_guard list(fListLock);
  // The reference stays good after the move: push_back takes over the pointer, not the record it
  // points to.
  TGlyphwardenSummaryGeneratorRequest& filed = *request;
  fRequestList.push_back(std::move(request));
  filed.RequestId = fGenerator->IRequestSummaries(&RequestReady, aBlocks.Bits(), this, ids.data(),
                                                  static_cast<std::uint32_t>(ids.size()));
  return static_cast<std::int32_t>(filed.RequestId);
}

std::int32_t TGlyphwardenSummaryGenerator::RequestSummary(std::uint32_t aFontId, TSummaryBlocks aBlocks,
                                                          TSummaryGeneratorReadyCallback aCallBack) {
  if (aFontId == 0)
    RaiseModuleError("TGlyphwardenSummaryGenerator.RequestSummary aFontId = 0");
  TLogCollector::LogString("Requesting summary for FontId %d", {static_cast<std::int64_t>(aFontId)});
  TCardinalList ids;
  ids.Add(aFontId);
  return RequestSummaries(ids, aBlocks, aCallBack);
}

void TGlyphwardenSummaryGenerator::AbortRequests(TSummaryGeneratorReadyCallback aCallBack) {
  TLogCollector::LogString("Received request to abort summary for callback: %.8x",
                           {static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(aCallBack.Code))});
  // Callbacks are cleared and records not erased, because Reply may be working with a pointer to a
  // record outside the lock. Records cleared earlier are skipped.
  std::lock_guard list(fListLock);
  for (std::size_t i = 0; i < fRequestList.size(); ++i)
    if (fRequestList[i]->CallBack && fRequestList[i]->CallBack.Code == aCallBack.Code) {
      TLogCollector::LogString("Aborting request at index %d", {static_cast<std::int64_t>(i)});
      fRequestList[i]->CallBack = {};
    }
}

void TGlyphwardenSummaryGenerator::AbortAllRequests() {
  TLogCollector::LogString("Received request to abort all summaries");
  std::lock_guard list(fListLock);
  for (std::size_t i = 0; i < fRequestList.size(); ++i) {
    TLogCollector::LogString("Aborting request at index %d", {static_cast<std::int64_t>(i)});
    fRequestList[i]->CallBack = {};
  }
}

// Aborted requests count too, until their replies have been handled.
std::size_t TGlyphwardenSummaryGenerator::PendingRequests() const {
  std::lock_guard list(fListLock);
  return fRequestList.size();
}

// Gives a copy made under the lock, so the caller can run the callback without holding fListLock,
// and an abort on another thread cannot change it halfway through the read.
TSummaryGeneratorReadyCallback TGlyphwardenSummaryGenerator::CallBackOf(
    const TGlyphwardenSummaryGeneratorRequest& aRequest) const {
  std::lock_guard list(fListLock);
  return aRequest.CallBack;
}

void TGlyphwardenSummaryGenerator::Remove(const TGlyphwardenSummaryGeneratorRequest* aRequest) {
  std::lock_guard list(fListLock);
  std::erase_if(fRequestList, [&](const auto& r) { return r.get() == aRequest; });
}

void TGlyphwardenSummaryGenerator::RequestReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                                std::uint32_t aSize) {
  static_cast<TGlyphwardenSummaryGenerator*>(aUserData)->Reply(aRequestId, aData, aSize);
}

void TGlyphwardenSummaryGenerator::Reply(std::uint32_t aRequestId, const void* aData, std::uint32_t aSize) {
  TGlyphwardenSummaryGeneratorRequest* request = nullptr;
  {
    std::lock_guard list(fListLock);
    for (auto& r : fRequestList)
      if (r->RequestId == aRequestId) {
        request = r.get();
        break;
      }
  }
  if (request == nullptr)
    RaiseModuleError("Preview ready that was not requested??");
  // The record goes whatever happens below.
  struct Removal {
    TGlyphwardenSummaryGenerator& Self;
    TGlyphwardenSummaryGeneratorRequest* Request;
    // Runs on each early return and on an exception. Declared before the parameters and the sync
    // lock, the guard is destroyed after them, so the record outlives its uses below.
    ~Removal() { Self.Remove(Request); }
  } removal{*this, request};

  TLogCollector::LogString("A requested summary is ready. RequestId: %d", {static_cast<std::int64_t>(aRequestId)});
  if (ApplicationTerminating()) {
    TLogCollector::LogString("MMM... the application is no longer running.");
    return;
  }
  if (!CallBackOf(*request)) {
    TLogCollector::LogString("MMM... the callback is cleared. The summary got aborted?");
    return;
  }

  auto parms = std::make_unique<TSummaryGeneratorReadyParams>(this, aRequestId);
  try {
    parms->fSummaries.DeSerialize(aData, aSize);
  } catch (const Exception& e) {
    // A reply that does not read whole is dropped with what it held.
    TLogCollector::LogError("SummaryGenerator: the summary list could not be read: %s", {e.Message()});
    return;
  }
  // The file checks run here, off the GUI thread.
  parms->fSummaries.ValidateResources();

  std::lock_guard sync(fSyncLock);
  // Waiting for fSyncLock can take as long as another receiver's callback, time enough for an
  // abort.
  if (!CallBackOf(*request)) {
    TLogCollector::LogString("MMM 2... the callback is cleared. The summary got aborted?");
    return;
  }
  TLogCollector::LogString("Gonna call Synchronize");
  // The lambda uses parms and request by reference, so it has to be finished before Reply returns
  // and frees them. Reply does not hold fListLock here, which lets the GUI thread abort or send
  // requests in the meantime.
  TThreadEx::Synchronize("TSummaryGenerator.RequestReady", [&] {
    bool accepted = false;
    // Tested again on the GUI thread: an abort made there wins.
    if (TSummaryGeneratorReadyCallback callback = CallBackOf(*request)) {
      try {
        callback(*parms, accepted);
        parms->fKeepData = accepted;
      } catch (const Exception& e) {
        // Stored here so that a failing receiver does not throw out through Synchronize; the reply
        // then counts as not kept.
        TExceptionHandler::StoreException("TGlyphwardenSummaryGenerator.RequestReady raised an exception: " +
                                          e.Message());
        parms->fKeepData = false;
      }
    }
  });
  TLogCollector::LogString("Finished calling  Synchronize");
}

} // namespace qv::desktop
