#pragma once
// Relays the session's WM_FONTCHANGE broadcasts to the client library, which
// takes a snapshot of the session's fonts for the service. A module whose
// feature was not bound relays nothing.
#include "proxy/relaydesk/modules.h"

#include <atomic>
#include <memory>

namespace qv::utils {
class TFontChangeNotifier;
}
namespace qv::windows {
class THookableWindow;
}

namespace qv::relaydesk {

QV_DECLARE_EXCEPTION(EGlyphwardenFontStatusMonitorException, ERelaydeskClientModuleException);

class TRelaydeskFontStatusMonitor : public TRelaydeskClientModule {
  QV_OBJECT(TRelaydeskFontStatusMonitor, EGlyphwardenFontStatusMonitorException)

public:
  // The notifier sits on aWindow, by default the application's window.
  explicit TRelaydeskFontStatusMonitor(windows::THookableWindow* aWindow = nullptr);
  ~TRelaydeskFontStatusMonitor() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Stop() override;
  void Unload() override;
  bool Bound() const { return fStatusMonitor.load() != nullptr; }

protected:
  [[noreturn]] void RaiseModuleError(const std::string& aMessage) const override;

private:
  void FontChanged();

  // Read by the window's thread while the connection's threads bind it.
  std::atomic<fontlib::IFontLibFontStatusMonitor*> fStatusMonitor{nullptr};
  std::unique_ptr<utils::TFontChangeNotifier> fNotifier;
};

} // namespace qv::relaydesk
