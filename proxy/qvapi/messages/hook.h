#pragma once
// Catches WM_QUORVANE_APPLICATION on the application's window and hands its
// WParam and LParam to a handler. Only root and the program's own user may
// command it: a message from anybody else is logged and dropped (the bus
// records every sender's credentials).
#include "desktop/client/windows/hooking/windowproc.h"

#include <cstdint>
#include <functional>

namespace qv::qvapi {

using TQVAppMessageEvent = std::function<void(std::uint32_t aWParam, std::uint32_t aLParam)>;

class TQVAppMessageHook : public windows::TWindowProcHook {
  QV_OBJECT(TQVAppMessageHook, windows::EWindowProcHookException)

public:
  // On the application's window (THookableWindow::Application, or aWindow);
  // the caller enables it.
  explicit TQVAppMessageHook(TQVAppMessageEvent aOnMessage, windows::THookableWindow* aWindow = nullptr);
  ~TQVAppMessageHook() override;

  void WndProc(windows::TMessage& aMessage) override;

  // Whether a sender may command this program: root or the same user.
  static bool SenderTrusted(const platform::MessageSender& aSender);

private:
  TQVAppMessageEvent fOnMessage;
};

} // namespace qv::qvapi
