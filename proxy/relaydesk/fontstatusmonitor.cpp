/*
 * Forwards font changes from a window notifier to the library's status monitor feature. Load binds
 * the feature and Start enables the notifier, whose handler then calls FontChanged; Stop and
 * Unload undo this in reverse order.
 */
#include "proxy/relaydesk/fontstatusmonitor.h"

#include "desktop/client/utils/fontchangenotifier.h"

namespace qv::relaydesk {

TRelaydeskFontStatusMonitor::TRelaydeskFontStatusMonitor(windows::THookableWindow* aWindow) {
  // With no window at all there is no notifier: the feature is still bound and announced, but no
  // change is forwarded.
  if (aWindow != nullptr || windows::THookableWindow::Application() != nullptr) {
    fNotifier = std::make_unique<utils::TFontChangeNotifier>(aWindow);
    fNotifier->OnChange = [this] { FontChanged(); };
  }
}

TRelaydeskFontStatusMonitor::~TRelaydeskFontStatusMonitor() {
  // The notifier's handler captures this and uses the feature, so the notifier goes first.
  fNotifier.reset();
  Unload();
}

void TRelaydeskFontStatusMonitor::Load(fontlib::IQVLMXClient* aClient) {
  // The member is null while BindFeature works on the local copy, so a font change arriving
  // meanwhile is skipped.
  fontlib::IFontLibFontStatusMonitor* monitor = fStatusMonitor.exchange(nullptr);
  BindFeature(aClient, fontlib::kFeatureFontStatMonitor, monitor);
  fStatusMonitor.store(monitor);
}

void TRelaydeskFontStatusMonitor::Start() {
  if (fNotifier)
    fNotifier->Enable();
  if (auto* monitor = fStatusMonitor.load())
    monitor->IAnnouncePassthrough();
}

void TRelaydeskFontStatusMonitor::Stop() {
  // After this no font change reaches the library.
  if (fNotifier)
    fNotifier->Disable();
}

void TRelaydeskFontStatusMonitor::Unload() {
  fontlib::IFontLibFontStatusMonitor* monitor = fStatusMonitor.exchange(nullptr);
  ReleaseFeature(monitor);
}

void TRelaydeskFontStatusMonitor::FontChanged() {
  LogText("WM_FONTCHANGE received! - Notifying Client DLL!");
  if (auto* monitor = fStatusMonitor.load())
    monitor->IFontChangeReceived();
}

void TRelaydeskFontStatusMonitor::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenFontStatusMonitorException(aMessage);
}

} // namespace qv::relaydesk
