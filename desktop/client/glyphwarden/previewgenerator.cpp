/*
 * Sends preview requests for single collection ids to the service and carries each reply back to
 * its requester. Send files a record holding the callback and the library's request id; ReplyReady
 * finds that record by id, decodes the data and runs the callback through Synchronize. fListLock
 * guards the records and their callbacks, while fSyncLock lets one delivery at a time through. An
 * abort clears the callback but leaves the record, so ReplyReady tests the callback again at each
 * stage.
 */
#include "desktop/client/glyphwarden/previewgenerator.h"

#include "foundation/debug/logging.h"
#include "foundation/lists/cardinallist.h"
#include "foundation/threading/threadex.h"

#include <algorithm>

namespace qv::desktop {

TGlyphwardenPreviewGenerator::TGlyphwardenPreviewGenerator() = default;

TGlyphwardenPreviewGenerator::~TGlyphwardenPreviewGenerator() {
  {
    std::lock_guard list(fListLock);
    fRequestList.clear();
  }
  // Released here as well, for an owner that did not call Unload.
  ReleaseFeature(fGenerator);
}

void TGlyphwardenPreviewGenerator::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenPreviewGeneratorException(aMessage);
}

void TGlyphwardenPreviewGenerator::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeaturePreviewGenerator, fGenerator);
}

// Only the callbacks are cleared; the records stay, so a reply still on its way is recognised and
// dropped.
void TGlyphwardenPreviewGenerator::Stop() { AbortAllRequests(); }

void TGlyphwardenPreviewGenerator::Unload() { ReleaseFeature(fGenerator); }

std::uint32_t TGlyphwardenPreviewGenerator::RequestPreview(std::int32_t aCollectionId, bool aIsPost,
                                                           TGlyphwardenPreviewGeneratorReadyCallback aCallBack) {
  if (aCollectionId == 0)
    RaiseError("TPreviewGenerator.RequestPreview (POST) aCollectionId = 0");
  // The sign carries the choice: collection 7 goes out as 7 for the bytes and as -7 for the path,
  // which is why id 0 is refused above.
  return Send(aIsPost ? -aCollectionId : aCollectionId, aCallBack);
}

std::uint32_t TGlyphwardenPreviewGenerator::RequestPreview(std::int32_t aCollectionId,
                                                           TGlyphwardenPreviewGeneratorReadyCallback aCallBack) {
  if (aCollectionId == 0)
    RaiseError("TPreviewGenerator.RequestPreview aCollectionId = 0");
  return Send(aCollectionId, aCallBack);
}

std::uint32_t TGlyphwardenPreviewGenerator::Send(std::int32_t aId, TGlyphwardenPreviewGeneratorReadyCallback aCallBack) {
  TLogCollector::LogString("Modules.PreviewGenerator: Requesting preview for CollectionId %d", {aId});
  if (fGenerator == nullptr)
    return 0;  // not bound: nothing to send to
  TCardinalList ids;
  // The list holds unsigned values, so a negated id travels as its two's complement: -7 becomes
  // 4294967289.
  ids.Add(static_cast<std::uint32_t>(aId));
  const std::string data = ids.Serialize();
  auto request = std::make_unique<TRequest>();
  request->CallBack = aCallBack;
  // The list lock spans the library call, so a reply that comes back at once
  // finds its record filed.
  std::lock_guard list(fListLock);
  request->RequestId = fGenerator->IRequestPreviews(&LibraryReplyReady, this, data.data(),
                                                    static_cast<std::uint32_t>(data.size()));
  const std::uint32_t id = request->RequestId;
  // Filed only once the call has returned its id. If the call throws, the request is freed and no
  // record is left behind.
  fRequestList.push_back(std::move(request));
  return id;
}

void TGlyphwardenPreviewGenerator::AbortRequests(TGlyphwardenPreviewGeneratorReadyCallback aCallback) {
  TLogCollector::LogString("Modules.PreviewGenerator: Received request to abort previews for callback: %.8x",
                           {static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(aCallback.Code))});
  std::lock_guard list(fListLock);
  for (std::size_t i = 0; i < fRequestList.size(); ++i)
    if (fRequestList[i]->CallBack.Code == aCallback.Code) {
      TLogCollector::LogString("Modules.PreviewGenerator: Aborting request at index %d", {static_cast<int>(i)});
      // Erasing the record here would make its later reply raise as one that was not requested.
      fRequestList[i]->CallBack = {};
    }
}

void TGlyphwardenPreviewGenerator::AbortAllRequests() {
  TLogCollector::LogString("Modules.PreviewGenerator: Received request to abort all previews");
  std::lock_guard list(fListLock);
  for (std::size_t i = 0; i < fRequestList.size(); ++i) {
    TLogCollector::LogString("Modules.PreviewGenerator: Aborting request at index %d", {static_cast<int>(i)});
    fRequestList[i]->CallBack = {};
  }
}

// Aborted requests still count until their replies have come in.
std::size_t TGlyphwardenPreviewGenerator::PendingRequests() const {
  std::lock_guard list(fListLock);
  return fRequestList.size();
}

// Returns a copy taken under the lock, so the caller can run it with fListLock free.
TGlyphwardenPreviewGeneratorReadyCallback TGlyphwardenPreviewGenerator::CallBackOf(const TRequest& aRequest) const {
  std::lock_guard list(fListLock);
  return aRequest.CallBack;
}

void TGlyphwardenPreviewGenerator::LibraryReplyReady(void* aUserData, std::uint32_t aRequestId, const void* aData,
                                                     std::uint32_t aSize) {
  // aUserData is the this pointer that Send passed to the library.
  static_cast<TGlyphwardenPreviewGenerator*>(aUserData)->ReplyReady(aRequestId, aData, aSize);
}

void TGlyphwardenPreviewGenerator::ReplyReady(std::uint32_t aRequestId, const void* aData, std::uint32_t aSize) {
  TRequest* request = nullptr;
  {
    std::lock_guard list(fListLock);
    const auto it = std::find_if(fRequestList.begin(), fRequestList.end(),
                                 [&](const auto& r) { return r->RequestId == aRequestId; });
    if (it == fRequestList.end())
      RaiseError("Preview ready that was not requested??");
    // The pointer outlives the lock: a growing vector moves the unique_ptrs, not the records they
    // own, and an abort erases nothing.
    request = it->get();
  }
  TLogCollector::LogString("Modules.PreviewGenerator: A requested preview is ready. RequestId: %d", {aRequestId});

  // The record goes whatever the delivery does; an exception of the
  // receiver still leaves into the library, which catches it.
  struct RemoveRecord {
    TGlyphwardenPreviewGenerator& self;
    TRequest* request;
    ~RemoveRecord() {
      std::lock_guard list(self.fListLock);
      // Matched by address, since an index could have shifted while the reply was being delivered.
      std::erase_if(self.fRequestList, [&](const auto& r) { return r.get() == request; });
    }
  } removeRecord{*this, request};

  // First test, before decoding: an aborted request does not cost the reading of its fonts.
  if (!CallBackOf(*request)) {
    TLogCollector::LogString("Modules.PreviewGenerator: MMM... the callback is cleared. The preview got aborted?");
    return;
  }
  // Freed right here, not by the collector: unaccepted previews carry whole font files.
  auto parms = std::make_unique<TGlyphwardenPreviewGeneratorReadyParms>(this, aRequestId);
  try {
    parms->Previews().DeSerialize(aData, aSize);
  } catch (const Exception& e) {
    // What could be read is handed on; a receiver finds the rest missing.
    TLogCollector::LogError("Modules.PreviewGenerator: the preview list could not be read: %s", {e.Message()});
  }
  // Held until the GUI thread is done with this reply. fListLock must not be held here, because
  // the GUI thread takes it in CallBackOf and in the aborts.
  std::lock_guard sync(fSyncLock);
  // An abort may have come during decoding or the wait for fSyncLock; this saves the trip to the
  // GUI thread.
  if (!CallBackOf(*request)) {
    TLogCollector::LogString("Modules.PreviewGenerator: MMM 2... the callback is cleared. The summary got aborted?");
    return;
  }
  TLogCollector::LogString("Modules.PreviewGenerator: Gonna call Synchronize");
  // The lambda uses request and parms by reference, so it relies on Synchronize returning only
  // after it has run.
  TThreadEx::Synchronize("TPreviewGenerator.RequestReady", [&] {
    bool accepted = false;
    // Tested again on the GUI thread: an abort made there before delivery wins.
    const TGlyphwardenPreviewGeneratorReadyCallback callBack = CallBackOf(*request);
    if (callBack)
      callBack(*parms, accepted);
    parms->SetKeepData(accepted);
  });
  TLogCollector::LogString("Modules.PreviewGenerator: Finished calling  Synchronize");
}

} // namespace qv::desktop
