/*
 * Hooks a window, the application's own when none is given, to report font changes.
 */
#include "desktop/client/utils/fontchangenotifier.h"

namespace qv::utils {

TFontChangeNotifier::TFontChangeNotifier(windows::THookableWindow* aWindow)
    : TWindowProcHook(aWindow != nullptr ? aWindow : windows::THookableWindow::Application()) {}

// Runs while the object is still whole, before its members go.
TFontChangeNotifier::~TFontChangeNotifier() { Disable(); }

void TFontChangeNotifier::WndProc(windows::TMessage& aMessage) {
  if (aMessage.Msg == platform::WM_FONTCHANGE && OnChange)
    OnChange();
  TWindowProcHook::WndProc(aMessage);
}

} // namespace qv::utils
