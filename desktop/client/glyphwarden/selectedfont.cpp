/*
 * Follows the font selection and reports one settled font to its listeners. A setter stores the
 * wanted font and restarts the timer; Settle then asks for a summary or clears the current one,
 * SummaryReady hands the answer to SetSummary, and Changed swaps the cache reference and tells the
 * listeners. When the cache is still loading, FontCacheReady finishes the job later. fNxtFontId is
 * the font wanted and fReqFontId the one last asked for; fRequestedCollectionId and
 * fCurrentCollectionId do the same for the cache.
 */
#include "desktop/client/glyphwarden/selectedfont.h"

#include "foundation/debug/logging.h"
#include "protocol/tanglewood/changenotifier.h"

#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <vector>

namespace qv::desktop {

namespace {

// Every new selection starts this wait again, so passing ten fonts 30 ms apart leads to one
// request, for the last font.
constexpr int kSettleDelay = 50;  // ms
// sbFontInfo through sbResBlob.
constexpr TSummaryBlocks kSelectedFontBlocks{511};

// Copies the events so that a listener may register or unregister during a dispatch. An event
// removed midway still gets this round's call.
template <class T>
std::vector<T> Snapshot(const TMethodList<T>& aList) {
  std::vector<T> items;
  for (std::size_t i = 0; i < aList.Count(); ++i)
    items.push_back(aList.GetItem(i));
  return items;
}

std::uint64_t Address(const void* aPointer) { return reinterpret_cast<std::uintptr_t>(aPointer); }

} // namespace

TGlyphwardenSelectedFontHandler::TGlyphwardenSelectedFontHandler(TGlyphwardenFontCache* aFontCache,
                                                                 TGlyphwardenSummaryGenerator* aSummaries,
                                                                 TGlyphwardenChangeNotifier* aChangeNotifier)
    : fFontCache(aFontCache), fSummaries(aSummaries), fChangeNotifier(aChangeNotifier),
      fTimer(std::make_unique<QTimer>()) {
  fTimer->setInterval(kSettleDelay);
  // The timer repeats, so Settle has to stop it first; otherwise it would run again every 50 ms.
  fTimer->setSingleShot(false);
  AttachTimer();
}

TGlyphwardenSelectedFontHandler::~TGlyphwardenSelectedFontHandler() = default;

void TGlyphwardenSelectedFontHandler::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenSelectedFontException(aMessage);
}

// The constructor and Start both come here, so any earlier connection is dropped first; a second
// one would run Settle twice per timeout.
void TGlyphwardenSelectedFontHandler::AttachTimer() {
  QObject::disconnect(fTimer.get(), &QTimer::timeout, nullptr, nullptr);
  QObject::connect(fTimer.get(), &QTimer::timeout, [this] { Settle(); });
}

void TGlyphwardenSelectedFontHandler::Load(fontlib::IQVLMXClient* aClient) {
  TGlyphwardenClientModule::Load(aClient);
  if (fFontCache != nullptr)
    fFontCache->RegisterNotifier(TFontCacheReadyEvent::Of<&TGlyphwardenSelectedFontHandler::FontCacheReady>(this));
  if (fChangeNotifier != nullptr)
    fChangeNotifier->AddUserDataChangeNotifier(
        TUserDataChangedEvent::Of<&TGlyphwardenSelectedFontHandler::UserDataChanged>(this));
}

void TGlyphwardenSelectedFontHandler::Start() {
  TGlyphwardenClientModule::Start();
  // Stop took the settle step off the timer; a module started again after a
  // reset follows the selection again.
  AttachTimer();
}

void TGlyphwardenSelectedFontHandler::Stop() {
  // A QTimer may only be stopped from its own thread. Another thread queues the stop and waits for
  // it; on the timer's own thread that blocking call would deadlock.
  if (QThread::currentThread() == fTimer->thread()) {
    fTimer->stop();
  } else {
    QMetaObject::invokeMethod(fTimer.get(), &QTimer::stop, Qt::BlockingQueuedConnection);
  }
  QObject::disconnect(fTimer.get(), &QTimer::timeout, nullptr, nullptr);
  // Goes through Changed, which gives back the cache reference and sends the listeners a null
  // summary.
  SetSummary(nullptr);
  // Request ids of this connection mean nothing to the next one.
  fReqFontId = -1;
  // SummaryReady refuses ids below this value, so 0 admits the low ids of a new connection. With
  // fReqFontId at -1, Settle also asks again for the same font.
  fCurRequestId = 0;
  if (fSummaries != nullptr)
    fSummaries->AbortRequests(TSummaryGeneratorReadyCallback::Of<&TGlyphwardenSelectedFontHandler::SummaryReady>(this));
  TGlyphwardenClientModule::Stop();
}

void TGlyphwardenSelectedFontHandler::Unload() {
  if (fChangeNotifier != nullptr)
    fChangeNotifier->RemoveUserDataChangeNotifier(
        TUserDataChangedEvent::Of<&TGlyphwardenSelectedFontHandler::UserDataChanged>(this));
  if (fFontCache != nullptr)
    fFontCache->UnRegisterNotifier(TFontCacheReadyEvent::Of<&TGlyphwardenSelectedFontHandler::FontCacheReady>(this));
  TGlyphwardenClientModule::Unload();
}

void TGlyphwardenSelectedFontHandler::RestartTimer() {
  fTimer->stop();
  fTimer->start();
}

void TGlyphwardenSelectedFontHandler::SetFontId(std::int32_t aFontId) {
  fNxtFontId = aFontId;
  RestartTimer();
}

// The marker -1 is copied by Settle to fCurrentCollectionId, and DispatchFontReady turns it into
// fsUnknownFont. BasicFontInfo returns the new font at once, before the delay has passed.
void TGlyphwardenSelectedFontHandler::SetFont(std::unique_ptr<TBasicFontInfo> aBasicFontInfo) {
  fNxtFontId = -1;
  fBasicFontInfo = std::move(aBasicFontInfo);
  RestartTimer();
}

void TGlyphwardenSelectedFontHandler::SetSelectedCount(std::int32_t aTotalSelected, std::int32_t aValidSelected) {
  fTotalSelected = aTotalSelected;
  fValidSelected = aValidSelected;
  for (const TOnSelectedCountChange& event : Snapshot(fOnSelectedCountChange))
    event(aTotalSelected, aValidSelected);
}

// The value -3 differs from the requested collection id, so a pending answer for the same font
// still passes the equality check in FontCacheReady. Settle then handles a waiting selection
// change without the delay.
void TGlyphwardenSelectedFontHandler::ForceReload() {
  fCurrentCollectionId = -3;
  Changed();
  Settle();
}

void TGlyphwardenSelectedFontHandler::Settle() {
  fTimer->stop();
  // Values of 0 or below need no summary. The markers -1 and -2 also become the collection id the
  // listeners see, while 0 leaves that id as it was.
  if (fNxtFontId <= 0) {
    fReqFontId = -1;
    if (fNxtFontId == -1)
      fCurrentCollectionId = -1;
    else if (fNxtFontId == -2)
      fCurrentCollectionId = -2;
    SetSummary(nullptr);
    return;
  }
  // Going from font 12 to 15 and back to 12 within the delay ends here, since 12 was already
  // requested.
  if (fNxtFontId == fReqFontId || fSummaries == nullptr)
    return;
  fReqFontId = fNxtFontId;
  fReqSummaryId = fSummaries->RequestSummary(
      static_cast<std::uint32_t>(fNxtFontId), kSelectedFontBlocks,
      TSummaryGeneratorReadyCallback::Of<&TGlyphwardenSelectedFontHandler::SummaryReady>(this));
}

void TGlyphwardenSelectedFontHandler::SummaryReady(TSummaryGeneratorReadyParams& aParms, bool& aAccepted) {
  aAccepted = false;
  // With 7 as the last id taken, a reply to 5 is dropped, while a reply to 7 or 8 goes on.
  if (aParms.RequestId() < fCurRequestId)
    return;  // an older request answered late
  fCurRequestId = aParms.RequestId();
  if (aParms.Summaries().empty() || !aParms.Summaries().front())
    throw EArgumentOutOfRangeException("Argument out of range");
  SetSummary(std::move(aParms.Summaries().front()));
  aAccepted = true;
}

void TGlyphwardenSelectedFontHandler::SetSummary(std::unique_ptr<TFontSummary> aSummary) {
  if (aSummary && aSummary->FontId() != fNxtFontId)
    return;  // the selection has moved on: the summary goes
  // The old summary must move out before fSummary is overwritten; the assignment would otherwise
  // delete it while listeners still hold its pointer.
  fPrevSummary = std::move(fSummary);
  fSummary = std::move(aSummary);
  Changed();
}

// Releases the old cache reference, then tells the summary listeners. The font listeners follow at
// once, or from FontCacheReady when the cache is still loading.
void TGlyphwardenSelectedFontHandler::Changed() {
  if (fRequestedCollectionId != 0 && fFontCache != nullptr)
    fFontCache->UnRef(static_cast<std::uint32_t>(fRequestedCollectionId));
  for (const TOnSelectedSummaryReady& event : Snapshot(fOnSelectedSummaryReady))
    event(fSummary.get());

  const TFontSummary* summary = fSummary.get();
  if (summary == nullptr || !summary->FontStatus().Available || summary->FontStatus().CollectionId == 0) {
    // Tells FontCacheReady that no cache answer is awaited.
    fRequestedCollectionId = -1;
    fCacheInfo = {};
    fCacheInfo.Status = cqrNotCached;
    DispatchFontReady(summary, fCurrentCollectionId);
    return;
  }
  const auto collectionId = static_cast<std::int32_t>(summary->FontStatus().CollectionId);
  if (summary->FontInfo() == nullptr) {
    // Without its font information there is no name or type to load the
    // font with: it is reported as not available.
    fRequestedCollectionId = -1;
    fCurrentCollectionId = collectionId;
    fCacheInfo = {};
    fCacheInfo.Status = cqrNotCachedFailure;
    DispatchFontReady(summary, fCurrentCollectionId);
    return;
  }
  const TFontInformation& info = *summary->FontInfo();
  const TFontCacheQueryInfo answer =
      fFontCache != nullptr
          ? fFontCache->CacheAndRef(static_cast<std::uint32_t>(collectionId),
                                    QString::fromStdString(info.fFullFontName).toStdU16String(), info.fFontType)
          : TFontCacheQueryInfo{cqrNotCachedFailure, {}};
  fRequestedCollectionId = collectionId;
  TLogCollector::LogString("TSelectedFontHandler.Changed fFontCache.CacheAndRef %d fReqResId: %d",
                           {static_cast<int>(answer.Status), collectionId});
  // A status up to cqrNotCachedPending is not final: the font listeners hear nothing yet, and
  // FontCacheReady asks the cache again.
  if (answer.Status > cqrNotCachedPending)
    TakeCacheAnswer(answer);
}

// Making both collection ids equal marks the answer as delivered, so later cache notifications for
// this font stop at the check in FontCacheReady.
void TGlyphwardenSelectedFontHandler::TakeCacheAnswer(const TFontCacheQueryInfo& aInfo) {
  fCurrentCollectionId = fRequestedCollectionId;
  fCacheInfo = aInfo;
  DispatchFontReady(fSummary.get(), fCurrentCollectionId);
}

// The notification names no font, so the cache is asked about the requested one. QueryCache is
// enough here, as Changed has already called CacheAndRef.
void TGlyphwardenSelectedFontHandler::FontCacheReady() {
  TLogCollector::LogString(
      "TSelectedFontHandler.OnFontCacheReady(aSender: TObject); fCurrentCollectionId: %d fRequestedCollectionId: %d",
      {fCurrentCollectionId, fRequestedCollectionId});
  if (fRequestedCollectionId == -1 || fRequestedCollectionId == fCurrentCollectionId || fFontCache == nullptr)
    return;
  const TFontCacheQueryInfo answer = fFontCache->QueryCache(static_cast<std::uint32_t>(fRequestedCollectionId));
  if (answer.Status > cqrNotCachedPending)
    TakeCacheAnswer(answer);
}

void TGlyphwardenSelectedFontHandler::UserDataChanged(const TChangeNotificationList& aChanges) {
  if (aChanges.Count() > 0 && aChanges.Items(0).Field() == nfResources)
    ForceReload();
}

// With a summary, the cache status decides the usage state; without one, the marker -1 gives
// fsUnknownFont and other ids give fsNoFontSelected. A font that is not available arrives as
// cqrNotCached and takes the default branch.
void TGlyphwardenSelectedFontHandler::DispatchFontReady(const TFontSummary* aSummary, std::int32_t aCollectionId) {
  TFontUsageStatus status = fsNoFontSelected;
  if (aSummary != nullptr) {
    switch (fCacheInfo.Status) {
    case cqrNotCachedFailure: status = fsFailed; break;
    case cqrCached: status = fsAvailable; break;
    case cqrCachedButSlow: status = fsTooComplex; break;
    default:
      TLogCollector::LogWarning("DispatchFontReady with invalid aStatus (%d)", {static_cast<int>(fCacheInfo.Status)});
      status = fsNoFontSelected;
      break;
    }
  } else if (fCurrentCollectionId == -1) {
    status = fsUnknownFont;
  }
  // Stored before the listeners run, so one that calls SelectedFontStatus gets the state it is
  // being told about.
  fSelectedFontStatus = status;
  TLogCollector::LogString("TSelectedFontHandler.DispatchFontReady fCacheStatus: %d vFontStatus: %d "
                           "fRequestedCollectionId: %d",
                           {static_cast<int>(fCacheInfo.Status), static_cast<int>(status), fRequestedCollectionId});

  // A local copy, so a change of fCacheInfo during the loop does not alter the name the remaining
  // listeners receive.
  std::u16string faceName = fCacheInfo.FullNameLoad;
  if (aSummary != nullptr && aSummary->FontInfo() != nullptr && aSummary->FontInfo()->fVariation == 'Y')
    faceName = QString::fromStdString(aSummary->FontInfo()->fFullFontName).toStdU16String();
  for (const TOnSelectedFontReady& event : Snapshot(fOnSelectedFontReady)) {
    TLogCollector::LogString("Calling SelectedFontReadyEvent@%.8x:%.8x",
                             {Address(reinterpret_cast<const void*>(event.Code)), Address(event.Data)});
    event(aSummary, aCollectionId, status, faceName);
  }
}

void TGlyphwardenSelectedFontHandler::RegisterSelectedFontReadyEvent(TOnSelectedFontReady aEvent) {
  TLogCollector::LogString("RegisterSelectedFontReadyEvent@%.8x:%.8x",
                           {Address(reinterpret_cast<const void*>(aEvent.Code)), Address(aEvent.Data)});
  const auto index = fOnSelectedFontReady.Add(aEvent);
  TLogCollector::LogString("RegisterSelectedFontReadyEvent@%.8x:%.8x REGISTERED AT INDEX %d",
                           {Address(reinterpret_cast<const void*>(aEvent.Code)), Address(aEvent.Data),
                            static_cast<int>(index)});
}

void TGlyphwardenSelectedFontHandler::UnRegisterSelectedFontReadyEvent(TOnSelectedFontReady aEvent) {
  const std::uint64_t code = Address(reinterpret_cast<const void*>(aEvent.Code)), data = Address(aEvent.Data);
  TLogCollector::LogString("UnRegisterSelectedFontReadyEvent@%.8x:%.8x", {code, data});
  const auto index = fOnSelectedFontReady.Remove(aEvent);
  // A negative index means the event was not registered, which is only logged.
  if (index >= 0)
    TLogCollector::LogString("UnRegisterSelectedFontReadyEvent@%.8x:%.8x REMOVED AT INDEX %d",
                             {code, data, static_cast<int>(index)});
  else
    TLogCollector::LogString("UnRegisterSelectedFontReadyEvent@%.8x:%.8x NOT FOUND !!!!", {code, data});
}

void TGlyphwardenSelectedFontHandler::RegisterSelectedSummaryReadyEvent(TOnSelectedSummaryReady aEvent) {
  fOnSelectedSummaryReady.Add(aEvent);
}

void TGlyphwardenSelectedFontHandler::UnRegisterSelectedSummaryReadyEvent(TOnSelectedSummaryReady aEvent) {
  fOnSelectedSummaryReady.Remove(aEvent);
}

void TGlyphwardenSelectedFontHandler::RegisterSelectionCountChange(TOnSelectedCountChange aEvent) {
  fOnSelectedCountChange.Add(aEvent);
}

void TGlyphwardenSelectedFontHandler::UnRegisterSelectedCountChange(TOnSelectedCountChange aEvent) {
  fOnSelectedCountChange.Remove(aEvent);
}

} // namespace qv::desktop
