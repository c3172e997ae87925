#pragma once
// Calls OnChange whenever the application's window receives WM_FONTCHANGE,
// then passes the message on. Created disabled.
#include "desktop/client/windows/hooking/windowproc.h"

#include <functional>

namespace qv::utils {

class TFontChangeNotifier : public windows::TWindowProcHook {
  QV_OBJECT(TFontChangeNotifier, windows::EWindowProcHookException)

public:
  explicit TFontChangeNotifier(windows::THookableWindow* aWindow = nullptr);
  ~TFontChangeNotifier() override;

  std::function<void()> OnChange;

  void WndProc(windows::TMessage& aMessage) override;
};

} // namespace qv::utils
