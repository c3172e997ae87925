/*
 * Polls the service for its status and turns each reply into an ini object for listeners. A timer
 * tick sends one request, InfoReady parses the answer, and DataReady calls the listeners and
 * re-arms the timer, so the pace follows the replies. TGlyphwardenStatistics is one such listener:
 * it keeps two counts and tells its own subscribers.
 */
#include "desktop/client/glyphwarden/cyclemanager.h"

#include "desktop/client/glyphwarden/settings.h"
#include "foundation/rtl/inifiles.h"
#include "foundation/rtl/unicode.h"
#include "foundation/threading/threadex.h"
#include "foundation/utils/garbagecollector.h"

#include <vector>

namespace qv::desktop {

TGlyphwardenCycleManager::TGlyphwardenCycleManager() {
  fRequestTimer.SetInterval(1000);
  fRequestTimer.SetOnTimer(TNotifyEvent::Of<&TGlyphwardenCycleManager::OnTimer>(this));
}

TGlyphwardenCycleManager::~TGlyphwardenCycleManager() {
  // The flag goes down before the timer, since DataReady switches the timer on again while it is
  // set.
  fStarted = false;
  fRequestTimer.SetEnabled(false);
  ReleaseFeature(fIntf);
}

void TGlyphwardenCycleManager::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenClientModuleException(aMessage);
}

void TGlyphwardenCycleManager::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureCycleManager, fIntf);
}

void TGlyphwardenCycleManager::Start() {
  if (fIntf == nullptr)
    return;  // unbound: no tick may call it
  fStarted = true;
  fRequestTimer.SetEnabled(true);
}

void TGlyphwardenCycleManager::Stop() {
  fStarted = false;
  fRequestTimer.SetEnabled(false);
}

void TGlyphwardenCycleManager::Unload() { ReleaseFeature(fIntf); }

void TGlyphwardenCycleManager::OnTimer(TThreadedTimer* aTimer) {
  aTimer->SetEnabled(false);
  if (!fStarted || fIntf == nullptr)
    return;
  // Counted before the call, so the figure includes a request still waiting for its answer; ticks
  // that returned above are left out.
  ++fRequests;
  fIntf->IRequestCycleInfo(&InfoReady, this);
}

void TGlyphwardenCycleManager::InfoReady(void* aUserData, std::uint32_t, const void* aData, std::uint32_t aSize) {
  auto* self = static_cast<TGlyphwardenCycleManager*>(aUserData);
  std::lock_guard guard(self->fLock);
  // aSize is in bytes and a UTF-16 unit takes two: 10 bytes are 5 units, and an odd last byte is
  // dropped.
  auto ini = std::make_unique<TMemIniFile>(Utf16LEToUtf8(aData, aSize / 2));
  self->fIniData = ini.get();
  // Declared after the lock, so it runs while the lock is still held: fIniData is null before the
  // report is given away, also when the delivery throws.
  struct Collect {
    TGlyphwardenCycleManager* self;
    std::unique_ptr<TMemIniFile>& ini;
    ~Collect() {
      self->fIniData = nullptr;
      TGarbageCollector::Collect(std::move(ini));
    }
  } collect{self, ini};
  TThreadEx::Synchronize("DataReady", [self] { self->DataReady(); });
}

void TGlyphwardenCycleManager::DataReady() {
  {
    TThreadListLock<TCycleManagerListenerEvent> lock(fListeners);
    std::vector<TCycleManagerListenerEvent> listeners;
    for (std::size_t i = 0; i < fListeners.Count(); ++i)
      listeners.push_back(fListeners.Items(i));
    for (const auto& listener : listeners)
      if (fListeners.IndexOf(listener) >= 0)
        listener(this, *fIniData);
  }
  // The next request about a second after this report, while started.
  if (fStarted)
    fRequestTimer.SetEnabled(true);
}

TGlyphwardenStatistics::TGlyphwardenStatistics(TGlyphwardenCycleManager& aCycleManager,
                                               TGlyphwardenSettings& aSettings)
    : fCycleManager(aCycleManager), fSettings(aSettings) {}

void TGlyphwardenStatistics::Load(fontlib::IQVLMXClient*) {
  fCycleManager.AddEventListener(TCycleManagerListenerEvent::Of<&TGlyphwardenStatistics::ReportArrived>(this));
}

void TGlyphwardenStatistics::Unload() {
  fCycleManager.RemoveEventListener(TCycleManagerListenerEvent::Of<&TGlyphwardenStatistics::ReportArrived>(this));
}

void TGlyphwardenStatistics::ReportArrived(TObjectEx*, const TMemIniFile& aIniData) {
  // Until the settings are loaded the counts keep their old values and no listener is told.
  if (!fSettings.SettingsLoaded())
    return;
  // A missing key counts as 0. Both counts are stored before the listeners run, so they read
  // figures of the same report.
  fFontCount = aIniData.ReadInteger("statistics", "fontcount", 0);
  fActiveCount = aIniData.ReadInteger("statistics", "activecount", 0);
  for (std::size_t i = 0; i < fListeners.Count(); ++i)
    fListeners.GetItem(i)(this);
}

} // namespace qv::desktop
