#pragma once
// The service's status report (indexing cycle, locators, indexer, font
// operation, statistics), fetched about once a second through the client
// library's cycle manager and handed to listeners on the GUI thread; and the
// statistics module that takes the font counts from every report.
//
// At most one request is outstanding: the timer is switched off at each tick
// and on again after the report was delivered, and only while the module is
// started, so a report that arrives after Stop restarts nothing and no tick
// reaches an unbound interface.
#include "clientlib/fontlib/interfaces.h"
#include "desktop/client/gwmodule.h"
#include "desktop/client/utils/timermanager.h"
#include "foundation/lists/methodlist.h"
#include "foundation/lists/threadlist.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace qv {
class TMemIniFile;
}

namespace qv::desktop {

class TGlyphwardenSettings;

using TCycleManagerListenerEvent = TMethod<TObjectEx* /*aSender*/, const TMemIniFile& /*aIniData*/>;

class TGlyphwardenCycleManager : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenCycleManager, EGlyphwardenClientModuleException)

public:
  TGlyphwardenCycleManager();
  ~TGlyphwardenCycleManager() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Stop() override;
  void Unload() override;

  void AddEventListener(TCycleManagerListenerEvent aListener) { fListeners.Add(aListener); }
  void RemoveEventListener(TCycleManagerListenerEvent aListener) { fListeners.Remove(aListener); }

  // Requests sent so far; for tests.
  std::uint64_t RequestCount() const { return fRequests.load(); }

protected:
  void RaiseModuleError(const std::string& aMessage) const override;

private:
  void OnTimer(TThreadedTimer* aTimer);
  static void InfoReady(void* aUserData, std::uint32_t aRequestId, const void* aData, std::uint32_t aSize);
  void DataReady();

  fontlib::IFontLibCycleManager* fIntf = nullptr;
  TThreadList<TCycleManagerListenerEvent> fListeners;
  TThreadedTimer fRequestTimer;
  std::mutex fLock;
  const TMemIniFile* fIniData = nullptr;  // the report being delivered
  std::atomic<bool> fStarted{false};
  std::atomic<std::uint64_t> fRequests{0};
};

using TGlyphwardenStatisticsChanged = TMethod<TObjectEx* /*aSender*/>;

class TGlyphwardenStatistics : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenStatistics, EGlyphwardenClientModuleException)

public:
  // The cycle manager client it listens to and the settings it asks whether
  // the settings are loaded (both created before it and outliving it).
  TGlyphwardenStatistics(TGlyphwardenCycleManager& aCycleManager, TGlyphwardenSettings& aSettings);

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Unload() override;

  std::int32_t ActiveCount() const { return fActiveCount; }
  std::int32_t FontCount() const { return fFontCount; }
  void AddEventListener(TGlyphwardenStatisticsChanged aListener) { fListeners.Add(aListener); }
  void RemoveEventListener(TGlyphwardenStatisticsChanged aListener) { fListeners.Remove(aListener); }

private:
  void ReportArrived(TObjectEx* aSender, const TMemIniFile& aIniData);

  TGlyphwardenCycleManager& fCycleManager;
  TGlyphwardenSettings& fSettings;
  std::int32_t fActiveCount = 0;
  std::int32_t fFontCount = 0;
  TMethodList<TGlyphwardenStatisticsChanged> fListeners;
};

} // namespace qv::desktop
