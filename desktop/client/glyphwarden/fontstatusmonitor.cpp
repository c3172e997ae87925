#include "desktop/client/glyphwarden/fontstatusmonitor.h"

#include "desktop/client/utils/fontchangenotifier.h"

#include <QMetaObject>
#include <QObject>

namespace qv::desktop {

TGlyphwardenFontStatusMonitor::TGlyphwardenFontStatusMonitor(windows::THookableWindow* aWindow)
    : fContext(std::make_unique<QObject>()) {
  if (aWindow != nullptr || windows::THookableWindow::Application() != nullptr) {
    fNotifier = std::make_unique<utils::TFontChangeNotifier>(aWindow);
    fNotifier->OnChange = [this] { FontChangeSeen(); };
  }
}

TGlyphwardenFontStatusMonitor::~TGlyphwardenFontStatusMonitor() {
  // The hook first: once it is gone no reader thread posts any more.
  fNotifier.reset();
  fContext.reset();
  ReleaseFeature(fStatusMonitor);
}

void TGlyphwardenFontStatusMonitor::RaiseModuleError(const std::string& aMessage) const {
  throw EGlyphwardenFontStatusMonitorException(aMessage);
}

void TGlyphwardenFontStatusMonitor::Load(fontlib::IQVLMXClient* aClient) {
  BindFeature(aClient, fontlib::kFeatureFontStatMonitor, fStatusMonitor);
}

void TGlyphwardenFontStatusMonitor::Start() {
  fStarted = true;
  if (fNotifier)
    fNotifier->Enable();
  if (fStatusMonitor != nullptr)
    fStatusMonitor->IAnnouncePassthrough();
}

void TGlyphwardenFontStatusMonitor::Stop() {
  // A change the reader thread posted before the hook went is dropped too.
  fStarted = false;
  if (fNotifier)
    fNotifier->Disable();
}

void TGlyphwardenFontStatusMonitor::Unload() { ReleaseFeature(fStatusMonitor); }

void TGlyphwardenFontStatusMonitor::FontChangeSeen() {
  // The hook's caller holds the window's chain lock: hand over, never wait.
  QMetaObject::invokeMethod(fContext.get(), [this] { FontChanged(); }, Qt::QueuedConnection);
}

void TGlyphwardenFontStatusMonitor::FontChanged() {
  if (!fStarted || fStatusMonitor == nullptr)
    return;
  LogText("WM_FONTCHANGE received! - Notifying Client DLL!");
  ++fRelayed;
  fStatusMonitor->IFontChangeReceived();
}

} // namespace qv::desktop
