#pragma once
// TFontStatusMonitor: the service module that keeps the catalogue's record
// of which fonts the machine has installed and which a user session has
// loaded. It owns the two monitor threads (installed, loaded), drives them
// with the module lifecycle, keeps the registry's font keys in step with the
// system font folders while it runs, and relays the font operator's wish for
// a fresh dump of the session's fonts to the pipe node that asks the session
// client for it.
#include "foundation/utils/initializer.h"
#include "service/lettermill/modules.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace qv::platform {
class FontRegistryMirror;
}

namespace qv {

class TInstalledFontsMonitor;
class TLoadedFontsMonitor;

QV_DECLARE_EXCEPTION(EFontStatusMonitorException, ELettermillModuleException);

using TOnFontChangeNeeded = std::function<void(uint32_t aUpdateId)>;

class TFontStatusMonitor : public TLettermillModule {
  QV_OBJECT(TFontStatusMonitor, EFontStatusMonitorException)

public:
  explicit TFontStatusMonitor(TLettermillInstance& aService);
  ~TFontStatusMonitor() override;

  void LoadModule() override;
  void StartModule() override;
  void StopModule() override;
  void UnloadModule() override;

  // Asks the active session client of every session for a broadcast and a
  // dump under aUpdateId (through OnBroadcastNeeded, when set).
  void FontChangeNeeded(uint32_t aUpdateId);
  // Set by the pipe node; empty to clear. Once cleared, no call of the old
  // handler is under way.
  void SetOnBroadcastNeeded(TOnFontChangeNeeded aHandler);

  // The mirror of the system font folders in the registry while the module
  // runs, else null; the font operator holds it while it pairs files in the
  // fonts folder with registry values.
  std::shared_ptr<platform::FontRegistryMirror> RegistryMirror();

  TInstalledFontsMonitor& Installed() { return *fInstalled; }
  TLoadedFontsMonitor& Loaded() { return *fLoaded; }

private:
  std::unique_ptr<TInstalledFontsMonitor> fInstalled;
  std::unique_ptr<TLoadedFontsMonitor> fLoaded;
  std::mutex fEventLock;
  TOnFontChangeNeeded fOnFontChangeNeeded;
  std::mutex fMirrorLock;
  std::shared_ptr<platform::FontRegistryMirror> fMirror;  // under fMirrorLock
};

// Registers TFontStatusMonitor as a module at priority 50.
void LettermillFontStatusMonitorUnit(TInitializerEvent aEvent);

} // namespace qv
