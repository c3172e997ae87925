/*
 * Sends view requests to the font library and brings the replies to the callbacks given with them.
 * The request methods go through Issue, which files a record under the id the library returned and
 * starts a timer. A reply enters at LibraryViewReady, is decoded by ViewReady and delivered by
 * RequestReady on the GUI thread; ReplyTimedOut delivers a failure when no reply came in time.
 * fListLock guards the records and the expired ids, fSyncLock the pair of pointers that a delivery
 * uses. Load must bind the feature before requests can be sent.
 */
#include "desktop/fontlist/glyphwarden/viewgenerator.h"

#include "desktop/client/glyphwarden/settings.h"
#include "foundation/debug/logging.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/garbagecollector.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace qv::desktop {

namespace {

// How many timed-out ids are remembered for their late replies.
constexpr std::size_t kExpiredIdsKept = 256;

void Trace(std::string_view aText, TVarArgs aArgs = {}) {
  TLogCollector::LogString(std::string("Modules.ViewGenerator: ") + std::string(aText), aArgs);
}

} // namespace

// ---------------------------------------------------------------- params

std::uint64_t TViewParams::Get(std::size_t aOffset, std::size_t aWidth) const {
  // The lowest offset holds the lowest byte: 0x34, 0x12, 0, 0 read with width 4 give 0x1234. The
  // cast comes before the shift because a byte promoted to int is too narrow for the upper shifts.
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < aWidth; ++i)
    value |= static_cast<std::uint64_t>(BParams.at(aOffset + i)) << (8 * i);
  return value;
}

void TViewParams::Set(std::size_t aOffset, std::size_t aWidth, std::uint64_t aValue) {
  // The cast keeps eight bits per step, so 0x1234 with width 2 stores 0x34 and then 0x12. Bits
  // beyond aWidth bytes are dropped.
  for (std::size_t i = 0; i < aWidth; ++i)
    BParams.at(aOffset + i) = static_cast<std::uint8_t>(aValue >> (8 * i));
}

// ----------------------------------------------------------------- reply

TGlyphwardenViewGeneratorReadyParms::TGlyphwardenViewGeneratorReadyParms(TGlyphwardenViewGenerator* aGenerator,
                                                                         std::int32_t aViewId, std::string aViewName)
    : fGenerator(aGenerator),
      fStaticSet(std::make_unique<TVirtualResultSet>()),
      fDynamicSet(std::make_unique<TFontInfoSet>()),
      fTagSet(std::make_unique<TVirtualResultSet>()),
      fViewId(aViewId),
      fViewName(std::move(aViewName)) {}

TGlyphwardenViewGeneratorReadyParms::~TGlyphwardenViewGeneratorReadyParms() = default;

std::unique_ptr<TVirtualResultSet> TGlyphwardenViewGeneratorReadyParms::TakeStaticSet() {
  // An empty set takes the place of the taken one, because SetFailed uses the pointer without a
  // null test. A second take yields an empty set.
  auto taken = std::move(fStaticSet);
  fStaticSet = std::make_unique<TVirtualResultSet>();
  return taken;
}

std::unique_ptr<TFontInfoSet> TGlyphwardenViewGeneratorReadyParms::TakeDynamicSet() {
  auto taken = std::move(fDynamicSet);
  fDynamicSet = std::make_unique<TFontInfoSet>();
  return taken;
}

// Clears the three sets together, so the receiver does not find parts decoded before the error,
// such as a static set whose dynamic set did not fit.
void TGlyphwardenViewGeneratorReadyParms::SetFailed(std::string aReason) {
  fFailed = true;
  fFailReason = std::move(aReason);
  fStaticSet->Clear();
  fDynamicSet->Clear();
  fTagSet->Clear();
}

// ---------------------------------------------------------------- module

TGlyphwardenViewGenerator::TGlyphwardenViewGenerator(TGlyphwardenSettings* aSettings)
    : fSettings(aSettings),
      fTimeoutMs(std::chrono::milliseconds(kDefaultReplyTimeout).count()),
      fTimerContext(std::make_unique<QObject>()) {}

TGlyphwardenViewGenerator::~TGlyphwardenViewGenerator() {
  // The context goes first: destroying it drops the pending single-shot timers, whose lambdas hold
  // this object.
  fTimerContext.reset();
  {
    std::lock_guard list(fListLock);
    fRequestList.clear();
  }
  ReleaseFeature(fViewGen);
}

void TGlyphwardenViewGenerator::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenViewGeneratorException(aMessage);
}

void TGlyphwardenViewGenerator::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureViewGenerator, fViewGen);
}

void TGlyphwardenViewGenerator::Start() { ReadTimeout(); }

void TGlyphwardenViewGenerator::SettingsChanged() { ReadTimeout(); }

// Outstanding requests lose their callbacks but stay filed, so a reply that still comes after this
// finds its record.
void TGlyphwardenViewGenerator::Stop() { AbortAllRequests(); }

void TGlyphwardenViewGenerator::Unload() { ReleaseFeature(fViewGen); }

void TGlyphwardenViewGenerator::ReadTimeout() {
  // Until the settings are loaded the timeout in force stays, at first the default from the
  // constructor. SettingsChanged reads it again later.
  if (fSettings == nullptr || !fSettings->SettingsLoaded())
    return;
  const std::int32_t seconds = fSettings->ReadInteger(
      kTimeoutSection, kTimeoutName, static_cast<std::int32_t>(kDefaultReplyTimeout.count()));
  // A value that makes no sense leaves the default in force.
  SetReplyTimeout(seconds > 0 ? std::chrono::seconds(seconds) : kDefaultReplyTimeout);
}

std::chrono::milliseconds TGlyphwardenViewGenerator::ReplyTimeout() const {
  return std::chrono::milliseconds(fTimeoutMs.load());
}

void TGlyphwardenViewGenerator::SetReplyTimeout(std::chrono::milliseconds aTimeout) {
  // Zero or less becomes 1 ms. Issue reads the value once per request, so a change leaves timers
  // already running as they are.
  fTimeoutMs = std::max<std::int64_t>(1, aTimeout.count());
}

// Common path of the request methods. aCall makes the library call and returns the view id, which
// links the record, the timer and the reply. The result is that id, or 0 when no feature is bound;
// then nothing is filed and the callback is not called, so the caller must not wait for it.
template <class F>
std::int32_t TGlyphwardenViewGenerator::Issue(TViewGeneratorReadyCallBack aCallBack, std::string aName,
                                              TViewParams aParams, std::string aSource, F&& aCall) {
  Trace("Requesting view \"%s\"", {aName});
  if (fViewGen == nullptr)
    return 0;  // not bound: nothing to send to
  auto request = std::make_unique<TViewGeneratorRequest>();
  request->Name = std::move(aName);
  request->CallBack = aCallBack;
  request->Params = aParams;
  request->Source = std::move(aSource);
  std::uint32_t id;
  {
    // Held across the library call: a reply that comes back before the call
    // returns waits here and then finds its request filed.
    std::lock_guard list(fListLock);
    id = aCall(fViewGen);
    request->ViewID = id;
    fRequestList.push_back(std::move(request));
  }
  const auto timeout = ReplyTimeout();
  // The lambda holds the id and not the record, which may be gone when the timer fires. A reply
  // handled earlier leaves no record, and ReplyTimedOut then just returns.
  QTimer::singleShot(timeout, fTimerContext.get(), [this, id] { ReplyTimedOut(id); });
  return static_cast<std::int32_t>(id);
}

std::int32_t TGlyphwardenViewGenerator::CompileView(const std::string& aName, const std::string& aSource,
                                                    TViewGeneratorReadyCallBack aCallBack) {
  // The UTF-16 copies live in this frame and last through the library call, since Issue runs the
  // lambda before it returns. The source is also filed, and ViewReady copies it into the reply.
  const std::u16string name = Utf8ToUtf16(aName), source = Utf8ToUtf16(aSource);
  return Issue(aCallBack, aName, {}, aSource, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->ICompileView(&LibraryViewReady, this, name.c_str(), source.c_str());
  });
}

std::int32_t TGlyphwardenViewGenerator::DeleteView(TViewGeneratorReadyCallBack aCallBack, const std::string& aName) {
  const std::u16string name = Utf8ToUtf16(aName);
  TViewParams params;
  params.BParams[0] = tglUser;  // answered with the user views
  return Issue(aCallBack, aName, params, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IDeleteView(&LibraryViewReady, this, name.c_str());
  });
}

std::int32_t TGlyphwardenViewGenerator::RequestActiveView(TViewGeneratorReadyCallBack aCallBack) {
  // The name in percent signs labels the request in the log and the reply; it is not passed to the
  // library.
  return Issue(aCallBack, "%active%", {}, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRequestActiveView(&LibraryViewReady, this);
  });
}

std::int32_t TGlyphwardenViewGenerator::RequestGroupView(TViewGeneratorReadyCallBack aCallBack, std::uint32_t aGroupId,
                                                         bool aRecursive) {
  TViewParams params;
  // The reply carries these parameters back. They tell the groups apart, since the name "%group%"
  // is the same for them.
  params.SetDWParams(0, aGroupId);
  params.BParams[4] = aRecursive ? 1 : 0;
  return Issue(aCallBack, "%group%", params, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRequestGroupView(&LibraryViewReady, this, aGroupId, aRecursive);
  });
}

std::int32_t TGlyphwardenViewGenerator::RequestNamedView(TViewGeneratorReadyCallBack aCallBack,
                                                         const std::string& aName) {
  const std::u16string name = Utf8ToUtf16(aName);
  return Issue(aCallBack, aName, {}, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRequestNamedView(&LibraryViewReady, this, name.c_str());
  });
}

std::int32_t TGlyphwardenViewGenerator::RequestViewList(TViewGeneratorReadyCallBack aCallBack,
                                                        TViewGeneratorList aSection) {
  TViewParams params;
  // Byte 0 is also where DeleteView and RenameView put tglUser, so a receiver finds the section of
  // a view list in one place.
  params.BParams[0] = static_cast<std::uint8_t>(aSection);
  return Issue(aCallBack, "%viewlist%", params, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRequestViewList(&LibraryViewReady, this, static_cast<std::uint8_t>(aSection));
  });
}

std::int32_t TGlyphwardenViewGenerator::RequestViewSource(TViewGeneratorReadyCallBack aCallBack,
                                                          const std::string& aName) {
  const std::u16string name = Utf8ToUtf16(aName);
  return Issue(aCallBack, aName, {}, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRequestViewSource(&LibraryViewReady, this, name.c_str());
  });
}

std::int32_t TGlyphwardenViewGenerator::RequestResErrorView(TViewGeneratorReadyCallBack aCallBack) {
  return Issue(aCallBack, "%reserror%", {}, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRequestResErrorView(&LibraryViewReady, this);
  });
}

std::int32_t TGlyphwardenViewGenerator::RenameView(TViewGeneratorReadyCallBack aCallBack, const std::string& aOldName,
                                                   const std::string& aNewName) {
  const std::u16string oldName = Utf8ToUtf16(aOldName), newName = Utf8ToUtf16(aNewName);
  TViewParams params;
  params.BParams[0] = tglUser;  // answered with the user views
  // Filed under the new name, so the reply names the view as it is called after the renaming.
  return Issue(aCallBack, aNewName, params, {}, [&](fontlib::IFontLibViewGenerator* aGen) {
    return aGen->IRenameView(&LibraryViewReady, this, oldName.c_str(), newName.c_str());
  });
}

// Empties the callback but keeps the record, because the library may still answer and ViewReady
// raises an error for an id it does not know. PendingRequests goes on counting the record until
// its reply or timeout.
void TGlyphwardenViewGenerator::AbortRequests(TViewGeneratorReadyCallBack aCallBack) {
  Trace("Aborting the requests of a callback");
  std::lock_guard list(fListLock);
  for (auto& request : fRequestList)
    if (request->CallBack.Code == aCallBack.Code)
      request->CallBack = {};
}

// RequestReady calls a copy of the callback, so a delivery that has already begun runs to its end.
void TGlyphwardenViewGenerator::AbortAllRequests() {
  Trace("Aborting all requests");
  std::lock_guard list(fListLock);
  for (auto& request : fRequestList)
    request->CallBack = {};
}

std::size_t TGlyphwardenViewGenerator::PendingRequests() const {
  std::lock_guard list(fListLock);
  return fRequestList.size();
}

// Returns a copy made under the lock, so the receiver is called with fListLock free and can itself
// issue or abort requests.
TViewGeneratorReadyCallBack TGlyphwardenViewGenerator::CallBackOf(const TViewGeneratorRequest& aRequest) const {
  std::lock_guard list(fListLock);
  return aRequest.CallBack;
}

void TGlyphwardenViewGenerator::RemoveRequest(const TViewGeneratorRequest* aRequest) {
  std::lock_guard list(fListLock);
  std::erase_if(fRequestList, [&](const auto& r) { return r.get() == aRequest; });
}

void TGlyphwardenViewGenerator::ReplyTimedOut(std::uint32_t aViewId) {
  // GUI thread. A reply being handled right now finds the callback cleared
  // and is consumed; otherwise the record goes now and a late reply is
  // recognised by its id.
  TViewGeneratorReadyCallBack callBack;
  std::unique_ptr<TGlyphwardenViewGeneratorReadyParms> parms;
  {
    std::lock_guard list(fListLock);
    const auto it = std::find_if(fRequestList.begin(), fRequestList.end(),
                                 [&](const auto& r) { return r->ViewID == aViewId; });
    if (it == fRequestList.end())
      return;  // answered in time
    TViewGeneratorRequest& request = **it;
    // Has the effect of an abort for a reply in progress: ViewReady tests the callback before
    // decoding and before delivery, and RequestReady tests it once more.
    callBack = std::exchange(request.CallBack, {});
    // A request aborted earlier gets no reply object. Its record is still retired below, and the
    // method ends without a call.
    if (callBack) {
      parms = std::make_unique<TGlyphwardenViewGeneratorReadyParms>(this, static_cast<std::int32_t>(aViewId),
                                                                    request.Name);
      parms->fParams = request.Params;
      parms->fViewSource = request.Source;
    }
    // ViewReady holds a plain pointer to a busy record and removes it itself when done. Erasing it
    // here would leave that pointer dangling.
    if (!request.Busy) {
      fRequestList.erase(it);
      fExpiredIds.push_back(aViewId);
      // The 257th id pushes out the oldest. A reply to a forgotten id then counts as one that was
      // not requested.
      if (fExpiredIds.size() > kExpiredIdsKept)
        fExpiredIds.pop_front();
    }
  }
  if (!callBack)
    return;
  // The lock is free again, so the receiver may start a new request from its callback. parms is
  // set here, as it was made under the same condition on callBack.
  TLogCollector::LogError("Modules.ViewGenerator: no reply to view request %d in time", {aViewId});
  parms->SetFailed("no reply in time");
  callBack(*parms, parms->fKeepSets);
}

void TGlyphwardenViewGenerator::LibraryViewReady(void* aUserData, std::uint32_t aViewId, const std::uint8_t* aStatic,
                                                 const std::uint8_t* aDynamic, const std::uint8_t* aTags,
                                                 std::uint32_t aStaticSize, std::uint32_t aDynamicSize,
                                                 std::uint32_t aTagSize) {
  // aUserData must be the generator itself, which the request methods pass as this beside the
  // function.
  static_cast<TGlyphwardenViewGenerator*>(aUserData)->ViewReady(aViewId, aStatic, aDynamic, aTags, aStaticSize,
                                                                aDynamicSize, aTagSize);
}

void TGlyphwardenViewGenerator::ViewReady(std::uint32_t aViewId, const std::uint8_t* aStatic,
                                          const std::uint8_t* aDynamic, const std::uint8_t* aTags,
                                          std::uint32_t aStaticSize, std::uint32_t aDynamicSize,
                                          std::uint32_t aTagSize) {
  TViewGeneratorRequest* request = nullptr;
  {
    std::lock_guard list(fListLock);
    const auto it = std::find_if(fRequestList.begin(), fRequestList.end(),
                                 [&](const auto& r) { return r->ViewID == aViewId; });
    if (it == fRequestList.end()) {
      const auto expired = std::find(fExpiredIds.begin(), fExpiredIds.end(), aViewId);
      if (expired != fExpiredIds.end()) {
        // The id is dropped with its one late reply; a second reply to it would reach the error
        // below.
        fExpiredIds.erase(expired);
        Trace("A reply that came too late was consumed. ViewID: %d", {aViewId});
        return;
      }
      RaiseError("View ready that was not requested??");
    }
    request = it->get();
    // Set under the same lock as the search, so ReplyTimedOut cannot erase the record in between.
    // The pointer then stays valid without the lock until removeRecord runs.
    request->Busy = true;
  }
  Trace("A requested view is ready. ViewID: %d", {aViewId});

  // The record goes whatever the delivery does; an exception of the
  // receiver still leaves into the library, which logs it.
  struct RemoveRecord {
    TGlyphwardenViewGenerator& self;
    const TViewGeneratorRequest* request;
    ~RemoveRecord() { self.RemoveRequest(request); }
  } removeRecord{*this, request};

  // Tested before decoding, so an aborted request does not cost the work of reading its sets.
  if (!CallBackOf(*request)) {
    Trace("The request was aborted. ViewID: %d", {aViewId});
    return;
  }

  auto parms = std::make_unique<TGlyphwardenViewGeneratorReadyParms>(this, static_cast<std::int32_t>(aViewId),
                                                                     request->Name);
  {
    std::lock_guard list(fListLock);
    parms->fParams = request->Params;
    parms->fViewSource = request->Source;
  }
  // Decoded here, outside the locks: views of many thousands of fonts must
  // not hold up the GUI thread. A reply that cannot be used reaches the
  // requester as failed, so that it stops waiting.
  try {
    // A size of 0 leaves a set empty and is no error. The static set comes first because the
    // dynamic one is checked against its rows: 3 rows beside 2 dynamic entries make the reply
    // fail.
    if (aStaticSize != 0 && !parms->fStaticSet->DeSerialize(aStatic, aStaticSize))
      parms->SetFailed("the static set could not be read");
    if (!parms->Failed() && aDynamicSize != 0) {
      parms->fDynamicSet->DeSerialize(aDynamic, aDynamicSize);
      if (parms->fDynamicSet->Count() != parms->fStaticSet->NumRows())
        parms->SetFailed("the static and the dynamic set differ in their row counts");
    }
    if (!parms->Failed() && aTagSize != 0 && !parms->fTagSet->DeSerialize(aTags, aTagSize))
      parms->SetFailed("the tag set could not be read");
  } catch (const Exception& e) {
    parms->SetFailed(e.Message());
  }
  if (parms->Failed())
    TLogCollector::LogError("Modules.ViewGenerator: view %d not usable: %s", {aViewId, parms->FailReason()});

  {
    // fSyncParms and fSyncRequest are a single pair, which a second reply thread could overwrite
    // before RequestReady has read it. The lock is therefore held until Synchronize is back.
    std::lock_guard sync(fSyncLock);
    // The request may have been aborted or timed out while its sets were decoded.
    if (CallBackOf(*request)) {
      fSyncParms = parms.get();
      fSyncRequest = request;
      // Resets the pair also when Synchronize throws, so that it does not point to a reply and a
      // record about to be freed.
      struct ClearSync {
        TGlyphwardenViewGenerator& self;
        ~ClearSync() {
          self.fSyncParms = nullptr;
          self.fSyncRequest = nullptr;
        }
      } clearSync{*this};
      TThreadEx::Synchronize("TViewGenerator.RequestReady", [this] { RequestReady(); });
    } else {
      Trace("The request was aborted before delivery. ViewID: %d", {aViewId});
    }
  }
  // Reached for delivered and aborted replies alike. If the delivery throws, this is skipped and
  // parms frees the reply itself.
  TGarbageCollector::Collect(std::move(parms));
}

// Takes its input from the pair that ViewReady set, and needs ViewReady to wait in Synchronize
// meanwhile, which keeps the reply and the record alive.
void TGlyphwardenViewGenerator::RequestReady() {
  fSyncParms->fKeepSets = false;
  // Tested again on the GUI thread: an abort made here since wins.
  const TViewGeneratorReadyCallBack callBack = CallBackOf(*fSyncRequest);
  if (callBack)
    callBack(*fSyncParms, fSyncParms->fKeepSets);
}

} // namespace qv::desktop
