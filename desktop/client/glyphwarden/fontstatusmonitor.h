#pragma once
// Relays the session's font-change broadcasts (WM_FONTCHANGE on the
// session's message bus) to the client library, which sends the service a
// new snapshot of the fonts loaded in this session. The notifier sits on the
// application's bus window; the window's reader thread hands each change to
// the GUI thread's Qt loop, where the library is told. Nothing is relayed
// before Start or after Stop, nor when the feature was not bound.
#include "desktop/client/gwmodule.h"

#include <atomic>
#include <memory>

class QObject;

namespace qv::utils {
class TFontChangeNotifier;
}
namespace qv::windows {
class THookableWindow;
}

namespace qv::desktop {

QV_DECLARE_EXCEPTION(EGlyphwardenFontStatusMonitorException, EGlyphwardenClientModuleException);

class TGlyphwardenFontStatusMonitor : public TGlyphwardenClientModule {
  QV_OBJECT(TGlyphwardenFontStatusMonitor, EGlyphwardenFontStatusMonitorException)

public:
  // Made on the GUI thread. The notifier sits on aWindow, by default the
  // application's window; without either nothing is relayed.
  explicit TGlyphwardenFontStatusMonitor(windows::THookableWindow* aWindow = nullptr);
  ~TGlyphwardenFontStatusMonitor() override;

  void Load(fontlib::IQVLMXClient* aClient) override;
  void Start() override;
  void Stop() override;
  void Unload() override;

  // Font changes handed to the library so far; for diagnostics and tests.
  std::uint64_t Relayed() const { return fRelayed.load(); }

protected:
  [[noreturn]] void RaiseModuleError(const std::string& aMessage) const override;

private:
  // On the window's reader thread.
  void FontChangeSeen();
  // On the GUI thread.
  void FontChanged();

  fontlib::IFontLibFontStatusMonitor* fStatusMonitor = nullptr;  // GUI thread
  bool fStarted = false;                                           // GUI thread
  std::atomic<std::uint64_t> fRelayed{0};
  // The GUI thread's receiver of the posted changes: a change still queued
  // when the module goes is dropped with it.
  std::unique_ptr<QObject> fContext;
  std::unique_ptr<utils::TFontChangeNotifier> fNotifier;
};

} // namespace qv::desktop
